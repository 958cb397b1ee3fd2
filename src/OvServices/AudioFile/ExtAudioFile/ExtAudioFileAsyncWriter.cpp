/*
 * Carries frames from a caller's WriteAsync to the file's synchronous Write on another thread. The
 * first call builds the ring buffer and adds the file to the thread's list; after that Store
 * advances one position in the ring and Fetch follows with its own. Detach has to end the
 * sequence: it takes the file off the list before draining the ring, so that one thread at a time
 * fetches. Errors met while fetching wait in mPendingStatus until a later call throws them.
 */
#include "OvServices/AudioFile/ExtAudioFile/ExtAudioFileAsyncWriter.h"

#include "Utility/OvBufferList.h"
#include "Utility/OvException.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace {

// The one writer thread, made on first use; guarded by sThreadLock for
// creation and removal.
std::mutex sThreadLock;
// Where both are held, sThreadLock is taken before the thread's mRunGuard; the opposite order
// could deadlock with WriteAsync or Detach.
ExtAudioFileAsyncWriteThread* sThread = nullptr;

const char* RingText(SInt32 result)
{
    switch (result) {
    case -2: return "way behind";
    case -1: return "slightly behind";
    case 1: return "slightly ahead";
    case 2: return "way ahead";
    case 3: return "too much";
    case 4: return "CPU overload";
    default: return "unknown";
    }
}

void ThrowRing(const char* operation, SInt32 result, OSStatus status)
{
    char text[256];
    std::snprintf(text, sizeof text, "%s ring buffer error: %s", operation, RingText(result));
    throw OvXException(text, status);
}

} // namespace

ExtAudioFileAsyncWriteThread::ExtAudioFileAsyncWriteThread()
    : XThread(29, true, false, ""), mRunGuard("ExtAudioFileAsyncWriteThread::mRunGuard")
{
}

void ExtAudioFileAsyncWriteThread::Stop()
{
    // Requesting the stop and notifying under the guard pairs with the second check in Run: the
    // request cannot slip in between that check and the wait.
    OvMutexLocker locker(mRunGuard);
    XThread::Stop();
    mRunGuard.Notify();
}

void ExtAudioFileAsyncWriteThread::Run()
{
    while (!IsStopRequested()) {
        OvMutexLocker locker(mRunGuard);
        if (IsStopRequested())
            break;
        mRunGuard.Wait();
        bool wrote = true;
        // The guard stays held while files are written, so mFiles cannot change under the loop; a
        // Detach or a first WriteAsync waits until these rounds end.
        while (wrote && !IsStopRequested()) {
            wrote = false;
            // Fetch stands before the || so that each file gets its turn even when an earlier one
            // has already written.
            for (ExtAudioFile* file : mFiles)
                wrote = file->mAsync->Fetch(false) || wrote;
        }
    }
}

ExtAudioFileAsyncWriter::ExtAudioFileAsyncWriter(ExtAudioFile& file) : mFile(file)
{
    const AudioStreamBasicDescription& f = file.WrittenFormat();
    if (f.mBytesPerFrame == 0)
        throw OvXException("asynchronous writes need a format with bytes per frame",
                           kExtAudioFileError_InvalidDataFormat);
    bool nonInterleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    mBuffers = nonInterleaved ? f.mChannelsPerFrame : 1;
    mBytesPerFrame = f.mBytesPerFrame;
    // A chunk is what fits the I/O buffer: 65536 bytes at 4 bytes a frame make 16384 frames, and
    // the ring holds three chunks, 49152 frames. For non-interleaved data the frame size covers
    // one channel, so each buffer gets this room.
    mChunkFrames = file.IOBufferSize() / f.mBytesPerFrame;
    if (mChunkFrames == 0)
        throw OvXException("I/O buffer smaller than one frame", kExtAudioFileError_InvalidDataFormat);
    mRing.Allocate(mBuffers, mBytesPerFrame, 3 * mChunkFrames);
    mFetchTemplate.assign(mBuffers, std::vector<UInt8>(file.IOBufferSize()));
    mWriteList.assign(AudioBufferListRecordSize(mBuffers), 0);
    auto* list = reinterpret_cast<AudioBufferList*>(mWriteList.data());
    list->mNumberBuffers = mBuffers;
}

void ExtAudioFileAsyncWriter::Store(UInt32 frames, const AudioBufferList* list)
{
    // The list must hold every frame it claims: the right number of buffers,
    // each with data and room for the frames.
    if (list->mNumberBuffers != mBuffers)
        throw OvXException("wrong number of buffers", kAudioFileParamError);
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
        if (list->mBuffers[i].mData == nullptr || UInt64(frames) * mBytesPerFrame > list->mBuffers[i].mDataByteSize)
            throw OvXException("buffer list holds fewer frames than given", kAudioFileParamError);
    SInt32 result = mRing.Store(list, frames, mStorePosition);
    if (result != 0)
        ThrowRing("store", result, kExtAudioFileError_AsyncWriteTooLarge);
    mStorePosition += frames;
    SInt64 start = 0, end = 0;
    result = mRing.GetTimeBounds(start, end);
    if (result != 0)
        ThrowRing("get ring buffer time bounds on store", result, kExtAudioFileError_AsyncWriteBufferOverflow);
    // Less than a full chunk needs no wake-up, since Fetch(false) would leave it in the ring.
    if (end - mFetchPosition >= SInt64(mChunkFrames)) {
        std::lock_guard<std::mutex> lock(sThreadLock);
        if (sThread != nullptr)
            sThread->mRunGuard.Notify();
    }
}

// Shortens a chunk, by less than an eighth, so that its write ends on a 4096-byte boundary of the
// file. With data at byte 44, 4-byte packets, position 0 and n = 16384, the end would be 65580 and
// the floor is 57388; 65536 lies between them on a packet edge, so 16373 comes back and the next
// chunk starts on the boundary. Frames are counted as packets here.
UInt32 ExtAudioFileAsyncWriter::TrimToPage(UInt32 n)
{
    const AudioStreamBasicDescription& ff = mFile.FileFormat();
    SInt64 B = ff.mBytesPerPacket;
    if (B == 0 || SInt64(n) * B < SInt64(mFile.IOBufferSize()) * 3 / 4)
        return n;
    SInt64 D = mFile.FileDataOffset();
    SInt64 P = mFile.PacketPosition();
    SInt64 end = (P + n) * B + D;
    SInt64 floor = (P + std::max<SInt64>(1, (7 * SInt64(n)) / 8)) * B + D;
    if (end % 4096 == 0 || end / 4096 * 4096 <= floor)
        return n;
    for (SInt64 c = end / 4096 * 4096; c > floor; c -= 4096)
        if ((c - D) % B == 0)
            return UInt32((c - D) / B - P);
    return n;
}

bool ExtAudioFileAsyncWriter::Fetch(bool flush)
{
    bool wrote = false;
    try {
        while (true) {
            SInt64 start = 0, end = 0;
            SInt32 result = mRing.GetTimeBounds(start, end);
            if (result != 0)
                ThrowRing("get ring buffer bounds on fetch", result, kExtAudioFileError_AsyncWriteBufferOverflow);
            SInt64 available = end - mFetchPosition;
            UInt32 n = UInt32(std::min<SInt64>(mChunkFrames, std::max<SInt64>(0, available)));
            if ((!flush && n < mChunkFrames) || n < 1)
                break;
            auto* list = reinterpret_cast<AudioBufferList*>(mWriteList.data());
            for (UInt32 i = 0; i < mBuffers; ++i) {
                list->mBuffers[i].mNumberChannels = mBuffers == 1 ? mFile.WrittenFormat().mChannelsPerFrame : 1;
                list->mBuffers[i].mData = mFetchTemplate[i].data();
                list->mBuffers[i].mDataByteSize = UInt32(mFetchTemplate[i].size());
            }
            if (!flush)
                n = TrimToPage(n);
            result = mRing.Fetch(list, n, mFetchPosition);
            if (result != 0)
                ThrowRing("fetch", result, kExtAudioFileError_AsyncWriteBufferOverflow);
            // The position moves on before the write, so a chunk whose write fails is not tried
            // again.
            mFetchPosition += n;
            mFile.Write(n, list);
            wrote = true;
            if (!flush)
                break;
        }
    } catch (const OvXException& e) {
        // The exchange succeeds only while the status is 0, so the first failure is kept until it
        // is reported. An exception with status 0 is stored as -1 to still count as a failure.
        OSStatus expected = 0;
        mPendingStatus.compare_exchange_strong(expected, e.Status() != 0 ? e.Status() : -1);
        return false;
    } catch (...) {
        OSStatus expected = 0;
        mPendingStatus.compare_exchange_strong(expected, -1);
        return false;
    }
    return wrote;
}

// Needs file.mAsync to be set. Once the file is off the list, under the guard, the thread cannot
// be fetching for it, which leaves the ring to the calling thread.
void ExtAudioFileAsyncWriter::Detach(ExtAudioFile& file)
{
    ExtAudioFileAsyncWriteThread* toStop = nullptr;
    {
        std::lock_guard<std::mutex> lock(sThreadLock);
        if (sThread != nullptr) {
            OvMutexLocker locker(sThread->mRunGuard);
            auto& files = sThread->mFiles;
            files.erase(std::remove(files.begin(), files.end(), &file), files.end());
            if (files.empty()) {
                toStop = sThread;
                sThread = nullptr;
            }
        }
    }
    // The run guard is released before waiting for the thread: the thread
    // needs it to leave its loop.
    if (toStop != nullptr) {
        toStop->StopAndWait();
        delete toStop;
    }
    // The writer leaves the file first, so it is freed even when the pending status is thrown
    // below.
    std::unique_ptr<ExtAudioFileAsyncWriter> writer = std::move(file.mAsync);
    writer->Fetch(true);
    OSStatus pending = writer->mPendingStatus.exchange(0);
    if (pending != 0)
        throw OvXException("asynchronous write", pending);
}

void ExtAudioFile::WriteAsync(UInt32 frames, const AudioBufferList* list)
{
    if (mAsync == nullptr) {
        mAsync.reset(new ExtAudioFileAsyncWriter(*this));
        std::lock_guard<std::mutex> lock(sThreadLock);
        if (sThread == nullptr) {
            sThread = new ExtAudioFileAsyncWriteThread();
            sThread->Start();
        }
        OvMutexLocker locker(sThread->mRunGuard);
        sThread->mFiles.push_back(this);
    }
    if (frames == 0)
        return;
    // A failure is reported by the call after the one whose frames caused
    // it: only what was pending before these frames were stored is thrown.
    OSStatus pending = mAsync->mPendingStatus.load();
    mAsync->Store(frames, list);
    // The new frames are already in the ring when this throws, so the caller must not send them
    // again.
    if (pending != 0 && mAsync->mPendingStatus.compare_exchange_strong(pending, 0))
        throw OvXException("", pending);
}
