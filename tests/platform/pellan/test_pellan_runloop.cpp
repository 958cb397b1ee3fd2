// Run loops and their sources, and the preferences store.
#include "PellanTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// What a source's callbacks saw.
struct Probe {
  // The counters are atomic because a run loop's thread changes them while the test's thread reads
  // them. The plain fields below have no such protection, so another thread may read them only
  // after it has seen the matching counter rise or after a join.
  std::atomic<int> performed{0};
  std::atomic<int> scheduled{0};
  std::atomic<int> cancelled{0};
  std::atomic<int> released{0};
  std::thread::id performThread;
  PlRunLoopRef cancelRunLoop = nullptr;
  std::string cancelModes;
  // Several probes can share one vector, each pushing its own tag, which shows the order of
  // performs across sources. Null turns the record off.
  std::vector<int>* order = nullptr;
  int tag = 0;
};

// The caller owns the returned reference. The source keeps only a pointer to the probe, and its
// release callback writes there, so the probe must outlive the source.
PlRunLoopSourceRef MakeSource(Probe& probe, PlIndex order = 0) {
  PlRunLoopSourceContext context = {};
  context.info = &probe;
  context.release = [](const void* info) { ++static_cast<Probe*>(const_cast<void*>(info))->released; };
  context.schedule = [](void* info, PlRunLoopRef, PlStringRef) { ++static_cast<Probe*>(info)->scheduled; };
  context.cancel = [](void* info, PlRunLoopRef rl, PlStringRef mode) {
    auto* p = static_cast<Probe*>(info);
    ++p->cancelled;
    p->cancelRunLoop = rl;
    // One string records both which modes were cancelled and in what order, for example
    // "kPlRunLoopDefaultMode;private;".
    p->cancelModes += Utf8(mode) + ";";
  };
  context.perform = [](void* info) {
    auto* p = static_cast<Probe*>(info);
    p->performThread = std::this_thread::get_id();
    if (p->order) p->order->push_back(p->tag);
    // The increment comes last because the test polls this counter from another thread; once it
    // sees the new value, performThread and the order entry are already written.
    ++p->performed;
  };
  return PlRunLoopSourceCreate(nullptr, order, &context);
}

// A worker thread runs its own loop while the test signals the source from outside, so the
// recorded thread id shows where perform really ran.
TEST(PellanRunLoop, SourcePerformsOnItsRunLoopsThread) {
  Probe probe;
  std::mutex lock;
  std::condition_variable ready;
  PlRunLoopRef loop = nullptr;
  PlRunLoopSourceRef source = MakeSource(probe);
  std::thread::id loopThread;
  PlRunLoopRunResult lastResult = kPlRunLoopRunTimedOut;

  std::thread worker([&] {
    PlRunLoopRef rl = PlRunLoopGetCurrent();
    EXPECT_EQ(PlRunLoopGetCurrent(), rl);
    // The source is added before the loop is published, so the membership checks on the test's
    // thread can't run too early.
    PlRunLoopAddSource(rl, source, kPlRunLoopCommonModes);
    {
      std::lock_guard<std::mutex> l(lock);
      // This extra reference keeps the loop usable from the test's thread after the worker has
      // ended; the PlRelease after the join balances it.
      loop = static_cast<PlRunLoopRef>(const_cast<void*>(PlRetain(rl)));
      loopThread = std::this_thread::get_id();
    }
    ready.notify_all();
    PlRunLoopRunResult r;
    // With true as the last argument a run returns after handling a source, so the worker runs
    // again for each signal. Any other result, a stop or ten quiet seconds, ends the loop.
    while ((r = PlRunLoopRunInMode(kPlRunLoopDefaultMode, 10.0, true)) == kPlRunLoopRunHandledSource) {
    }
    lastResult = r;
  });
  {
    std::unique_lock<std::mutex> l(lock);
    // The predicate covers a notify that came before this wait as well as a spurious wakeup.
    ready.wait(l, [&] { return loop != nullptr; });
  }
  EXPECT_NE(loop, PlRunLoopGetCurrent());
  EXPECT_TRUE(PlRunLoopContainsSource(loop, source, kPlRunLoopDefaultMode));
  EXPECT_TRUE(PlRunLoopContainsSource(loop, source, kPlRunLoopCommonModes));
  EXPECT_FALSE(PlRunLoopContainsSource(loop, source, PLSTR("private")));
  for (int i = 1; i <= 3; ++i) {
    PlRunLoopSourceSignal(source);
    PlRunLoopWakeUp(loop);
    // The deadline turns a lost signal into a failed count instead of an endless wait. Waiting for
    // each perform before the next signal lets the count be compared with i exactly.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (probe.performed.load() < i && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(probe.performed.load(), i);
  }
  EXPECT_EQ(probe.performThread, loopThread);
  // The worker may be between two runs at this moment. That is no problem, because a stop asked
  // before a run ends the next one, as ModesOrderAndResults checks.
  PlRunLoopStop(loop);
  worker.join();
  EXPECT_EQ(lastResult, kPlRunLoopRunStopped);
  EXPECT_EQ(probe.scheduled.load(), 1);
  EXPECT_EQ(probe.cancelled.load(), 0);  // the thread's end drops sources without cancel
  PlRelease(loop);
  // With the thread ended and the loop released, just the creating reference is left, so the
  // PlRelease below must trigger the release callback.
  EXPECT_EQ(PlGetRetainCount(source), 1);
  PlRelease(source);
  EXPECT_EQ(probe.released.load(), 1);
}

// This uses the run loop of the test's own thread, which later tests on that thread share, so
// every source added here has to be gone by the end.
TEST(PellanRunLoop, ModesOrderAndResults) {
  PlRunLoopRef rl = PlRunLoopGetCurrent();
  // A mode without sources finishes at once and does not use up its timeout.
  EXPECT_EQ(PlRunLoopRunInMode(PLSTR("nothing here"), 1.0, false), kPlRunLoopRunFinished);

  std::vector<int> order;
  Probe late, early, custom;
  late.order = early.order = custom.order = &order;
  late.tag = 2, early.tag = 1, custom.tag = 3;
  // The owners are declared after the probes and so are destroyed first, while the release
  // callbacks can still write to the probes.
  Owned<PlRunLoopSourceRef> a(MakeSource(late, 5)), b(MakeSource(early, -1)), c(MakeSource(custom, 0));
  PlRunLoopAddSource(rl, a, kPlRunLoopDefaultMode);
  PlRunLoopAddSource(rl, b, kPlRunLoopCommonModes);
  PlRunLoopAddSource(rl, c, PLSTR("private"));
  PlRunLoopAddSource(rl, a, kPlRunLoopDefaultMode);  // twice: once scheduled
  EXPECT_EQ(late.scheduled.load(), 1);

  // Nothing signalled: the run times out.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(PlRunLoopRunInMode(kPlRunLoopDefaultMode, 0.05, false), kPlRunLoopRunTimedOut);
  // The limit is 45 ms for a 50 ms timeout, to leave room for clock rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

  PlRunLoopSourceSignal(a);
  PlRunLoopSourceSignal(b);
  PlRunLoopSourceSignal(c);
  // A zero timeout still performs what is already signalled. Both sources run in this one call
  // because the last argument is false, and the result is a timeout even though work was done.
  EXPECT_EQ(PlRunLoopRunInMode(kPlRunLoopDefaultMode, 0, false), kPlRunLoopRunTimedOut);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));  // by order; the private source waits
  EXPECT_EQ(PlRunLoopRunInMode(PLSTR("private"), 1.0, true), kPlRunLoopRunHandledSource);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(early.performed.load(), 1);  // one perform per signal

  // A stop asked before the run makes the run return at once.
  PlRunLoopStop(rl);
  EXPECT_EQ(PlRunLoopRunInMode(kPlRunLoopDefaultMode, 10.0, false), kPlRunLoopRunStopped);

  // Removal calls cancel with the run loop and each mode removed.
  PlRunLoopRemoveSource(rl, b, kPlRunLoopCommonModes);
  // Adding to the common modes scheduled the source in the default mode alone, so removal gives
  // one cancel, under that mode's real name.
  EXPECT_EQ(early.cancelled.load(), 1);
  EXPECT_EQ(early.cancelRunLoop, rl);
  EXPECT_EQ(early.cancelModes, "kPlRunLoopDefaultMode;");
  PlRunLoopRemoveSource(rl, b, kPlRunLoopCommonModes);  // not there: nothing
  EXPECT_EQ(early.cancelled.load(), 1);

  // Invalidation removes it everywhere and it is never performed again.
  PlRunLoopAddSource(rl, a, PLSTR("private"));
  PlRunLoopSourceSignal(a);
  PlRunLoopSourceInvalidate(a);
  EXPECT_FALSE(PlRunLoopSourceIsValid(a));
  EXPECT_EQ(late.cancelled.load(), 2);
  EXPECT_EQ(late.cancelModes, "kPlRunLoopDefaultMode;private;");
  PlRunLoopAddSource(rl, a, kPlRunLoopDefaultMode);  // an invalid source is not added
  EXPECT_FALSE(PlRunLoopContainsSource(rl, a, kPlRunLoopDefaultMode));
  // The signal sent just before the invalidation is dropped: the count stays at the one perform
  // from the earlier run.
  EXPECT_EQ(late.performed.load(), 1);
  PlRunLoopRemoveSource(rl, c, PLSTR("private"));
  EXPECT_EQ(PlRunLoopRunInMode(kPlRunLoopDefaultMode, 1.0, false), kPlRunLoopRunFinished);
  EXPECT_EQ(PlGetRetainCount(a), 1);
  EXPECT_EQ(PlRunLoopSourceGetOrder(b), -1);
}

// By the end of perform, both the loop's membership and the test's reference are gone, so the run
// loop must hold the source itself until the callback returns. After the run self.source dangles
// and must not be used.
TEST(PellanRunLoop, SourceRemovingItselfWhilePerformed) {
  struct Self {
    PlRunLoopSourceRef source = nullptr;
    int cancelled = 0;
  } self;
  PlRunLoopSourceContext context = {};
  context.info = &self;
  context.cancel = [](void* info, PlRunLoopRef, PlStringRef) { ++static_cast<Self*>(info)->cancelled; };
  context.perform = [](void* info) {
    auto* s = static_cast<Self*>(info);
    PlRunLoopRemoveSource(PlRunLoopGetCurrent(), s->source, kPlRunLoopDefaultMode);
    PlRelease(s->source);  // the last outside reference goes while performing
  };
  self.source = PlRunLoopSourceCreate(nullptr, 0, &context);
  PlRunLoopAddSource(PlRunLoopGetCurrent(), self.source, kPlRunLoopDefaultMode);
  PlRunLoopSourceSignal(self.source);
  EXPECT_EQ(PlRunLoopRunInMode(kPlRunLoopDefaultMode, 1.0, true), kPlRunLoopRunHandledSource);
  EXPECT_EQ(self.cancelled, 1);
  EXPECT_EQ(PlRunLoopRunInMode(kPlRunLoopDefaultMode, 1.0, true), kPlRunLoopRunFinished);
}

TEST(PellanPreferences, SetReadAndSynchronise) {
  PlStringRef domain = PLSTR("com.tonivex.test.prefs");
  PlStringRef key = PLSTR("aqme_verbose");
  // The key has to be unset at the start; the test removes it again at the end, so a repeated run
  // begins the same way.
  EXPECT_EQ(PlPreferencesCopyAppValue(key, domain), nullptr);
  Owned<PlNumberRef> two(Int32(2));
  PlPreferencesSetAppValue(key, two, domain);
  Owned<PlTypeRef> seen(PlPreferencesCopyAppValue(key, domain));
  EXPECT_TRUE(PlEqual(seen, two));
  EXPECT_EQ(PlPreferencesCopyAppValue(key, PLSTR("com.tonivex.other")), nullptr);

  // A change from outside is seen only after synchronising.
  PlPreferencesWriteExternalValue(key, PLSTR("spew"), domain);
  Owned<PlTypeRef> before(PlPreferencesCopyAppValue(key, domain));
  EXPECT_TRUE(PlEqual(before, two));
  EXPECT_TRUE(PlPreferencesSynchronize(domain, kPlPreferencesCurrentUser, kPlPreferencesCurrentHost));
  Owned<PlTypeRef> after(PlPreferencesCopyValue(key, domain, kPlPreferencesCurrentUser, kPlPreferencesCurrentHost));
  EXPECT_TRUE(PlEqual(after, PLSTR("spew")));

  // A null value removes the key.
  PlPreferencesSetAppValue(key, nullptr, domain);
  EXPECT_EQ(PlPreferencesCopyAppValue(key, domain), nullptr);
  EXPECT_TRUE(PlPreferencesAppSynchronize(domain));
  EXPECT_EQ(PlPreferencesCopyAppValue(key, domain), nullptr);  // the removal was stored too
  EXPECT_FALSE(PlPreferencesAppSynchronize(nullptr));
  EXPECT_EQ(PlGetRetainCount(two), 3);  // the test and the two copies read; the store let go
}

}  // namespace
