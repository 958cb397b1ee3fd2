/*
 * Runs a chain of separately loaded audio units as one effect, between an input gain and an output
 * gain. The constructor reads the chain from an embedded text and gives the processors' parameters
 * numbers that follow the unit's own two, a numbering FindParameter undoes whenever one is set or
 * described. Initialize picks the channel configuration, applies its state text unless a state was
 * restored before, and passes the formats down the chain. Rendering then works in place on the
 * output buffers, each processor taking what the one before it left there.
 */
#include "AudioUnits/LateNightMode/AULittleLateNightMode.h"

#include "AudioUnits/Base/AUConstantTexts.h"
#include "AudioUnits/Base/AUDispatch.h"
#include "AudioUnits/DspAlgorithms/ParameterChangeNotification.h"
#include "DspLib/DspLib.h"
#include "Utility/OvStreamDescription.h"

#include <Tonivex/AudioUnitEntries.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr OSType kEffectType = TVX_FOURCC('a', 'u', 'f', 'x');
constexpr OSType kNorlo = TVX_FOURCC('n', 'r', 'l', 'o');
constexpr UInt32 kParamFlagHasClump = 0x00100000u;
constexpr UInt32 kParamFlagHasName = 0x08000000u;
constexpr UInt32 kParamFlagNameRelease = 0x00000010u;
constexpr UInt32 kConfigurationCount = 4;
constexpr OSStatus kStatusUnreadablePreset = -10875;
constexpr OSStatus kStatusNoViewBundle = -43;

bool IsDictionary(PlTypeRef object)
{
    // Null counts as no dictionary, so the result of a failed lookup can be passed straight in.
    return object != nullptr && PlGetTypeID(object) == PlDictionaryGetTypeID();
}

// "Processor_<index>" as a new string.
PlStringRef ProcessorKey(UInt32 index)
{
    // The longest result, ten letters and signs plus ten digits, fits with its terminator. The
    // caller releases the string.
    char text[32];
    std::snprintf(text, sizeof text, "Processor_%u", unsigned(index));
    return PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8);
}

Float32 DecibelsToGain(Float32 dB)
{
    // The factor is ln(10) / 20, so 6 dB gives exp(0.691), about 2.0, and 0 dB gives exactly 1.
    return Float32(std::exp(dB * 0.115129255));
}

// A processor's parameter (global scope, element 0).
UnitParameterAddress ProcessorParameter(AULittleLateNightMode::ProcessorNode& node, AudioUnitParameterID id)
{
    return UnitParameterAddress{node.mUnit.AU(), id, kAudioUnitScope_Global, 0};
}

} // namespace

// Sets the parameter first and notifies the listeners only if the unit accepted it, so a refused
// value is never announced. The result is the first error met, or else the status of the
// notification.
OSStatus SetParameterAndNotify(void* sendingListener, void* sendingObject, const UnitParameterAddress* parameter,
                               Float32 value, UInt32 bufferOffset)
{
    if (parameter == nullptr)
        return kStatusParamError;
    const OSStatus status = AudioUnitSetParameter(parameter->unit, parameter->parameterID, parameter->scope,
                                                  parameter->element, value, bufferOffset);
    if (status != 0)
        return status;
    return NotifyParameterChange(&GetParameterListenerRegistry(), sendingListener, sendingObject, parameter, &value);
}

AULittleLateNightMode::AULittleLateNightMode(AudioComponentInstance instance) : AUEffectBase(instance, true)
{
    AUElement* global = Globals().GetElement(0);
    // Numbers 0 and 1 are the unit's own gains in dB. The processors' parameters follow from 2 in
    // chain order, and FindParameter depends on that layout.
    global->SetParameter(0, 0.0f);
    global->SetParameter(1, 0.0f);

    // The chain the stereo text names, in its order; the walk stops at the
    // first entry that is not a processor or does not load.
    PlTypeRef text = CopyEmbeddedStateText(kLateNightStereoStateText, kLateNightStereoStateTextLength);
    PlTypeRef chain = IsDictionary(text) ? PlDictionaryGetValue(static_cast<PlDictionaryRef>(text),
                                                                LittleLateNightModeTexts().mDSPChainKey)
                                         : nullptr;
    // The condition does not change during the loop: it only skips a text without a chain. The
    // walk ends at a break, at the latest when the next key is absent.
    for (UInt32 i = 0; IsDictionary(chain); ++i) {
        PlStringRef key = ProcessorKey(i);
        PlTypeRef entry = key != nullptr ? PlDictionaryGetValue(static_cast<PlDictionaryRef>(chain), key) : nullptr;
        // The key can go now because entry belongs to the dictionary, which lives until text is
        // released after the loop.
        if (key != nullptr)
            PlRelease(key);
        if (entry == nullptr || PlGetTypeID(entry) != PlStringGetTypeID())
            break;
        auto name = static_cast<PlStringRef>(entry);
        // A name has one leading character, four for the code and at least one more, as in a
        // quoted 'abcd', which gives 0x61626364. The outer characters are not checked.
        if (PlStringGetLength(name) < 6)
            break;
        OSType subtype = 0;
        for (PlIndex c = 1; c <= 4; ++c)
            subtype = (subtype << 8) | (PlStringGetCharacterAtIndex(name, c) & 0xFF);
        if (subtype == 0 || !LoadProcessor(subtype))
            break;
        // LoadProcessor has appended the node but not counted it, so the old count is its index.
        // Incrementing mProcessorCount any earlier would make this lookup miss.
        ProcessorNode* node = NodeAt(mProcessorCount);
        for (AudioUnitParameterID id = 0; id < node->mParameterCount; ++id) {
            AudioUnitParameterValue value = 0.0f;
            node->mUnit.GetParameter(id, kAudioUnitScope_Global, 0, value);
            // Copies the processor's current value into this unit's next number. Processors with 3
            // and 5 parameters take 2 to 4 and 5 to 9.
            global->SetParameter(mParameterCount++, value);
        }
        ++mProcessorCount;
    }
    if (text != nullptr)
        PlRelease(text);
}

AULittleLateNightMode::~AULittleLateNightMode()
{
    DestroyChain();
}

void AULittleLateNightMode::DestroyChain()
{
    while (mChain != nullptr) {
        // The link has to be read before the node that holds it is deleted.
        ProcessorNode* next = mChain->mNext;
        if (mChain->mName != nullptr)
            PlRelease(mChain->mName);
        delete mChain; // disposes of the unit
        mChain = next;
    }
    mProcessorCount = 0;
}

// Opens one processor and appends it to the chain; the caller does the counting. Until the node is
// linked at the end a unique_ptr owns it, so each false return leaves the chain as it was.
bool AULittleLateNightMode::LoadProcessor(OSType subtype)
{
    const OvComponentDescription desc(kEffectType, subtype, kNorlo);
    OvComponent component(desc);
    if (!component.IsValid()) {
        std::fputs("\nERROR: could not load: ", stdout);
        desc.Print(stdout);
        std::fputs("\n ", stdout);
        std::fflush(stdout);
        return false;
    }
    auto node = std::make_unique<ProcessorNode>();
    if (OvAudioUnit::Open(component, node->mUnit) != 0 || node->mUnit.AU() == nullptr)
        return false;
    // The name is optional: without one the processor still runs, and GetParameterGroupName
    // refuses its group.
    if (AudioComponentCopyName(component.Comp(), &node->mName) != 0)
        node->mName = nullptr;
    UInt32 size = 0;
    Boolean writable = false;
    if (AudioUnitGetPropertyInfo(node->mUnit.AU(), kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 0, &size,
                                 &writable) != 0)
        size = 0;
    // The list holds 32-bit IDs, so 20 bytes mean 5 parameters. If the query failed, size is 0 and
    // the processor takes no numbers. The IDs are taken to run from 0 upwards without gaps.
    node->mParameterCount = size / 4;
    node->mSubtype = subtype;
    node->mLoaded = true;
    // Walking the links rather than the nodes lets an empty chain need no special case, and
    // appending at the end keeps the processing order.
    ProcessorNode** tail = &mChain;
    while (*tail != nullptr)
        tail = &(*tail)->mNext;
    *tail = node.release();
    return true;
}

AULittleLateNightMode::ProcessorNode* AULittleLateNightMode::NodeAt(UInt32 index) const
{
    ProcessorNode* node = mChain;
    // An index past the end gives null, which callers have to expect.
    for (UInt32 i = 0; node != nullptr && i < index; ++i)
        node = node->mNext;
    return node;
}

// Finds the processor behind one of this unit's parameter numbers by subtracting each processor's
// count in turn. With counts 3 and 5, id 6 starts as rest 4, becomes 1 after the first processor,
// and yields ordinal 1 and ownID 1. The unit's own ids and those past the chain give null, and
// then ownID is not written.
AULittleLateNightMode::ProcessorNode* AULittleLateNightMode::FindParameter(AudioUnitParameterID id, UInt32& ordinal,
                                                                           AudioUnitParameterID& ownID) const
{
    if (id < 2)
        return nullptr;
    UInt32 rest = id - 2;
    ordinal = 0;
    for (ProcessorNode* node = mChain; node != nullptr && ordinal < mProcessorCount; node = node->mNext, ++ordinal) {
        if (rest < node->mParameterCount) {
            ownID = rest;
            return node;
        }
        rest -= node->mParameterCount;
    }
    return nullptr;
}

UInt32 AULittleLateNightMode::SupportedNumChannels(const AUChannelInfo** outTable)
{
    // The table is static because callers keep a pointer into it. Its order must match
    // mConfigurations, since Initialize uses the matching row as the index of the state text.
    static const AUChannelInfo kTable[kConfigurationCount] = {
        LittleLateNightModeTexts().mConfigurations[0].mChannels, LittleLateNightModeTexts().mConfigurations[1].mChannels,
        LittleLateNightModeTexts().mConfigurations[2].mChannels, LittleLateNightModeTexts().mConfigurations[3].mChannels};
    if (outTable != nullptr)
        *outTable = kTable;
    return kConfigurationCount;
}

// Restores the embedded state of one configuration. The index is not checked here; Initialize and
// SetFactoryPreset both bound it first.
OSStatus AULittleLateNightMode::ApplyStateText(UInt32 configuration)
{
    const AULateNightConfiguration& c = LittleLateNightModeTexts().mConfigurations[configuration];
    PlTypeRef state = CopyEmbeddedStateText(c.mStateText, c.mStateTextLength);
    if (state == nullptr)
        return kStatusUnreadablePreset;
    OSStatus status;
    try {
        status = RestoreState(state);
    } catch (...) {
        // The text is this function's own reference, so it is released on the throwing path as
        // well as the normal one.
        PlRelease(state);
        throw;
    }
    PlRelease(state);
    return status;
}

OSStatus AULittleLateNightMode::Initialize()
{
    AUInputElement* input = GetInputElement(0);
    AUOutputElement* output = GetOutputElement(0);
    const AudioStreamBasicDescription inFormat = input->GetStreamFormat();
    const AudioStreamBasicDescription outFormat = output->GetStreamFormat();
    const AUChannelInfo* table = nullptr;
    const UInt32 n = SupportedNumChannels(&table);
    UInt32 k = 0;
    // Both channel counts must match a row exactly; the first such row wins.
    while (k < n && !(UInt32(table[k].inChannels) == inFormat.mChannelsPerFrame &&
                      UInt32(table[k].outChannels) == outFormat.mChannelsPerFrame))
        ++k;
    if (k == n)
        return kStatusFormatNotSupported;
    mChannelCount = inFormat.mChannelsPerFrame;
    // The input and output rates must be equal, and a NaN rate is refused too.
    if (!(inFormat.mSampleRate == outFormat.mSampleRate))
        return kStatusFormatNotSupported;
    // RestoreState sets this flag, so a state or preset applied before initialisation is kept. The
    // flag also stays set after this call, so initialising again does not overwrite later
    // parameter changes.
    if (!mStateRestored) {
        const OSStatus status = ApplyStateText(k);
        if (status != 0)
            return status;
    }
    for (ProcessorNode* node = mChain; node != nullptr; node = node->mNext) {
        // A processor that cannot take the formats stays out of step; its
        // render errors stop the chain.
        node->mUnit.SetMaxFrames(GetMaxFramesPerSlice());
        node->mUnit.SetupConverterKeepingMaxFrames(inFormat, outFormat, nullptr);
    }
    return AUEffectBase::Initialize();
}

OSStatus AULittleLateNightMode::Reset(AudioUnitScope scope, AudioUnitElement element)
{
    // The whole chain is reset in its global scope, whatever scope and element were asked for, and
    // a processor's error does not stop the walk.
    for (ProcessorNode* node = mChain; node != nullptr; node = node->mNext)
        AudioUnitReset(node->mUnit.AU(), kAudioUnitScope_Global, 0);
    return AUEffectBase::Reset(scope, element);
}

OSStatus AULittleLateNightMode::GetPropertyInfo(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                                UInt32& size, bool& writable)
{
    if (scope == kAudioUnitScope_Global) {
        if (id == kLateNightProperty_ViewLocation) {
            size = 16;
            writable = false;
            return 0;
        }
        if (id == kLateNightProperty_ChainHandle) {
            size = 8;
            writable = true;
            return 0;
        }
    }
    return AUEffectBase::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus AULittleLateNightMode::GetProperty(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                                            void* data)
{
    if (scope == kAudioUnitScope_Global) {
        if (id == kLateNightProperty_ViewLocation)
            return kStatusNoViewBundle; // the view bundle is not installed with this library
        if (id == kLateNightProperty_ChainHandle) {
            // Widening to 64 bits fills the 8 bytes that GetPropertyInfo reports, whatever the
            // pointer width. The nodes stay owned by this unit, so the handle is good only until
            // DestroyChain.
            const UInt64 handle = reinterpret_cast<uintptr_t>(mChain);
            std::memcpy(data, &handle, sizeof handle);
            return 0;
        }
    }
    return AUEffectBase::GetProperty(id, scope, element, data);
}

OSStatus AULittleLateNightMode::SetParameter(AudioUnitParameterID id, AudioUnitScope scope, AudioUnitElement element,
                                             Float32 value, UInt32 bufferOffset)
{
    // The two gains are played within their ranges, NaN as 0 dB.
    if (id == 0 || id == 1) {
        // Only the gain used for audio is limited to the range; AUBase below receives the value as
        // it was given.
        const UnitParameterInfo& p = LittleLateNightModeTexts().mParameterInfo[id];
        const Float32 gain = DecibelsToGain(AUPlayableValue(value, p.mMinValue, p.mMaxValue, p.mDefaultValue));
        (id == 0 ? mInputGain : mOutputGain).store(gain, std::memory_order_relaxed);
    } else {
        UInt32 ordinal = 0;
        AudioUnitParameterID own = 0;
        if (ProcessorNode* node = FindParameter(id, ordinal, own)) {
            const UnitParameterAddress parameter = ProcessorParameter(*node, own);
            // The status is dropped, so a value the processor refuses is still passed to AUBase
            // below under this unit's number.
            SetParameterAndNotify(nullptr, nullptr, &parameter, value, 0);
        }
    }
    return AUBase::SetParameter(id, scope, element, value, bufferOffset);
}

OSStatus AULittleLateNightMode::ProcessBufferLists(AudioUnitRenderActionFlags&, const AudioBufferList& input,
                                                   AudioBufferList& output, UInt32 frames)
{
    // Taking the smallest of the three counts keeps the index inside both buffer lists.
    const UInt32 buffers = std::min({mChannelCount, input.mNumberBuffers, output.mNumberBuffers});
    for (UInt32 i = 0; i < buffers; ++i) {
        const AudioBuffer& in = input.mBuffers[i];
        AudioBuffer& out = output.mBuffers[i];
        // When input and output share memory there is nothing to copy, and memcpy must not be
        // given overlapping ranges. The smaller byte size bounds the copy on both sides.
        if (in.mData != out.mData && in.mData != nullptr && out.mData != nullptr)
            std::memcpy(out.mData, in.mData, std::min(in.mDataByteSize, out.mDataByteSize));
    }
    // Bypass is tested after the copy, so the output carries the input without either gain or any
    // processor.
    if (IsBypassEffect())
        return 0;
    // Read once per block so that all channels get the same gain. Relaxed order is enough because
    // no other data is published along with the value.
    const Float32 inputGain = mInputGain.load(std::memory_order_relaxed);
    for (UInt32 i = 0; i < buffers; ++i)
        if (Float32* p = static_cast<Float32*>(output.mBuffers[i].mData))
            dspMulConst_f32(p, inputGain, p, SInt32(frames));
    for (ProcessorNode* node = mChain; node != nullptr; node = node->mNext) {
        // Each processor starts with fresh flags, so what one writes there does not reach the
        // next.
        AudioUnitRenderActionFlags flags = kAudioUnitRenderAction_DoNotCheckRenderArgs;
        // output is both source and destination. An error ends the chain, but the output gain
        // below is still applied to what the buffers hold and the render reports success.
        if (node->mUnit.CallSelector20(&flags, &CurrentRenderTime(), frames, &output) != 0)
            break;
    }
    const Float32 outputGain = mOutputGain.load(std::memory_order_relaxed);
    for (UInt32 i = 0; i < buffers; ++i)
        if (Float32* p = static_cast<Float32*>(output.mBuffers[i].mData))
            dspMulConst_f32(p, outputGain, p, SInt32(frames));
    return 0;
}

OSStatus AULittleLateNightMode::GetParameterInfo(AudioUnitScope scope, AudioUnitParameterID id,
                                                 AudioUnitParameterInfo& info)
{
    if (id < 2) {
        const UnitParameterInfo& p = LittleLateNightModeTexts().mParameterInfo[id];
        // Fields not set below must read as zero, not as what the caller's memory held.
        std::memset(&info, 0, sizeof info);
        info.unitName = p.mUnitName;
        info.unit = p.mUnit;
        info.minValue = p.mMinValue;
        info.maxValue = p.mMaxValue;
        info.defaultValue = p.mDefaultValue;
        info.flags = p.mFlags | kParamFlagHasName | kParamFlagNameRelease | kParamFlagHasClump;
        // The caller releases the name string (the name-release flag).
        info.cfNameString = static_cast<PlStringRef>(PlRetain(p.mName));
        // A name that cannot be converted is given as an empty text, and the last byte is forced
        // to zero so that the text ends inside the array.
        if (!PlStringGetCString(p.mName, info.name, sizeof info.name, kPlStringEncodingUTF8))
            info.name[0] = '\0';
        info.name[sizeof info.name - 1] = '\0';
        info.clumpID = 0;
        return 0;
    }
    UInt32 ordinal = 0;
    AudioUnitParameterID own = 0;
    ProcessorNode* node = FindParameter(id, ordinal, own);
    if (node == nullptr)
        return kStatusUnreadablePreset;
    UInt32 size = sizeof info;
    // The processor is asked by its own number and fills info itself; only the clump is replaced
    // afterwards.
    const OSStatus status =
        AudioUnitGetProperty(node->mUnit.AU(), kAudioUnitProperty_ParameterInfo, scope, own, &info, &size);
    info.flags |= kParamFlagHasClump;
    // Clump 0 holds this unit's gains, so the processors count from 1, which GetParameterGroupName
    // turns back into a chain index.
    info.clumpID = ordinal + 1;
    return status;
}

OSStatus AULittleLateNightMode::GetParameterList(AudioUnitScope scope, AudioUnitParameterID* list, UInt32& count)
{
    // The global parameters are this unit's own and the chain's: a restored
    // state that holds further values adds none.
    if (scope != kAudioUnitScope_Global)
        return AUEffectBase::GetParameterList(scope, list, count);
    // With a null list only the count is returned, so a caller can size its array first. The
    // numbers have no gaps: processors with 3 and 5 parameters make 10 in all, 0 to 9.
    count = mParameterCount;
    if (list != nullptr)
        for (UInt32 i = 0; i < mParameterCount; ++i)
            list[i] = i;
    return 0;
}

OSStatus AULittleLateNightMode::SaveState(PlDictionaryRef* outState)
{
    const OSStatus status = AUBase::SaveState(outState);
    // With no chain the state is just what AUBase wrote, without a chain entry.
    if (status != 0 || mChain == nullptr)
        return status;
    PlMutableDictionaryRef chain =
        PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
    if (chain == nullptr)
        throw std::bad_alloc();
    UInt32 index = 0;
    for (ProcessorNode* node = mChain; node != nullptr; node = node->mNext, ++index) {
        char text[24];
        OvStreamDescription::FormatIDToString(node->mSubtype, text, sizeof text);
        // Keys count up from 0 without gaps, because the constructor stops reading at the first
        // missing one.
        PlStringRef key = ProcessorKey(index);
        PlStringRef value = PlStringCreateWithCString(nullptr, text, kPlStringEncodingUTF8);
        if (key != nullptr && value != nullptr)
            PlDictionarySetValue(chain, key, value);
        // The dictionary holds references of its own, so the local ones are given up whether or
        // not the entry was stored.
        if (key != nullptr)
            PlRelease(key);
        if (value != nullptr)
            PlRelease(value);
    }
    // The cast relies on the dictionary from AUBase being a mutable one behind its constant type.
    PlDictionarySetValue(const_cast<PlMutableDictionaryRef>(*outState), LittleLateNightModeTexts().mDSPChainKey,
                         chain);
    PlRelease(chain);
    return 0;
}

OSStatus AULittleLateNightMode::RestoreState(PlTypeRef state)
{
    const OSStatus status = AUBase::RestoreState(state);
    // Every parameter again through this unit, so that the gains and the
    // processors follow the restored values.
    AUElement* global = Globals().GetElement(0);
    // Goes by this unit's parameter count, not by the contents of the state, so the numbers keep
    // matching the chain. It runs even if AUBase reported an error, using the values the element
    // then holds.
    for (AudioUnitParameterID id = 0; id < mParameterCount; ++id)
        SetParameter(id, kAudioUnitScope_Global, 0, global->GetParameter(id), 0);
    // Set whatever the status, so Initialize will not put its own state text over this one.
    mStateRestored = true;
    return status;
}

OSStatus AULittleLateNightMode::GetParameterGroupName(AudioUnitScope scope, UInt32 group, SInt32,
                                                      PlStringRef* outName)
{
    if (scope != kAudioUnitScope_Global)
        return kStatusInvalidScope;
    // Group 0, the unit's own gains, has no name here. Group 1 is the first processor, hence the
    // index group - 1 below.
    if (group < 1 || group > mProcessorCount)
        return kStatusFormatNotSupported;
    ProcessorNode* node = NodeAt(group - 1);
    if (node == nullptr || node->mName == nullptr)
        return kStatusFormatNotSupported;
    *outName = PlStringCreateCopy(nullptr, node->mName);
    return 0;
}

OSStatus AULittleLateNightMode::GetPresets(PlArrayRef* outPresets) const
{
    // Without a place for the result, success alone says that presets exist.
    if (outPresets == nullptr)
        return 0;
    // Null callbacks make the array hold bare pointers into the static configurations, which it
    // neither copies nor frees.
    PlMutableArrayRef array = PlArrayCreateMutable(nullptr, kConfigurationCount, nullptr);
    if (array == nullptr)
        throw std::bad_alloc();
    for (const AULateNightConfiguration& c : LittleLateNightModeTexts().mConfigurations)
        PlArrayAppendValue(array, &c.mPreset);
    *outPresets = array;
    return 0;
}

OSStatus AULittleLateNightMode::SetFactoryPreset(const AUPreset& preset)
{
    // The sign is tested before the cast, which would turn -1 into a huge index. The number
    // indexes mConfigurations directly, so each preset's number has to equal its position there.
    if (preset.presetNumber < 0 || UInt32(preset.presetNumber) >= kConfigurationCount)
        return kStatusInvalidPropertyValue;
    return ApplyStateText(UInt32(preset.presetNumber));
}

Float64 AULittleLateNightMode::GetLatency()
{
    Float64 total = 0.0;
    // The processors run one after another, so their delays add up: 0.002 and 0.005 give 0.007.
    for (ProcessorNode* node = mChain; node != nullptr; node = node->mNext)
        total += node->mUnit.GetProperty12();
    return total;
}

Float64 AULittleLateNightMode::GetTailTime()
{
    Float64 total = 0.0;
    for (ProcessorNode* node = mChain; node != nullptr; node = node->mNext) {
        Float64 tail = 0.0;
        // The size is set anew for each processor because the call may change it. One that reports
        // no tail adds nothing to the sum.
        UInt32 size = sizeof tail;
        if (AudioUnitGetProperty(node->mUnit.AU(), kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, &tail,
                                 &size) == 0)
            total += tail;
    }
    return total;
}

// ---- registration

AudioComponentPlugInInterface* AULittleLateNightModeFactory(const AudioComponentDescription*)
{
    return AUMakeFactory<AULittleLateNightMode>(AUEffectMethodLookup);
}
