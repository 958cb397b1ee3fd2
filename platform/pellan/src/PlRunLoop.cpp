// Run loops and run-loop sources.
#include "PlInternal.h"

#include <Pellan/PlRunLoop.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace pellan {

// Lets threads wait for and run callbacks attached to signalled sources. Each thread gets one loop
// on first use, which maps mode names to lists of sources; Run looks at one mode, performs the
// signalled sources in order and sleeps when there are none. Signalling only sets a flag on the
// source, so a sleeping loop needs a wake-up call to notice it before its deadline. Loop and
// source hold references to each other for each mode they share, and only removal, invalidation or
// the end of the thread breaks that cycle. Callbacks run with no lock held, so they may call back
// into the loop.
class RunLoop;

class RunLoopSource final : public Object {
public:
  static constexpr PlTypeID kKind = kKindRunLoopSource;
  RunLoopSource(PlIndex order, const PlRunLoopSourceContext& context) : Object(kKind), mOrder(order), mContext(context) {
    // The context is a copy, so the source takes its own hold on info and keeps the pointer that
    // retain returns. The destructor balances this with release.
    if (mContext.retain && mContext.info) mContext.info = const_cast<void*>(mContext.retain(mContext.info));
  }
  ~RunLoopSource() override {
    if (mContext.release && mContext.info) mContext.release(mContext.info);
  }

  // Lower numbers are performed first; Run keeps the order of addition among equals.
  const PlIndex mOrder;
  PlRunLoopSourceContext mContext;
  // Set by the signalling thread and cleared by Run just before perform. Several signals before
  // that collapse into one call.
  std::atomic<bool> mSignalled{false};
  // Goes from true to false once, on invalidation, and is not set back.
  std::atomic<bool> mValid{true};
  // Where the source is scheduled: (run loop, mode) pairs, the run loops
  // retained. Guarded by mLock, which is never held while a run loop's lock
  // is taken.
  std::mutex mLock;
  std::vector<std::pair<RunLoop*, std::u16string>> mPlaces;
};

class RunLoop final : public Object {
public:
  static constexpr PlTypeID kKind = kKindRunLoop;
  RunLoop() : Object(kKind) {}
  ~RunLoop() override = default;

  // The modes a mode name stands for.
  std::vector<std::u16string> Expand(PlStringRef mode) const {
    // Anything that is not a string expands to no modes at all. No lock is needed, since
    // mCommonModes is const; callers use this both with and without mLock held.
    const String* m = As<String>(mode);
    if (!m) return {};
    if (PlEqual(mode, kPlRunLoopCommonModes)) return mCommonModes;
    return {m->mText};
  }

  void Add(RunLoopSource* source, PlStringRef mode) {
    std::vector<std::u16string> added;
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (const auto& name : Expand(mode)) {
        auto& list = mModes[name];
        // A source appears at most once per mode, so adding it again takes no extra reference and
        // makes no second schedule call.
        if (std::find(list.begin(), list.end(), source) != list.end()) continue;
        source->Retain();
        list.push_back(source);
        added.push_back(name);
      }
    }
    for (const auto& name : added) {
      {
        std::lock_guard<std::mutex> lock(source->mLock);
        // One reference to the loop is taken for each place recorded, and Remove gives it back
        // when it erases that place.
        Retain();
        source->mPlaces.emplace_back(this, name);
      }
      Callout(source, name, source->mContext.schedule);
    }
    // A waiting Run must look at its lists again, because the new source may already be signalled.
    if (!added.empty()) WakeUp();
  }

  // Removes the source from the named modes; cancel is called with callCancel.
  void Remove(RunLoopSource* source, const std::vector<std::u16string>& names, bool callCancel) {
    std::vector<std::u16string> removed;
    {
      std::lock_guard<std::mutex> lock(mLock);
      for (const auto& name : names) {
        auto mode = mModes.find(name);
        if (mode == mModes.end()) continue;
        auto at = std::find(mode->second.begin(), mode->second.end(), source);
        if (at == mode->second.end()) continue;
        mode->second.erase(at);
        // Only names under which the source was really found are recorded, so each reference taken
        // in Add is released once, even if two removals compete.
        removed.push_back(name);
      }
    }
    for (const auto& name : removed) {
      if (callCancel) Callout(source, name, source->mContext.cancel);
      bool dropped = false;
      {
        std::lock_guard<std::mutex> lock(source->mLock);
        auto& places = source->mPlaces;
        auto at = std::find(places.begin(), places.end(), std::make_pair(this, name));
        if (at != places.end()) {
          places.erase(at);
          dropped = true;
        }
      }
      // Either release may be the last one, so both come after the cancel call and after the
      // source's lock is let go; freeing the source while its mutex is held would be undefined.
      // Callers need their own references to use either object afterwards.
      source->Release();
      if (dropped) Release();
    }
  }

  bool Contains(RunLoopSource* source, PlStringRef mode) {
    std::lock_guard<std::mutex> lock(mLock);
    for (const auto& name : Expand(mode)) {
      auto found = mModes.find(name);
      if (found == mModes.end() ||
          std::find(found->second.begin(), found->second.end(), source) == found->second.end())
        return false;
    }
    // A mode that expands to nothing would pass the loop untested, so it is reported as not
    // containing the source.
    return !Expand(mode).empty();
  }

  // Works until the mode has no sources, the loop is stopped, time runs out or, if asked, one
  // source has been handled. The lock is held while state is examined and let go around callbacks
  // and during the wait.
  PlRunLoopRunResult Run(PlStringRef mode, double seconds, bool returnAfterSourceHandled) {
    const String* m = As<String>(mode);
    if (!m || PlEqual(mode, kPlRunLoopCommonModes)) return kPlRunLoopRunFinished;
    using Clock = std::chrono::steady_clock;
    // Written as a negation so that NaN counts as a poll, along with zero and negative times.
    const bool poll = !(seconds > 0);
    // Times beyond a century are as good as forever.
    const double bounded = std::min(seconds > 0 ? seconds : 0.0, 3.2e9);
    // Unbounded, the 1.0e10 seconds from PlRunLoopRun would be 1e19 ticks on a nanosecond clock,
    // beyond the 9.2e18 that a signed 64-bit count can hold.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bounded));
    std::unique_lock<std::mutex> lock(mLock);
    for (;;) {
      // The flag is consumed here, so a stop requested while nothing runs ends the next run at
      // once. It is tested before any source, and a stop made inside a callback takes effect after
      // the current batch.
      if (mStopped) {
        mStopped = false;
        return kPlRunLoopRunStopped;
      }
      auto found = mModes.find(m->mText);
      if (found == mModes.end() || found->second.empty()) return kPlRunLoopRunFinished;
      std::vector<RunLoopSource*> ready;
      for (RunLoopSource* s : found->second)
        if (s->mValid.load() && s->mSignalled.load()) ready.push_back(s);
      std::stable_sort(ready.begin(), ready.end(),
                       [](const RunLoopSource* a, const RunLoopSource* b) { return a->mOrder < b->mOrder; });
      if (!ready.empty()) {
        // Keeps only the first source in order; the others stay signalled for a later call.
        if (returnAfterSourceHandled) ready.resize(1);
        // Once the lock is released another thread may remove these sources, so each is kept alive
        // until its turn is over.
        for (RunLoopSource* s : ready) s->Retain();
        lock.unlock();
        for (RunLoopSource* s : ready) {
          // The signal is cleared before perform, so one raised during the callback survives for
          // the next pass. Validity is tested again because an earlier callback in the batch may
          // have invalidated this source.
          if (s->mSignalled.exchange(false) && s->mValid.load() && s->mContext.perform)
            s->mContext.perform(s->mContext.info);
          s->Release();
        }
        if (returnAfterSourceHandled) return kPlRunLoopRunHandledSource;
        lock.lock();
        continue;
      }
      // Reached only when nothing was ready, so even a poll with zero seconds first performs what
      // is already signalled.
      if (poll || Clock::now() >= deadline) return kPlRunLoopRunTimedOut;
      ++mWaiting;
      // Waiting releases mLock, which lets Stop, WakeUp and Add get in. A wake-up that came while
      // callbacks were running left mWakePending set, so this returns at once and the signal is
      // not missed.
      mWakeUp.wait_until(lock, deadline, [this] { return mWakePending || mStopped; });
      --mWaiting;
      mWakePending = false;
    }
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mLock);
    mStopped = true;
    mWakeUp.notify_all();
  }

  void WakeUp() {
    std::lock_guard<std::mutex> lock(mLock);
    mWakePending = true;
    mWakeUp.notify_all();
  }

  bool IsWaiting() {
    std::lock_guard<std::mutex> lock(mLock);
    return mWaiting > 0;
  }

  // At thread exit: drops every source without calling cancel (the thread
  // that would perform them is gone).
  void TearDown() {
    std::map<std::u16string, std::vector<RunLoopSource*>> modes;
    {
      std::lock_guard<std::mutex> lock(mLock);
      // Remove takes mLock and erases from mModes, so the walk goes over a copy with the lock
      // released.
      modes = mModes;
    }
    for (auto& mode : modes)
      for (RunLoopSource* s : mode.second) Remove(s, {mode.first}, false);
  }

private:
  // Must be called without mLock, since the callback may use the run loop. The mode string is
  // released after the call, so a callback that wants to keep it has to retain it.
  void Callout(RunLoopSource* source, const std::u16string& name,
               void (*callback)(void*, PlRunLoopRef, PlStringRef)) {
    if (!callback) return;
    PlStringRef mode = NewString(name);
    callback(source->mContext.info, reinterpret_cast<PlRunLoopRef>(static_cast<Object*>(this)), mode);
    PlRelease(mode);
  }

  std::mutex mLock;
  std::condition_variable mWakeUp;
  bool mWakePending = false;
  bool mStopped = false;
  int mWaiting = 0;
  std::map<std::u16string, std::vector<RunLoopSource*>> mModes;
  const std::vector<std::u16string> mCommonModes{u"kPlRunLoopDefaultMode"};
};

namespace {

// A thread's run loop, made on first use, is torn down and released when the
// thread ends.
void EndThreadRunLoop(RunLoop* runLoop) {
  // The sources go first, which returns the references held through their places; then the thread
  // gives up its own. Another holder may still keep the loop alive after that.
  runLoop->TearDown();
  runLoop->Release();
}

#if defined(_WIN32)
// With mingw a thread_local object lives in emulated thread storage, which
// the ending thread may free before the object's destructor runs (the
// destructor would read freed memory). The run loop is kept in a fiber-local
// slot instead, whose callback is handed the run loop itself.
void WINAPI EndThreadRunLoopSlot(void* runLoop) {
  if (runLoop) EndThreadRunLoop(static_cast<RunLoop*>(runLoop));
}

DWORD CurrentRunLoopSlot() {
  // A function-local static is initialised once even if several threads arrive together, so all of
  // them share one slot number.
  static const DWORD slot = FlsAlloc(EndThreadRunLoopSlot);
  return slot;
}

RunLoop* Current() {
  RunLoop* runLoop = static_cast<RunLoop*>(FlsGetValue(CurrentRunLoopSlot()));
  if (!runLoop) {
    runLoop = new RunLoop;
    FlsSetValue(CurrentRunLoopSlot(), runLoop);
  }
  return runLoop;
}
#else
struct CurrentRunLoop {
  RunLoop* mRunLoop = nullptr;
  ~CurrentRunLoop() {
    if (mRunLoop) EndThreadRunLoop(mRunLoop);
  }
};

thread_local CurrentRunLoop tCurrent;

// Returns a borrowed pointer; the reference belongs to the thread and is dropped when it ends.
RunLoop* Current() {
  if (!tCurrent.mRunLoop) tCurrent.mRunLoop = new RunLoop;
  return tCurrent.mRunLoop;
}
#endif

RunLoop* AsRunLoop(PlRunLoopRef ref) { return AsMutable<RunLoop>(ref); }
RunLoopSource* AsSource(PlRunLoopSourceRef ref) { return AsMutable<RunLoopSource>(ref); }

}  // namespace
}  // namespace pellan

using namespace pellan;

extern "C" {

PlTypeID PlRunLoopGetTypeID(void) { return kKindRunLoop; }
PlTypeID PlRunLoopSourceGetTypeID(void) { return kKindRunLoopSource; }

PlRunLoopRef PlRunLoopGetCurrent(void) { return reinterpret_cast<PlRunLoopRef>(static_cast<Object*>(Current())); }

PlRunLoopRunResult PlRunLoopRunInMode(PlStringRef mode, double seconds, bool returnAfterSourceHandled) {
  RunLoop* rl = Current();
  // Held for the whole run so that no callback can release the last reference while Run is still
  // using the loop.
  rl->Retain();
  PlRunLoopRunResult result = rl->Run(mode, seconds, returnAfterSourceHandled);
  rl->Release();
  return result;
}

void PlRunLoopRun(void) {
  for (;;) {
    // A run that reaches its bounded deadline reports a timeout, and the loop simply starts
    // another.
    PlRunLoopRunResult r = PlRunLoopRunInMode(kPlRunLoopDefaultMode, 1.0e10, false);
    if (r == kPlRunLoopRunStopped || r == kPlRunLoopRunFinished) return;
  }
}

void PlRunLoopStop(PlRunLoopRef runLoop) {
  if (RunLoop* rl = AsRunLoop(runLoop)) rl->Stop();
}

void PlRunLoopWakeUp(PlRunLoopRef runLoop) {
  if (RunLoop* rl = AsRunLoop(runLoop)) rl->WakeUp();
}

bool PlRunLoopIsWaiting(PlRunLoopRef runLoop) {
  RunLoop* rl = AsRunLoop(runLoop);
  return rl && rl->IsWaiting();
}

void PlRunLoopAddSource(PlRunLoopRef runLoop, PlRunLoopSourceRef source, PlStringRef mode) {
  RunLoop* rl = AsRunLoop(runLoop);
  RunLoopSource* s = AsSource(source);
  if (rl && s && s->mValid.load()) rl->Add(s, mode);
}

void PlRunLoopRemoveSource(PlRunLoopRef runLoop, PlRunLoopSourceRef source, PlStringRef mode) {
  RunLoop* rl = AsRunLoop(runLoop);
  RunLoopSource* s = AsSource(source);
  if (!rl || !s) return;
  s->Retain();  // removal may drop the last reference held by run loops
  rl->Remove(s, rl->Expand(mode), true);
  s->Release();
}

bool PlRunLoopContainsSource(PlRunLoopRef runLoop, PlRunLoopSourceRef source, PlStringRef mode) {
  RunLoop* rl = AsRunLoop(runLoop);
  RunLoopSource* s = AsSource(source);
  return rl && s && rl->Contains(s, mode);
}

PlRunLoopSourceRef PlRunLoopSourceCreate(PlAllocatorRef, PlIndex order, PlRunLoopSourceContext* context) {
  if (!context) return nullptr;
  return reinterpret_cast<PlRunLoopSourceRef>(static_cast<Object*>(new RunLoopSource(order, *context)));
}

void PlRunLoopSourceSignal(PlRunLoopSourceRef source) {
  if (RunLoopSource* s = AsSource(source)) s->mSignalled.store(true);
}

void PlRunLoopSourceInvalidate(PlRunLoopSourceRef source) {
  RunLoopSource* s = AsSource(source);
  if (!s) return;
  s->Retain();
  // Cleared before the removals so that a running loop skips the source and PlRunLoopAddSource
  // refuses it from here on.
  s->mValid.store(false);
  std::vector<std::pair<RunLoop*, std::u16string>> places;
  {
    std::lock_guard<std::mutex> lock(s->mLock);
    // Remove locks the source and edits mPlaces, so the list is copied and the lock dropped first.
    // Each loop is retained because Remove gives back the reference its place held.
    places = s->mPlaces;
    for (auto& place : places) place.first->Retain();
  }
  for (auto& place : places) {
    place.first->Remove(s, {place.second}, true);
    place.first->Release();
  }
  s->Release();
}

bool PlRunLoopSourceIsValid(PlRunLoopSourceRef source) {
  RunLoopSource* s = AsSource(source);
  return s && s->mValid.load();
}

void PlRunLoopSourceGetContext(PlRunLoopSourceRef source, PlRunLoopSourceContext* context) {
  RunLoopSource* s = AsSource(source);
  // Copies the structure as it is, without retaining info, so that pointer is good only while
  // something else keeps it alive.
  if (s && context) *context = s->mContext;
}

PlIndex PlRunLoopSourceGetOrder(PlRunLoopSourceRef source) {
  RunLoopSource* s = AsSource(source);
  return s ? s->mOrder : 0;
}

}  // extern "C"
