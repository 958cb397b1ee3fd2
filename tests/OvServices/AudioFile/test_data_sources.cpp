// Data sources: callback, descriptor, memory and cached sources, and the
// platform's descriptor-level files beneath them.
#include "AudioFileTestSupport.h"

#include <OvServices/AudioFile/DataSource.h>
#include <PosixFile/PosixFile.h>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <sys/stat.h>

using namespace tvxtest;

// Builds an expected entry for the read log of MemoryFile, position first and then the requested
// count, so that a test can compare both at once.
static std::pair<int64_t, uint32_t> Read(int64_t p, uint32_t n) { return {p, n}; }

namespace {

// The source keeps the address of f as its callback client, so f must outlive it.
std::unique_ptr<Seekable_DataSource> MemorySource(MemoryFile& f, bool withSize = true)
{
    return std::make_unique<Seekable_DataSource>(&f, &MemoryFile::Read, &MemoryFile::Write,
                                                 withSize ? &MemoryFile::GetSize : nullptr, &MemoryFile::SetSize);
}

// A cached source over a descriptor opened on the path.
std::unique_ptr<Cached_DataSource> CachedFile(const std::string& path, PfAccess access = kPfAccessReadWrite)
{
    int fd = -1;
    // A function that returns a value cannot use ASSERT_EQ, so a failed open is recorded here and
    // the source is still built.
    EXPECT_EQ(PfOpenExisting(path.c_str(), access, &fd), kPfOK);
    // The first true hands the descriptor to the file source, the second hands that source to the
    // cache. Destroying the cache thus releases both.
    return std::make_unique<Cached_DataSource>(new UnixFile_DataSource(fd, static_cast<UInt8>(access), true), true);
}

} // namespace

TEST(PlatformFile, OpenCreateAndErrors)
{
    TempFile existing(Pattern(10));
    int fd = -1;
    EXPECT_EQ(PfCreateExclusive(existing.path.c_str(), &fd), kPfExists);
    EXPECT_EQ(PfOpenExisting("/nonexistent-dir/none.wav", kPfAccessRead, &fd), kPfNotFound);
    // The root is a directory, which cannot be opened for writing.
    EXPECT_EQ(PfOpenExisting("/", kPfAccessReadWrite, &fd), kPfAccessDenied);

    // The statuses a failed open by URL gives.
    EXPECT_EQ(StatusForFileOpenFailure(kPfNotFound), kAudioFileUnspecifiedError);
    EXPECT_EQ(StatusForFileOpenFailure(kPfAccessDenied), kAudioFilePermissionDeniedError);
    // An existing file and a refused access share one status, so callers of the URL functions
    // cannot tell them apart.
    EXPECT_EQ(StatusForFileOpenFailure(kPfExists), kAudioFilePermissionDeniedError);
    EXPECT_EQ(StatusForFileOpenFailure(kPfTooManyFiles), kAudioFileTooManyFilesOpenError);

    // Erasing create truncates; exclusive create makes a new owner-only file.
    ASSERT_EQ(PfCreateErasing(existing.path.c_str(), &fd), kPfOK);
    int64_t size = -1;
    EXPECT_EQ(PfGetSize(fd, &size), kPfOK);
    EXPECT_EQ(size, 0);
    // 64-bit positions: a write beyond 4 GiB makes a sparse file of that size.
    const int64_t far = (int64_t(1) << 32) + 17;
    size_t n = 0;
    // The position is 4294967313. Cut to 32 bits it would be 17, and the size check below would
    // see 19 bytes.
    ASSERT_EQ(PfWriteAt(fd, far, "xy", 2, &n), kPfOK);
    EXPECT_EQ(PfGetSize(fd, &size), kPfOK);
    EXPECT_EQ(size, far + 2);
    char got[4] = {};
    // Starts one byte before the text, in the hole, which reads as zero. Of the 4 bytes asked for
    // only 3 exist; a short read still reports success.
    EXPECT_EQ(PfReadAt(fd, far - 1, got, 4, &n), kPfOK);
    EXPECT_EQ(n, 3u);
    // The explicit length is needed because the first character is zero and would otherwise end
    // the string.
    EXPECT_EQ(std::string(got, 3), std::string("\0xy", 3));
    EXPECT_EQ(PfSetSize(fd, 5), kPfOK);
    EXPECT_EQ(PfGetSize(fd, &size), kPfOK);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(PfClose(fd), kPfOK);

    std::string fresh = existing.path + ".new";
    // The mask belongs to the whole process. It is set to a known value for the create call and
    // put back straight after, so the expected mode does not depend on the environment.
    const mode_t mask = umask(022);
    ASSERT_EQ(PfCreateExclusive(fresh.c_str(), &fd), kPfOK);
    umask(mask);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
#if defined(_WIN32)
    // Windows files carry no permission bits: the C runtime reports a file
    // that is not read-only as 0666 whatever the mask.
    EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(0666));
#else
    EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(0644)); // 0666 less the umask
#endif
    PfClose(fd);
    std::remove(fresh.c_str());

    // Widening character by character is correct only for ASCII paths.
    std::wstring wide(existing.path.begin(), existing.path.end());
    EXPECT_EQ(PfOpenExistingW(wide.c_str(), kPfAccessRead, &fd), kPfOK);
    PfClose(fd);
}

TEST(DataSources, CapabilitiesAndPositionModes)
{
    MemoryFile f;
    f.bytes = Pattern(100);
    // What a source can do follows from which callbacks it is given; here there is only the read
    // callback.
    Seekable_DataSource readOnly(&f, &MemoryFile::Read, nullptr, nullptr, nullptr);
    EXPECT_TRUE(readOnly.CanRead());
    EXPECT_FALSE(readOnly.CanWrite());
    EXPECT_FALSE(readOnly.CanGetSize());
    EXPECT_FALSE(readOnly.CanSetSize());
    UInt32 actual = 7;
    uint8_t buf[200];
    EXPECT_EQ(readOnly.WriteBytes(kPosFromStart, 0, 1, buf, &actual), kAudioFileOperationNotSupportedError);
    EXPECT_EQ(readOnly.SetSize(5), kAudioFileOperationNotSupportedError);
    EXPECT_EQ(readOnly.ReadBytes(kPosFromStart, 0, 1, nullptr, &actual), kTvxParamErr);

    // Without a size the source reads at any position; the callback decides.
    SInt64 size = 0;
    // Without a size callback the call still succeeds and reports the largest 64-bit value, so the
    // source has no end to clip reads against.
    EXPECT_EQ(readOnly.GetSize(size), 0);
    EXPECT_EQ(size, INT64_MAX);
    EXPECT_EQ(readOnly.ReadBytes(kPosFromStart, 90, 50, buf, &actual), 0);
    EXPECT_EQ(actual, 10u);
    EXPECT_EQ(readOnly.ReadBytes(kPosFromStart, 5000, 50, buf, &actual), kAudioFileEndOfFileError);
    // The logged position shows that the end-of-file status came from the callback, not from a
    // check made beforehand.
    EXPECT_EQ(f.reads.back().first, 5000);

    auto src = MemorySource(f);
    // The cases share one source and run in order: the first reads 10 bytes at 10 and leaves the
    // position at 20, on which the second relies. A position of -1 marks a case that must fail,
    // where the log and the position are not compared.
    struct Case {
        UInt16 mode;
        SInt64 offset;
        OSStatus status;
        SInt64 position;
    } cases[] = {
        {kPosFromStart, 10, 0, 10},
        {kPosFromCurrent, 5, 0, 25}, // current is 20 after the first read
        {kPosFromEnd, -4, 0, 96},
        {kPosFromEnd, 0, kAudioFileEndOfFileError, -1},
        {kPosFromStart, -1, kAudioFilePositionError, -1},
        {kPosFromCurrent, -1000, kAudioFilePositionError, -1},
        {3, 0, kAudioFilePositionError, -1},
        {kPosFromStart | kPosNoCache, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " offset " << c.offset);
        OSStatus st = src->ReadBytes(c.mode, c.offset, 10, buf, &actual);
        EXPECT_EQ(st, c.status);
        if (c.position >= 0) {
            EXPECT_EQ(f.reads.back().first, c.position);
            SInt64 pos;
            src->GetPos(pos);
            // The position moves by the bytes delivered, not by those requested. Reading 10 bytes
            // from 4 before the end stops at 100.
            EXPECT_EQ(pos, c.position + static_cast<SInt64>(actual));
        }
    }

    // A 5 GB source does not fit the 32-bit size.
    f.reportedSize = SInt64(5) << 30;
    UInt32 size32 = 1;
    // 5 GiB is 5368709120, above the 32-bit limit of 4294967295.
    EXPECT_EQ(src->GetSize32(size32), kAudioFileDoesNotAllow64BitDataSizeError);
    // The same source now succeeds, so the size is asked from the callback each time and not
    // remembered.
    f.reportedSize = 100;
    EXPECT_EQ(src->GetSize32(size32), 0);
    EXPECT_EQ(size32, 100u);
}

TEST(DataSources, BufferSourceWindow)
{
    auto data = Pattern(50);
    // The 50 bytes stand for file positions 1000 to 1049, and the reported size is the end of that
    // window, 1000 + 50.
    Buffer_DataSource b(data.data(), 50, 1000);
    SInt64 size = 0;
    b.GetSize(size);
    EXPECT_EQ(size, 1050);
    uint8_t buf[64];
    UInt32 actual = 0;
    struct Case {
        SInt64 position;
        UInt32 count;
        OSStatus status;
        UInt32 actual;
    } cases[] = {
        {1000, 10, 0, 10}, {1049, 10, 0, 1}, {1020, 64, 0, 30}, {999, 1, kAudioFilePositionError, 0},
        {1050, 1, kAudioFilePositionError, 0}, {1010, 0, kTvxParamErr, 0},
    };
    // A read that starts inside the window is cut at its end: 64 bytes at 1020 give 30. Starting
    // at 1050, just past the last byte, is a position error here and not an end of file.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        EXPECT_EQ(b.ReadBytes(kPosFromStart, c.position, c.count, buf, &actual), c.status);
        // The failing cases follow one that delivered 30 bytes, so a 0 here proves that the count
        // is reset on failure.
        EXPECT_EQ(actual, c.actual);
        if (c.actual > 0) {
            EXPECT_EQ(0, std::memcmp(buf, data.data() + (c.position - 1000), c.actual));
        }
    }
    // A write or size change throws instead of returning a status, so callers have to ask CanWrite
    // first.
    EXPECT_THROW(b.WriteBytes(kPosFromStart, 1000, 1, buf, &actual), std::runtime_error);
    EXPECT_THROW(b.SetSize(0), std::runtime_error);
    EXPECT_FALSE(b.CanWrite());
}

TEST(DataSources, DescriptorSourceStatuses)
{
    TempFile file(Pattern(300));
    int fd = -1;
    ASSERT_EQ(PfOpenExisting(file.path.c_str(), kPfAccessRead, &fd), kPfOK);
    {
        // The inner block ends the source's life before the descriptor is examined further down.
        UnixFile_DataSource src(fd, 1, true);
        EXPECT_TRUE(src.CanRead());
        EXPECT_FALSE(src.CanWrite());
        uint8_t buf[400];
        UInt32 actual = 0;
        EXPECT_EQ(src.ReadBytes(kPosFromStart, 250, 400, buf, &actual), 0);
        EXPECT_EQ(actual, 50u);
        // Reading at the end gives success with 0 bytes, where the callback source reports an
        // end-of-file error. Code that works on either must look at the count.
        EXPECT_EQ(src.ReadBytes(kPosFromStart, 300, 10, buf, &actual), 0);
        EXPECT_EQ(actual, 0u);
        EXPECT_EQ(src.ReadBytes(3, 0, 10, buf, &actual), kAudioFilePositionError);
        // A read-only descriptor cannot change length or be written.
        EXPECT_EQ(src.SetSize(10), kAudioFilePermissionsError);
        // The refused write gives a position error, unlike the refused size change above.
        EXPECT_EQ(src.WriteBytes(kPosFromStart, 0, 1, buf, &actual), kAudioFilePositionError);
        SInt64 size = 0;
        EXPECT_EQ(src.GetSize(size), 0);
        EXPECT_EQ(size, 300);
    }
    // The descriptor was closed with the source.
    int64_t size;
    // This relies on no other file being opened in between, as the system could hand out the same
    // number again.
    EXPECT_EQ(PfGetSize(fd, &size), kPfBadDescriptor);
    // Passing false keeps this source from closing a descriptor that is already closed.
    UnixFile_DataSource closed(fd, 3, false);
    SInt64 s;
    EXPECT_EQ(closed.GetSize(s), kAudioFileFileNotFoundError);
    EXPECT_EQ(s, -1);
}

// The cache keeps two blocks: a head block for the first 4096 bytes and a read-ahead block of up
// to 32768 bytes that moves with the reads. The log of the underlying source shows which path
// served a request.
TEST(CachedDataSource, HeadAndReadAheadPaths)
{
    // A 100-byte file: the head block holds 100 bytes; position 100 goes to
    // the read-ahead path and gets nothing.
    TempFile small(Pattern(100));
    auto cached = CachedFile(small.path);
    uint8_t buf[40000];
    UInt32 actual = 0;
    EXPECT_EQ(cached->ReadBytes(kPosFromStart, 0, 10, buf, &actual), 0);
    EXPECT_EQ(cached->HeadSize(), 100u);
    EXPECT_EQ(cached->ReadBytes(kPosFromStart, 100, 10, buf, &actual), 0);
    EXPECT_EQ(actual, 0u);
    // The block counts as present even though it holds no bytes, and its position is the one that
    // was asked for.
    EXPECT_TRUE(cached->HasReadAheadBlock());
    EXPECT_EQ(cached->ReadAheadPosition(), 100);

    MemoryFile f;
    f.bytes = Pattern(100000);
    auto under = MemorySource(f);
    // With false the cache only borrows the source; under is declared first and so is destroyed
    // after the cache.
    Cached_DataSource c(under.get(), false);
    // 10 bytes at 4090: 6 from the head block, 4 from the file at 4096.
    EXPECT_EQ(c.ReadBytes(kPosFromStart, 4090, 10, buf, &actual), 0);
    EXPECT_EQ(actual, 10u);
    EXPECT_EQ(0, std::memcmp(buf, f.bytes.data() + 4090, 10));
    ASSERT_EQ(f.reads.size(), 2u);
    EXPECT_EQ(f.reads[0], Read(0, 4096));
    // The remainder is fetched as exactly 4 bytes, not as a whole read-ahead block.
    EXPECT_EQ(f.reads[1], Read(4096, 4));
    // Header reads are served from the head block.
    EXPECT_EQ(c.ReadBytes(kPosFromStart, 12, 300, buf, &actual), 0);
    EXPECT_EQ(f.reads.size(), 2u);

    // Exactly 32768 bytes go through the read-ahead block; 32769 straight.
    EXPECT_EQ(c.ReadBytes(kPosFromStart, 10000, 32768, buf, &actual), 0);
    EXPECT_EQ(f.reads.back(), Read(10000, 32768));
    EXPECT_EQ(c.ReadAheadPosition(), 10000);
    EXPECT_EQ(c.ReadBytes(kPosFromStart, 20000, 32769, buf, &actual), 0);
    EXPECT_EQ(f.reads.back(), Read(20000, 32769));
    EXPECT_EQ(actual, 32769u);
    EXPECT_EQ(0, std::memcmp(buf, f.bytes.data() + 20000, 32769));
    // The large read went past the read-ahead block and left its contents in place, which the loop
    // below builds on.
    EXPECT_EQ(c.ReadAheadPosition(), 10000);

    // Sequential reads cost one source read per block: running off the end
    // of the block refills it from there.
    size_t before = f.reads.size();
    // The block covers 10000 to 42767. The read at 42000 takes 768 bytes from it and refills at
    // 42768; the one at 75000 refills at 75536, and that block lasts to the end of the loop, hence
    // two reads.
    for (SInt64 p = 10000; p < 10000 + 2 * 32768 + 5000; p += 1000) {
        ASSERT_EQ(c.ReadBytes(kPosFromStart, p, 1000, buf, &actual), 0);
        ASSERT_EQ(actual, 1000u) << p;
        ASSERT_EQ(0, std::memcmp(buf, f.bytes.data() + p, 1000));
    }
    EXPECT_EQ(f.reads.size() - before, 2u);
}

// Writes that start before a cached block and run into it, and size changes,
// leave no stale bytes.
TEST(CachedDataSource, WritesAndSizeChangesKeepCacheTrue)
{
    MemoryFile f;
    f.bytes = Pattern(80000);
    auto under = MemorySource(f);
    Cached_DataSource c(under.get(), false);
    uint8_t buf[1000];
    UInt32 actual = 0;
    ASSERT_EQ(c.ReadBytes(kPosFromStart, 0, 16, buf, &actual), 0);         // head block
    ASSERT_EQ(c.ReadBytes(kPosFromStart, 10000, 16, buf, &actual), 0);     // read-ahead at 10000
    auto fresh = Pattern(200, 9);
    ASSERT_EQ(c.WriteBytes(kPosFromStart, 9900, 200, fresh.data(), &actual), 0);
    // The write covered 9900 to 10099, so the first 100 bytes of the cached block must now show
    // its second half.
    ASSERT_EQ(c.ReadBytes(kPosFromStart, 10000, 100, buf, &actual), 0);
    EXPECT_EQ(0, std::memcmp(buf, fresh.data() + 100, 100));
    // The current position counts what the caller has read, not what the cache has fetched ahead;
    // otherwise the bytes would not land at 5900.
    ASSERT_EQ(c.WriteBytes(kPosFromCurrent, -4200, 200, fresh.data(), &actual), 0); // at 10100 - 4200 = 5900
    ASSERT_EQ(c.WriteBytes(kPosFromEnd, -80000, 200, fresh.data(), &actual), 0);    // at 0
    ASSERT_EQ(c.ReadBytes(kPosFromStart, 0, 300, buf, &actual), 0);
    EXPECT_EQ(0, std::memcmp(buf, fresh.data(), 200));
    EXPECT_EQ(0, std::memcmp(f.bytes.data(), fresh.data(), 200));
    EXPECT_EQ(0, std::memcmp(f.bytes.data() + 5900, fresh.data(), 200));

    // Truncate into both blocks, then grow again: the lost bytes read as zero.
    ASSERT_EQ(c.SetSize(10050), 0);
    ASSERT_EQ(c.ReadBytes(kPosFromStart, 10000, 100, buf, &actual), 0);
    EXPECT_EQ(actual, 50u);
    // Cuts inside the head block and drops everything the read-ahead block covered, so growing
    // again must not bring back bytes from either.
    ASSERT_EQ(c.SetSize(50), 0);
    ASSERT_EQ(c.SetSize(20000), 0);
    ASSERT_EQ(c.ReadBytes(kPosFromStart, 40, 20, buf, &actual), 0);
    EXPECT_EQ(actual, 20u);
    // Bytes 40 to 49 lie before the cut and keep their values; 50 to 59 were lost.
    EXPECT_EQ(0, std::memcmp(buf, fresh.data() + 40, 10));
    for (int i = 10; i < 20; ++i)
        EXPECT_EQ(buf[i], 0) << i;
    ASSERT_EQ(c.ReadBytes(kPosFromStart, 10000, 100, buf, &actual), 0);
    EXPECT_EQ(actual, 100u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 100), std::vector<uint8_t>(100, 0));
}

// A random sequence of reads, writes and size changes through the cache
// always reads back what a plain model of the file holds.
class CachedRandomSequence : public testing::TestWithParam<bool> {};

// Runs the same steps on the cache and on a plain byte vector and compares them after each one,
// over a descriptor or over callbacks.
TEST_P(CachedRandomSequence, MatchesModel)
{
    const bool onDisk = GetParam();
    std::vector<uint8_t> model = Pattern(70000, 3);
    MemoryFile mem;
    TempFile disk(model);
    std::unique_ptr<DataSource> under;
    if (onDisk) {
        int fd = -1;
        ASSERT_EQ(PfOpenExisting(disk.path.c_str(), kPfAccessReadWrite, &fd), kPfOK);
        under = std::make_unique<UnixFile_DataSource>(fd, 3, true);
    } else {
        mem.bytes = model;
        under = MemorySource(mem);
    }
    Cached_DataSource c(under.get(), false);

    // The output of this engine is fixed by the C++ standard, so a failing step number can be
    // reproduced with the same seed.
    std::mt19937 rng(12345);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    std::vector<uint8_t> buf(80000);
    const int kSteps = 4000;
    for (int step = 0; step < kSteps; ++step) {
        SCOPED_TRACE(step);
        const SInt64 size = static_cast<SInt64>(model.size());
        // Positions cluster around the cache's edges, where stale bytes hide.
        SInt64 anchors[] = {0, 4096, c.ReadAheadPosition(), c.ReadAheadPosition() + c.ReadAheadFill(), size};
        // One time in four the position is spread over the file and up to 1999 bytes beyond it.
        // Otherwise it lies from 200 before an anchor to 199 after it, so 4096 gives 3896 to 4295,
        // and never below 0.
        SInt64 pos = pick(4) == 0 ? pick(static_cast<uint32_t>(size + 2000))
                                  : std::max<SInt64>(0, anchors[pick(5)] + static_cast<SInt64>(pick(400)) - 200);
        // 32767, 32768 and 32769 sit on both sides of the limit at which reads stop using the
        // read-ahead block.
        uint32_t counts[] = {pick(64) + 1, pick(2000) + 1, pick(32768) + 1, 32767, 32768, 32769, pick(70000) + 1};
        uint32_t count = counts[pick(7)];
        switch (pick(10)) {
        case 0: case 1: case 2: { // write
            auto data = Pattern(count, static_cast<uint32_t>(step));
            UInt32 actual = 0;
            ASSERT_EQ(c.WriteBytes(kPosFromStart, pos, count, data.data(), &actual), 0);
            ASSERT_EQ(actual, count);
            // A write beyond the end fills the gap with zeros: with 100 bytes, writing 10 at 150
            // makes 160 bytes, and 100 to 149 read as zero.
            if (model.size() < static_cast<size_t>(pos) + count)
                model.resize(static_cast<size_t>(pos) + count, 0);
            std::memcpy(model.data() + pos, data.data(), count);
            break;
        }
        case 3: { // size change, mostly truncation
            SInt64 newSize = pick(3) == 0 ? size + pick(5000) : pick(static_cast<uint32_t>(size + 1));
            ASSERT_EQ(c.SetSize(newSize), 0);
            model.resize(static_cast<size_t>(newSize), 0);
            break;
        }
        default: { // read
            UInt32 actual = 0;
            OSStatus st = c.ReadBytes(kPosFromStart, pos, count, buf.data(), &actual);
            // Either status is accepted because the underlying sources differ at the end of the
            // file. The byte count is still checked exactly.
            ASSERT_TRUE(st == 0 || st == kAudioFileEndOfFileError) << st;
            SInt64 expected = pos < size ? std::min<SInt64>(count, size - pos) : 0;
            ASSERT_EQ(static_cast<SInt64>(actual), expected) << "pos " << pos << " count " << count;
            // A position beyond the end would form a pointer outside the model, so it is held at
            // the end; actual is 0 in that case.
            ASSERT_EQ(0, std::memcmp(buf.data(), model.data() + std::min<SInt64>(pos, size), actual))
                << "pos " << pos << " count " << count;
            break;
        }
        }
        SInt64 now = 0;
        ASSERT_EQ(c.GetSize(now), 0);
        ASSERT_EQ(now, static_cast<SInt64>(model.size()));
    }
    // The cache is still alive here and has not been told to flush, so the underlying data matches
    // only if each write was passed on at once.
    if (onDisk)
        EXPECT_EQ(disk.Read(), model);
    else
        EXPECT_EQ(mem.bytes, model);
}

INSTANTIATE_TEST_SUITE_P(Underlying, CachedRandomSequence, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "File" : "Callbacks"; });
