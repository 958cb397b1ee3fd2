// The handle behind an AudioFileID: it owns one file object, counts the API
// calls inside it, and lets AudioFileClose wait until the file is idle and
// then refuse newcomers. The counters live under one process-wide guard.
#pragma once

#include "OvServices/AudioFile/AudioFileObject.h"
#include "Utility/OpaqueObject.h"
#include "Utility/OvMutex.h"

#include <memory>

// "AudioFileGuard": the handles' use counters and the format registry's
// one-time additions.
OvGuard& GetAudioFileGuard();

// Common base of the file handles, adding only a class tag, so that code holding an OpaqueObject
// can test for an audio file handle before casting to it.
class AudioFileHandle : public OpaqueObject {
public:
    // Identity comes from the address of this member, so its value plays no part and each tagged
    // class needs a member of its own.
    static const char sClassTag;
    // Compares against this class's tag and then asks the base, so an object answers to its own
    // tag and to those of its ancestors. AudioFileObjectHandle adds no tag and therefore answers
    // to this one.
    bool IsKindOf(const void* classTag) const override
    {
        return classTag == &sClassTag || OpaqueObject::IsKindOf(classTag);
    }
};

class AudioFileObjectHandle : public AudioFileHandle {
public:
    // Takes ownership of the raw pointer; the caller must not delete the object afterwards.
    explicit AudioFileObjectHandle(AudioFileObject* fileObject) : mFileObject(fileObject) {}
    ~AudioFileObjectHandle() override;

    void Print(FILE* stream) const override;

    OSStatus CreateNew(PlURLRef url, const AudioStreamBasicDescription& format, UInt32 flags);
    OSStatus CreateErasing(PlURLRef url, const AudioStreamBasicDescription& format, UInt32 flags);
    OSStatus Open(PlURLRef url, UInt8 permissions, int descriptor);
    OSStatus OpenWithCallbacks(void* clientData, AudioFile_ReadProc read, AudioFile_WriteProc write,
                               AudioFile_GetSizeProc getSize, AudioFile_SetSizeProc setSize);
    OSStatus InitializeWithCallbacks(void* clientData, AudioFile_ReadProc read, AudioFile_WriteProc write,
                                     AudioFile_GetSizeProc getSize, AudioFile_SetSizeProc setSize, UInt32 fileType,
                                     const AudioStreamBasicDescription& format, UInt32 flags);
    OSStatus Close();
    OSStatus Optimize();
    OSStatus ReadBytes(bool useCache, SInt64 start, UInt32* ioNumBytes, void* buffer);
    OSStatus WriteBytes(bool useCache, SInt64 start, UInt32* ioNumBytes, const void* buffer);
    OSStatus ReadPackets(bool useCache, UInt32* outNumBytes, AudioStreamPacketDescription* descriptions, SInt64 start,
                         UInt32* ioNumPackets, void* buffer);
    OSStatus ReadPacketData(bool useCache, UInt32* ioNumBytes, AudioStreamPacketDescription* descriptions,
                            SInt64 start, UInt32* ioNumPackets, void* buffer);
    OSStatus WritePackets(bool useCache, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                          SInt64 start, UInt32* ioNumPackets, const void* buffer);
    OSStatus GetPropertyInfo(UInt32 property, UInt32* outSize, UInt32* outWritable);
    OSStatus GetProperty(UInt32 property, UInt32* ioSize, void* data);
    OSStatus SetProperty(UInt32 property, UInt32 size, const void* data);
    OSStatus CountUserData(UInt32 id, UInt32* outCount);
    OSStatus GetUserDataSize(UInt32 id, UInt32 index, UInt32* outSize);
    OSStatus GetUserData(UInt32 id, UInt32 index, UInt32* ioSize, void* data);
    OSStatus SetUserData(UInt32 id, UInt32 index, UInt32 size, const void* data);
    OSStatus RemoveUserData(UInt32 id, UInt32 index);

    // A borrowed pointer that is valid no longer than the handle itself.
    AudioFileObject* GetFileObject() const { return mFileObject.get(); }

    // Under the guard only.
    UInt32 mInUseCount = 0;
    // This count and its neighbours are plain values, not atomics, so touching them without the
    // guard would be a data race.
    UInt32 mWaiterCount = 0;
    bool mClosing = false;

private:
    // Dereferences the file object without a test, so the handle must have been made with one.
    bool CanWrite() const { return mFileObject->CanWriteFile(); }

    // Sole owner of the file object, which is destroyed together with the handle.
    std::unique_ptr<AudioFileObject> mFileObject;
};
