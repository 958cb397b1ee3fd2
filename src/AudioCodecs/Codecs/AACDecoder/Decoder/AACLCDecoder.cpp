// Configuration, raw_data_block walk and the flow of one access unit of the
// AAC LC decoder object.
#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACLCDecoder.h"

#include "AudioCodecs/Codecs/AACDecoder/Decoder/AACPCMOutput.h"

#include <new>

namespace {

enum : uint32_t {
    kIdSCE = 0,
    kIdCPE = 1,
    kIdCCE = 2,
    kIdLFE = 3,
    kIdDSE = 4,
    kIdPCE = 5,
    kIdFIL = 6,
    kIdEND = 7,
};

void AddElement(AACElementList& list, uint32_t id, uint32_t tag, const AACFrameInfo* frameInfo)
{
    AACElementEntry entry{(tag << 2) | id, nullptr};
    if (id == kIdCPE)
        entry.element.reset(new AACChannelPairElement(frameInfo));
    else if (id == kIdLFE)
        entry.element.reset(new AACLfeChannelElement(frameInfo));
    else
        entry.element.reset(new AACSingleChannelElement(frameInfo));
    list.push_back(std::move(entry));
}

void AlignToByte(WordBitReader& reader) { reader.SkipBits((8 - reader.BitPosition() % 8) % 8); }

} // namespace

int32_t BuildElementList(AACElementList& list, const AACFrameInfo* frameInfo, const AACDecoderConfig& config)
{
    list.clear();
    // Element ids and tags of channel configurations 1 to 15.
    struct Item {
        uint8_t id, tag;
    };
    static const Item kSCE0{kIdSCE, 0}, kCPE0{kIdCPE, 0}, kSCE1{kIdSCE, 1}, kCPE1{kIdCPE, 1}, kCPE2{kIdCPE, 2},
        kLFE0{kIdLFE, 0};
    struct ItemList {
        uint32_t count;
        Item items[5];
    };
    static const ItemList k51{4, {kSCE0, kCPE0, kCPE1, kLFE0}};
    static const ItemList k71{5, {kSCE0, kCPE0, kCPE1, kCPE2, kLFE0}};
    static const ItemList kLists[16] = {
        {0, {}},
        {1, {kSCE0}},
        {1, {kCPE0}},
        {2, {kSCE0, kCPE0}},
        {3, {kSCE0, kCPE0, kSCE1}},
        {3, {kSCE0, kCPE0, kCPE1}},
        k51,
        k71,
        k51,
        k51,
        k51,
        {5, {kSCE0, kCPE0, kCPE1, kSCE1, kLFE0}},
        k71,
        k51,
        {5, {kSCE0, kCPE0, kCPE1, kLFE0, kCPE2}},
        k51,
    };
    const uint32_t channelConfiguration = config.channelConfiguration;
    if (channelConfiguration > 15)
        return kAACDecoderFailure;
    if (channelConfiguration != 0) {
        const ItemList& l = kLists[channelConfiguration];
        for (uint32_t i = 0; i < l.count; ++i)
            AddElement(list, l.items[i].id, l.items[i].tag, frameInfo);
        return 0;
    }
    const MP4ProgramConfig& pce = config.pce;
    if (pce.coupling.count != 0)
        return kAACDecoderFailure; // coupling channel elements are not supported
    const MP4ElementGroup* groups[3] = {&pce.front, &pce.side, &pce.back};
    for (const MP4ElementGroup* g : groups) {
        if (g->count > 16)
            return kAACDecoderFailure;
        for (uint32_t i = 0; i < g->count; ++i)
            AddElement(list, g->isPair[i] != 0 ? kIdCPE : kIdSCE, g->tag[i] & 15, frameInfo);
    }
    if (pce.lfe.count > 16)
        return kAACDecoderFailure;
    for (uint32_t i = 0; i < pce.lfe.count; ++i)
        AddElement(list, kIdLFE, pce.lfe.tag[i] & 15, frameInfo);
    return 0;
}

uint32_t CountOutputChannels(const AACElementList& list)
{
    uint32_t n = 0;
    for (const AACElementEntry& e : list)
        n += (e.key & 3) == kIdCPE ? 2 : 1;
    return n;
}

SBRConfig* CreateSBRConfig(const AACDecoderConfig& config)
{
    SBRConfig* c = new (std::nothrow) SBRConfig{};
    if (c == nullptr)
        return nullptr;
    const uint32_t coreFrameLength = config.frameLengthFlag != 0 ? 960 : 1024;
    c->mode = config.samplingFrequency.Get() == config.extensionSamplingFrequency.Get() ? 0 : 1;
    c->outputFrameLength = (c->mode + 1) * coreFrameLength;
    MP4SampleRate rate = config.samplingFrequency;
    if (rate.GetIndex() == 15)
        rate.deserialize(rate.GetNearestIndex(), false);
    c->coreSampleRate = rate.Get();
    c->audioObjectType = static_cast<uint8_t>(config.audioObjectType.Get());
    c->timeSlots = coreFrameLength / 64;
    return c;
}

void AACLCDecoder::Unconfigure()
{
    mElements.clear();
    mFrameInfo.reset();
    mChannelCount = 0;
    mAdoptElementTags = 0;
}

int32_t AACLCDecoder::Configure(const AACDecoderConfig& config)
{
    mChannelConfiguration = config.channelConfiguration;
    if (config.audioObjectType.Get() != 2) {
        Unconfigure();
        return kAACDecoderFailure;
    }
    mFrameInfo = CreateAACFrameInfo(config);
    if (mFrameInfo == nullptr) {
        Unconfigure();
        return kAACDecoderFailure;
    }
    int32_t status = BuildElementList(mElements, mFrameInfo.get(), config);
    mChannelCount = CountOutputChannels(mElements);
    // The output request and the channel list hold 12 channels.
    if (status == 0 && mChannelCount > kAACMaxOutputChannels)
        status = kAACDecoderFailure;
    if (status == 0)
        status = mFilterbank.SetLength(mChannelCount, mFrameInfo->frameLength);
    if (status != 0) {
        Unconfigure();
        return status;
    }
    mAdoptElementTags = mChannelConfiguration != 0 ? 1 : 0;
    uint32_t c = 0;
    for (const AACElementEntry& e : mElements) {
        const uint32_t id = e.key & 3;
        if (id == kIdCPE) {
            mChannelRoles[c++] = kAACRolePairLeft;
            mChannelRoles[c++] = kAACRolePairRight;
        } else {
            mChannelRoles[c++] = id == kIdLFE ? kAACRoleLfe : kAACRoleSingle;
        }
    }
    mExtensionHandlers.clear();
    return 0;
}

void AACLCDecoder::Reset()
{
    mFilterbank.Reset();
    mAdoptElementTags = mChannelConfiguration != 0 ? 1 : 0;
}

int32_t AACLCDecoder::AddExtensionPayloadHandler(AACExtensionPayloadHandler* handler)
{
    if (handler == nullptr)
        return kAACDecoderFailure;
    for (const AACExtensionPayloadHandler* h : mExtensionHandlers)
        if (h->GetExtensionType() == handler->GetExtensionType())
            return kAACDecoderFailure;
    mExtensionHandlers.push_back(handler);
    return 0;
}

AACElementEntry* AACLCDecoder::FindElement(uint32_t key)
{
    if (mAdoptElementTags != 0) {
        bool exact = false;
        for (const AACElementEntry& e : mElements)
            exact = exact || e.key == key;
        if (!exact) {
            for (AACElementEntry& e : mElements) {
                if ((e.key & 3) == (key & 3) && (e.key & kAACElementDecodedMark) == 0) {
                    e.key = key;
                    break;
                }
            }
        }
    }
    for (AACElementEntry& e : mElements)
        if (e.key == key)
            return &e;
    return nullptr;
}

int32_t AACLCDecoder::ReadRawDataBlock(WordBitReader& reader)
{
    int32_t status = 0;
    uint32_t lastKey = kAACNoElementKey;
    size_t decoded = 0;
    for (;;) {
        const uint32_t id = reader.ReadBits(3);
        if (id == kIdEND) {
            if (decoded == mElements.size()) {
                AlignToByte(reader);
                mAdoptElementTags = 0;
            } else {
                status = kAACDecoderFailure;
            }
            break;
        }
        const uint32_t tag = reader.ReadBits(4);
        if (id <= kIdLFE) {
            lastKey = (tag << 2) | id;
            // A channel element without an object (coupling elements among
            // them) cannot be skipped: its length is only known by reading it.
            AACElementEntry* entry = id == kIdCCE ? nullptr : FindElement(lastKey);
            if (entry == nullptr) {
                status = kAACDecoderFailure;
                break;
            }
            status = entry->element->Decode(reader);
            if (status != 0)
                break;
            entry->key |= kAACElementDecodedMark;
            ++decoded;
        } else if (id == kIdDSE) {
            const bool align = reader.ReadBits(1) != 0;
            uint32_t count = reader.ReadBits(8);
            if (count == 255)
                count += reader.ReadBits(8);
            if (align)
                AlignToByte(reader);
            if (8 * int64_t(count) >= reader.BitsLeft()) {
                status = kAACDecoderFailure;
                break;
            }
            reader.SkipBits(8 * int64_t(count));
        } else if (id == kIdPCE) {
            AACProgramConfigElement pce(mFrameInfo.get());
            status = pce.Decode(reader);
            if (status != 0)
                break;
        } else { // FIL
            uint32_t count = tag;
            if (count == 15)
                count = 14 + reader.ReadBits(8);
            if (8 * int64_t(count) >= reader.BitsLeft()) {
                status = kAACDecoderFailure;
                break;
            }
            while (count > 0) {
                const uint32_t type = reader.ReadBits(4);
                int32_t bitsLeftInPayload = int32_t(8 * count) - 4;
                AACExtensionPayloadHandler* handler = nullptr;
                for (AACExtensionPayloadHandler* h : mExtensionHandlers)
                    if (h->GetExtensionType() == type)
                        handler = h;
                if (handler == nullptr) {
                    reader.SkipBits(bitsLeftInPayload);
                    break;
                }
                status = handler->Parse(reader, bitsLeftInPayload, lastKey);
                if (status != 0)
                    break;
                count = bitsLeftInPayload > 0 ? uint32_t(bitsLeftInPayload) / 8 : 0;
            }
            if (status != 0)
                break;
        }
        if (reader.BitsLeft() < 3) {
            status = kAACDecoderFailure;
            break;
        }
    }
    for (AACElementEntry& e : mElements)
        e.key &= ~kAACElementDecodedMark;
    return status;
}

int32_t AACLCDecoder::DecodeAccessUnit(const uint8_t* data, uint32_t byteCount, AACOutputRequest& request)
{
    if (mFrameInfo == nullptr || mChannelCount == 0)
        return kAACDecoderFailure;
    const bool isFloat = (request.formatFlags & kAACOutputFloat) != 0;
    const bool isPlanar = (request.formatFlags & kAACOutputPlanar) != 0;
    const uint32_t outChannels = request.downmixToStereo != 0 ? 2 : mChannelCount;
    for (uint32_t c = 0; c < (isPlanar ? outChannels : 1); ++c)
        if (request.buffers[c] == nullptr)
            return kAACDecoderFailure;

    WordBitReader reader(data, data != nullptr ? byteCount : 0);
    const int32_t status = ReadRawDataBlock(reader);
    if (status != 0)
        return status;

    const uint32_t frameLength = mFrameInfo->frameLength;
    uint32_t channel = 0;
    for (AACElementEntry& e : mElements) {
        for (uint32_t k = 0; k < e.element->ChannelCount(); ++k) {
            float* spectrum = e.element->GetSpectrum(k == 0);
            const AACIcsInfo& ics = e.element->GetIcsInfo(k == 0);
            mFilterbank.Synthesize(channel, spectrum, ics.WindowShape(), ics.WindowSequence());
            mOutputChannels[channel++] = spectrum;
        }
    }
    float* const* channels = mOutputChannels;
    float* downmix[2] = {mDownmix[0], mDownmix[1]};
    uint32_t channelCount = mChannelCount;
    if (request.downmixToStereo != 0) {
        DownmixToStereo(mOutputChannels, downmix, mChannelCount, frameLength, mChannelRoles);
        channels = downmix;
        channelCount = 2;
    }
    if (!AACOutputFits(request, channelCount, frameLength, isFloat, isPlanar))
        return kAACDecoderFailure;
    WriteDecodedPCM(channels, request.buffers, channelCount, frameLength, isFloat, isPlanar, request.gain);
    request.frames = frameLength;
    return 0;
}
