// Callback records: what the server side of a queue tells its client later
// (an output buffer done, an input buffer filled, a property changed). The
// queue appends records to a pending batch; the first record after a fetch
// posts one notification to the client's message queue, and the client
// fetches the whole batch and reads it on its run loop.
#pragma once

#include "AQME/AQIONode.h"
#include "AudioQueue/AQMarshal.h"
#include "Utility/OvMutex.h"

#include <vector>

enum : UInt32 {
    kCallbackRecord_OutputBufferDone = 0,
    kCallbackRecord_InputBufferFilled = 1,
    kCallbackRecord_PropertyChanged = 2
};

class CallbackMessageBuffer {
public:
    CallbackMessageBuffer() : mMutex("") { mBatch.Blob().reserve(512); }

    void SetIDs(UInt32 serverQueueID, UInt32 clientPort)
    {
        mServerQueueID = serverQueueID;
        mClientPort = clientPort;
    }

    void AppendOutputBufferDone(UInt32 bufferID);
    // The descriptions travel in the record only when they are not in the
    // buffer's own array (carried null).
    void AppendInputBufferFilled(UInt32 bufferID, UInt32 byteSize, const QueueTimeStamp& time,
                                 UInt32 descriptionCount, const AudioStreamPacketDescription* carried,
                                 UInt32 carriedCount);
    void AppendPropertyChanged(UInt32 propertyID);

    // The whole pending batch, taken; the next record notifies again.
    std::vector<UInt8> Take();

private:
    // Under the lock: notify when no notification is outstanding.
    void Signal();

    OvMutex mMutex;
    UInt32 mServerQueueID = 0;
    UInt32 mClientPort = 0;
    AQBlobWriter mBatch;
    bool mPending = false;
};

// Posts the notification to the client's message queue (dropped when the
// port does not resolve).
void AQNotifyCallbacksAvailable(UInt32 clientPort, UInt32 serverQueueID);

// Reads a batch record by record; a record that runs past the end stops the
// reading, an unknown kind is skipped over its kind word.
class AQClientCallbackMessageReader {
public:
    virtual ~AQClientCallbackMessageReader();
    virtual void OutputBufferDone(UInt32 bufferID) = 0;
    virtual void InputBufferFilled(UInt32 bufferID, UInt32 byteSize, const QueueTimeStamp& time,
                                   UInt32 descriptionCount, const AudioStreamPacketDescription* carried) = 0;
    virtual void PropertyChanged(UInt32 propertyID) = 0;

    void Read(const void* bytes, size_t size);
};
