// AUBase: construction, scopes and elements, the property protocol, the
// listeners and the lifecycle.
#include "AudioUnits/Base/AUBase.h"

#include "AudioUnits/Base/AUDispatch.h"
#include "DspLib/Core/DspCpu.h"
#include "Utility/OvAudioChannelLayout.h"
#include "Utility/OvStreamDescription.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Carries a host's calls on an audio unit from a property id down to stored state. The dispatchers
// check size, scope and element, then pass the value to a helper that stores it, and listeners
// hear of the change through PropertyChanged. A bad scope leaves by AUThrow while other failures
// come back as OSStatus, so code around the dispatchers has to expect both. DoInitialize runs the
// unit's Initialize, then creates elements and buffers and sets mInitialized last; DoCleanup goes
// the other way. While the unit is initialized, element counts and the slice size are locked.
static_assert(sizeof(AudioUnitParameterInfo) == 104, "property 4 record");
// DispatchGetPropertyInfo reports a literal 16 for both of these records, so a change in either
// layout has to stop the build instead of letting the two disagree.
static_assert(sizeof(AudioUnitConnection) == 16 && sizeof(AURenderCallbackStruct) == 16, "property 1 and 23 records");
static_assert(sizeof(AudioUnitExternalBuffer) == 16 && sizeof(AUPreset) == 16, "property 15 and 28 records");
static_assert(sizeof(HostCallbackInfo) == 40 && sizeof(AudioUnitParameterNameInfo) == 16, "property 27 and 35 records");
static_assert(sizeof(AudioUnitParameterEvent) == 32, "parameter event");

namespace {

constexpr AudioUnitScope kGlobal = kAudioUnitScope_Global;
constexpr AudioUnitScope kInput = kAudioUnitScope_Input;
constexpr AudioUnitScope kOutput = kAudioUnitScope_Output;

// Property data is an untyped caller buffer with no promised alignment, hence a byte copy and no
// cast. No size is checked here: the buffer must hold sizeof(T) bytes.
template <typename T>
void Store(void* data, T value)
{
    std::memcpy(data, &value, sizeof(T));
}

// Reads sizeof(T) bytes whatever the caller passed, so DispatchSetProperty tests the size before
// each use.
template <typename T>
T Load(const void* data)
{
    T value;
    std::memcpy(&value, data, sizeof(T));
    return value;
}

// Replaces a retained Pellan object.
void ReplaceRetained(PlTypeRef& slot, PlTypeRef object)
{
    // The new object is retained before the old one is released; in the other order, storing the
    // object already in the slot could destroy it when the slot holds the last reference. A null
    // object just empties the slot.
    if (object != nullptr)
        PlRetain(object);
    if (slot != nullptr)
        PlRelease(slot);
    slot = object;
}

} // namespace

// The keys are built once, on the first call, and shared by all units after that. The constructor
// makes that call early, so later users find them ready.
const AUStateKeys& GetAUStateKeys()
{
    static const AUStateKeys sKeys = {
        __PlStringMakeConstantString("Untitled"),       __PlStringMakeConstantString("version"),
        __PlStringMakeConstantString("type"),           __PlStringMakeConstantString("subtype"),
        __PlStringMakeConstantString("manufacturer"),   __PlStringMakeConstantString("data"),
        __PlStringMakeConstantString("name"),           __PlStringMakeConstantString("render-quality"),
        __PlStringMakeConstantString("cpu-load"),       __PlStringMakeConstantString("element-name"),
        __PlStringMakeConstantString("part"),
    };
    return sKeys;
}

// Sorts a PCM format into a small code, with 0 for anything unsupported: 1 is 4-byte float, 4 is
// 8-byte float, 2 is 2-byte signed integer, 5 is 4-byte signed integer, and 3 is 4-byte signed
// with the fraction field at 0xC00. ValidFormat builds on code 1.
UInt32 AUSampleKind(const AudioStreamBasicDescription& f)
{
    // The zero-channel test has to come before the modulo and division by the channel count below.
    if (f.mFormatID != kAudioFormatLinearPCM || f.mFramesPerPacket != 1 || f.mBytesPerFrame != f.mBytesPerPacket ||
        f.mBitsPerChannel / 8 > f.mBytesPerFrame || f.mChannelsPerFrame == 0)
        return 0;
    const bool interleaved = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    if (interleaved && f.mBytesPerFrame % f.mChannelsPerFrame != 0)
        return 0;
    // Interleaved frames hold all channels, non-interleaved ones a single channel. Stereo float is
    // 8 bytes per frame interleaved, 8 / 2 = 4, and 4 bytes per frame non-interleaved, so both
    // give width 4.
    const UInt32 width = interleaved ? f.mBytesPerFrame / f.mChannelsPerFrame : f.mBytesPerFrame;
    // Samples must fill their container: 24 bits in 4 bytes fails because 4 * 8 is 32. The product
    // is taken in 64 bits so that a huge width cannot wrap round to a matching value.
    if ((f.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0 || UInt64(width) * 8 != f.mBitsPerChannel)
        return 0;
    const UInt32 flags = f.mFormatFlags;
    if ((flags & kAudioFormatFlagIsFloat) != 0) {
        // 0x1F84 is the fraction field masked with 0x1F80 further down plus bit 2; a float format
        // with any of these bits set is contradictory and gets 0.
        if ((flags & 0x1F84u) != 0)
            return 0;
        return width == 4 ? 1 : width == 8 ? 4 : 0;
    }
    if ((flags & kAudioFormatFlagIsSignedInteger) == 0)
        return 0;
    const UInt32 fraction = flags & 0x1F80u;
    // Any fraction value other than 0xC00 or 0 falls through to the final 0.
    if (fraction == 0xC00u)
        return width == 4 ? 3 : 0;
    if (fraction == 0)
        return width == 4 ? 5 : width == 2 ? 2 : 0;
    return 0;
}

// ---- construction and destruction

AUBase::AUBase(AudioComponentInstance instance, UInt32 numInputs, UInt32 numOutputs, UInt32 numGroups)
    : ComponentBase(instance),
      mInitNumInputs(numInputs),
      mInitNumOutputs(numOutputs),
      mInitNumGroups(numGroups),
      mFreeListPopLock("AUBase render notification free list")
{
    // Each scope learns its owner and its own number before anything below asks a scope for
    // elements.
    for (AudioUnitScope s = 0; s < 4; ++s)
        mScopes[s].Initialize(this, s);
    ResetRenderTime();
    GetAUStateKeys();
    InitDspLibraryOnce();
    // This goes through the setter, but no listener can have been added yet, so its change notice
    // reaches nobody.
    SetMaxFramesPerSlice(2048);
    // The global scope gets its one element now. The input, output and group counts are merely
    // stored, and CreateElements applies them later.
    Globals().SetNumberOfElements(1);
    // A new unit starts with a custom preset: negative numbers are custom, 0 and up are factory
    // presets. The name is retained because the destructor and SetPresetName release whatever is
    // in the slot.
    mCurrentPreset.presetNumber = -1;
    mCurrentPreset.presetName = static_cast<PlStringRef>(PlRetain(GetAUStateKeys().mUntitled));
}

// Drops the references and the three notification lists the unit holds. Cleanup and the I/O
// buffers are not handled here, so PrepareForDestruction has to run first on a unit that was
// initialized.
AUBase::~AUBase()
{
    if (mCurrentPreset.presetName != nullptr)
        PlRelease(mCurrentPreset.presetName);
    if (mContextName != nullptr)
        PlRelease(mContextName);
    if (mNickName != nullptr)
        PlRelease(mNickName);
    FreeNodeList(mActiveNotifications);
    // The exchange takes the whole list and leaves null behind, so the nodes are already unlinked
    // when they are freed.
    FreeNodeList(mPendingNotifications.exchange(nullptr));
    FreeNodeList(mFreeNotifications.exchange(nullptr));
}

// A sample time of -1 marks that no render time is known; the last-render-sample-time property
// returns it as it stands.
void AUBase::ResetRenderTime()
{
    std::memset(&mCurrentRenderTime, 0, sizeof(mCurrentRenderTime));
    mCurrentRenderTime.mSampleTime = -1.0;
}

// ---- scopes and elements

AUScope& AUBase::GetScope(AudioUnitScope scope)
{
    // The four built-in scopes are indexed directly; higher numbers are left to GetScopeExtended.
    // The result is never null, because an unknown scope throws, so callers go straight on to the
    // elements.
    if (scope < 4)
        return mScopes[scope];
    AUScope* extended = GetScopeExtended(scope);
    if (extended == nullptr)
        AUThrow(kStatusInvalidScope);
    return *extended;
}

// A bad scope throws, but a missing element can come back as null, which is why the parameter and
// name code tests the result.
AUElement* AUBase::GetElement(AudioUnitScope scope, AudioUnitElement element)
{
    return GetScope(scope).GetElement(element);
}

AUIOElement* AUBase::GetIOElement(AudioUnitScope scope, AudioUnitElement element)
{
    return GetScope(scope).GetIOElement(element);
}

// Throws for a missing element or one without I/O. The cast then relies on the input scope holding
// AUInputElement objects, as CreateElement makes them; an override that puts another I/O type
// there would break it.
AUInputElement* AUBase::GetInputElement(AudioUnitElement index)
{
    AUElement* element = Inputs().GetElement(index);
    if (element == nullptr || element->AsIOElement() == nullptr)
        AUThrow(kStatusInvalidElement);
    return static_cast<AUInputElement*>(element);
}

// The same contract as GetInputElement, with the cast resting on what CreateElement makes for the
// output scope.
AUOutputElement* AUBase::GetOutputElement(AudioUnitElement index)
{
    AUElement* element = Outputs().GetElement(index);
    if (element == nullptr || element->AsIOElement() == nullptr)
        AUThrow(kStatusInvalidElement);
    return static_cast<AUOutputElement*>(element);
}

// Output 0 speaks for the whole unit. A unit without that output throws kStatusInvalidElement here
// instead of returning a rate.
Float64 AUBase::GetOutputSampleRate()
{
    return GetOutputElement(0)->GetStreamFormat().mSampleRate;
}

// The element class depends on the scope alone; the index is ignored. Scope 4 gets a plain element
// although GetScope finds it through GetScopeExtended and not in the built-in array.
AUElement* AUBase::CreateElement(AudioUnitScope scope, AudioUnitElement)
{
    switch (scope) {
    case kAudioUnitScope_Global:
    case kAudioUnitScope_Group:
    case 4:
        return new AUElement(*this);
    case kAudioUnitScope_Input:
        return new AUInputElement(*this);
    case kAudioUnitScope_Output:
        return new AUOutputElement(*this);
    default:
        AUThrow(kStatusInvalidScope);
    }
}

// Runs once per unit. Later calls, such as those from ReallocateIOBuffers, return at the flag, so
// element counts set since then by SetElementCount are not put back to the constructor's numbers.
// The flag is set last, so a throw on the way leaves it clear and the next call starts again.
void AUBase::CreateElements()
{
    if (mElementsCreated)
        return;
    Inputs().SetNumberOfElements(mInitNumInputs);
    Outputs().SetNumberOfElements(mInitNumOutputs);
    Groups().SetNumberOfElements(mInitNumGroups);
    CreateExtendedElements();
    mElementsCreated = true;
}

// ---- lifecycle

OSStatus AUBase::DoInitialize()
{
    // A second initialize succeeds without doing anything, so callers need not track the state.
    if (IsInitialized())
        return 0;
    // The I/O buffers that the sizes set ask for: more than one Initialize
    // may take fails at once, before the unit allocates anything.
    UInt64 bufferBytes = 0;
    for (AudioUnitScope scope : {kOutput, kInput}) {
        AUScope& s = GetScope(scope);
        for (UInt32 i = 0; i < s.GetNumberOfElements(); ++i) {
            AUElement* e = s.GetElement(i);
            AUIOElement* io = e != nullptr ? e->AsIOElement() : nullptr;
            // Elements without I/O have no stream format and add nothing to the sum.
            if (io == nullptr)
                continue;
            const AudioStreamBasicDescription& f = io->GetStreamFormat();
            // A non-interleaved format states the bytes of one channel, so it counts once per
            // channel. Stereo float at 2048 frames gives 2 * 4 * 2048 = 16384 bytes; interleaved
            // it is 1 * 8 * 2048, the same.
            const UInt64 buffers = (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0 ? f.mChannelsPerFrame : 1;
            bufferBytes += buffers * f.mBytesPerFrame * UInt64(mMaxFramesPerSlice);
            if (bufferBytes > kAUMaxIOBufferBytes)
                return kStatusMemoryFull;
        }
    }
    // The unit's own setup comes before the buffers: if it fails, no buffer has been allocated
    // here and neither flag has been set.
    const OSStatus status = Initialize();
    if (status != 0)
        return status;
    // Room for 24 events is set aside now, so that the list need not grow for the first ones
    // scheduled.
    if (CanScheduleParameters())
        mParamEvents.reserve(24);
    // DoCleanup leaves this flag set, unlike mInitialized; PrepareForDestruction clears it.
    mHasBeenInitialized = true;
    ReallocateIOBuffers();
    // A render thread that sees the flag sees the buffers.
    mInitialized.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return status;
}

// Visits outputs first, then inputs. The count is read once per scope, so fn must not add or
// remove elements.
template <typename Fn>
void AUBase::ForEachIOElement(Fn&& fn)
{
    for (AudioUnitScope scope : {kOutput, kInput}) {
        const UInt32 n = GetScope(scope).GetNumberOfElements();
        for (UInt32 i = 0; i < n; ++i)
            fn(*GetIOElement(scope, i));
    }
}

// Used both for the first allocation and when the slice size changes under existing buffers. The
// elements have to exist first, or the walk would find nothing to allocate.
void AUBase::ReallocateIOBuffers()
{
    CreateElements();
    ForEachIOElement([](AUIOElement& e) { e.AllocateBuffer(); });
    mBuffersAllocated = true;
}

// The flag makes a repeated call harmless, which DoCleanup relies on when it runs for a unit that
// never got buffers.
void AUBase::DeallocateIOBuffers()
{
    if (!mBuffersAllocated)
        return;
    ForEachIOElement([](AUIOElement& e) { e.DeallocateBuffer(); });
    mBuffersAllocated = false;
}

// Cleanup runs just for an initialized unit, while its buffers still exist and IsInitialized()
// still answers true. The later steps run in every case, so calling this on an uninitialized unit
// is allowed.
void AUBase::DoCleanup()
{
    if (IsInitialized())
        Cleanup();
    DeallocateIOBuffers();
    ResetRenderTime();
    mInitialized.store(false, std::memory_order_seq_cst);
}

// Has to be called before the destructor, which does not run Cleanup or give back the I/O buffers.
void AUBase::PrepareForDestruction()
{
    DoCleanup();
    mHasBeenInitialized = false;
}

// Scope and element are ignored: whatever the caller names, the render time of the whole unit is
// forgotten. Initialization and buffers stay as they are.
OSStatus AUBase::Reset(AudioUnitScope, AudioUnitElement)
{
    ResetRenderTime();
    return 0;
}

// ---- base answers of the unit operations

OSStatus AUBase::GetPropertyInfo(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, UInt32&, bool&)
{
    // The dispatchers come here, and to the get and set versions below, for ids they have no case
    // for. A unit adds its own properties by overriding them.
    return kStatusInvalidProperty;
}

OSStatus AUBase::GetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, void*)
{
    return kStatusInvalidProperty;
}

OSStatus AUBase::SetProperty(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement, const void*, UInt32)
{
    return kStatusInvalidProperty;
}

// The answer is an invalid value, not an invalid property as in the three above.
// DispatchRemovePropertyValue passes it on unchanged.
OSStatus AUBase::RemovePropertyValue(AudioUnitPropertyID, AudioUnitScope, AudioUnitElement)
{
    return kStatusInvalidPropertyValue;
}

// The info dispatcher calls this with a null array to ask whether strings exist, so an override
// must accept null and answer through the status alone.
OSStatus AUBase::GetParameterValueStrings(AudioUnitScope, AudioUnitParameterID, PlArrayRef*)
{
    return kStatusInvalidProperty;
}

// This particular status makes DispatchGetProperty try GetProperty next; any other status from an
// override is final.
OSStatus AUBase::GetParameterGroupName(AudioUnitScope, UInt32, SInt32, PlStringRef*)
{
    return kStatusInvalidProperty;
}

// Also called with null as a pure question, from DispatchGetPropertyInfo, so an override may not
// write without testing the pointer.
OSStatus AUBase::GetPresets(PlArrayRef*) const
{
    return kStatusInvalidProperty;
}

// Until an override accepts the preset, setting one numbered 0 or higher fails, and the dispatcher
// sends no change notice.
OSStatus AUBase::SetFactoryPreset(const AUPreset&)
{
    return kStatusInvalidProperty;
}

OSStatus AUBase::GetParameterInfo(AudioUnitScope, AudioUnitParameterID, AudioUnitParameterInfo&)
{
    return kStatusInvalidParameter;
}

OSStatus AUBase::ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList&, AudioBufferList&, UInt32)
{
    return kStatusUnimplemented;
}

// Reports success without producing anything; the output buffers are left as they were.
OSStatus AUBase::Render(AudioUnitRenderActionFlags&, const AudioTimeStamp&, UInt32)
{
    return 0;
}

// Returns the number of table entries. The table pointer is optional, since the info dispatcher
// wants just the count, and an answer of 0 becomes kStatusInvalidProperty in both dispatchers.
UInt32 AUBase::SupportedNumChannels(const AUChannelInfo** outTable)
{
    if (outTable != nullptr)
        *outTable = nullptr;
    return 0;
}

OSStatus AUBase::ProcessScheduledSlice(void*, UInt32, UInt32, UInt32)
{
    return 0;
}

// A missing element is thrown, not returned, and value is then left unwritten.
OSStatus AUBase::GetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32& value)
{
    AUElement* e = GetElement(scope, element);
    if (e == nullptr)
        AUThrow(kStatusInvalidElement);
    value = e->GetParameter(id);
    return 0;
}

// The last argument, the offset into the buffer, is ignored: the value is stored at once. No
// property listener is told.
OSStatus AUBase::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element, Float32 value,
                              UInt32)
{
    AUElement* e = GetElement(scope, element);
    if (e == nullptr)
        AUThrow(kStatusInvalidElement);
    e->SetParameter(id, value);
    return 0;
}

// Elements of one scope may differ in their parameters, so the one with the most answers for all,
// and the first wins a tie: counts 3, 5, 5 pick element 1 and report 5. A null list asks for the
// count alone. The list must have room for count ids; if no element has parameters it is not
// touched.
OSStatus AUBase::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    AUScope& s = GetScope(scope);
    AUElement* best = nullptr;
    UInt32 most = 0;
    const UInt32 n = s.GetNumberOfElements();
    for (UInt32 i = 0; i < n; ++i) {
        AUElement* e = s.GetElement(i);
        const UInt32 c = e != nullptr ? e->GetNumberOfParameters() : 0;
        if (c > most) {
            most = c;
            best = e;
        }
    }
    if (list != nullptr && best != nullptr)
        best->GetParameterList(list);
    count = most;
    return 0;
}

// Refused while initialized, because the I/O buffers were allocated for the elements that existed
// then. The change notice is sent by DispatchSetProperty, so a direct caller has to send its own.
OSStatus AUBase::SetElementCount(AudioUnitScope scope, UInt32 count)
{
    if (IsInitialized())
        return kStatusInitialized;
    GetScope(scope).SetNumberOfElements(count);
    return 0;
}

// Applies the value without testing state or upper limit; DispatchSetProperty does both before it
// calls. Existing buffers were sized for the old value and are allocated again. The notice goes
// out even if the value is the same.
void AUBase::SetMaxFramesPerSlice(UInt32 frames)
{
    mMaxFramesPerSlice = frames;
    if (mBuffersAllocated)
        ReallocateIOBuffers();
    PropertyChanged(kAudioUnitProperty_MaximumFramesPerSlice, kGlobal, 0);
}

OSStatus AUBase::CanSetMaxFrames() const
{
    return IsInitialized() ? kStatusInitialized : 0;
}

// ---- stream formats

bool AUBase::IsStreamFormatWritable(AudioUnitScope scope, AudioUnitElement element)
{
    // The global scope stands for output 0. An input with a connection takes its format from the
    // source unit, so a host may not change it separately; the remaining cases are left to
    // StreamFormatWritable.
    switch (scope) {
    case kGlobal:
        return StreamFormatWritable(kOutput, 0);
    case kInput: {
        AUElement* e = Inputs().GetElement(element);
        if (e != nullptr && e->AsIOElement() != nullptr && static_cast<AUInputElement*>(e)->HasConnection())
            return false;
        return StreamFormatWritable(scope, element);
    }
    case kOutput:
        return StreamFormatWritable(scope, element);
    default:
        return false;
    }
}

// The base accepts a single layout: 32-bit float, non-interleaved, so 4 bytes per frame for any
// number of channels. The sample rate is not looked at here; the dispatcher tests the format with
// IsPlausible beforehand.
bool AUBase::ValidFormat(AudioUnitScope, AudioUnitElement, const AudioStreamBasicDescription& format)
{
    return AUSampleKind(format) == 1 && (format.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
}

// Returned by value, so SetStreamFormatProperty can keep the old format while the element changes.
// The group scope has no format and throws.
AudioStreamBasicDescription AUBase::GetStreamFormat(AudioUnitScope scope, AudioUnitElement element)
{
    switch (scope) {
    case kGlobal:
        return GetIOElement(kOutput, 0)->GetStreamFormat();
    case kInput:
    case kOutput:
        return GetIOElement(scope, element)->GetStreamFormat();
    default:
        AUThrow(kStatusInvalidScope);
    }
}

// An identical format ends the call early, with no write and no notice. The caller is expected to
// have tested validity and write access already.
OSStatus AUBase::ChangeStreamFormat(AudioUnitScope scope, AudioUnitElement element,
                                    const AudioStreamBasicDescription& oldFormat,
                                    const AudioStreamBasicDescription& newFormat)
{
    if (OvStreamDescription::IsExactlyEqual(oldFormat, newFormat))
        return 0;
    AUIOElement* io;
    switch (scope) {
    case kGlobal:
        io = GetIOElement(kOutput, 0);
        break;
    case kInput:
    case kOutput:
        io = GetIOElement(scope, element);
        break;
    default:
        AUThrow(kStatusInvalidScope);
    }
    io->SetStreamFormat(newFormat);
    // The notice names the scope the caller used: a change made through the global scope is
    // reported as global, although output 0 took it.
    PropertyChanged(kAudioUnitProperty_StreamFormat, scope, element);
    return 0;
}

OSStatus AUBase::SetStreamFormatProperty(AudioUnitScope scope, AudioUnitElement element,
                                         const AudioStreamBasicDescription& format)
{
    // Read first, so that a scope without formats throws before the new format is judged.
    const AudioStreamBasicDescription current = GetStreamFormat(scope, element);
    if (!ValidFormat(scope, element, format))
        return kStatusFormatNotSupported;
    // Equality is tested before write access. Setting the format an input already has therefore
    // succeeds even when a connection makes it read-only, and SetConnection depends on that when
    // it repeats an unchanged format.
    if (OvStreamDescription::IsExactlyEqual(current, format))
        return 0;
    if (!IsStreamFormatWritable(scope, element))
        return kStatusPropertyNotWritable;
    return ChangeStreamFormat(scope, element, current, format);
}

// ---- channel layouts

UInt32 AUBase::GetChannelLayoutTags(AudioUnitScope scope, AudioUnitElement element, UInt32* tags)
{
    // A null tags pointer asks for the number of tags; otherwise the array must hold that many.
    return GetIOElement(scope, element)->GetChannelLayoutTags(tags);
}

// Returns the layout's size in bytes, with 0 meaning that none is set. A null layout asks for the
// size and the writable flag without copying.
UInt32 AUBase::GetAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element, AudioChannelLayout* layout,
                                     bool& writable)
{
    return GetIOElement(scope, element)->GetAudioChannelLayout(layout, writable);
}

// Accepts a layout that has as many channels as the element's format and whose tag the element
// lists. The caller has to make sure that the descriptions the layout declares are really there,
// as the dispatcher does from the size.
OSStatus AUBase::SetAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element,
                                       const AudioChannelLayout* layout)
{
    AUIOElement* io = GetIOElement(scope, element);
    if (layout == nullptr || io->NumberChannels() != OvAudioChannelLayout::NumberChannels(*layout))
        return kStatusInvalidPropertyValue;
    const UInt32 count = GetChannelLayoutTags(scope, element, nullptr);
    // No tags at all means the element does not support layouts, which is a different answer from
    // a layout it refuses.
    if (count == 0)
        return kStatusInvalidProperty;
    std::vector<UInt32> tags(count);
    GetChannelLayoutTags(scope, element, tags.data());
    // A listed tag of 0 accepts any layout: with the list {5, 0}, tag 9 fails the first entry and
    // passes at the second.
    for (UInt32 tag : tags)
        if (tag == layout->mChannelLayoutTag || tag == 0)
            return io->SetAudioChannelLayout(*layout);
    return kStatusInvalidPropertyValue;
}

OSStatus AUBase::RemoveAudioChannelLayout(AudioUnitScope scope, AudioUnitElement element)
{
    AUIOElement* io = GetIOElement(scope, element);
    bool writable = false;
    // Having no layout to remove counts as success, and the element is not called.
    if (GetAudioChannelLayout(scope, element, nullptr, writable) > 0)
        return io->RemoveAudioChannelLayout();
    return 0;
}

// ---- connections and callbacks

OSStatus AUBase::SetConnection(const AudioUnitConnection& connection)
{
    // Looked up before anything changes, so a bad input number throws with format and connection
    // untouched.
    AUInputElement* input = GetInputElement(connection.destInputNumber);
    // A null source unit means disconnect: there is no format to fetch, and the empty connection
    // is simply stored.
    if (connection.sourceAudioUnit != nullptr) {
        AudioStreamBasicDescription format{};
        UInt32 size = sizeof(format);
        OSStatus status = AudioUnitGetProperty(connection.sourceAudioUnit, kAudioUnitProperty_StreamFormat, kOutput,
                                               connection.sourceOutputNumber, &format, &size);
        if (status != 0)
            return status;
        // The source's format goes through the same path as one set by a host, so it is validated
        // and listeners hear of it. If this input refuses it, the previous connection stays in
        // place.
        status = DispatchSetProperty(kAudioUnitProperty_StreamFormat, kInput, connection.destInputNumber, &format,
                                     sizeof(format));
        if (status != 0)
            return status;
    }
    input->SetConnection(connection);
    PropertyChanged(kAudioUnitProperty_MakeConnection, kInput, connection.destInputNumber);
    return 0;
}

// The id comes from the caller so that the notice carries the property that was really set. The
// notice names the input scope, whatever scope the host gave.
OSStatus AUBase::SetInputCallback(AudioUnitPropertyID id, AudioUnitElement element, AURenderCallback proc,
                                  void* userData)
{
    GetInputElement(element)->SetInputCallback(proc, userData);
    PropertyChanged(id, kInput, element);
    return 0;
}

// ---- listeners

OSStatus AUBase::AddPropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData)
{
    std::lock_guard<std::mutex> lock(mPropertyListenerLock);
    // Room for 32 listeners is reserved on the first one, so the usual few never move the list.
    if (mPropertyListeners.empty())
        mPropertyListeners.reserve(32);
    // Duplicates are not filtered: a listener added twice is called twice per change.
    mPropertyListeners.push_back(PropertyListener{id, proc, userData});
    return 0;
}

// Removes every match, not just the first. With matchUserData false, the id and the function
// decide and userData is ignored.
OSStatus AUBase::RemovePropertyListener(AudioUnitPropertyID id, AudioUnitPropertyListenerProc proc, void* userData,
                                        bool matchUserData)
{
    std::lock_guard<std::mutex> lock(mPropertyListenerLock);
    // Walks from the end, so an erase shifts just the entries already looked at. The test comes
    // before the decrement takes effect, which ends the loop at 0 without an unsigned wrap being
    // used as an index.
    for (size_t i = mPropertyListeners.size(); i-- > 0;) {
        const PropertyListener& l = mPropertyListeners[i];
        if (l.mPropertyID == id && l.mListenerProc == proc && (!matchUserData || l.mListenerRefCon == userData))
            mPropertyListeners.erase(mPropertyListeners.begin() + long(i));
    }
    return 0;
}

void AUBase::PropertyChanged(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    // By index, each entry copied under the lock and called outside it: a
    // listener may add or remove listeners while it runs, and other threads
    // may too.
    for (size_t i = 0;; ++i) {
        PropertyListener l{};
        {
            std::lock_guard<std::mutex> lock(mPropertyListenerLock);
            // The size is read again on each turn, so a listener added during the walk is reached
            // too. The break ends the whole loop and releases the lock; with no listeners that
            // happens at once.
            if (i >= mPropertyListeners.size())
                break;
            l = mPropertyListeners[i];
        }
        if (l.mPropertyID == id && l.mListenerProc != nullptr)
            l.mListenerProc(l.mListenerRefCon, GetComponentInstance(), id, scope, element);
    }
}

// ---- presets

void AUBase::SetPresetName(SInt32 number, PlStringRef name)
{
    // Retained before the old name is released, in case both are the same string. A null name is
    // allowed here and leaves the slot empty; the callers decide whether it is acceptable.
    if (name != nullptr)
        PlRetain(name);
    if (mCurrentPreset.presetName != nullptr)
        PlRelease(mCurrentPreset.presetName);
    mCurrentPreset.presetNumber = number;
    mCurrentPreset.presetName = name;
}

// Takes number and name as given. DispatchSetProperty calls it just for a negative number with a
// name.
OSStatus AUBase::NewCustomPresetSet(const AUPreset& preset)
{
    SetPresetName(preset.presetNumber, preset.presetName);
    return 0;
}

// Records a factory preset and changes no parameter. False means a negative number or missing
// name, and the current preset is then unchanged.
bool AUBase::SetCurrentFactoryPreset(const AUPreset& preset)
{
    if (preset.presetNumber < 0 || preset.presetName == nullptr)
        return false;
    SetPresetName(preset.presetNumber, preset.presetName);
    return true;
}

// ---- the property protocol

OSStatus AUBase::RequireElement(AudioUnitScope scope, AudioUnitElement element)
{
    // An unknown scope throws out of GetScope, so the returned status tells of a missing element
    // alone.
    return GetScope(scope).GetElement(element) != nullptr ? 0 : kStatusInvalidElement;
}

// Answers size and write access before a get or set. The size is what the buffer given to
// DispatchGetProperty must hold, so the two functions have to change together.
OSStatus AUBase::DispatchGetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                         UInt32& size, bool& writable)
{
    // Cases that break go on to the element check at the end; cases that return skip it, often
    // because their element argument is not an element index.
    bool checkElement = true;
    OSStatus status = 0;
    writable = false;
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        // The value is a single object reference, 8 bytes.
        size = 8;
        writable = true;
        break;
    case kAudioUnitProperty_MakeConnection:
    case kAudioUnitProperty_SetRenderCallback:
        if (scope != kGlobal && scope != kInput)
            return kStatusInvalidScope;
        size = 16;
        writable = true;
        break;
    case kAudioUnitProperty_SampleRate:
        size = 8;
        // The rate is part of the stream format, so it can be written exactly when the format can.
        writable = IsStreamFormatWritable(scope, element);
        break;
    case kAudioUnitProperty_StreamFormat:
        size = sizeof(AudioStreamBasicDescription);
        writable = IsStreamFormatWritable(scope, element);
        break;
    case kAudioUnitProperty_ParameterList: {
        UInt32 count = 0;
        status = GetParameterList(scope, nullptr, count);
        // Four bytes per id: 6 parameters give 24. An empty scope gives size 0 with success.
        size = 4 * count;
        return status;
    }
    // Here the element argument carries a parameter id, so checking it as an element would refuse
    // good requests. The value strings below work the same way.
    case kAudioUnitProperty_ParameterInfo:
        size = sizeof(AudioUnitParameterInfo);
        return 0;
    case kAudioUnitProperty_FastDispatch:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        if (OpenMode() == 1)
            return kStatusInvalidProperty;
        size = sizeof(void*);
        return 0;
    case kAudioUnitProperty_ElementCount:
        size = 4;
        writable = ElementCountWritable(scope);
        return 0;
    case kAudioUnitProperty_Latency:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        size = 8;
        break;
    case kAudioUnitProperty_SupportedNumChannels: {
        if (scope != kGlobal)
            return kStatusInvalidScope;
        const UInt32 n = SupportedNumChannels(nullptr);
        if (n == 0)
            return kStatusInvalidProperty;
        // An entry takes 4 bytes, so 3 entries report 12, matching the sizeof(AUChannelInfo) * n
        // that the get copies.
        size = 4 * n;
        break;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        size = 4;
        writable = true;
        break;
    case kAudioUnitProperty_ParameterValueStrings:
        status = GetParameterValueStrings(scope, element, nullptr);
        if (status != 0)
            return status;
        size = sizeof(void*);
        return 0;
    case kAudioUnitProperty_AudioChannelLayout: {
        size = GetAudioChannelLayout(scope, element, nullptr, writable);
        // A size of 0 has two meanings: without any tags the element does not support layouts,
        // while with tags it merely has none set at the moment.
        if (size == 0)
            return GetChannelLayoutTags(scope, element, nullptr) == 0 ? kStatusInvalidProperty
                                                                      : kStatusInvalidPropertyValue;
        return 0;
    }
    case kAudioUnitProperty_TailTime:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        if (!SupportsTail())
            return kStatusInvalidProperty;
        size = 8;
        break;
    case kAudioUnitProperty_LastRenderError:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        size = 4;
        break;
    case kAudioUnitProperty_FactoryPresets:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        status = GetPresets(nullptr);
        if (status != 0)
            return status;
        size = sizeof(void*);
        break;
    case kAudioUnitProperty_ContextName:
    case kAudioUnitProperty_NickName:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        size = sizeof(void*);
        writable = true;
        break;
    case kAudioUnitProperty_HostCallbacks:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        size = sizeof(HostCallbackInfo);
        writable = true;
        break;
    case kAudioUnitProperty_CurrentPreset:
    case kAudioUnitProperty_PresentPreset:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        size = sizeof(AUPreset);
        writable = true;
        break;
    case kAudioUnitProperty_ElementName:
        size = sizeof(void*);
        writable = true;
        break;
    case kAudioUnitProperty_SupportedChannelLayoutTags: {
        const UInt32 n = GetChannelLayoutTags(scope, element, nullptr);
        if (n == 0)
            return kStatusInvalidProperty;
        size = 4 * n;
        return 0;
    }
    case kAudioUnitProperty_ParameterGroupName:
        size = sizeof(AudioUnitParameterNameInfo);
        break;
    case kAudioUnitProperty_IconLocation: {
        if (scope != kGlobal)
            return kStatusInvalidScope;
        PlTypeRef icon = CopyIconLocation();
        if (icon == nullptr)
            return kStatusInvalidProperty;
        // The copy was made just to learn whether an icon exists, so its reference is given back
        // at once.
        PlRelease(icon);
        size = sizeof(void*);
        break;
    }
    case kAudioUnitProperty_LastRenderSampleTime:
        size = 8;
        break;
    default: {
        // A unit's own property may use the element argument in its own way, so GetPropertyInfo is
        // responsible for checking it.
        checkElement = false;
        status = GetPropertyInfo(id, scope, element, size, writable);
        break;
    }
    }
    if (status == 0 && checkElement)
        status = RequireElement(scope, element);
    return status;
}

// No size arrives here, so data must have the room that DispatchGetPropertyInfo reports for the
// same id, scope and element.
OSStatus AUBase::DispatchGetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     void* data)
{
    switch (id) {
    case kAudioUnitProperty_ClassInfo: {
        if (scope != kGlobal)
            return kStatusInvalidScope;
        PlDictionaryRef state = nullptr;
        const OSStatus status = SaveState(&state);
        // Written on success alone, so after a failed save the caller's pointer holds nothing new.
        if (status == 0)
            Store<PlDictionaryRef>(data, state);
        return status;
    }
    case kAudioUnitProperty_SampleRate:
        Store<Float64>(data, GetStreamFormat(scope, element).mSampleRate);
        return 0;
    case kAudioUnitProperty_StreamFormat: {
        const AudioStreamBasicDescription format = GetStreamFormat(scope, element);
        std::memcpy(data, &format, sizeof(format));
        return 0;
    }
    case kAudioUnitProperty_ParameterList: {
        UInt32 count = 0;
        return GetParameterList(scope, static_cast<AudioUnitParameterID*>(data), count);
    }
    case kAudioUnitProperty_ParameterInfo:
        return GetParameterInfo(scope, element, *static_cast<AudioUnitParameterInfo*>(data));
    case kAudioUnitProperty_FastDispatch: {
        if (scope != kGlobal)
            return kStatusInvalidScope;
        if (OpenMode() == 1)
            return kStatusInvalidProperty;
        void* proc;
        // The element argument is a selector here, and the answer is a function the host can call
        // directly without going through the dispatcher. Selectors other than these three are
        // offered to GetProperty.
        switch (element) {
        case kAudioUnitGetParameterSelect:
            proc = reinterpret_cast<void*>(&AUFastGetParameter);
            break;
        case kAudioUnitSetParameterSelect:
            proc = reinterpret_cast<void*>(&AUFastSetParameter);
            break;
        case kAudioUnitRenderSelect:
            proc = reinterpret_cast<void*>(&AUFastRender);
            break;
        default:
            return GetProperty(id, scope, element, data);
        }
        Store<void*>(data, proc);
        return 0;
    }
    case kAudioUnitProperty_ElementCount:
        Store<UInt32>(data, GetScope(scope).GetNumberOfElements());
        return 0;
    case kAudioUnitProperty_Latency:
        Store<Float64>(data, GetLatency());
        return 0;
    case kAudioUnitProperty_SupportedNumChannels: {
        const AUChannelInfo* table = nullptr;
        const UInt32 n = SupportedNumChannels(&table);
        // A count without a table is refused as well, since the copy below would read from null.
        if (n == 0 || table == nullptr)
            return kStatusInvalidProperty;
        std::memcpy(data, table, sizeof(AUChannelInfo) * n);
        return 0;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice:
        Store<UInt32>(data, mMaxFramesPerSlice);
        return 0;
    case kAudioUnitProperty_ParameterValueStrings:
        return GetParameterValueStrings(scope, element, static_cast<PlArrayRef*>(data));
    case kAudioUnitProperty_AudioChannelLayout: {
        bool writable = false;
        if (GetAudioChannelLayout(scope, element, static_cast<AudioChannelLayout*>(data), writable) == 0)
            return kStatusInvalidProperty;
        return 0;
    }
    case kAudioUnitProperty_TailTime:
        if (!SupportsTail())
            return kStatusInvalidProperty;
        Store<Float64>(data, GetTailTime());
        return 0;
    case kAudioUnitProperty_LastRenderError:
        // Reading clears the error in one atomic step, so an error stored by a render at the same
        // moment is not lost between read and reset. A second read gives 0 until another error is
        // stored.
        Store<OSStatus>(data, mLastRenderError.exchange(0));
        return 0;
    case kAudioUnitProperty_FactoryPresets:
        // Cleared beforehand, so a GetPresets that fails without writing leaves null in the
        // caller's buffer.
        Store<PlArrayRef>(data, nullptr);
        return GetPresets(static_cast<PlArrayRef*>(data));
    case kAudioUnitProperty_ContextName:
        if (mContextName == nullptr)
            return kStatusInvalidPropertyValue;
        // The caller receives its own reference and must release it. An unset context name is an
        // error, whereas an unset nickname is returned as null with success.
        Store<PlTypeRef>(data, PlRetain(mContextName));
        return 0;
    case kAudioUnitProperty_HostCallbacks:
        std::memcpy(data, &mHostCallbackInfo, sizeof(mHostCallbackInfo));
        return 0;
    case kAudioUnitProperty_CurrentPreset:
    case kAudioUnitProperty_PresentPreset: {
        AUPreset preset = mCurrentPreset;
        // The two ids differ in ownership: the present preset hands out a retained name the caller
        // must release, the current preset a name still owned by the unit.
        if (id == kAudioUnitProperty_PresentPreset && preset.presetName != nullptr)
            PlRetain(preset.presetName);
        std::memcpy(data, &preset, sizeof(preset));
        return 0;
    }
    case kAudioUnitProperty_ElementName: {
        AUElement* e = GetElement(scope, element);
        if (e == nullptr)
            return kStatusInvalidElement;
        if (e->GetName() == nullptr)
            return kStatusInvalidPropertyValue;
        Store<PlTypeRef>(data, PlRetain(e->GetName()));
        return 0;
    }
    case kAudioUnitProperty_SupportedChannelLayoutTags:
        return GetChannelLayoutTags(scope, element, static_cast<UInt32*>(data)) == 0 ? kStatusInvalidProperty : 0;
    case kAudioUnitProperty_ParameterGroupName: {
        // The record goes both ways: the caller fills in the group id and wanted length, and the
        // name comes back in it. An id of 0 is refused.
        auto* info = static_cast<AudioUnitParameterNameInfo*>(data);
        if (info->inID == 0)
            return kStatusInvalidPropertyValue;
        const OSStatus status = GetParameterGroupName(scope, info->inID, info->inDesiredLength, &info->outName);
        if (status == kStatusInvalidProperty)
            return GetProperty(id, scope, element, data);
        return status;
    }
    case kAudioUnitProperty_IconLocation: {
        PlTypeRef icon = CopyIconLocation();
        if (icon == nullptr)
            return kStatusInvalidProperty;
        // The reference from CopyIconLocation passes straight to the caller, so it is neither
        // retained again nor released here.
        Store<PlTypeRef>(data, icon);
        return 0;
    }
    case kAudioUnitProperty_NickName:
        Store<PlTypeRef>(data, mNickName != nullptr ? PlRetain(mNickName) : nullptr);
        return 0;
    case kAudioUnitProperty_LastRenderSampleTime:
        Store<Float64>(data, mCurrentRenderTime.mSampleTime);
        return 0;
    default:
        return GetProperty(id, scope, element, data);
    }
}

// The size is tested in each case before the data is read. Where a helper sends the change notice
// itself, as for connections, callbacks, stream formats and the slice size, the case sends none,
// or listeners would hear of it twice.
OSStatus AUBase::DispatchSetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                     const void* data, UInt32 size)
{
    switch (id) {
    case kAudioUnitProperty_ClassInfo:
        if (size != sizeof(void*))
            return kStatusInvalidPropertyValue;
        if (scope != kGlobal)
            return kStatusInvalidScope;
        return RestoreState(Load<PlTypeRef>(data));
    case kAudioUnitProperty_MakeConnection:
        // A longer record is accepted and its tail ignored. The input is named by destInputNumber
        // inside the record, so scope and element play no part.
        if (size < sizeof(AudioUnitConnection))
            return kStatusInvalidPropertyValue;
        return SetConnection(Load<AudioUnitConnection>(data));
    case kAudioUnitProperty_SampleRate: {
        if (size != 8)
            return kStatusInvalidPropertyValue;
        const OSStatus status = RequireElement(scope, element);
        if (status != 0)
            return status;
        // Starts from the current format and replaces the rate alone, so channels and sample type
        // survive.
        AudioStreamBasicDescription format = GetStreamFormat(scope, element);
        format.mSampleRate = Load<Float64>(data);
        // The rates the stream-format property refuses are refused here too.
        if (!OvStreamDescription(format).IsPlausible())
            return kStatusFormatNotSupported;
        return SetStreamFormatProperty(scope, element, format);
    }
    case kAudioUnitProperty_StreamFormat: {
        // 36 bytes are the 8-byte rate and seven 4-byte fields. The reserved field at the end may
        // be missing; the empty initializer leaves it 0 in that case.
        if (size < 36)
            return kStatusInvalidPropertyValue;
        const OSStatus status = RequireElement(scope, element);
        if (status != 0)
            return status;
        AudioStreamBasicDescription format{};
        std::memcpy(&format, data, 36);
        if (!OvStreamDescription(format).IsPlausible())
            return kStatusFormatNotSupported;
        return SetStreamFormatProperty(scope, element, format);
    }
    case kAudioUnitProperty_ElementCount: {
        if (size != 4)
            return kStatusInvalidPropertyValue;
        if (!ElementCountWritable(scope))
            return kStatusPropertyNotWritable;
        // Limited before any element is created, so an absurd count fails without allocating.
        if (Load<UInt32>(data) > kAUMaxElementCount)
            return kStatusInvalidPropertyValue;
        const OSStatus status = SetElementCount(scope, Load<UInt32>(data));
        if (status == 0)
            PropertyChanged(id, scope, element);
        return status;
    }
    case kAudioUnitProperty_MaximumFramesPerSlice: {
        if (size != 4)
            return kStatusInvalidPropertyValue;
        // The state is tested before the value: an initialized unit answers kStatusInitialized
        // even for a number over the limit.
        const OSStatus status = CanSetMaxFrames();
        if (status != 0)
            return status;
        if (Load<UInt32>(data) > kAUMaxFramesPerSliceLimit)
            return kStatusInvalidPropertyValue;
        SetMaxFramesPerSlice(Load<UInt32>(data));
        return 0;
    }
    case kAudioUnitProperty_SetExternalBuffer: {
        if (size < sizeof(AudioUnitExternalBuffer))
            return kStatusInvalidPropertyValue;
        // The buffers are allocated by DoInitialize, so before that there is nothing for an
        // external one to replace.
        if (!IsInitialized())
            return kStatusUninitialized;
        const AudioUnitExternalBuffer buffer = Load<AudioUnitExternalBuffer>(data);
        // The address must be a multiple of 16: 0x1010 passes, while 0x1008 leaves 8 and is
        // refused.
        if ((reinterpret_cast<uintptr_t>(buffer.buffer) & 15) != 0)
            return kStatusParamError;
        AUIOElement* io = scope == kInput ? static_cast<AUIOElement*>(GetInputElement(element))
                                          : static_cast<AUIOElement*>(GetOutputElement(element));
        io->UseExternalBuffer(buffer);
        return 0;
    }
    case kAudioUnitProperty_AudioChannelLayout: {
        // The header first, then the descriptions it declares, counted in 64
        // bits.
        if (size < 12)
            return kStatusInvalidPropertyValue;
        // The count sits at offset 8, after two 4-byte fields, and each description takes 20
        // bytes, so 2 descriptions need 12 + 40 = 52. In 32 bits a count of 0x40000000 times 20
        // would wrap to 0 and a bare header would pass.
        const UInt32 count = Load<UInt32>(static_cast<const UInt8*>(data) + 8);
        if (UInt64(size) < 12 + 20 * UInt64(count))
            return kStatusInvalidPropertyValue;
        const OSStatus status = SetAudioChannelLayout(scope, element, static_cast<const AudioChannelLayout*>(data));
        if (status == 0)
            PropertyChanged(id, scope, element);
        return status;
    }
    case kAudioUnitProperty_SetRenderCallback: {
        if (size < sizeof(AURenderCallbackStruct))
            return kStatusInvalidPropertyValue;
        const AURenderCallbackStruct callback = Load<AURenderCallbackStruct>(data);
        return SetInputCallback(id, element, callback.inputProc, callback.inputProcRefCon);
    }
    case kAudioUnitProperty_ContextName:
        if (size != sizeof(void*))
            return kStatusInvalidPropertyValue;
        if (scope != kGlobal)
            return kStatusInvalidScope;
        ReplaceRetained(mContextName, Load<PlTypeRef>(data));
        PropertyChanged(id, kGlobal, element);
        return 0;
    case kAudioUnitProperty_HostCallbacks: {
        if (scope != kGlobal)
            return kStatusInvalidScope;
        HostCallbackInfo info{};
        // Hosts may pass a shorter record: with 24 bytes, the last 16 stay zero, which reads as
        // callbacks not supplied. Anything beyond the full record is ignored.
        std::memcpy(&info, data, std::min<size_t>(size, sizeof(info)));
        const bool changed = std::memcmp(&info, &mHostCallbackInfo, sizeof(info)) != 0;
        // Stored before the notice, so a listener that reads the property back sees the new
        // callbacks.
        mHostCallbackInfo = info;
        if (changed)
            PropertyChanged(id, kGlobal, element);
        return 0;
    }
    case kAudioUnitProperty_CurrentPreset:
    case kAudioUnitProperty_PresentPreset: {
        if (size != sizeof(AUPreset))
            return kStatusInvalidPropertyValue;
        if (scope != kGlobal)
            return kStatusInvalidScope;
        const AUPreset preset = Load<AUPreset>(data);
        OSStatus status;
        // The sign of the number chooses the path. From 0 up the unit has to know the preset; a
        // negative number is a custom one and needs a name, so -1 with a null name is refused.
        if (preset.presetNumber >= 0)
            status = SetFactoryPreset(preset);
        else if (preset.presetName == nullptr)
            status = kStatusInvalidPropertyValue;
        else
            status = NewCustomPresetSet(preset);
        if (status == 0)
            PropertyChanged(id, kGlobal, element);
        return status;
    }
    case kAudioUnitProperty_ElementName: {
        AUElement* e = GetElement(scope, element);
        if (e == nullptr)
            return kStatusInvalidElement;
        if (size != sizeof(void*))
            return kStatusInvalidPropertyValue;
        e->SetName(Load<PlStringRef>(data));
        PropertyChanged(id, scope, element);
        return 0;
    }
    case kAudioUnitProperty_NickName:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        if (size != sizeof(void*))
            return kStatusInvalidPropertyValue;
        ReplaceRetained(mNickName, Load<PlTypeRef>(data));
        PropertyChanged(id, kGlobal, element);
        return 0;
    case kAudioUnitProperty_ParameterList:
    case kAudioUnitProperty_ParameterInfo:
    case kAudioUnitProperty_FastDispatch:
    case kAudioUnitProperty_Latency:
    case kAudioUnitProperty_SupportedNumChannels:
    case kAudioUnitProperty_ParameterValueStrings:
    case kAudioUnitProperty_TailTime:
    case kAudioUnitProperty_LastRenderError:
    case kAudioUnitProperty_FactoryPresets:
    case kAudioUnitProperty_SupportedChannelLayoutTags:
    case kAudioUnitProperty_ParameterGroupName:
    case kAudioUnitProperty_IconLocation:
    case kAudioUnitProperty_LastRenderSampleTime:
        // These are defined as readable values, so a set is left to the unit. No notice follows
        // even on success, unlike the default case; an override that accepts one has to send it.
        return SetProperty(id, scope, element, data, size);
    default: {
        const OSStatus status = SetProperty(id, scope, element, data, size);
        if (status == 0)
            PropertyChanged(id, scope, element);
        return status;
    }
    }
}

OSStatus AUBase::DispatchRemovePropertyValue(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element)
{
    switch (id) {
    case kAudioUnitProperty_AudioChannelLayout: {
        // Removing a layout that was not set also succeeds, so listeners are told in that case
        // too.
        const OSStatus status = RemoveAudioChannelLayout(scope, element);
        if (status == 0)
            PropertyChanged(id, scope, element);
        return status;
    }
    case kAudioUnitProperty_ContextName:
        ReplaceRetained(mContextName, nullptr);
        return 0;
    case kAudioUnitProperty_HostCallbacks: {
        if (scope != kGlobal)
            return kStatusInvalidScope;
        static const HostCallbackInfo kZero{};
        // Already empty callbacks count as removed, and no notice is sent because nothing changes.
        if (std::memcmp(&mHostCallbackInfo, &kZero, sizeof(kZero)) == 0)
            return 0;
        mHostCallbackInfo = kZero;
        PropertyChanged(id, kGlobal, element);
        return 0;
    }
    case kAudioUnitProperty_NickName:
        if (scope != kGlobal)
            return kStatusInvalidScope;
        // Passing null releases the old name and leaves the slot empty, after which a get returns
        // null.
        ReplaceRetained(mNickName, nullptr);
        PropertyChanged(id, kGlobal, element);
        return 0;
    default:
        return RemovePropertyValue(id, scope, element);
    }
}
