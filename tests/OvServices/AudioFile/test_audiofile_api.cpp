// The exported AudioFile functions: argument and handle statuses, the create
// paths with and without the erase flag, ID3v2 tags before the audio, the
// permission rules and the Ref forms.
#include <Tonivex/AudioFile.h>

#include "OvServices/AudioFile/AudioFileFormat.h"

#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"
#include "FakeFileFormat.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

using namespace tvxtest;

namespace {

// The four characters pack into one 32-bit code, so the type can be compared directly with what
// FileType reads back.
constexpr UInt32 kTestType = 'tstf';

// A made-up format in the library's registry whose data begin "TSTF".
void EnsureTestFormat()
{
    // The initializer of a function-local static runs once per process, so tests that call this
    // share one registered format and a repeated call adds no duplicate.
    static bool sAdded = [] {
        GetAudioFileFormatRegistry().AddFormat(new FakeFileFormat(kTestType, {"tstf"}, "TSTF", kFormatDataIsNot, {}));
        return true;
    }();
    (void)sAdded;
}

// Joins the parts in the order given. An empty part adds nothing, and the result owns its bytes.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A written NeXT file opened again for the status checks.
struct OpenNextFile {
    // The destructor body runs before the members are destroyed, so the audio file is closed while
    // its temporary file still exists.
    TempFile temp;
    AudioFileID file = nullptr;
    // The file holds 200 audio bytes of 16-bit mono at 8000 Hz: 100 packets of 2 bytes. The
    // end-of-data tests rely on these numbers.
    explicit OpenNextFile(SInt8 permissions = kAudioFileReadPermission)
        : temp(NextFileBytes(3, 8000, 1, Pattern(200), 200), ".au")
    {
        PlURLRef url = URLForPath(temp.path);
        // A fatal ASSERT returns from the function and cannot be used in a constructor, so a
        // failed open is recorded here and the tests check that `file` is not null before going
        // on.
        EXPECT_EQ(AudioFileOpenURL(url, permissions, 0, &file), 0);
        // The open file does not depend on the caller's reference to the URL, so it is released at
        // once.
        PlRelease(url);
    }
    ~OpenNextFile()
    {
        // A test that closes the file itself sets this to null, which keeps the destructor from
        // closing the same ID a second time.
        if (file != nullptr)
            AudioFileClose(file);
    }
};

UInt32 FileType(AudioFileID file)
{
    // The size goes in as the capacity of `type`. On failure the type stays 0, which differs from
    // the codes the tests compare with.
    UInt32 type = 0, size = 4;
    EXPECT_EQ(AudioFileGetProperty(file, kAudioFilePropertyFileFormat, &size, &type), 0);
    return type;
}

} // namespace

TEST(AudioFileAPI, ArgumentStatuses)
{
    OpenNextFile f;
    ASSERT_NE(f.file, nullptr);
    AudioFileID file = f.file;
    // Nothing exists at this path. Opening a missing file gives kAudioFileUnspecifiedError, so the
    // parameter error expected below shows that the arguments are checked before the file is
    // looked for.
    PlURLRef url = URLForPath("/tmp/never-there.au");
    AudioStreamBasicDescription format = PCMFormat(8000, 1, 16, false);
    uint8_t buffer[64] = {};
    // The lambdas capture these counts by reference, so whatever one call writes into them is what
    // a later row passes in.
    UInt32 zero = 0, four = 4;
    UInt32 size = 4;
    AudioFileID out = nullptr;
    MemoryFile memory;
    struct Case {
        const char* what;
        std::function<OSStatus()> call;
        OSStatus expected;
    };
    // The rows run in order and share `four`. A refused AudioFileReadBytes sets its count to 0, so
    // the "unknown ID" row has to stay behind the rows that need a count of 4. Add new rows that
    // use `four` before it.
    const Case cases[] = {
        {"open: no URL", [&] { return AudioFileOpenURL(nullptr, 1, 0, &out); }, kAudioFileParamError},
        {"open: no out", [&] { return AudioFileOpenURL(url, 1, 0, nullptr); }, kAudioFileParamError},
        {"create: no format", [&] { return AudioFileCreateWithURL(url, kAudioFileNextType, nullptr, 0, &out); },
         kAudioFileParamError},
        {"callbacks: no out",
         [&] { return AudioFileOpenWithCallbacks(&memory, MemoryFile::Read, nullptr, nullptr, nullptr, 0, nullptr); },
         kAudioFileParamError},
        {"initialize: no format",
         [&] {
             // Both read and write functions are given here, so the refusal comes from the missing
             // format and not from the missing write function that InitializeNeedsAWriteFunction
             // tests.
             return AudioFileInitializeWithCallbacks(&memory, MemoryFile::Read, MemoryFile::Write, nullptr, nullptr,
                                                     kAudioFileNextType, nullptr, 0, &out);
         },
         kAudioFileParamError},
        {"write bytes: count 0", [&] { return AudioFileWriteBytes(file, 0, 0, &zero, buffer); }, kAudioFileParamError},
        {"write bytes: negative start", [&] { return AudioFileWriteBytes(file, 0, -1, &four, buffer); },
         kAudioFileParamError},
        {"write bytes: no buffer", [&] { return AudioFileWriteBytes(file, 0, 0, &four, nullptr); },
         kAudioFileParamError},
        {"read packets: count 0", [&] { return AudioFileReadPackets(file, 0, nullptr, nullptr, 0, &zero, buffer); },
         kAudioFileParamError},
        {"read packets: negative start",
         [&] { return AudioFileReadPackets(file, 0, nullptr, nullptr, -1, &four, buffer); }, kAudioFileParamError},
        {"read packet data: byte count 0",
         [&] { return AudioFileReadPacketData(file, 0, &zero, nullptr, 0, &four, buffer); }, kAudioFileParamError},
        {"get property: ID 0", [&] { return AudioFileGetProperty(nullptr, 'ffmt', &size, buffer); },
         kAudioFileParamError},
        {"get property: no size", [&] { return AudioFileGetProperty(file, 'ffmt', nullptr, buffer); },
         kAudioFileParamError},
        {"property info: ID 0", [&] { return AudioFileGetPropertyInfo(nullptr, 'ffmt', &size, nullptr); },
         kAudioFileParamError},
        {"set property: ID 0", [&] { return AudioFileSetProperty(nullptr, 'dszu', 4, &four); }, kAudioFileParamError},
        {"user data: no size", [&] { return AudioFileGetUserData(file, 'abcd', 0, nullptr, buffer); },
         kAudioFileBadPropertySizeError},
        {"unknown ID", [&] { return AudioFileReadBytes(reinterpret_cast<AudioFileID>(uintptr_t(0x7FFFFFF0)), 0, 0,
                                                       &four, buffer); },
         kAudioFileNotOpenError},
        {"close: ID 0", [&] { return AudioFileClose(nullptr); }, kAudioFileNotOpenError},
        {"user data on a plain file", [&] { return AudioFileCountUserData(file, 'abcd', &size); },
         kAudioFileOperationNotSupportedError},
    };
    // EXPECT lets the loop go on after a mismatch, and the text in `what` tells which row failed.
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    PlRelease(url);
    (void)format;
}

TEST(AudioFileAPI, ClosedFilesAnswerNotOpen)
{
    OpenNextFile f;
    ASSERT_NE(f.file, nullptr);
    // The ID is passed by value, so f.file keeps the old number after the close and the calls
    // below can present it as a stale ID.
    ASSERT_EQ(AudioFileClose(f.file), 0);
    EXPECT_EQ(AudioFileClose(f.file), kAudioFileNotOpenError);
    UInt32 size = 4, value = 0;
    EXPECT_EQ(AudioFileGetProperty(f.file, kAudioFilePropertyFileFormat, &size, &value), kAudioFileNotOpenError);
    EXPECT_EQ(AudioFileOptimize(f.file), kAudioFileNotOpenError);
    // Without this the destructor of OpenNextFile would pass the closed ID to AudioFileClose
    // again.
    f.file = nullptr;
}

// New files get mode 0666 less the umask, as other programs make them,
// through both create forms.
TEST(AudioFileAPI, CreatedFilesFollowTheUmask)
{
    AudioStreamBasicDescription format = PCMFormat(8000, 1, 16, false);
    // umask sets a new mask and returns the old one, so a value has to be passed just to learn the
    // current mask. The loop sets its own mask before it creates anything.
    const mode_t saved = umask(022);
    for (mode_t mask : {mode_t(022), mode_t(0), mode_t(077), mode_t(027)}) {
        umask(mask);
        // Both flag values take part because creating with the erase flag and without it must give
        // the same mode.
        for (UInt32 flags : {0u, UInt32(kAudioFileFlags_EraseFile)}) {
            TempFile target({}, ".au");
            // TempFile leaves a file at its path. It has to go, because a create without the erase
            // flag refuses an existing file and an existing file would keep its old mode.
            std::remove(target.path.c_str());
            PlURLRef url = URLForPath(target.path);
            AudioFileID file = nullptr;
            ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileNextType, &format, flags, &file), 0);
            PlRelease(url);
            ASSERT_EQ(AudioFileClose(file), 0);
            struct stat st {};
            ASSERT_EQ(stat(target.path.c_str(), &st), 0);
#if defined(_WIN32)
            // No permission bits on Windows: a writable file reads as 0666.
            EXPECT_EQ(st.st_mode & 0777, 0666u) << std::oct << mask << " flags " << flags;
#else
            // The mask clears bits from 0666: 022 gives 0644, 0 gives 0666, 077 gives 0600 and 027
            // gives 0640. The message prints the mask in octal to match.
            EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << std::oct << mask << " flags " << flags;
#endif
        }
    }
    // The mask belongs to the whole process, so later tests would create files with the last mask
    // of the loop if it were not put back.
    umask(saved);
}

TEST(AudioFileAPI, CreateHonoursTheEraseFlag)
{
    // The old content is longer than the 68 bytes written later, so leftover bytes would show up
    // in the size check.
    TempFile existing(std::vector<uint8_t>(100, 0x5A), ".au");
    PlURLRef url = URLForPath(existing.path);
    AudioStreamBasicDescription format = PCMFormat(8000, 2, 16, false);
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileCreateWithURL(url, kAudioFileNextType, &format, 0, &file), kAudioFileExistsError);
    // A refused create leaves the caller's ID null, so there is nothing to close.
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(existing.Read(), std::vector<uint8_t>(100, 0x5A)) << "the file is left as it was";

    ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileNextType, &format, kAudioFileFlags_EraseFile, &file), 0);
    std::vector<uint8_t> audio = Pattern(40);
    // Stereo 16-bit packets take 4 bytes, so 10 packets match the 40 bytes passed to the write.
    UInt32 packets = 10;
    ASSERT_EQ(AudioFileWritePackets(file, 0, 40, nullptr, 0, &packets, audio.data()), 0);
    // The file is read back from disk after the close, when the header and audio are complete.
    ASSERT_EQ(AudioFileClose(file), 0);
    std::vector<uint8_t> bytes = existing.Read();
    // A 28-byte header and 40 audio bytes make 68. The 100 old bytes are gone, so the erase flag
    // replaced the file and did not write over its start.
    ASSERT_EQ(bytes.size(), 68u);
    // The word at offset 8 of a NeXT header is the big-endian size of the audio data, without the
    // header.
    EXPECT_EQ(GetBE32(bytes.data() + 8), 40u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 28, bytes.end()), audio);

    UInt32 unknown = 'zzzz';
    // The URL is valid and the erase flag is set, so the unknown type code is what gets refused.
    EXPECT_EQ(AudioFileCreateWithURL(url, unknown, &format, kAudioFileFlags_EraseFile, &file),
              kAudioFileUnsupportedFileTypeError);
    PlURLRef nowhere = URLForPath("/nonexistent-directory/x.au");
    EXPECT_EQ(AudioFileCreateWithURL(nowhere, kAudioFileNextType, &format, 0, &file), kAudioFileUnspecifiedError);
    PlRelease(nowhere);
    // This differs from the accepted format above in its fifth argument alone, so that is the
    // cause of the refusal.
    AudioStreamBasicDescription little = PCMFormat(8000, 2, 16, false, false);
    TempFile fresh({}, ".au");
    // The path must be empty beforehand, or the stat below could find the file TempFile made and
    // not one left by the create.
    std::remove(fresh.path.c_str());
    PlURLRef freshURL = URLForPath(fresh.path);
    EXPECT_EQ(AudioFileCreateWithURL(freshURL, kAudioFileNextType, &little, 0, &file),
              kAudioFileUnsupportedDataFormatError);
    struct stat st;
    EXPECT_NE(stat(fresh.path.c_str(), &st), 0) << "a refused format leaves no file";
    PlRelease(freshURL);
    PlRelease(url);
}

TEST(AudioFileAPI, MonoNonInterleavedWritesTheSameFile)
{
    std::vector<std::vector<uint8_t>> files;
    for (bool nonInterleaved : {false, true}) {
        TempFile temp({}, ".au");
        std::remove(temp.path.c_str());
        PlURLRef url = URLForPath(temp.path);
        // With one channel there is nothing to interleave, so both layouts put the samples in the
        // same order and the flag cannot change the audio bytes.
        AudioStreamBasicDescription format = PCMFormat(22050, 1, 16, false);
        if (nonInterleaved)
            format.mFormatFlags |= kAudioFormatFlagIsNonInterleaved;
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileCreateWithURL(url, kAudioFileNextType, &format, 0, &file), 0);
        std::vector<uint8_t> audio = Pattern(64);
        // 64 bytes are 32 frames of 2 bytes. The count is reset in each pass because the call
        // takes it by pointer.
        UInt32 n = 64;
        ASSERT_EQ(AudioFileWriteBytes(file, 0, 0, &n, audio.data()), 0);
        AudioStreamBasicDescription stored{};
        UInt32 size = sizeof stored;
        ASSERT_EQ(AudioFileGetProperty(file, kAudioFilePropertyDataFormat, &size, &stored), 0);
        // The flag is dropped from the stored format, so a caller who reads the format back sees
        // an interleaved file in both passes.
        EXPECT_EQ(stored.mFormatFlags & kAudioFormatFlagIsNonInterleaved, 0u);
        ASSERT_EQ(AudioFileClose(file), 0);
        files.push_back(temp.Read());
        PlRelease(url);
    }
    EXPECT_EQ(files[0], files[1]);
}

// Two ID3v2 tags, the second with a footer, stand before the audio: both are
// skipped, by URL and through callbacks.
TEST(AudioFileAPI, TwoID3TagsAreSkipped)
{
    EnsureTestFormat();
    // The format recognises data by the leading "TSTF", which here sits behind the tags. It is
    // found only if the skipping ends exactly on the first audio byte.
    std::vector<uint8_t> audio = Concat({{'T', 'S', 'T', 'F'}, Pattern(60)});
    // An ID3v2 footer adds 10 bytes that the size in the tag header does not count. The pass
    // without a footer shows the plain case, the other that these bytes are skipped as well.
    for (bool footer : {false, true}) {
        std::vector<uint8_t> bytes = Concat({ID3v2Tag(100, false), ID3v2Tag(37, footer), audio});
        // The extension ".bin" is not the one registered for the format, so the type has to come
        // from the data.
        TempFile temp(bytes, ".bin");
        PlURLRef url = URLForPath(temp.path);
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &file), 0) << footer;
        EXPECT_EQ(FileType(file), kTestType);
        EXPECT_EQ(AudioFileClose(file), 0);
        PlRelease(url);

        MemoryFile memory;
        memory.bytes = bytes;
        // No write or set-size function is given: reading and the size are enough to open for
        // reading.
        ASSERT_EQ(AudioFileOpenWithCallbacks(&memory, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr, 0, &file),
                  0)
            << footer;
        EXPECT_EQ(FileType(file), kTestType);
        EXPECT_EQ(AudioFileClose(file), 0);
    }
}

TEST(AudioFileAPI, OpenStatuses)
{
    EnsureTestFormat();
    // An empty file fails with the same status as a missing one, not as an unknown type.
    TempFile empty({}, ".au");
    TempFile unknown(Pattern(100), ".xyz");
    TempFile next(NextFileBytes(3, 8000, 1, Pattern(20), 20), ".au");
    struct Case {
        // A reference into a TempFile, so the temporary files must be declared before the table
        // and outlive it.
        const std::string& path;
        SInt8 permissions;
        OSStatus expected;
    };
    // The same NeXT file is refused with write-only permission but opens with read permission and
    // with the value 7.
    const Case cases[] = {
        {empty.path, kAudioFileReadPermission, kAudioFileUnspecifiedError},
        {unknown.path, kAudioFileReadPermission, kAudioFileUnsupportedFileTypeError},
        {next.path, kAudioFileWritePermission, kAudioFilePermissionsError},
        {next.path, kAudioFileReadPermission, 0},
        {next.path, 7, 0},
    };
    for (const Case& c : cases) {
        PlURLRef url = URLForPath(c.path);
        // Reset for each row, so the close below runs just for rows whose open gave an ID.
        AudioFileID file = nullptr;
        EXPECT_EQ(AudioFileOpenURL(url, c.permissions, 0, &file), c.expected) << c.path << " " << int(c.permissions);
        if (file != nullptr)
            AudioFileClose(file);
        PlRelease(url);
    }
    PlURLRef missing = URLForPath("/tmp/tvx-never-there.au");
    AudioFileID file = nullptr;
    EXPECT_EQ(AudioFileOpenURL(missing, 1, 0, &file), kAudioFileUnspecifiedError);
    PlRelease(missing);
    // A hint decides data that nothing claims only when its data check is not
    // a refusal.
    MemoryFile memory;
    memory.bytes = Pattern(64);
    EXPECT_EQ(AudioFileOpenWithCallbacks(&memory, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr,
                                         kAudioFileNextType, &file),
              kAudioFileUnsupportedFileTypeError);
}

TEST(AudioFileAPI, PermissionsOfAnOpenFile)
{
    OpenNextFile f(kAudioFileReadPermission);
    ASSERT_NE(f.file, nullptr);
    AudioStreamBasicDescription format = PCMFormat(8000, 1, 16, false);
    // The format is a valid one of the right size, so read-only access is the reason for the
    // refusal.
    EXPECT_EQ(AudioFileSetProperty(f.file, kAudioFilePropertyDataFormat, sizeof format, &format),
              kAudioFilePermissionsError);
    UInt32 value = 1;
    EXPECT_EQ(AudioFileSetProperty(f.file, kAudioFilePropertyUserAttribute, 4, &value),
              kAudioFileUnsupportedPropertyError)
        << "'uatk' reaches the file object on a read-only file";
    // One packet of 2 bytes fits the file's format and `value` has 4 bytes to read from, so the
    // arguments themselves give no cause for another status.
    UInt32 packets = 1;
    EXPECT_EQ(AudioFileWritePackets(f.file, 0, 2, nullptr, 0, &packets, &value), kAudioFilePermissionsError);
    UInt32 n = 2;
    EXPECT_EQ(AudioFileWriteBytes(f.file, 0, 0, &n, &value), kAudioFilePermissionsError);
    EXPECT_EQ(AudioFileOptimize(f.file), kAudioFilePermissionsError);
    EXPECT_EQ(AudioFileRemoveUserData(f.file, 'abcd', 0), kAudioFilePermissionsError);
}

// Every refused byte read says it read nothing.
TEST(AudioFileAPI, RefusedByteReadsCountNothing)
{
    OpenNextFile f;
    ASSERT_NE(f.file, nullptr);
    std::vector<uint8_t> buffer(400);
    struct Case {
        const char* name;
        AudioFileID file;
        SInt64 start;
        void* buffer;
        OSStatus status;
    } cases[] = {
        {"negative start", f.file, -1, buffer.data(), kAudioFilePositionError},
        {"far negative start", f.file, INT64_MIN, buffer.data(), kAudioFilePositionError},
        {"null buffer", f.file, 0, nullptr, kAudioFileParamError},
        {"unknown ID", reinterpret_cast<AudioFileID>(uintptr_t(0x7FFFFFF0)), 0, buffer.data(), kAudioFileNotOpenError},
        {"past the end", f.file, 1000, buffer.data(), kAudioFileEndOfFileError},
    };
    for (const Case& c : cases) {
        // The count starts at 100 in each row, so a 0 afterwards must have been written by the
        // refused call, even when the ID is unknown.
        UInt32 n = 100;
        EXPECT_EQ(AudioFileReadBytes(c.file, 0, c.start, &n, c.buffer), c.status) << c.name;
        EXPECT_EQ(n, 0u) << c.name;
    }
}

TEST(AudioFileAPI, ReadsAtTheEndOfTheData)
{
    OpenNextFile f;
    ASSERT_NE(f.file, nullptr);
    std::vector<uint8_t> buffer(400);
    // 100 packets are stored and reading starts at packet 80, so 20 of the 50 asked for remain, 40
    // bytes. The byte count is pure output here: it goes in as 0 and does not limit the read.
    UInt32 bytes = 0, packets = 50;
    ASSERT_EQ(AudioFileReadPackets(f.file, 0, &bytes, nullptr, 80, &packets, buffer.data()), 0);
    EXPECT_EQ(packets, 20u);
    EXPECT_EQ(bytes, 40u);
    std::vector<uint8_t> audio = Pattern(200);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 40),
              std::vector<uint8_t>(audio.begin() + 160, audio.end()));
    // 40 bytes remain from offset 160. A short byte read delivers them but reports the end of
    // file, whereas the short packet read above returned 0.
    UInt32 n = 100;
    EXPECT_EQ(AudioFileReadBytes(f.file, 0, 160, &n, buffer.data()), kAudioFileEndOfFileError);
    EXPECT_EQ(n, 40u);
    // Unlike AudioFileReadPackets, this call takes the buffer's capacity in the byte count, so it
    // must be set first.
    bytes = 400;
    packets = 10;
    // Packet 100 is one past the last. This is no error: the status is 0 and the packet count
    // tells that nothing was read.
    ASSERT_EQ(AudioFileReadPacketData(f.file, 0, &bytes, nullptr, 100, &packets, buffer.data()), 0);
    EXPECT_EQ(packets, 0u);
}

TEST(AudioFileAPI, RefFormsStoreAndReturnTheStatus)
{
    MemoryFile memory;
    AudioStreamBasicDescription format = PCMFormat(8000, 1, 16, false);
    AudioFileID file = nullptr;
    ASSERT_EQ(AudioFileInitializeWithCallbacks(&memory, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                               MemoryFile::SetSize, kAudioFileNextType, &format, 0, &file),
              0);
    std::vector<uint8_t> audio = Pattern(16);
    // 1 is none of the expected statuses, so a later 0 proves that the call stored its result. It
    // is set again before the other calls that should succeed.
    OSStatus status = 1;
    Boolean useCache = 0;
    UInt32 numBytes = 16, packets = 8;
    // The Ref forms take the address of each argument, so an argument that is already a pointer
    // needs a variable of its own to point at.
    UInt32* packetsPtr = &packets;
    const AudioStreamPacketDescription* noDescriptions = nullptr;
    SInt64 start = 0;
    const void* in = audio.data();
    EXPECT_EQ(RefAudioFileWritePackets(&status, &file, &useCache, &numBytes, &noDescriptions, &start, &packetsPtr, &in),
              0);
    EXPECT_EQ(status, 0);
    std::vector<uint8_t> back(16);
    void* out = back.data();
    UInt32 count = 16;
    UInt32* countPtr = &count;
    status = 1;
    start = 0;
    EXPECT_EQ(RefAudioFileReadBytes(&status, &file, &useCache, &start, &countPtr, &out), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(back, audio);
    // The data are 16 bytes long, so a read at 16 starts at the end. The status must be both
    // stored and returned.
    start = 16;
    count = 4;
    EXPECT_EQ(RefAudioFileReadBytes(&status, &file, &useCache, &start, &countPtr, &out), kAudioFileEndOfFileError);
    EXPECT_EQ(status, kAudioFileEndOfFileError);
    UInt32 outBytes = 0;
    UInt32* outBytesPtr = &outBytes;
    AudioStreamPacketDescription* descriptions = nullptr;
    packets = 8;
    start = 0;
    status = 1;
    EXPECT_EQ(RefAudioFileReadPackets(&status, &file, &useCache, &outBytesPtr, &descriptions, &start, &packetsPtr, &out),
              0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(outBytes, 16u);
    const void* wbuf = audio.data();
    UInt32 wcount = 4;
    UInt32* wcountPtr = &wcount;
    // Writes audio bytes 0 to 3 over positions 2 to 5. This lies inside the 16 bytes already
    // there, so the file does not grow and the size checks after the close still expect 16.
    start = 2;
    status = 1;
    EXPECT_EQ(RefAudioFileWriteBytes(&status, &file, &useCache, &start, &wcountPtr, &wbuf), 0);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(AudioFileClose(file), 0);
    ASSERT_EQ(memory.bytes.size(), 28u + 16u);
    EXPECT_EQ(GetBE32(memory.bytes.data() + 8), 16u);
    // The file is closed by now, yet the answer is the parameter error and not
    // kAudioFileNotOpenError: the missing status pointer is noticed first.
    EXPECT_EQ(RefAudioFileReadBytes(nullptr, &file, &useCache, &start, &countPtr, &out), kAudioFileParamError);
}

TEST(AudioFileAPI, InitializeNeedsAWriteFunction)
{
    MemoryFile memory;
    AudioStreamBasicDescription format = PCMFormat(8000, 1, 16, false);
    AudioFileID file = nullptr;
    // A new file needs its header written, so a missing write function is refused even though the
    // format and type are fine.
    EXPECT_EQ(AudioFileInitializeWithCallbacks(&memory, MemoryFile::Read, nullptr, MemoryFile::GetSize, nullptr,
                                               kAudioFileNextType, &format, 0, &file),
              kAudioFilePermissionDeniedError);
    // The write function is present this time, so the unknown type decides the status.
    EXPECT_EQ(AudioFileInitializeWithCallbacks(&memory, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                               nullptr, 'zzzz', &format, 0, &file),
              kAudioFileUnsupportedFileTypeError);
    EXPECT_EQ(file, nullptr);
}
