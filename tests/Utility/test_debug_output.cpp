/*
 * Checks the debugging helpers that print objects and describe values as text. OvShowFile takes an
 * object's ID in the form of a pointer and prints the object only if that ID is live. The
 * DebugString calls either append to a log in the directory that TMP names, or return a text that
 * the test must free. Tests of the log therefore run in the DebugLog fixture, which redirects TMP
 * and restores it.
 */
#include "Utility/OpaqueObject.h"
#include "Utility/OvDebugOutput.h"

#include <Tonivex/OvDebug.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Prints its own ID, so a test can build the expected line from GetOpaqueID.
class Printable : public OpaqueObject {
public:
    void Print(FILE* stream) const override { std::fprintf(stream, "Printable %u\n", GetOpaqueID()); }
};

std::string Capture(const void* object)
{
    char* text = nullptr;
    size_t size = 0;
    // The buffer and its size are certain to be up to date only after a flush or close, so the
    // stream is closed before the text is read. The buffer then belongs to the caller and is freed
    // here.
    FILE* stream = open_memstream(&text, &size);
    OvShowFile(object, stream);
    std::fclose(stream);
    std::string result(text, size);
    std::free(text);
    return result;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Points TMP at a fresh directory for the test and restores it afterwards.
class DebugLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* old = std::getenv("TMP");
        // Remembered apart from the text, so that TearDown can tell an unset TMP from an empty
        // one. The text is copied because setenv may invalidate the pointer from getenv.
        mHadTmp = old != nullptr;
        if (mHadTmp)
            mOldTmp = old;
        // The process ID keeps test processes running side by side out of each other's log.
        mDir = ::testing::TempDir() + "tvx_debug_log_" + std::to_string(::getpid());
        std::string command = "mkdir -p '" + mDir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ::setenv("TMP", mDir.c_str(), 1);
        // Tests in one process share the directory, and the helpers append, so a log left by an
        // earlier test has to go first.
        std::remove(LogPath().c_str());
    }
    void TearDown() override
    {
        if (mHadTmp)
            ::setenv("TMP", mOldTmp.c_str(), 1);
        else
            ::unsetenv("TMP");
    }
    std::string LogPath() const { return mDir + "/vorm_log.txt"; }

    std::string mDir;
    std::string mOldTmp;
    bool mHadTmp = false;
};

} // namespace

TEST(OvShow, PrintsLiveObjectsAndRefusesOtherValues)
{
    Printable object;
    const UInt32 id = object.GetOpaqueID();
    ASSERT_NE(id, 0u);
    // The pointer carries the ID as a number; it is not the object's address.
    EXPECT_EQ(Capture(reinterpret_cast<const void*>(static_cast<uintptr_t>(id))),
              "Printable " + std::to_string(id) + "\n");

    // An address, a stale ID and a made-up value are never dereferenced.
    int local = 0;
    const void* refused[] = {&local, reinterpret_cast<const void*>(uintptr_t(0x12345678)), nullptr,
                             reinterpret_cast<const void*>(uintptr_t(id + 100000))};
    for (const void* value : refused)
        EXPECT_NE(Capture(value).find("is not the ID of a live object"), std::string::npos) << value;
    // With a null stream there is no output to compare; the call just has to return.
    OvShowFile(&local, nullptr);
}

TEST_F(DebugLog, WritesToVormLogInTmp)
{
    EXPECT_EQ(DebugLogFilePath(), LogPath());
    const SInt32 values[] = {3, -1, 40};
    // Null means that the text went to the log, so there is nothing to free.
    EXPECT_EQ(DebugString::FromIntegers(values, 3), nullptr);
    const Float32 rows[] = {1, 2, 3, 4};
    DebugString::FromFloatRows(rows, 2, 2);
    AudioChannelLayout bitmap{0x10000, 0x3, 0, {}};
    DebugString::FromChannelLayout(&bitmap);
    AudioChannelLayout described{0, 0, 1, {{42, 0, {0, 0, 0}}}};
    DebugString::FromChannelLayout(&described);
    DebugString::FromChannelLayout(nullptr);
    AudioTimeStamp stamp{};
    stamp.mSampleTime = 255;
    stamp.mRateScalar = 1.5;
    // Host time is not flagged as valid and comes out as "invalid ht", while sample time 255
    // prints as 0xff and the rate as 1.500000.
    stamp.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampRateScalarValid;
    DebugString::FromTimeStamp(&stamp, 7, true);
    Printable object;
    DebugString::FromPrintable(reinterpret_cast<const void*>(static_cast<uintptr_t>(object.GetOpaqueID())), "x");
    // The file is read once, after all the calls, so their order matters: the texts follow one
    // another, and not every call ends its text with a newline.
    EXPECT_EQ(ReadFile(LogPath()), "3 -1 40 1.000 2.000|  3.000 4.000| tag=0x10000, channel bitmap=0x3\n"
                                   "tag=0x0, 1 channel description [42]NULLinvalid ht, 0xff st, 1.500000 rs"
                                   "Printable " + std::to_string(object.GetOpaqueID()) + "\n");

    // Here the text comes back to the caller, who must free it, and so it does for the null time
    // stamp below.
    char* none = DebugString::FromPrintable(nullptr, "layout");
    EXPECT_STREQ(none, "NULL layout");
    std::free(none);
    char* null = DebugString::FromTimeStamp(nullptr, 7, false);
    EXPECT_STREQ(null, "(null)");
    std::free(null);
}

TEST_F(DebugLog, NothingIsWrittenWithoutTmp)
{
    ::unsetenv("TMP");
    EXPECT_EQ(DebugLogFilePath(), "");
    const SInt32 values[] = {1};
    EXPECT_EQ(DebugString::FromIntegers(values, 1), nullptr);
    ::setenv("TMP", "", 1);
    // An empty TMP counts as no TMP.
    EXPECT_EQ(DebugLogFilePath(), "");
    ::setenv("TMP", mDir.c_str(), 1);
    // SetUp removed the log, so finding it here would mean that one of the calls above had written
    // it.
    std::ifstream in(LogPath());
    EXPECT_FALSE(in.good());
}

TEST(DebugString, DescriptionTexts)
{
    struct Case {
        char* text;
        const char* expected;
    };
    AudioComponentDescription full{'aufx', 'eqal', 'nrlo', 0, 0};
    // The two last fields appear in the text here, but not for the description above, where both
    // are 0.
    AudioComponentDescription flagged{'aufx', 'eqal', 'nrlo', 1, 3};
    // Two channels of 32 bits make the 8 bytes per frame, and one frame makes a packet.
    AudioStreamBasicDescription stereo{48000, 'lpcm', 0x9, 8, 1, 8, 2, 32, 0};
    // The texts are made while the table is built and freed in the loop. A code of 1 has no four
    // printable characters and appears in hexadecimal.
    const Case cases[] = {
        {DebugString::FromComponentDescription('aufx', 1, 'nrlo'), "aufx/0x00000001/nrlo"},
        {DebugString::FromFullComponentDescription(full), "aufx/eqal/nrlo"},
        {DebugString::FromFullComponentDescription(flagged), "aufx/eqal/nrlo/0x1/0x3"},
        {DebugString::FromStreamDescription(stereo), " 2 ch,  48000 Hz, Float32, inter"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.text, c.expected);
        std::free(c.text);
    }
}
