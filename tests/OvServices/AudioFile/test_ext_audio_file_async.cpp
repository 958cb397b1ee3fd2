// Asynchronous writes of extended audio files: chunked background writes,
// the over-size refusal, dispose writing what is queued, and background
// failures reported by the next call. Also built under ThreadSanitizer.
#include <Tonivex/ExtAudioFile.h>

#include "ExtAudioFileTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

using namespace tvxtest;

namespace {

ExtAudioFileRef NewStereo16(const std::string& path)
{
    PlURLRef url = URLForPath(path);
    AudioStreamBasicDescription f = PCMFormat(44100, 2, 16, false, true);
    ExtAudioFileRef file = nullptr;
    EXPECT_EQ(ExtAudioFileCreateWithURL(url, kAudioFileNextType, &f, nullptr, kAudioFileFlags_EraseFile, &file), 0);
    PlRelease(url);
    AudioStreamBasicDescription client = NativePCM(44100, 2, 16, false);
    EXPECT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &client), 0);
    return file;
}

std::vector<int16_t> Frames(size_t frames, uint32_t seed)
{
    std::vector<int16_t> out(frames * 2);
    uint32_t x = seed;
    for (auto& v : out) {
        x = x * 1664525u + 1013904223u;
        v = int16_t(x >> 16);
    }
    return out;
}

std::vector<int16_t> AudioOf(const std::string& path)
{
    // The NeXT header holds 28 bytes; the samples are big-endian.
    std::vector<uint8_t> bytes = TempFile::ReadPath(path);
    std::vector<int16_t> out;
    for (size_t i = 28; i + 1 < bytes.size(); i += 2)
        out.push_back(int16_t((bytes[i] << 8) | bytes[i + 1]));
    return out;
}

} // namespace

TEST(ExtAudioFileAsync, ChunksAreWrittenAndDisposeDrainsTheRest)
{
    TempFile target({}, ".au");
    ExtAudioFileRef file = NewStereo16(target.path);
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(ExtAudioFileWriteAsync(file, 0, nullptr), 0);
    std::vector<int16_t> all = Frames(50000 + 1000, 3);
    for (size_t at = 0; at < 50000; at += 5000) {
        OneBuffer b(&all[at * 2], 5000 * 4, 2);
        ASSERT_EQ(ExtAudioFileWriteAsync(file, 5000, &b.list), 0);
        // The writer keeps up with a store of 5000 frames every few ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Wait until the writer has written at least a chunk, on 4096-byte file
    // boundaries.
    for (int i = 0; i < 200 && TempFile::ReadPath(target.path).size() < 28 + 16384 * 4 - 4096; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t written = TempFile::ReadPath(target.path).size();
    EXPECT_GT(written, 28u);
    EXPECT_EQ(written % 4096, 0u) << written;
    OneBuffer last(&all[50000 * 2], 1000 * 4, 2);
    ASSERT_EQ(ExtAudioFileWriteAsync(file, 1000, &last.list), 0);
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
    EXPECT_EQ(AudioOf(target.path), all);
}

TEST(ExtAudioFileAsync, OverSizeAndShortListsAreRefused)
{
    TempFile target({}, ".au");
    ExtAudioFileRef file = NewStereo16(target.path);
    ASSERT_NE(file, nullptr);
    std::vector<int16_t> big = Frames(49153, 1);
    OneBuffer b(big.data(), UInt32(big.size() * 2), 2);
    EXPECT_EQ(ExtAudioFileWriteAsync(file, 49153, &b.list), kExtAudioFileError_AsyncWriteTooLarge);
    OneBuffer shortList(big.data(), 100 * 4, 2);
    EXPECT_EQ(ExtAudioFileWriteAsync(file, 101, &shortList.list), kAudioFileParamError);
    EXPECT_EQ(ExtAudioFileWriteAsync(file, 10, nullptr), kAudioFileParamError);
    OneBuffer ok(big.data(), 1000 * 4, 2);
    ASSERT_EQ(ExtAudioFileWriteAsync(file, 1000, &ok.list), 0);
    ASSERT_EQ(ExtAudioFileDispose(file), 0);
    std::vector<int16_t> expected(big.begin(), big.begin() + 2000);
    EXPECT_EQ(AudioOf(target.path), expected);
}

TEST(ExtAudioFileAsync, BackgroundFailureIsReportedByTheNextCall)
{
    TempFile target({}, ".au");
    {
        ExtAudioFileRef made = NewStereo16(target.path);
        ASSERT_EQ(ExtAudioFileDispose(made), 0);
    }
    // A file opened for reading only, wrapped for writing: the writer's
    // writes fail.
    PlURLRef url = URLForPath(target.path);
    AudioFileID audioFile = nullptr;
    ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &audioFile), 0);
    PlRelease(url);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileWrapAudioFileID(audioFile, true, &file), 0);
    std::vector<int16_t> frames = Frames(20000, 2);
    OneBuffer b(frames.data(), 20000 * 4, 2);
    ASSERT_EQ(ExtAudioFileWriteAsync(file, 20000, &b.list), 0);
    OSStatus status = 0;
    OneBuffer one(frames.data(), 4, 2);
    for (int i = 0; i < 400 && status == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = ExtAudioFileWriteAsync(file, 1, &one.list);
    }
    EXPECT_NE(status, 0);
    ExtAudioFileDispose(file);
    AudioFileClose(audioFile);
}

namespace {
// A memory file whose writes wait while the gate is closed, so that the
// background writer can be held inside a write.
struct GatedFile : MemoryFile {
    std::atomic<bool> closed{false};
    std::atomic<bool> entered{false};
    static OSStatus Write(void* client, SInt64 position, UInt32 count, const void* buffer, UInt32* actual)
    {
        auto* f = static_cast<GatedFile*>(client);
        if (f->closed.load()) {
            f->entered.store(true);
            while (f->closed.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return MemoryFile::Write(client, position, count, buffer, actual);
    }
};
} // namespace

TEST(ExtAudioFileAsync, FramesOverwrittenBeforeTheyAreWrittenAreReported)
{
    GatedFile mem;
    AudioStreamBasicDescription f = PCMFormat(44100, 2, 16, false, true);
    AudioFileID audioFile = nullptr;
    ASSERT_EQ(AudioFileInitializeWithCallbacks(&mem, MemoryFile::Read, GatedFile::Write, MemoryFile::GetSize,
                                               MemoryFile::SetSize, kAudioFileOXFType, &f, 0, &audioFile),
              0);
    ExtAudioFileRef file = nullptr;
    ASSERT_EQ(ExtAudioFileWrapAudioFileID(audioFile, true, &file), 0);
    ASSERT_EQ(ExtAudioFileSetProperty(file, kExtAudioFileProperty_ClientDataFormat, 40, &f), 0);
    // One chunk (16384 frames): the writer takes it and is held in its write.
    const UInt32 chunk = 65536 / 4;
    std::vector<int16_t> frames = Frames(chunk, 4);
    OneBuffer b(frames.data(), chunk * 4, 2);
    mem.closed.store(true);
    ASSERT_EQ(ExtAudioFileWriteAsync(file, chunk, &b.list), 0);
    for (int i = 0; i < 2000 && !mem.entered.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(mem.entered.load());
    // Three more chunks fill the ring buffer (3 chunks) with what the writer
    // has not fetched; a fourth overwrites the first of them.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(ExtAudioFileWriteAsync(file, chunk, &b.list), 0) << i;
    mem.closed.store(false);
    OSStatus status = 0;
    OneBuffer one(frames.data(), 4, 2);
    for (int i = 0; i < 400 && status == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        status = ExtAudioFileWriteAsync(file, 1, &one.list);
    }
    EXPECT_EQ(status, kExtAudioFileError_AsyncWriteBufferOverflow);
    ExtAudioFileDispose(file);
    AudioFileClose(audioFile);
}
