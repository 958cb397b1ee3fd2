// Asynchronous writes of extended audio files: each file gets a ring buffer
// that the caller's thread stores into; one process-wide writer thread
// fetches full chunks from every such file and writes them with the
// synchronous write path. Failures of the writer are reported by the file's
// next asynchronous write.
#pragma once

#include "OvServices/AudioFile/ExtAudioFile/ExtAudioFile.h"

#include "Utility/AudioRingBuffer.h"
#include "Utility/OvMutex.h"
#include "Utility/OvPThread.h"

#include <atomic>
#include <vector>

class ExtAudioFileAsyncWriteThread : public XThread {
public:
    ExtAudioFileAsyncWriteThread();
    ~ExtAudioFileAsyncWriteThread() override = default;

    void Stop() override;
    void Run() override;

    OvGuard mRunGuard;
    std::vector<ExtAudioFile*> mFiles; // under mRunGuard
};

class ExtAudioFileAsyncWriter {
public:
    explicit ExtAudioFileAsyncWriter(ExtAudioFile& file);
    ~ExtAudioFileAsyncWriter() = default;

    // The caller's side: stores the frames and wakes the thread once a chunk
    // is ready.
    void Store(UInt32 frames, const AudioBufferList* list);
    // The writer's side: moves chunks from the ring buffer into the file;
    // true when something was written.
    bool Fetch(bool flush);
    // Takes the file off the thread (ending the thread with its last file),
    // then writes what is left on the calling thread.
    static void Detach(ExtAudioFile& file);

    UInt32 ChunkFrames() const { return mChunkFrames; }

private:
    friend class ExtAudioFile;
    UInt32 TrimToPage(UInt32 frames);

    ExtAudioFile& mFile;
    AudioRingBuffer mRing;
    UInt32 mChunkFrames = 0;
    UInt32 mBuffers = 0;
    UInt32 mBytesPerFrame = 0;
    std::vector<std::vector<UInt8>> mFetchTemplate;
    std::vector<UInt8> mWriteList; // an AudioBufferList over the fetch template
    SInt64 mStorePosition = 0;
    std::atomic<SInt64> mFetchPosition{0}; // written by the writer, read by the storing thread
    std::atomic<OSStatus> mPendingStatus{0};
};
