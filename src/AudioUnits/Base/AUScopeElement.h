// Scopes and elements of an audio unit: parameter stores, stream formats,
// sample buffers and the inputs' sources.
#pragma once

#include <Tonivex/AudioUnitProperties.h>

#include "Utility/OvMutex.h"

#include <Pellan/Pellan.h>

#include <atomic>
#include <map>
#include <vector>

class AUBase;
class AUIOElement;

// Throws a unit status as the frame's status carrier.
[[noreturn]] void AUThrow(OSStatus status);

// The value and the current slice's event of one parameter.
struct AUParameterRecord {
    UInt32 mEventType = kParameterEvent_Immediate;
    SInt32 mRampStart = 0;
    UInt32 mDuration = 0;
    Float32 mValue = 0.0f;
    Float32 mEndValue = 0.0f;
    UInt32 mSliceFrames = 0;
};

// The sample memory and the buffer list header of an I/O element.
class AUBufferList {
public:
    enum State : UInt32 { kNothingPrepared = 0, kOwnMemoryPrepared = 1, kPointersSet = 2 };

    AUBufferList() = default;
    ~AUBufferList();
    AUBufferList(const AUBufferList&) = delete;
    AUBufferList& operator=(const AUBufferList&) = delete;

    void Allocate(const AudioStreamBasicDescription& format, UInt32 frames);
    void Deallocate();
    AudioBufferList& PrepareBuffer(const AudioStreamBasicDescription& format, UInt32 frames);
    AudioBufferList& PrepareNullBuffer(const AudioStreamBasicDescription& format, UInt32 frames);
    void UseExternalBuffer(const AudioStreamBasicDescription& format, const AudioUnitExternalBuffer& buffer);
    AudioBufferList& SetBufferList(const AudioBufferList& list);
    void CopyBufferListTo(AudioBufferList& list) const;
    void CopyBufferContentsTo(AudioBufferList& list);
    // The prepared list; throws -1 when nothing is prepared.
    AudioBufferList& GetBufferList() const;
    // Frees the header too (the element's destructor).
    void FreeHeader();

    UInt32 State() const { return mState; }
    bool IsExternal() const { return mExternalMemory; }
    UInt8* Memory() const { return mMemory; }
    UInt32 Capacity() const { return mCapacity; }
    UInt32 AllocatedFrames() const { return mAllocatedFrames; }
    UInt32 MemorySize() const { return mMemorySize; }

private:
    // Entry count of a format and the header layout shared by both prepares.
    AudioBufferList& LayOut(const AudioStreamBasicDescription& format, UInt32 frames, bool ownMemory);

    UInt32 mState = kNothingPrepared;
    bool mExternalMemory = false;
    AudioBufferList* mHeader = nullptr;
    UInt8* mMemory = nullptr;
    UInt32 mCapacity = 0;
    UInt32 mAllocatedFrames = 0;
    UInt32 mMemorySize = 0;
};

class AUElement {
public:
    explicit AUElement(AUBase& unit) : mUnit(unit) {}
    virtual ~AUElement();
    AUElement(const AUElement&) = delete;
    AUElement& operator=(const AUElement&) = delete;

    virtual UInt32 GetNumberOfParameters();
    virtual void GetParameterList(AudioUnitParameterID* list);
    virtual void UseIndexedParameters(UInt32 count);
    virtual AUIOElement* AsIOElement() { return nullptr; }

    Float32 GetParameter(AudioUnitParameterID id);
    Float32 GetParameterTargetValue(AudioUnitParameterID id);
    void SetParameter(AudioUnitParameterID id, Float32 value, bool addIfMissing = false);
    void SetScheduledEvent(AudioUnitParameterID id, const AudioUnitParameterEvent& event, UInt32 sliceStart,
                           UInt32 sliceFrames, bool addIfMissing);
    // The record of a parameter (-10878 thrown when there is none).
    AUParameterRecord& GetParameterRecord(AudioUnitParameterID id);
    bool UsesIndexedParameters() const { return mUseIndexedParameters; }

    PlStringRef GetName() const { return mName; }
    void SetName(PlStringRef name);
    bool HasName() const { return mName != nullptr; }

    // The parameter block of this element: count, then ID and value pairs
    // (big-endian).
    void SaveState(PlMutableDataRef data);

    AUBase& GetUnit() const { return mUnit; }

protected:
    AUBase& mUnit;

private:
    AUParameterRecord* FindRecord(AudioUnitParameterID id);

    std::map<AudioUnitParameterID, AUParameterRecord> mParameters;
    bool mUseIndexedParameters = false;
    std::vector<AUParameterRecord> mIndexedParameters;
    PlStringRef mName = nullptr;
};

class AUIOElement : public AUElement {
public:
    explicit AUIOElement(AUBase& unit);
    ~AUIOElement() override;

    AUIOElement* AsIOElement() override { return this; }
    virtual OSStatus SetStreamFormat(const AudioStreamBasicDescription& format);
    virtual void AllocateBuffer(UInt32 frames = 0);
    virtual bool NeedsBufferSpace() const = 0;
    virtual UInt32 GetChannelLayoutTags(UInt32* tags);
    virtual UInt32 GetAudioChannelLayout(AudioChannelLayout* layout, bool& writable);
    virtual OSStatus SetAudioChannelLayout(const AudioChannelLayout& layout);
    virtual OSStatus RemoveAudioChannelLayout();

    const AudioStreamBasicDescription& GetStreamFormat() const { return mStreamFormat; }
    UInt32 NumberChannels() const { return mStreamFormat.mChannelsPerFrame; }
    void DeallocateBuffer() { mIOBuffer.Deallocate(); }
    AudioBufferList& GetBufferList() const { return mIOBuffer.GetBufferList(); }
    AudioBufferList& PrepareBuffer(UInt32 frames) { return mIOBuffer.PrepareBuffer(mStreamFormat, frames); }
    AudioBufferList& PrepareNullBuffer(UInt32 frames) { return mIOBuffer.PrepareNullBuffer(mStreamFormat, frames); }
    AudioBufferList& SetBufferList(const AudioBufferList& list) { return mIOBuffer.SetBufferList(list); }
    void CopyBufferListTo(AudioBufferList& list) const { mIOBuffer.CopyBufferListTo(list); }
    void CopyBufferContentsTo(AudioBufferList& list) { mIOBuffer.CopyBufferContentsTo(list); }
    void UseExternalBuffer(const AudioUnitExternalBuffer& buffer) { mIOBuffer.UseExternalBuffer(mStreamFormat, buffer); }
    AUBufferList& IOBuffer() { return mIOBuffer; }
    // Whether the element renders into memory of its own (set unless the
    // host supplies the buffers the unit writes).
    bool WillAllocateBuffer() const { return mWillAllocate; }
    void SetWillAllocateBuffer(bool willAllocate) { mWillAllocate = willAllocate; }

protected:
    AudioStreamBasicDescription mStreamFormat;
    AUBufferList mIOBuffer;
    bool mWillAllocate = true;
};

class AUInputElement : public AUIOElement {
public:
    enum InputKind : UInt32 { kNoInput = 0, kFromConnection = 1, kFromCallback = 2 };

    explicit AUInputElement(AUBase& unit) : AUIOElement(unit) {}

    OSStatus SetStreamFormat(const AudioStreamBasicDescription& format) override;
    bool NeedsBufferSpace() const override { return mInputKind == kFromCallback; }

    void SetConnection(const AudioUnitConnection& connection);
    void SetInputCallback(AURenderCallback proc, void* userData);
    OSStatus PullInput(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp, AudioUnitElement element,
                       UInt32 frames);
    // As PullInput, into a list the caller laid out: the source renders
    // straight into its buffers.
    OSStatus PullInputInto(AudioUnitRenderActionFlags& flags, const AudioTimeStamp& timeStamp,
                           AudioUnitElement element, UInt32 frames, AudioBufferList& list);

    bool IsActive() const { return mInputKind != kNoInput; }
    bool HasConnection() const { return mInputKind == kFromConnection; }
    UInt32 InputKindValue() const { return mInputKind; }
    const AudioUnitConnection& GetConnection() const { return mConnection; }

private:
    std::atomic<UInt32> mInputKind{kNoInput};
    AURenderCallback mInputProc = nullptr;
    void* mInputProcRefCon = nullptr;
    AudioUnitConnection mConnection{};
    AudioUnitFastRenderProc mConnRenderProc = nullptr;
    void* mConnInstanceStorage = nullptr;
};

class AUOutputElement : public AUIOElement {
public:
    explicit AUOutputElement(AUBase& unit);
    bool NeedsBufferSpace() const override { return true; }
};

// A scope that keeps its elements somewhere else.
class AUScopeDelegate {
public:
    virtual ~AUScopeDelegate() = default;
    virtual void SetNumberOfElements(UInt32 count) = 0;
    virtual UInt32 GetNumberOfElements() = 0;
    virtual AUElement* GetElement(UInt32 index) = 0;

    void Initialize(AUBase* unit, AudioUnitScope scope)
    {
        mUnit = unit;
        mScope = scope;
    }

protected:
    AUBase* mUnit = nullptr;
    AudioUnitScope mScope = 0;
};

// A delegate that grows without disturbing a render thread reading it: new
// elements are built before the count that exposes them is published, and
// replaced tables live until ReleaseRetiredTables. It never shrinks.
class AUScopeDynamic : public AUScopeDelegate {
public:
    AUScopeDynamic();
    ~AUScopeDynamic() override;

    void SetNumberOfElements(UInt32 count) override;
    UInt32 GetNumberOfElements() override;
    AUElement* GetElement(UInt32 index) override;
    virtual void ReleaseRetiredTables();

    UInt32 Capacity() const;
    bool HasRetiredTables() const;

private:
    struct Table {
        explicit Table(UInt32 capacity) : mCapacity(capacity), mElements(new AUElement*[capacity > 0 ? capacity : 1]()) {}
        ~Table() { delete[] mElements; }
        Table* mPrevious = nullptr;
        UInt32 mCapacity;
        std::atomic<UInt32> mCount{0};
        AUElement** mElements;
    };
    static Table* NewTable(UInt32 capacity);

    std::atomic<Table*> mTable{nullptr};
    OvGuard mLock;
};

class AUScope {
public:
    AUScope() = default;
    ~AUScope();
    AUScope(const AUScope&) = delete;
    AUScope& operator=(const AUScope&) = delete;

    void Initialize(AUBase* unit, AudioUnitScope scope)
    {
        mUnit = unit;
        mScope = scope;
        if (mDelegate != nullptr)
            mDelegate->Initialize(unit, scope);
    }
    AudioUnitScope GetScope() const { return mScope; }

    void SetNumberOfElements(UInt32 count);
    UInt32 GetNumberOfElements() const;
    AUElement* GetElement(UInt32 index) const;
    AUIOElement* GetIOElement(UInt32 index) const;
    void SetDelegate(AUScopeDelegate* delegate)
    {
        mDelegate = delegate;
        if (delegate != nullptr)
            delegate->Initialize(mUnit, mScope);
    }
    AUScopeDelegate* GetDelegate() const { return mDelegate; }

    // Parameter blocks and element names of the saved state.
    void SaveState(PlMutableDataRef data) const;
    // Applies the count entries {ID, value} (big-endian) of one element
    // record; a missing element's entries are skipped.
    void RestoreState(AudioUnitElement element, const UInt8* entries, UInt32 count) const;
    bool HasElementWithName() const;
    void SaveElementNames(PlMutableDictionaryRef names) const;
    void RestoreElementNames(PlDictionaryRef names) const;

private:
    AUBase* mUnit = nullptr;
    AudioUnitScope mScope = 0;
    std::vector<AUElement*> mElements;
    AUScopeDelegate* mDelegate = nullptr;
};
