#include "OvServices/AudioConverter/CodecConverterFactory.h"

#include "OvServices/AudioConverter/AudioConverterChain.h"
#include "OvServices/AudioConverter/BrevoDecoder.h"
#include "OvServices/AudioConverter/CodecConverter.h"
#include "OvServices/AudioConverter/PCMConverters.h"
#include "Utility/OvMutex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {
constexpr UInt32 Code(char a, char b, char c, char d)
{
    return TVX_FOURCC(a, b, c, d);
}
constexpr UInt32 kTypeDecoder = TVX_FOURCC('a', 'd', 'e', 'c');
constexpr UInt32 kTypeEncoder = TVX_FOURCC('a', 'e', 'n', 'c');
constexpr UInt32 kTypeLegacyDecoder = TVX_FOURCC('s', 'd', 'e', 'c');
constexpr UInt32 kTypeNonlinearDecoder = TVX_FOURCC('n', 'l', 'd', 'e');
constexpr UInt32 kTypeNonlinearEncoder = TVX_FOURCC('n', 'l', 'e', 'n');
constexpr SInt32 kNotAsked = static_cast<SInt32>(TVX_FOURCC('?', 'n', 'i', 'l'));

OvMutex sCodecFactoryLocker("CodecConverterFactoryLocker");

UInt32 RoundBits(UInt32 bits)
{
    return (bits + 7) & ~7u;
}

void FinishPCM(AudioStreamBasicDescription& d)
{
    d.mBitsPerChannel = RoundBits(d.mBitsPerChannel);
    d.mFramesPerPacket = 1;
    const bool nonInterleaved = (d.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    d.mBytesPerFrame = d.mBytesPerPacket = d.mBitsPerChannel / 8 * (nonInterleaved ? 1 : d.mChannelsPerFrame);
}

struct CodecCloser {
    AudioCodec codec;
    bool owned;
    void Dispose()
    {
        if (owned && codec != nullptr)
            AudioComponentInstanceDispose(codec);
        codec = nullptr;
    }
};
} // namespace

// ---- Factory ------------------------------------------------------------------------

CodecConverterFactory::CodecConverterFactory(UInt32 inputFormatID, UInt32 outputFormatID, AudioComponent component,
                                             const AudioComponentDescription& description, PlStringRef name)
    : ConverterFactory(inputFormatID, outputFormatID,
                       AudioClassDescription{description.componentType, description.componentSubType,
                                             description.componentManufacturer}),
      mComponent(component), mComponentDescription(description), mName(name), mVariablePacketSizes(kNotAsked)
{
}

CodecConverterFactory::~CodecConverterFactory()
{
    if (mName != nullptr)
        PlRelease(mName);
}

OSStatus CodecConverterFactory::CreateConverter(const AudioStreamBasicDescription& input,
                                                const AudioStreamBasicDescription& output, ConverterSettings& settings,
                                                AudioConverterChain& chain, PCMConverterFactory& pcmFactory)
{
    return CreateCodecConverter(input, output, settings, chain, pcmFactory);
}

PlStringRef CodecConverterFactory::GetFactoryName()
{
    OvMutexLocker locker(sCodecFactoryLocker);
    if (!mNameResolved) {
        mNameResolved = true;
        AudioCodec codec = nullptr;
        if (AudioComponentInstanceNew(mComponent, &codec) == 0 && codec != nullptr) {
            PlStringRef name = nullptr;
            UInt32 size = 8;
            if (AudioCodecGetProperty(codec, Code('l', 'f', 'o', 'r'), &size, &name) == 0 && name != nullptr) {
                if (mName != nullptr)
                    PlRelease(mName);
                mName = name;
            }
            AudioComponentInstanceDispose(codec);
        }
    }
    return mName;
}

OSStatus CodecConverterFactory::HasVariablePacketSizes(bool& variable)
{
    OvMutexLocker locker(sCodecFactoryLocker);
    if (mVariablePacketSizes == kNotAsked) {
        UInt32 value = 0;
        UInt32 size = 4;
        const OSStatus status = AskTemporaryCodec(Code('v', 'p', 'k', '?'), false, size, &value);
        if (status != 0)
            return status;
        mVariablePacketSizes = value != 0 ? 1 : 0;
    }
    variable = mVariablePacketSizes == 1;
    return 0;
}

OSStatus CodecConverterFactory::AskTemporaryCodec(UInt32 id, bool sizeOnly, UInt32& size, void* value)
{
    AudioCodec codec = nullptr;
    OSStatus status = AudioComponentInstanceNew(mComponent, &codec);
    if (status != 0)
        return status;
    if (codec == nullptr)
        return kConverterUnspecifiedErr;
    if (sizeOnly)
        status = AudioCodecGetPropertyInfo(codec, id, &size, nullptr);
    else
        status = AudioCodecGetProperty(codec, id, &size, value);
    AudioComponentInstanceDispose(codec);
    return status;
}

OSStatus CodecConverterFactory::GetBitRatesInfo(UInt32& size)
{
    return AskTemporaryCodec(Code('a', 'b', 'r', 't'), true, size, nullptr);
}
OSStatus CodecConverterFactory::GetBitRates(UInt32& size, void* values)
{
    return AskTemporaryCodec(Code('a', 'b', 'r', 't'), false, size, values);
}
OSStatus CodecConverterFactory::GetSampleRatesInfo(UInt32& size)
{
    return AskTemporaryCodec(Code('a', 'o', 's', 'r'), true, size, nullptr);
}
OSStatus CodecConverterFactory::GetSampleRates(UInt32& size, void* values)
{
    return AskTemporaryCodec(Code('a', 'o', 's', 'r'), false, size, values);
}
OSStatus CodecConverterFactory::GetChannelLayoutsInfo(const AudioStreamBasicDescription&, UInt32& size)
{
    return AskTemporaryCodec(Code('a', 'o', 'c', 'l'), true, size, nullptr);
}
OSStatus CodecConverterFactory::GetChannelLayouts(const AudioStreamBasicDescription& format, UInt32& size, void* tags)
{
    const OSStatus status = AskTemporaryCodec(Code('a', 'o', 'c', 'l'), false, size, tags);
    if (status != 0 || format.mChannelsPerFrame == 0)
        return status;
    auto* t = static_cast<UInt32*>(tags);
    UInt32 kept = 0;
    for (UInt32 i = 0; i < size / 4; ++i) {
        if ((t[i] & 0xFFFF) == format.mChannelsPerFrame)
            t[kept++] = t[i];
    }
    size = 4 * kept;
    return 0;
}
OSStatus CodecConverterFactory::GetChannelCountsInfo(const AudioStreamBasicDescription&, UInt32& size)
{
    return AskTemporaryCodec(Code('c', 'm', 'n', 'c'), true, size, nullptr);
}
OSStatus CodecConverterFactory::GetChannelCounts(const AudioStreamBasicDescription&, UInt32& size, void* value)
{
    return AskTemporaryCodec(Code('c', 'm', 'n', 'c'), false, size, value);
}

// ---- Negotiation --------------------------------------------------------------------

Float64 ScorePCMCandidate(AudioStreamBasicDescription& k, const AudioStreamBasicDescription& wanted,
                          const AudioStreamBasicDescription& coded, UInt32 bitDepth)
{
    if (k.mFormatID != kOvFormatLinearPCM)
        return 0.0;
    Float64 score = 0.99;
    const Float64 w = wanted.mSampleRate != 0 ? wanted.mSampleRate : coded.mSampleRate;
    if (k.mSampleRate == 0)
        k.mSampleRate = w;
    else if (w != 0 && w > k.mSampleRate)
        score *= k.mSampleRate / w * 0.5;
    else if (w != 0 && k.mSampleRate > w)
        score *= w / k.mSampleRate * 0.2;

    if (k.mChannelsPerFrame == 0)
        k.mChannelsPerFrame = coded.mChannelsPerFrame != 0 ? coded.mChannelsPerFrame : wanted.mChannelsPerFrame;
    else if (k.mChannelsPerFrame != wanted.mChannelsPerFrame)
        score *= 0.1;

    const UInt32 b = RoundBits(bitDepth);
    const UInt32 c = RoundBits(k.mBitsPerChannel);
    const UInt32 wb = RoundBits(wanted.mBitsPerChannel);
    if (k.mBitsPerChannel != 0 && c != b) {
        if (c == wb) {
            if (b != 0)
                score *= 0.9;
        } else if (c < wb) {
            score *= Float64(c) / wb * 0.7;
            if ((k.mFormatFlags & kAudioFormatFlagIsFloat) == 0)
                score *= 0.7;
        } else {
            score *= 0.99;
        }
    } else {
        k.mBitsPerChannel = b != 0 ? b : wb;
    }
    if ((k.mFormatFlags ^ wanted.mFormatFlags) & kAudioFormatFlagIsBigEndian)
        score *= 0.11;
    if ((k.mFormatFlags ^ wanted.mFormatFlags) & kAudioFormatFlagIsNonInterleaved)
        score *= 0.11;
    k.mFramesPerPacket = 1;
    const bool nonInterleaved = (k.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    k.mBytesPerFrame = k.mBytesPerPacket = RoundBits(k.mBitsPerChannel) / 8 * (nonInterleaved ? 1 : k.mChannelsPerFrame);
    if (OvStreamDescription::IsEquivalent(k, wanted))
        score = 1.0;
    return score;
}

OSStatus NegotiatePCMFormat(CodecConverterFactory& factory, AudioCodec codec,
                            const AudioStreamBasicDescription& codedInput,
                            const AudioStreamBasicDescription& codedOutput, AudioStreamBasicDescription& wanted,
                            bool decoding, UInt32 bitDepth)
{
    try {
        const AudioStreamBasicDescription& coded = decoding ? codedInput : codedOutput;
        UInt32 size = 0;
        Boolean writable = 0;
        std::vector<AudioStreamBasicDescription> candidates;
        const UInt32 forGiven = decoding ? Code('o', 'f', '4', 'i') : Code('i', 'f', '4', 'o');
        const UInt32 all = decoding ? Code('o', 'f', 'm', '#') : Code('i', 'f', 'm', '#');
        bool got = false;
        if (AudioCodecGetPropertyInfo(codec, forGiven, &size, &writable) == 0 && size >= 40) {
            candidates.resize(std::max<size_t>(size / 40, 1));
            candidates[0] = coded;
            size = static_cast<UInt32>(candidates.size() * 40);
            if (AudioCodecGetProperty(codec, forGiven, &size, candidates.data()) == 0) {
                candidates.resize(size / 40);
                got = true;
            }
        }
        if (!got) {
            OSStatus status = AudioCodecGetPropertyInfo(codec, all, &size, &writable);
            if (status != 0)
                return status;
            candidates.assign(size / 40, AudioStreamBasicDescription{});
            size = static_cast<UInt32>(candidates.size() * 40);
            status = AudioCodecGetProperty(codec, all, &size, candidates.data());
            if (status != 0)
                return status;
            candidates.resize(size / 40);
        }
        std::vector<Float64> scores(candidates.size());
        for (size_t i = 0; i < candidates.size(); ++i)
            scores[i] = ScorePCMCandidate(candidates[i], wanted, coded, bitDepth);

        while (!candidates.empty()) {
            size_t best = 0;
            for (size_t i = 1; i < candidates.size(); ++i)
                if (scores[i] > scores[best])
                    best = i;
            if (factory.InitializeCodec(codec, candidates[best], codedInput, codedOutput)) {
                wanted = candidates[best];
                FinishPCM(wanted);
                return 0;
            }
            // Dropped: the last candidate takes its place.
            candidates[best] = candidates.back();
            scores[best] = scores.back();
            candidates.pop_back();
            scores.pop_back();
        }
        return kConverterFormatErr;
    } catch (int32_t status) {
        return status;
    } catch (...) {
        return kConverterUnspecifiedErr;
    }
}

namespace {
// Uninitialises an initialised codec and initialises it with the pair;
// a failing 'init' query is thrown as its status.
bool InitializeWith(AudioCodec codec, const AudioStreamBasicDescription& input,
                    const AudioStreamBasicDescription& output)
{
    UInt32 initialized = 0;
    UInt32 size = 4;
    const OSStatus status = AudioCodecGetProperty(codec, Code('i', 'n', 'i', 't'), &size, &initialized);
    if (status != 0)
        throw static_cast<int32_t>(status);
    if (initialized != 0)
        AudioCodecUninitialize(codec);
    return AudioCodecInitialize(codec, &input, &output, nullptr, 0) == 0;
}
} // namespace

bool CodecDecoderFactory::InitializeCodec(AudioCodec codec, const AudioStreamBasicDescription& candidate,
                                          const AudioStreamBasicDescription& codedInput,
                                          const AudioStreamBasicDescription&)
{
    return InitializeWith(codec, codedInput, candidate);
}

bool CodecEncoderFactory::InitializeCodec(AudioCodec codec, const AudioStreamBasicDescription& candidate,
                                          const AudioStreamBasicDescription&,
                                          const AudioStreamBasicDescription& codedOutput)
{
    return InitializeWith(codec, candidate, codedOutput);
}

OSStatus SnapSampleRate(AudioCodec codec, Float64& rate, bool inputSide)
{
    const UInt32 id = inputSide ? Code('a', 'i', 's', 'r') : Code('a', 'o', 's', 'r');
    UInt32 size = 0;
    Boolean writable = 0;
    OSStatus status = AudioCodecGetPropertyInfo(codec, id, &size, &writable);
    if (status != 0)
        return status;
    std::vector<AudioValueRange> ranges(size / sizeof(AudioValueRange));
    size = static_cast<UInt32>(ranges.size() * sizeof(AudioValueRange));
    status = AudioCodecGetProperty(codec, id, &size, ranges.data());
    if (status != 0)
        return status;
    ranges.resize(size / sizeof(AudioValueRange));
    if (ranges.empty())
        return 0;
    if (ranges.size() == 1 && ranges[0].mMinimum == 0 && ranges[0].mMaximum == 0)
        return 0;
    for (const AudioValueRange& r : ranges)
        if (rate >= r.mMinimum && rate <= r.mMaximum)
            return 0;
    Float64 best = ranges[0].mMinimum;
    Float64 distance = std::fabs(rate - best);
    for (const AudioValueRange& r : ranges) {
        for (Float64 end : {r.mMinimum, r.mMaximum}) {
            const Float64 d = std::fabs(rate - end);
            if (d < distance) {
                distance = d;
                best = end;
            }
        }
    }
    rate = best;
    return 0;
}

// ---- Building ------------------------------------------------------------------------

OSStatus CodecDecoderFactory::CreateCodecConverter(const AudioStreamBasicDescription& input,
                                                   const AudioStreamBasicDescription& output,
                                                   ConverterSettings& settings, AudioConverterChain& chain,
                                                   PCMConverterFactory& pcmFactory)
{
    CodecCloser codec{static_cast<AudioCodec>(settings.mCodecInstance), true};
    settings.mCodecInstance = nullptr;
    if (output.mFormatFlags == 0) {
        codec.Dispose();
        return kConverterFormatErr;
    }
    if (codec.codec == nullptr) {
        const OSStatus status = AudioComponentInstanceNew(mComponent, &codec.codec);
        if (status != 0)
            return status;
        if (codec.codec == nullptr)
            return kConverterUnspecifiedErr;
    }
    // From here on this call disposes the codec on every failure, whether it
    // was opened here or handed over by a rebuild: no stage owns it yet.
    codec.owned = true;
    AudioStreamBasicDescription coded = input;
    if (coded.mSampleRate == 0)
        coded.mSampleRate = output.mSampleRate;
    AudioStreamBasicDescription pcm = output;
    pcm.mSampleRate = coded.mSampleRate;
    OSStatus status = NegotiatePCMFormat(*this, codec.codec, coded, pcm, pcm, true, 0);
    if (status != 0) {
        codec.Dispose();
        return status;
    }
    if (pcm.mChannelsPerFrame == 0) {
        codec.Dispose();
        return kTvxParamErr;
    }
    if (coded.mChannelsPerFrame == 0)
        coded.mChannelsPerFrame = pcm.mChannelsPerFrame;

    CodecConverter* stage;
    try {
        stage = new CodecConverter(mComponent, codec.codec, coded, pcm, input, output, settings.mPrimeInfoSet,
                                   settings.mPrimeInfo);
    } catch (int32_t thrown) {
        return thrown; // the stage disposed the codec
    }
    codec.owned = false;
    chain.AddCodecStage(stage);

    AudioStreamBasicDescription pcmIn = stage->OutputFormat();
    pcmIn.mBitsPerChannel = RoundBits(pcmIn.mBitsPerChannel);
    AudioStreamBasicDescription pcmOut = output;
    if (pcmOut.mSampleRate == 0)
        pcmOut.mSampleRate = pcmIn.mSampleRate;
    if (pcmOut.mChannelsPerFrame == 0) {
        pcmOut.mChannelsPerFrame = pcmIn.mChannelsPerFrame;
        FinishPCM(pcmOut);
    }
    status = pcmFactory.CreateConverter(pcmIn, pcmOut, settings, chain, pcmFactory);
    if (status != 0)
        return status;
    chain.SetInputFormat(stage->InputFormat());
    chain.SetOutputFormat(pcmOut);
    return stage->PrepareStage();
}

OSStatus CodecEncoderFactory::CreateCodecConverter(const AudioStreamBasicDescription& input,
                                                   const AudioStreamBasicDescription& output,
                                                   ConverterSettings& settings, AudioConverterChain& chain,
                                                   PCMConverterFactory& pcmFactory)
{
    // A codec handed over by a rebuild is this call's to dispose on failure.
    CodecCloser codec{static_cast<AudioCodec>(settings.mCodecInstance), true};
    settings.mCodecInstance = nullptr;
    if (input.mFormatFlags == 0) {
        codec.Dispose();
        return kConverterFormatErr;
    }
    AudioStreamBasicDescription pcmIn = input;
    AudioStreamBasicDescription coded = output;
    if (pcmIn.mChannelsPerFrame == 0) {
        if (coded.mChannelsPerFrame == 0) {
            codec.Dispose();
            return kTvxParamErr;
        }
        pcmIn.mChannelsPerFrame = coded.mChannelsPerFrame;
        FinishPCM(pcmIn);
    }
    if (codec.codec == nullptr) {
        const OSStatus status = AudioComponentInstanceNew(mComponent, &codec.codec);
        if (status != 0)
            return status;
        if (codec.codec == nullptr)
            return kConverterUnspecifiedErr;
    }
    codec.owned = true;
    auto fail = [&](OSStatus status) {
        codec.Dispose();
        return status;
    };

    if (coded.mChannelsPerFrame == 0) {
        UInt32 channels = pcmIn.mChannelsPerFrame;
        UInt32 size = 0;
        Boolean writable = 0;
        if (AudioCodecGetPropertyInfo(codec.codec, Code('c', 'm', 'n', 'c'), &size, &writable) == 0 && size >= 4) {
            std::vector<UInt32> counts(size / 4);
            if (AudioCodecGetProperty(codec.codec, Code('c', 'm', 'n', 'c'), &size, counts.data()) == 0) {
                counts.resize(size / 4);
                UInt32 bestDistance = 0xFFFFFFFFu;
                for (UInt32 c : counts) {
                    const UInt32 d = c > pcmIn.mChannelsPerFrame ? c - pcmIn.mChannelsPerFrame
                                                                 : pcmIn.mChannelsPerFrame - c;
                    if (d < bestDistance) {
                        bestDistance = d;
                        channels = c;
                    }
                }
            }
        }
        coded.mChannelsPerFrame = channels;
    }

    Float64 r = coded.mSampleRate;
    Float64 p = std::max(pcmIn.mSampleRate, r);
    UInt32 flexibility = 0;
    UInt32 size = 4;
    const bool flexible = AudioCodecGetProperty(codec.codec, Code('l', 'm', 'r', 'c'), &size, &flexibility) == 0 &&
                          flexibility != 0;
    if (flexible) {
        if (r == 0 && p == 0)
            return fail(kConverterFormatErr);
        SnapSampleRate(codec.codec, p, true);
    } else {
        if (r == 0 && p == 0)
            return fail(kConverterFormatErr);
        if (r == 0) {
            if (SnapSampleRate(codec.codec, p, false) != 0)
                return fail(kConverterFormatErr);
            r = p;
        } else {
            Float64 snapped = r;
            if (SnapSampleRate(codec.codec, snapped, false) != 0 || std::fabs(snapped - r) > 10.0)
                return fail(kConverterFormatErr);
            r = p = snapped;
        }
        coded.mSampleRate = r;
    }
    AudioStreamBasicDescription pcm = pcmIn;
    pcm.mSampleRate = p;
    OSStatus status = NegotiatePCMFormat(*this, codec.codec, pcm, coded, pcm, false, settings.mEncoderBitDepth);
    if (status != 0)
        return fail(status);

    CodecConverter* stage;
    try {
        stage = new CodecConverter(mComponent, codec.codec, pcm, coded, input, output, settings.mPrimeInfoSet,
                                   settings.mPrimeInfo);
    } catch (int32_t thrown) {
        return thrown;
    }
    codec.owned = false;
    chain.SetCodecStage(stage);
    AudioStreamBasicDescription pcmOut = stage->InputFormat();
    pcmOut.mBitsPerChannel = RoundBits(pcmOut.mBitsPerChannel);
    try {
        status = pcmFactory.CreateConverter(pcmIn, pcmOut, settings, chain, pcmFactory);
    } catch (...) {
        delete stage;
        chain.SetCodecStage(nullptr);
        throw;
    }
    if (status != 0) {
        chain.SetCodecStage(nullptr);
        delete stage;
        return status;
    }
    if (pcmIn.mSampleRate != pcmOut.mSampleRate) {
        const UInt32 quality = 96;
        chain.SetProperty(Code('s', 'r', 'c', 'q'), 4, &quality);
    }
    chain.SetInputFormat(pcmIn);
    chain.SetOutputFormat(stage->OutputFormat());
    chain.AddCodecStage(stage);
    return stage->PrepareStage();
}

// ---- Registry walk --------------------------------------------------------------------

bool AddCodecComponentFactories(ConverterFactoryList& list, const AudioClassDescription& pattern)
{
    if (!BrevoFactoryMayServe(pattern.mSubType))
        return false;
    const AudioComponentDescription search{pattern.mType, pattern.mSubType, pattern.mManufacturer, 0, 0};
    bool added = false;
    AudioComponent component = nullptr;
    while ((component = AudioComponentFindNext(component, &search)) != nullptr) {
        AudioComponentDescription d{};
        PlStringRef name = nullptr;
        if (AudioComponentGetDescription(component, &d) != 0)
            break;
        if (AudioComponentCopyName(component, &name) != 0) {
            if (name != nullptr)
                PlRelease(name);
            break;
        }
        bool skip = false;
        for (const ConverterFactory* f : list.mFactories) {
            const AudioClassDescription& c = f->ClassDescription();
            if ((d.componentType == 0 || c.mType == d.componentType) &&
                (d.componentSubType == 0 || c.mSubType == d.componentSubType) &&
                (d.componentManufacturer == 0 || c.mManufacturer == d.componentManufacturer))
                skip = true;
            if (d.componentType == kTypeLegacyDecoder && c.mType == kTypeDecoder &&
                (d.componentSubType == 0 || c.mSubType == 0 || c.mSubType == d.componentSubType))
                skip = true;
        }
        ConverterFactory* factory = nullptr;
        if (!skip) {
            if (d.componentType == kTypeDecoder)
                factory = new CodecDecoderFactory(d.componentSubType, kOvFormatLinearPCM, component, d, name);
            else if (d.componentType == kTypeEncoder)
                factory = new CodecEncoderFactory(kOvFormatLinearPCM, d.componentSubType, component, d, name);
            else if (d.componentType == kTypeLegacyDecoder)
                factory = new BrevoDecoderFactory(component, d, name);
        }
        if (factory != nullptr) {
            list.mFactories.push_back(factory);
            added = true;
        } else if (name != nullptr) {
            PlRelease(name);
        }
    }
    return added;
}

// ---- Format-service answers ------------------------------------------------------------

namespace {
OSStatus ListFactories(bool decoders, UInt32 formatID, UInt32* size, AudioClassDescription* out)
{
    ConverterFactoryList& list = GetConverterFactoryList();
    if (decoders)
        EnsureDecoderFactory(list, formatID);
    else
        EnsureEncoderFactory(list, formatID);
    OvMutexLocker locker(ConverterFactorySearchGuard());
    const UInt32 t0 = decoders ? kTypeDecoder : kTypeEncoder;
    const UInt32 t1 = decoders ? kTypeNonlinearDecoder : kTypeNonlinearEncoder;
    std::vector<AudioClassDescription> found;
    for (const ConverterFactory* f : list.mFactories) {
        const AudioClassDescription& c = f->ClassDescription();
        if ((c.mType == t0 || c.mType == t1) && c.mSubType == formatID)
            found.push_back(c);
    }
    if (out == nullptr)
        return found.empty() ? kConverterFormatErr : 0;
    if (size == nullptr)
        return kConverterPropertySizeErr;
    const UInt32 n = std::min<UInt32>(*size / 12, static_cast<UInt32>(found.size()));
    std::copy(found.begin(), found.begin() + n, out);
    *size = 12 * n;
    return 0;
}

OSStatus ListFactoriesInfo(bool decoders, UInt32 formatID, UInt32& size)
{
    ConverterFactoryList& list = GetConverterFactoryList();
    if (decoders)
        EnsureDecoderFactory(list, formatID);
    else
        EnsureEncoderFactory(list, formatID);
    OvMutexLocker locker(ConverterFactorySearchGuard());
    UInt32 n = 0;
    for (const ConverterFactory* f : list.mFactories) {
        const AudioClassDescription& c = f->ClassDescription();
        const bool kind = decoders ? (c.mType == kTypeDecoder || c.mType == kTypeNonlinearDecoder ||
                                      c.mType == kTypeLegacyDecoder)
                                   : (c.mType == kTypeEncoder || c.mType == kTypeNonlinearEncoder);
        if (kind && c.mSubType == formatID)
            ++n;
    }
    size = 12 * n;
    return 0;
}

ConverterFactory* FactoryForDescription(const AudioStreamBasicDescription& format)
{
    return FindConverterFactories(GetConverterFactoryList(), kOvFormatLinearPCM, format.mFormatID, 0, nullptr);
}
} // namespace

OSStatus ListDecoders(UInt32 formatID, UInt32* size, AudioClassDescription* descriptions)
{
    return ListFactories(true, formatID, size, descriptions);
}
OSStatus ListDecodersInfo(UInt32 formatID, UInt32& size)
{
    return ListFactoriesInfo(true, formatID, size);
}
OSStatus ListEncoders(UInt32 formatID, UInt32* size, AudioClassDescription* descriptions)
{
    return ListFactories(false, formatID, size, descriptions);
}
OSStatus ListEncodersInfo(UInt32 formatID, UInt32& size)
{
    return ListFactoriesInfo(false, formatID, size);
}

ConverterFactory* FindEncoderFactoryForSpecifier(UInt32 size, const void* specifier)
{
    if (specifier == nullptr)
        return nullptr;
    UInt32 formatID = 0;
    const AudioClassDescription* preferences = nullptr;
    UInt32 count = 0;
    if (size == 4) {
        std::memcpy(&formatID, specifier, 4);
    } else if (size == 40) {
        AudioStreamBasicDescription d;
        std::memcpy(&d, specifier, 40);
        formatID = d.mFormatID;
    } else if (size != 0 && size % 12 == 0) {
        preferences = static_cast<const AudioClassDescription*>(specifier);
        count = size / 12;
        formatID = preferences[0].mSubType;
    } else {
        return nullptr;
    }
    return FindConverterFactories(GetConverterFactoryList(), kOvFormatLinearPCM, formatID, count, preferences);
}

OSStatus EncoderBitRatesInfo(UInt32 specifierSize, const void* specifier, UInt32& size)
{
    ConverterFactory* f = FindEncoderFactoryForSpecifier(specifierSize, specifier);
    return f != nullptr ? f->GetBitRatesInfo(size) : kConverterFormatErr;
}
OSStatus EncoderBitRates(UInt32 specifierSize, const void* specifier, UInt32& size, void* values)
{
    ConverterFactory* f = FindEncoderFactoryForSpecifier(specifierSize, specifier);
    return f != nullptr ? f->GetBitRates(size, values) : kConverterFormatErr;
}
OSStatus EncoderSampleRatesInfo(UInt32 specifierSize, const void* specifier, UInt32& size)
{
    ConverterFactory* f = FindEncoderFactoryForSpecifier(specifierSize, specifier);
    return f != nullptr ? f->GetSampleRatesInfo(size) : kConverterFormatErr;
}
OSStatus EncoderSampleRates(UInt32 specifierSize, const void* specifier, UInt32& size, void* values)
{
    ConverterFactory* f = FindEncoderFactoryForSpecifier(specifierSize, specifier);
    return f != nullptr ? f->GetSampleRates(size, values) : kConverterFormatErr;
}
OSStatus EncoderChannelLayoutsInfo(const AudioStreamBasicDescription& format, UInt32& size)
{
    ConverterFactory* f = FactoryForDescription(format);
    return f != nullptr ? f->GetChannelLayoutsInfo(format, size) : kConverterFormatErr;
}
OSStatus EncoderChannelLayouts(const AudioStreamBasicDescription& format, UInt32& size, void* tags)
{
    ConverterFactory* f = FactoryForDescription(format);
    return f != nullptr ? f->GetChannelLayouts(format, size, tags) : kConverterFormatErr;
}
OSStatus EncoderChannelCountsInfo(const AudioStreamBasicDescription& format, UInt32& size)
{
    ConverterFactory* f = FactoryForDescription(format);
    return f != nullptr ? f->GetChannelCountsInfo(format, size) : kConverterFormatErr;
}
OSStatus EncoderChannelCounts(const AudioStreamBasicDescription& format, UInt32& size, void* value)
{
    ConverterFactory* f = FactoryForDescription(format);
    return f != nullptr ? f->GetChannelCounts(format, size, value) : kConverterFormatErr;
}

OSStatus FillFormatInfoThroughConverter(UInt32 cookieSize, const void* cookie, AudioStreamBasicDescription& format)
{
    const bool hasCookie = cookie != nullptr && cookieSize != 0;
    if (format.mChannelsPerFrame == 0 && !hasCookie)
        return 0;
    const UInt32 channels = format.mChannelsPerFrame != 0 ? format.mChannelsPerFrame : 1;
    AudioStreamBasicDescription pcm{};
    pcm.mFormatID = kOvFormatLinearPCM;
    pcm.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    pcm.mBitsPerChannel = 32;
    pcm.mChannelsPerFrame = channels;
    pcm.mBytesPerFrame = pcm.mBytesPerPacket = 4 * channels;
    pcm.mFramesPerPacket = 1;
    pcm.mSampleRate = format.mSampleRate;
    AudioStreamBasicDescription coded = format;
    coded.mChannelsPerFrame = channels;

    AudioConverterRef converter = 0;
    bool decoding = true;
    OSStatus status;
    if (hasCookie) {
        status = AudioConverterNew(&coded, &pcm, &converter);
        if (status == 0) {
            AudioConverterSetProperty(converter, Code('d', 'm', 'g', 'c'), cookieSize, cookie);
        } else {
            decoding = false;
            status = AudioConverterNew(&pcm, &coded, &converter);
            if (status == 0)
                AudioConverterSetProperty(converter, Code('c', 'm', 'g', 'c'), cookieSize, cookie);
        }
    } else {
        decoding = false;
        status = AudioConverterNew(&pcm, &coded, &converter);
        if (status != 0) {
            decoding = true;
            status = AudioConverterNew(&coded, &pcm, &converter);
        }
    }
    if (status != 0)
        return status;
    AudioStreamBasicDescription answer{};
    UInt32 size = sizeof(answer);
    status = AudioConverterGetProperty(converter, decoding ? Code('a', 'c', 'i', 'd') : Code('a', 'c', 'o', 'd'), &size,
                                       &answer);
    if (status == 0) {
        const UInt32 reserved = format.mReserved;
        format = answer;
        format.mReserved = reserved;
    }
    AudioConverterDispose(converter);
    return status;
}
