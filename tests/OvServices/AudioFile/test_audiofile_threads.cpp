// Calls on one file from several threads run one at a time; a call that
// comes while the file is closing is refused; registry lookups run safely
// while the on-demand format is added. Built in the ThreadSanitizer preset.
#include <Tonivex/AudioFile.h>

#include "OvServices/AudioFile/AudioFileFormat.h"

#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"
#include "FakeFileFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace tvxtest;

namespace {

// A file in memory whose next read or write, once armed, stops until the
// test lets it go.
struct GatedFile {
    // The callbacks use these bytes without holding the lock, so a test reads them directly only
    // before its threads start or after they are joined.
    std::vector<uint8_t> bytes;
    std::mutex lock;
    std::condition_variable changed;
    // All four flags are guarded by the lock. One condition variable carries both signals, entered
    // and released, which is why each wait names its own flag.
    bool armRead = false, armWrite = false, entered = false, released = false;

    // Takes the flag by reference so that its value is read under the lock, not at the call.
    void Gate(bool& armed)
    {
        std::unique_lock<std::mutex> l(lock);
        if (!armed)
            return;
        // Disarming first makes the gate stop one call only; later reads or writes of the same
        // operation run straight through.
        armed = false;
        entered = true;
        changed.notify_all();
        // The wait gives up the lock while it sleeps, so Release can take it. The flag stays set,
        // so a release that comes early is not lost.
        changed.wait(l, [&] { return released; });
    }
    // Returns at once if the armed call has already arrived, and blocks for as long as none does.
    void WaitEntered()
    {
        std::unique_lock<std::mutex> l(lock);
        changed.wait(l, [&] { return entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> l(lock);
        released = true;
        changed.notify_all();
    }
    // Call this only while nobody is stopped in the gate: clearing the released flag before a
    // waiter wakes would leave it asleep.
    void Arm(bool read)
    {
        std::lock_guard<std::mutex> l(lock);
        (read ? armRead : armWrite) = true;
        entered = released = false;
    }

    // A position at or past the end gives the end-of-file error and no bytes. A read that runs
    // over the end succeeds with fewer: 20 bytes asked at 90 of 100 give 10.
    static OSStatus Read(void* client, SInt64 position, UInt32 count, void* buffer, UInt32* actual)
    {
        auto* f = static_cast<GatedFile*>(client);
        f->Gate(f->armRead);
        *actual = 0;
        if (position < 0 || uint64_t(position) >= f->bytes.size())
            return kAudioFileEndOfFileError;
        size_t n = std::min<size_t>(count, f->bytes.size() - size_t(position));
        std::memcpy(buffer, f->bytes.data() + position, n);
        *actual = UInt32(n);
        return 0;
    }
    // Grows the file to fit the write, filling a gap with zeros, and never shrinks it. Rewriting a
    // header field therefore leaves the length as it was.
    static OSStatus Write(void* client, SInt64 position, UInt32 count, const void* buffer, UInt32* actual)
    {
        auto* f = static_cast<GatedFile*>(client);
        f->Gate(f->armWrite);
        if (f->bytes.size() < size_t(position) + count)
            f->bytes.resize(size_t(position) + count);
        std::memcpy(f->bytes.data() + position, buffer, count);
        *actual = count;
        return 0;
    }
    // Does not pass the gate, so asking for the size never stops.
    static SInt64 GetSize(void* client) { return SInt64(static_cast<GatedFile*>(client)->bytes.size()); }
};

} // namespace

TEST(AudioFileThreads, GetPropertyWaitsForAReadInProgress)
{
    GatedFile memory;
    memory.bytes = NextFileBytes(3, 8000, 1, Pattern(2000), 2000);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileOpenWithCallbacks(&memory, GatedFile::Read, nullptr, GatedFile::GetSize, nullptr, 0, &file), 0);
    // Armed only after the open, since a read made by the open would stop on this thread, with
    // nobody left to release it.
    memory.Arm(true);
    std::vector<uint8_t> buffer(2000);
    OSStatus readStatus = -1;
    UInt32 packets = 1000;
    std::thread reader([&] { readStatus = AudioFileReadPackets(file, 0, nullptr, nullptr, 0, &packets, buffer.data()); });
    // Without this wait the property call could get to the file first and finish, and the check
    // below would fail for no fault.
    memory.WaitEntered();

    std::atomic<bool> done{false};
    OSStatus propertyStatus = -1;
    UInt32 type = 0;
    std::thread asker([&] {
        UInt32 size = 4;
        propertyStatus = AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type);
        done.store(true);
    });
    // A blocked call can only be shown by giving it time to finish. If the asker is slow to start,
    // the check still passes, so the sleep cannot cause a false failure.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // An EXPECT, not an ASSERT: returning here would destroy threads that are still joinable,
    // which ends the program.
    EXPECT_FALSE(done.load()) << "the property call ran while the read was inside the file";
    memory.Release();
    // The statuses and the packet count are plain variables; joining the threads is what makes it
    // correct to read them here.
    reader.join();
    asker.join();
    EXPECT_EQ(readStatus, 0);
    EXPECT_EQ(packets, 1000u);
    EXPECT_EQ(propertyStatus, 0);
    EXPECT_EQ(type, UInt32(kAudioFileNextType));
    EXPECT_EQ(AudioFileClose(file), 0);
}

TEST(AudioFileThreads, CallsDuringACloseAreRefused)
{
    GatedFile memory;
    AudioStreamBasicDescription format = PCMFormat(8000, 1, 16, false);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileInitializeWithCallbacks(&memory, GatedFile::Read, GatedFile::Write, GatedFile::GetSize, nullptr,
                                               kAudioFileNextType, &format, 0, &file),
              0);
    std::vector<uint8_t> audio = Pattern(200);
    UInt32 packets = 100;
    // 16-bit mono makes two bytes a packet, so 200 bytes are 100 packets.
    ASSERT_EQ(AudioFileWritePackets(file, 0, 200, nullptr, 0, &packets, audio.data()), 0);
    // The close rewrites the header's size, and stops in that write.
    memory.Arm(false);
    OSStatus closeStatus = -1;
    std::thread closer([&] { closeStatus = AudioFileClose(file); });
    memory.WaitEntered();
    UInt32 size = 4, type = 0;
    // This must fail at once and not wait for the close, because the close goes on only after the
    // Release further down on this same thread.
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type), kAudioFileNotOpenError);
    EXPECT_EQ(AudioFileClose(file), kAudioFileNotOpenError);
    memory.Release();
    closer.join();
    EXPECT_EQ(closeStatus, 0);
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type), kAudioFileNotOpenError);
    // 28 bytes of header and 200 of audio.
    ASSERT_EQ(memory.bytes.size(), 228u);
    // The big-endian word at offset 8 holds the audio size that the close wrote.
    EXPECT_EQ(GetBE32(memory.bytes.data() + 8), 200u);
}

TEST(AudioFileThreads, SharedAndOwnFilesFromManyThreads)
{
    std::vector<uint8_t> audio = Pattern(8000);
    MemoryFile shared;
    // 8000 bytes at four bytes a packet make 2000 packets.
    shared.bytes = NextFileBytes(3, 8000, 2, audio, UInt32(audio.size()));
    AudioFileID sharedFile = nullptr;
    ASSERT_EQ(AudioFileOpenWithCallbacks(&shared, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr, 0,
                                         &sharedFile),
              0);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            MemoryFile own;
            // The seed differs per thread, so bytes taken from another thread's file show up as a
            // mismatch.
            own.bytes = NextFileBytes(2, 8000, 1, Pattern(300, t + 2), 300);
            for (int round = 0; round < 40; ++round) {
                std::vector<uint8_t> buffer(400);
                UInt32 packets = 100, bytes = 0;
                // Spreads the reads over the file. The largest start is 5 * 37 + 39 * 13 = 692, so
                // 100 packets always lie inside the 2000.
                SInt64 start = (t * 37 + round * 13) % 1900;
                if (AudioFileReadPackets(sharedFile, 0, &bytes, nullptr, start, &packets, buffer.data()) != 0 ||
                    std::memcmp(buffer.data(), audio.data() + start * 4, bytes) != 0)
                    ++mismatches;
                AudioFileID mine = nullptr;
                if (AudioFileOpenWithCallbacks(&own, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr, 0,
                                               &mine) != 0) {
                    ++mismatches;
                    // There is no file to read or close in this round.
                    continue;
                }
                UInt32 n = 300;
                if (AudioFileReadBytes(mine, 0, 0, &n, buffer.data()) != 0 || n != 300 ||
                    std::memcmp(buffer.data(), own.bytes.data() + 28, 300) != 0)
                    ++mismatches;
                if (AudioFileClose(mine) != 0)
                    ++mismatches;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(AudioFileClose(sharedFile), 0);
}

// Lookups walk the lists while the on-demand format joins them.
TEST(AudioFileThreads, LookupsWhileTheOnDemandFormatIsAdded)
{
    for (int trial = 0; trial < 20; ++trial) {
        // Each trial needs a fresh registry, in which the on-demand format has not been added yet.
        AudioFileFormatRegistry registry;
        for (int i = 0; i < 12; ++i)
            registry.AddFormat(new FakeFileFormat('fm00' + i, {"x" + std::to_string(i)}, std::string("M") + char('A' + i),
                                                  kFormatDataIsNot, {}));
        registry.SetDeferredFormatMaker(
            []() -> AudioFileFormatBase* { return new FakeFileFormat('ac-3', {"ac3"}, "\x0b\x77", kFormatDataIsNot, {}); });
        // Holds all threads in a spin until they exist, so that the lookups and the addition
        // overlap as much as possible.
        std::atomic<bool> go{false};
        std::atomic<int> misses{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                while (!go.load()) {
                }
                std::vector<uint8_t> bytes(16, 0);
                for (int i = 0; i < 300; ++i) {
                    // Threads are one format apart at any given i, and 300 rounds visit each of
                    // the 12 formats 25 times.
                    int n = (i + t) % 12;
                    std::string magic = std::string("M") + char('A' + n);
                    std::memcpy(bytes.data(), magic.data(), magic.size());
                    bytes[magic.size()] = 0;
                    AudioFileFormatBase* f = registry.FindFormatForData(UInt32(bytes.size()), bytes.data());
                    if (f == nullptr || f->GetFileType() != UInt32('fm00' + n))
                        ++misses;
                    if (registry.FindFormatByType('fm00' + n) == nullptr)
                        ++misses;
                }
            });
        }
        std::thread adder([&] {
            while (!go.load()) {
            }
            // None of the 12 formats has this type, so finding it depends on the deferred maker.
            if (registry.FindFormatByType('ac-3') == nullptr)
                ++misses;
        });
        go.store(true);
        for (auto& th : threads)
            th.join();
        adder.join();
        EXPECT_EQ(misses.load(), 0);
        // The 12 formats and the on-demand one; 14 would mean that it was added twice.
        EXPECT_EQ(registry.List()->size(), 13u);
    }
}
