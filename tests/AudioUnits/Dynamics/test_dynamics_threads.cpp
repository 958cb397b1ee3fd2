// The dynamics units between a control thread and the render: a render
// that finds the engine held passes the audio (limiter) or applies the last
// total gain (compressor); parameter changes, presets and meter reads
// beside rendering (also run under ThreadSanitizer).
#include "DynamicsHarness.h"

#include "AudioUnits/Dynamics/AUTesselCompressorSingleBand.h"
#include "AudioUnits/Dynamics/AUVivozorAzedi.h"

#include <atomic>
#include <condition_variable>
#include <thread>

using namespace dyntest;

namespace {

// Holds a lock on another thread for the life of the object.
class HeldElsewhere {
public:
    // Returns only once the helper thread has the lock, so a render started after construction is
    // certain to find it held. The lock is taken and given back on that one thread, which stays
    // parked in between.
    explicit HeldElsewhere(OvMutex& mutex)
        : mThread([this, &mutex] {
              mutex.Lock();
              {
                  std::lock_guard<std::mutex> g(mMutex);
                  mHeld = true;
              }
              mChanged.notify_all();
              std::unique_lock<std::mutex> g(mMutex);
              // The predicate also covers a release requested before this wait begins: the
              // notification would be gone by then, but mRelease is already true.
              mChanged.wait(g, [this] { return mRelease; });
              mutex.Unlock();
          })
    {
        std::unique_lock<std::mutex> g(mMutex);
        mChanged.wait(g, [this] { return mHeld; });
    }
    // The join ends only after mutex.Unlock(), so the lock is free again, and the members the
    // thread uses are still alive, when the destructor returns.
    ~HeldElsewhere()
    {
        {
            std::lock_guard<std::mutex> g(mMutex);
            mRelease = true;
        }
        mChanged.notify_all();
        mThread.join();
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mHeld = false, mRelease = false;
    // Declared last because members are built in declaration order: the thread starts in the
    // constructor's initialiser list and uses the mutex, the condition and both flags at once.
    std::thread mThread;
};

// A sine of peak 1.5, above full scale, with each channel one radian further on, so that limiting
// or swapped channels would show in a comparison.
Channels Ramp(UInt32 channels, size_t frames)
{
    Channels c(channels, std::vector<float>(frames));
    for (UInt32 ch = 0; ch < channels; ++ch)
        for (size_t i = 0; i < frames; ++i)
            c[ch][i] = 1.5f * std::sin(0.01f * float(i) + float(ch));
    return c;
}

} // namespace

TEST(DynamicsThreads, HeldEngineLimiterPassesAudioCompressorAppliesLastGain)
{
    const Channels in = Ramp(2, 1024);
    {
        Unit unit(kLimiterSubtype);
        ASSERT_EQ(tptest::Configure(unit, 44100, 2, 512), 0);
        auto* object = unittest::UnitObject<AUVivozorAzedi>(unit);
        // Declared after the unit, so it is destroyed first and the lock is released before the
        // unit is disposed of.
        HeldElsewhere held(object->EngineLock());
        OSStatus status = -1;
        // Exact equality rules out any gain or lookahead delay, so the engine took no part in
        // these slices.
        EXPECT_EQ(Process(unit, in, 512, &status), in);
        EXPECT_EQ(status, 0);
    }
    {
        Unit unit(kCompressorSubtype);
        ASSERT_EQ(tptest::Configure(unit, 48000, 2, 512), 0);
        // Some snapshots first, so that the last total gain is not 1.
        Process(unit, Ramp(2, 5120), 512);
        auto* object = unittest::UnitObject<AUTesselCompressorSingleBand>(unit);
        // Read before the lock is held. The 5120 frames above are ten calls, of which the fifth
        // and tenth take a snapshot at 48 kHz.
        const float gain = object->FallbackGain();
        EXPECT_NE(gain, 1.0f);
        HeldElsewhere held(object->EngineLock());
        OSStatus status = -1;
        const Channels out = Process(unit, in, 512, &status);
        EXPECT_EQ(status, 0);
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < in[c].size(); ++i)
                ASSERT_FLOAT_EQ(out[c][i], in[c][i] * gain);
    }
}

TEST(DynamicsThreads, ControlCallsBesideRendering)
{
    for (OSType subtype : {kLimiterSubtype, kCompressorSubtype}) {
        Unit unit(subtype);
        ASSERT_EQ(tptest::Configure(unit, 48000, 2, 512), 0);
        tptest::SetGlobal(unit, 1, 1.0f);
        tptest::SequentialSource source;
        source.channels = Ramp(2, 200 * 512);
        tptest::Attach(unit, source);
        std::atomic<bool> done{false};
        std::thread control([&] {
            const AudioUnitPropertyID meters = subtype == kLimiterSubtype ? 6603 : 6600;
            for (int i = 0; !done.load(); ++i) {
                tptest::SetGlobal(unit, subtype == kLimiterSubtype ? 2 : 3, float(i % 7));
                if (subtype == kLimiterSubtype)
                    tptest::SetGlobal(unit, 6, float(i % 2));
                // Numbers 0 to 3 are within the presets of both units, so the changes are real
                // ones and not refusals.
                AUPreset preset{i % 4, nullptr};
                if (i % 5 == 0)
                    tptest::SetProp(unit, kAudioUnitProperty_PresentPreset, preset);
                // Sized for the compressor's 21 floats; the limiter's record needs 6 of them.
                float record[21];
                UInt32 size = sizeof(record);
                AudioUnitGetProperty(unit, meters, kAudioUnitScope_Global, 0, record, &size);
                std::this_thread::yield();
            }
        });
        unittest::OutputBuffers b(unittest::FloatFormat(48000, 2), 512);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(unittest::Render(unit, b, 512, i * 512.0), 0);
        // The control thread uses the unit by reference, so it is stopped and joined before the
        // unit leaves scope.
        done.store(true);
        control.join();
    }
}
