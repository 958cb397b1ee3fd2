// Time: the client's anchor projection, the device time-line sanitiser and
// the start-time translation.
#include "AQMEHarness.h"

#include "Utility/OvHostTime.h"
#include "Utility/OvLogging.h"

#include <cstdio>
#include <string>

using namespace aqmetest;

namespace {

// Captures one log scope's lines at a level into a temporary file.
class LogCapture {
public:
    LogCapture(UInt32 code, SInt32 level) : mScope(GetLogScope(code, true))
    {
        mOldLevel = mScope->mLevel;
        mOldFile = mScope->mFile;
        mFile = std::tmpfile();
        mScope->mLevel = level;
        mScope->mFile = mFile;
    }
    ~LogCapture()
    {
        mScope->mLevel = mOldLevel;
        mScope->mFile = mOldFile;
        std::fclose(mFile);
    }
    std::string Text()
    {
        std::fflush(mFile);
        std::rewind(mFile);
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), mFile)) > 0)
            s.append(buf, n);
        return s;
    }
    int Count(const std::string& what)
    {
        const std::string t = Text();
        int n = 0;
        for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1))
            ++n;
        return n;
    }

private:
    LogScope* mScope;
    FILE* mFile;
    FILE* mOldFile;
    SInt32 mOldLevel;
};

UInt64 Ticks(double seconds) { return static_cast<UInt64>(seconds * HostTimeBase::GetFrequency()); }

AudioTimeStamp Device(Float64 sample, UInt64 host)
{
    AudioTimeStamp t{};
    t.mSampleTime = sample;
    t.mHostTime = host;
    t.mRateScalar = 1.0;
    t.mFlags = 7;
    return t;
}

} // namespace

TEST(NodeTime, CompleteIONodeTimeStampAgainstHandComputation)
{
    HostTimeBase::Initialize();
    const double f = HostTimeBase::GetFrequency();
    IONodeTimestampGenerator g;
    g.mSampleRate = 48000;
    const UInt64 h0 = Ticks(5.0);
    g.SetAnchor(QueueTimeStamp{1000, h0, 0.0, 3, 0});

    QueueTimeStamp r{1480, 0, 0.0, 1, 0};
    g.CompleteIONodeTimeStamp(r, 0.0f);
    EXPECT_EQ(r.mFlags, 3u);
    EXPECT_EQ(r.mHostTime, h0 + static_cast<UInt64>(480.0 * (f * 1.0 / 48000)));

    r = QueueTimeStamp{0, h0 + Ticks(0.1), 0.0, 2, 0};
    g.CompleteIONodeTimeStamp(r, 0.0f);
    EXPECT_EQ(r.mSampleTime, 1000 + std::llround(static_cast<double>(Ticks(0.1)) * 48000 / f));

    // A rate hint of 2 plays at half the host rate per sample.
    r = QueueTimeStamp{1480, 0, 0.0, 1, 0};
    g.CompleteIONodeTimeStamp(r, 2.0f);
    EXPECT_EQ(r.mFlags, 7u);
    EXPECT_EQ(r.mRateScalar, 0.5);
    EXPECT_EQ(r.mHostTime, h0 + static_cast<UInt64>(480.0 * (f * 0.5 / 48000)));

    // Neither time, or all three: unchanged.
    for (QueueTimeStamp same : {QueueTimeStamp{7, 9, 0.0, 0, 0}, QueueTimeStamp{7, 9, 1.0, 7, 0}}) {
        QueueTimeStamp copy = same;
        g.CompleteIONodeTimeStamp(copy, 0.0f);
        EXPECT_EQ(std::memcmp(&copy, &same, sizeof(copy)), 0);
    }
    // An invalidated anchor fills nothing.
    g.Invalidate();
    r = QueueTimeStamp{1480, 0, 0.0, 1, 0};
    g.CompleteIONodeTimeStamp(r, 0.0f);
    EXPECT_EQ(r.mFlags, 1u);
}

TEST(NodeTime, SanitiserLogsNothingForFollowOnCyclesAndOneJumpOtherwise)
{
    HostTimeBase::Initialize();
    LogCapture log(kAQMEScope_aqit, kLogLevelDetails);
    TimestampSanitizer s;
    s.Reset();
    s.mSampleRate = 48000;
    auto host = [](double sample) { return Ticks(10.0 + sample / 48000); };
    AudioTimeStamp out{};
    for (int i = 0; i < 4; ++i) {
        const AudioTimeStamp in = Device(512.0 * i, host(512.0 * i));
        s.IOCycle(false, nullptr, &in, 512, nullptr, &out);
        EXPECT_EQ(out.mSampleTime, 512.0 * i);
    }
    EXPECT_EQ(log.Count("first time"), 1);
    EXPECT_EQ(log.Count("sample frame jump"), 0);
    // The device restarted: its sample time is 0 again while host time ran
    // on. The stamp is re-derived from the previous cycle at the device's
    // rate and the offset keeps the time line going.
    const AudioTimeStamp restarted = Device(0, host(2048));
    s.IOCycle(false, nullptr, &restarted, 512, nullptr, &out);
    EXPECT_EQ(log.Count("sample frame jump"), 1);
    EXPECT_EQ(out.mSampleTime, 2048.0);
    EXPECT_EQ(s.mSampleTimeOffset, 2048.0);
    const AudioTimeStamp next = Device(512, host(2560));
    s.IOCycle(false, nullptr, &next, 512, nullptr, &out);
    EXPECT_EQ(out.mSampleTime, 2560.0);
    EXPECT_EQ(log.Count("sample frame jump"), 1);
}

TEST(NodeTime, TranslateStartTimeReturnsAtOnceWhenComplete)
{
    struct CountingEngine : AQMixEngine_Offline {
        using AQMixEngine_Offline::AQMixEngine_Offline;
        AQMEIO_Base* GetIOUnit(AQIONodeClient* c) override
        {
            ++calls;
            return AQMixEngine_Offline::GetIOUnit(c);
        }
        int calls = 0;
    };
    CountingEngine engine(FloatNI(48000, 2), OvAudioChannelLayout());
    ASSERT_EQ(engine.InitPhase2(), 0);
    TestClient client;
    QueueTimeStamp full{5, 6, 1.0, 7, 0};
    EXPECT_EQ(AQIONode::TranslateStartTime(&engine, &client, full), 0);
    EXPECT_EQ(engine.calls, 0);
    EXPECT_EQ(full.mSampleTime, 5);
    QueueTimeStamp partial{48000, 0, 0.0, 1, 0};
    EXPECT_EQ(AQIONode::TranslateStartTime(&engine, &client, partial), 0);
    EXPECT_EQ(engine.calls, 1);
    EXPECT_EQ(partial.mFlags, 7u);
    EXPECT_EQ(partial.mHostTime, engine.GetOfflineIO()->HostTimeOrigin() + Ticks(1.0));
}
