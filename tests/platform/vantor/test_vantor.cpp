// The once-only call and the reference counting of the libvantor stand-in.
#include <vantor/VantorObject.h>
#include <vantor/vantor.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define TVX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TVX_UNDER_TSAN 1
#endif
#endif

namespace {

struct OnceProbe {
    std::atomic<int> calls{0};
    int value = 0; // written by the once function only, read by every caller
};

void SlowInit(void* context)
{
    auto* probe = static_cast<OnceProbe*>(context);
    probe->calls++;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    probe->value = 42;
}

void ThrowingInit(void* context)
{
    auto* probe = static_cast<OnceProbe*>(context);
    if (probe->calls++ == 0)
        throw std::runtime_error("first try fails");
    probe->value = 7;
}

class CountedObject : public vantor::Object {
public:
    explicit CountedObject(std::atomic<int>& destroyed) : mDestroyed(destroyed) {}

protected:
    ~CountedObject() override { mDestroyed++; }

private:
    std::atomic<int>& mDestroyed;
};

} // namespace

TEST(VantorOnce, RunsOnceAndEveryCallerSeesTheResult)
{
    static vantor_once_t once = 0;
    OnceProbe probe;
    std::vector<int> seen(8, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            vantor_once_f(&once, &probe, SlowInit);
            seen[i] = probe.value;
        });
    for (std::thread& t : threads)
        t.join();
    vantor_once_f(&once, &probe, SlowInit);
    EXPECT_EQ(probe.calls.load(), 1);
    for (int v : seen)
        EXPECT_EQ(v, 42);
}

TEST(VantorOnce, AFunctionThatThrowsRunsAgainNextTime)
{
    static vantor_once_t once = 0;
    OnceProbe probe;
    EXPECT_THROW(vantor_once_f(&once, &probe, ThrowingInit), std::runtime_error);
    vantor_once_f(&once, &probe, ThrowingInit);
    vantor_once_f(&once, &probe, ThrowingInit);
    EXPECT_EQ(probe.calls.load(), 2);
    EXPECT_EQ(probe.value, 7);
}

TEST(VantorObject, LastReleaseDestroysOnce)
{
    std::atomic<int> destroyed{0};
    auto* object = new CountedObject(destroyed);
    vantor_object_t handle = object;
    EXPECT_EQ(object->RetainCountForTesting(), 1);

    // Four threads retain and release at once; the creator's reference keeps
    // the object alive throughout.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([handle] {
            for (int i = 0; i < 10000; ++i) {
                vantor_retain(handle);
                vantor_release(handle);
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(object->RetainCountForTesting(), 1);

    vantor_retain(handle);
    vantor_release(handle);
    EXPECT_EQ(destroyed.load(), 0);
    vantor_release(handle);
    EXPECT_EQ(destroyed.load(), 1);
}

#if !defined(TVX_UNDER_TSAN)
TEST(VantorObjectDeathTest, ForeignPointersAndOverReleaseEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int notAnObject[8] = {};
    EXPECT_DEATH(vantor_release(notAnObject), "not a libvantor object");
    EXPECT_DEATH(vantor_retain(nullptr), "not a libvantor object");
}
#endif
