/*
 * Turns interleaved float or 16-bit PCM into AAC packets, with one shared base and thin
 * low-complexity and high-efficiency components on top. Formats and bit rates are settled first,
 * then Initialize reconciles them, opens the core encoder and sizes the float buffer.
 * AppendInputData fills that buffer to one frame and ProduceOutputPackets encodes it, the two
 * handing over through mBufferedSamples and mFrameReady. An empty append signals the end of input,
 * after which silence is pushed through until the encoder's delay is flushed. The magic cookie
 * carries the same configuration out as an ES descriptor and can set it before initialization.
 */
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/ACMP4AACEncoder.h"

#include "AudioCodecs/Codecs/AACDecoder/Decoder/StridedScalarMultiply.h"
#include "AudioCodecs/Codecs/Base/ACBuiltInCodecs.h"
#include "AudioCodecs/Codecs/Base/ACCodecDispatch.h"
#include "AudioCodecs/Codecs/Base/ACMP4CodecHelpers.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/LegacyHost.h"
#include "OvServices/AudioConverter/PCMKernels.h"
#include "OvServices/AudioFormat/ESDescriptorWriter.h"
#include "Utility/BitStreamReader.h"
#include "Utility/OvMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

constexpr UInt32 kLCSubtype = TVX_FOURCC('a', 'a', 'c', ' ');
constexpr UInt32 kHESubtype = TVX_FOURCC('a', 'a', 'c', 'h');
constexpr UInt32 kLinearPCM = TVX_FOURCC('l', 'p', 'c', 'm');
// Core Audio flag bits: 9 is float (1) plus packed (8), 12 is signed integer (4) plus packed (8).
// ConvertInput compares against the signed value to choose its conversion.
constexpr UInt32 kFloatPackedFlags = 9;
constexpr UInt32 kSignedPackedFlags = 12;

// The low 16 bits of a tag hold its channel count, so (124 << 16) | 6 is a six-channel layout. Two
// tags may share a count, as 108 and 116 do for four channels, so a count alone does not identify
// a layout.
const UInt32 kLCLayoutTags[] = {(100u << 16) | 1, (101u << 16) | 2, (114u << 16) | 3, (108u << 16) | 4,
                                (116u << 16) | 4, (120u << 16) | 5, (124u << 16) | 6, (141u << 16) | 6,
                                (142u << 16) | 7, (143u << 16) | 7, (127u << 16) | 8, (144u << 16) | 8};
// No entries for 3, 5 or 7 channels: those counts are refused by the high-efficiency component
// although the low-complexity one takes them.
const UInt32 kHELayoutTags[] = {(100u << 16) | 1, (101u << 16) | 2, (108u << 16) | 4, (124u << 16) | 6,
                                (127u << 16) | 8};

// Flags, bits and byte sizes stay zero, and SetCurrentOutputFormat compares those fields for
// equality, so a coded format that fills them in is not matched. Templates pass rate 0 and
// channels 0, which the constructors replace for each combination.
AudioStreamBasicDescription CodedFormat(Float64 rate, UInt32 format, UInt32 frames, UInt32 channels)
{
    AudioStreamBasicDescription d{};
    d.mSampleRate = rate;
    d.mFormatID = format;
    d.mFramesPerPacket = frames;
    d.mChannelsPerFrame = channels;
    return d;
}

// Rate, channels and byte sizes are left at zero for the caller to fill, since the byte sizes
// depend on the channel count.
AudioStreamBasicDescription PCMTemplate(UInt32 flags, UInt32 bits)
{
    AudioStreamBasicDescription d{};
    d.mFormatID = kLinearPCM;
    d.mFormatFlags = flags;
    d.mFramesPerPacket = 1;
    d.mBitsPerChannel = bits;
    return d;
}

AudioStreamBasicDescription DefaultInput()
{
    AudioStreamBasicDescription d = PCMTemplate(kFloatPackedFlags, 32);
    d.mSampleRate = 44100;
    d.mBytesPerPacket = 8;
    d.mBytesPerFrame = 8;
    d.mChannelsPerFrame = 2;
    return d;
}

bool HasTagForChannels(const UInt32* tags, UInt32 count, UInt32 channels)
{
    // A tag of 0 stands for "no layout with this count", which is why no real layout may have the
    // value 0.
    return FindLayoutTagForChannelCount(tags, count, channels) != 0;
}

// 80 % of the bit rate at which every packet would be limit bits.
UInt32 BitRateForPacketSizeLimit(UInt32 limit, UInt32 framesPerPacket, double rate)
{
    // Zero means that no limit is set, so no bit rate can be derived from it.
    if (limit == 0)
        return 0;
    // For a limit of 6144 bits, 1024 frames and 44100 Hz: 6144 * 44100 / 1280 = 211680 bit/s,
    // against 264600 if each packet were full. The fraction is dropped.
    const float bits = float(limit) * float(rate) / (float(framesPerPacket) * 1.25f);
    return bits <= 0.0f ? 0 : UInt32(bits);
}

bool PacketSizeLimitAllowsBitRate(UInt32 limit, UInt32 framesPerPacket, double rate, UInt32 bitRate)
{
    // Without a limit this accepts just a bit rate of 0, so Initialize tests for a nonzero limit
    // before it calls here.
    if (limit == 0)
        return bitRate == 0;
    return BitRateForPacketSizeLimit(limit, framesPerPacket, rate) >= bitRate;
}

bool InsideRange(const AACBitRateRange& r, UInt32 bitRate)
{
    // Both ends belong to the range, after their fractions are cut off.
    return UInt32(r.minimum) <= bitRate && bitRate <= UInt32(r.maximum);
}

} // namespace

// ---- construction and formats ----

ACMP4AACBaseEncoder::ACMP4AACBaseEncoder(AudioComponentInstance instance, UInt32 subtype, const UInt32* layoutTags,
                                         UInt32 layoutTagCount,
                                         const std::vector<AudioStreamBasicDescription>& outputTemplates,
                                         const AudioStreamBasicDescription& defaultOutput,
                                         std::unique_ptr<AACEncoder> encoder)
    : ACBaseCodec(instance), mLayoutTags(layoutTags), mLayoutTagCount(layoutTagCount)
{
    // Must be settled before the encoder is created and the output templates are filtered, as both
    // use mComponentSubType.
    if (mComponentSubType == 0)
        mComponentSubType = subtype;
    mCodecConfig.Clear();
    // MPEG-4 systems codes: object type 0x40 is MPEG-4 audio and stream type 5 is an audio stream.
    // They end up in the cookie's descriptor.
    mCodecConfig.config.objectTypeIndication = 0x40;
    mCodecConfig.config.streamType = 5;
    mCodecConfig.config.bufferSize = 6144;

    // A supplied encoder is taken over; otherwise one is created for the subtype. An exception
    // during creation is turned into a null pointer, so both ways of failing are reported by the
    // single throw below.
    if (encoder) {
        mEncoder = std::move(encoder);
    } else {
        try {
            mEncoder = CreateAACEncoder(mComponentSubType);
        } catch (...) {
            mEncoder.reset();
        }
    }
    if (!mEncoder)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);

    mEncoder->GetSampleRates(&mSampleRates);
    mEncoder->GetBitRates(&mBitRates, std::vector<uint32_t>(layoutTags, layoutTags + layoutTagCount));
    // The set sorts the counts and drops repeats: the twelve low-complexity tags give 1 to 8, the
    // five high-efficiency tags give 1, 2, 4, 6 and 8.
    std::set<UInt32> counts;
    for (UInt32 i = 0; i < layoutTagCount; ++i)
        counts.insert(layoutTags[i] & 0xFFFF);
    mChannelCounts.assign(counts.begin(), counts.end());

    const AudioStreamBasicDescription inputTemplates[2] = {PCMTemplate(kFloatPackedFlags, 32),
                                                           PCMTemplate(kSignedPackedFlags, 16)};
    // Lists the full product of channel counts, rates and templates. PCM byte sizes follow from
    // the channels: 16 bits and 6 channels make 12 bytes per frame. The setters later match
    // requests against these lists.
    for (UInt32 c : mChannelCounts) {
        for (double r : mSampleRates) {
            for (const AudioStreamBasicDescription& t : inputTemplates) {
                AudioStreamBasicDescription in = t;
                in.mSampleRate = r;
                in.mChannelsPerFrame = c;
                in.mBytesPerFrame = (t.mBitsPerChannel / 8) * c;
                in.mBytesPerPacket = in.mBytesPerFrame * t.mFramesPerPacket;
                mInputFormats.push_back(in);
            }
            for (const AudioStreamBasicDescription& t : outputTemplates) {
                // Templates of another subtype are skipped, so mOutputFormats stays empty if none
                // fits; SetMagicCookie checks for that before it reads the first entry.
                if (t.mFormatID != mComponentSubType)
                    continue;
                AudioStreamBasicDescription out = t;
                out.mSampleRate = r;
                out.mChannelsPerFrame = c;
                mOutputFormats.push_back(out);
            }
        }
    }
    mInputFormat = DefaultInput();
    mOutputFormat = defaultOutput;
    mLayoutTag = FindLayoutTagForChannelCount(mLayoutTags, mLayoutTagCount, mOutputFormat.mChannelsPerFrame);
}

ACMP4AACBaseEncoder::~ACMP4AACBaseEncoder()
{
    // Initialize closes the encoder itself when it fails after opening, so a Close is due here
    // just for a codec that is still initialized.
    if (mEncoder && mIsInitialized)
        mEncoder->Close();
    OvAlignedFree(mInputBuffer);
    ReleaseDecoderConfig(mCodecConfig.config);
}

void ACMP4AACBaseEncoder::SetCurrentInputFormat(const AudioStreamBasicDescription& f)
{
    AudioStreamBasicDescription g = f;
    // For this host the packet fields are overwritten to describe one frame per packet, so
    // whatever it put there does not make the match below fail.
    if (mComponentSubType == kLCSubtype && IsLegacyJukonHost()) {
        g.mBytesPerPacket = g.mBytesPerFrame;
        g.mFramesPerPacket = 1;
    }
    // Rate and channel count are left out of this comparison and checked separately. Zero frames
    // per packet is accepted as "unspecified".
    const bool listed = std::any_of(mInputFormats.begin(), mInputFormats.end(), [&](const auto& e) {
        return e.mFormatID == g.mFormatID && e.mFormatFlags == g.mFormatFlags &&
               e.mBitsPerChannel == g.mBitsPerChannel && e.mBytesPerPacket == g.mBytesPerPacket &&
               e.mBytesPerFrame == g.mBytesPerFrame && (g.mFramesPerPacket == 0 || e.mFramesPerPacket == g.mFramesPerPacket);
    });
    if (!listed || !HasTagForChannels(mLayoutTags, mLayoutTagCount, g.mChannelsPerFrame))
        ACThrow(kAudioCodecUnsupportedFormatError);
    // The rate is rounded to the nearest whole number for the lookup, so 44099.7 is accepted as
    // 44100. The format is stored with the rate as given.
    const double rounded = std::trunc(g.mSampleRate + 0.5);
    if (std::find(mSampleRates.begin(), mSampleRates.end(), rounded) == mSampleRates.end())
        ACThrow(kAudioCodecUnsupportedFormatError);
    mInputFormat = g;
}

void ACMP4AACBaseEncoder::SetCurrentOutputFormat(const AudioStreamBasicDescription& f)
{
    AudioStreamBasicDescription g = f;
    // An unspecified packet length keeps the current one, so the comparison below has a definite
    // value to match.
    if (g.mFramesPerPacket == 0)
        g.mFramesPerPacket = mOutputFormat.mFramesPerPacket;
    // The listed low-complexity formats have zero flags; clearing the caller's keeps them from
    // spoiling the match.
    if (mComponentSubType == kLCSubtype)
        g.mFormatFlags = 0;
    const bool listed = std::any_of(mOutputFormats.begin(), mOutputFormats.end(), [&](const auto& e) {
        return e.mFormatID == g.mFormatID && e.mFormatFlags == g.mFormatFlags &&
               e.mBitsPerChannel == g.mBitsPerChannel && e.mBytesPerPacket == g.mBytesPerPacket &&
               e.mBytesPerFrame == g.mBytesPerFrame && e.mFramesPerPacket == g.mFramesPerPacket;
    });
    if (!listed || !HasTagForChannels(mLayoutTags, mLayoutTagCount, g.mChannelsPerFrame))
        ACThrow(kAudioCodecUnsupportedFormatError);
    // Written as a negated comparison so that NaN is refused along with negative rates.
    if (!(g.mSampleRate >= 0) || !IsOutputSampleRateAllowed(g.mSampleRate))
        ACThrow(kAudioCodecUnsupportedFormatError);
    // Reached after the checks have passed, so a refused format leaves the previous one in place.
    // mRequestedOutputRate remembers the caller's choice; zero there leaves Initialize free to
    // pick the rate.
    mOutputFormat = g;
    mRequestedOutputRate = g.mSampleRate;
}

// ---- initialization ----

void ACMP4AACBaseEncoder::Initialize(const AudioStreamBasicDescription* input,
                                     const AudioStreamBasicDescription* output, const void* cookie,
                                     UInt32 cookieSize)
{
    // Works in three stages: take over cookie or formats, settle output rate and bit rate against
    // each other, then open the encoder and prepare the buffer. A second call without Uninitialize
    // is an error, because it would reopen a running encoder.
    if (mIsInitialized)
        ACThrow(kAudioCodecStateError);
    // With a cookie the two format arguments are not applied: the output side comes from the
    // cookie and the input format stays as it was set earlier.
    if (cookie != nullptr && cookieSize != 0) {
        SetMagicCookie(cookie, cookieSize);
    } else {
        if (input != nullptr)
            SetCurrentInputFormat(*input);
        if (output != nullptr) {
            SetCurrentOutputFormat(*output);
        } else {
            // Without an output format the channels follow the input and the rate is lowered if it
            // exceeds the input's: with the default 44100 Hz output, 32000 Hz input gives 32000
            // Hz. Clearing the requested rate lets the branches below choose again.
            mOutputFormat.mChannelsPerFrame = mInputFormat.mChannelsPerFrame;
            if (mOutputFormat.mSampleRate > mInputFormat.mSampleRate) {
                mOutputFormat.mSampleRate = mInputFormat.mSampleRate;
                mRequestedOutputRate = 0;
            }
        }
    }
    const UInt32 channels = mInputFormat.mChannelsPerFrame;
    if (channels != mOutputFormat.mChannelsPerFrame)
        ACThrow(kAudioCodecUnsupportedFormatError);
    // A tag whose count already fits is kept, so a layout taken from a cookie is not replaced by
    // another one with the same number of channels.
    if ((mLayoutTag & 0xFFFF) != channels) {
        mLayoutTag = FindLayoutTagForChannelCount(mLayoutTags, mLayoutTagCount, channels);
        if (mLayoutTag == 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
    }
    if (mRequestedOutputRate != 0 && mOutputFormat.mSampleRate == 0)
        mOutputFormat.mSampleRate = mRequestedOutputRate;
    const double inputRate = mInputFormat.mSampleRate;
    // The output rate may equal or undercut the input rate but not exceed it; sampling up is
    // refused.
    if (mOutputFormat.mSampleRate > inputRate)
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (mOutputFormat.mSampleRate == 0)
        mOutputFormat.mSampleRate = inputRate;

    const UInt32 fpp = mOutputFormat.mFramesPerPacket;
    mEncoder->SetFramesPerPacket(fpp);
    auto rangeAt = [&](double r) {
        AACBitRateRange range{0, 0};
        mEncoder->GetApplicableBitRateRange(&range, r, mLayoutTag, fpp);
        return range;
    };

    // Mode 3 is variable bit rate. Quality, output rate and bit rate go to ConfigureVBR by pointer
    // and are read back afterwards, so its result replaces the requested values. The range is
    // checked beforehand just when both a bit rate and an output rate were requested.
    if (mBitRateControlMode == 3) {
        if (mVBRBitRate != 0 && mRequestedOutputRate != 0 && !InsideRange(rangeAt(mRequestedOutputRate), mVBRBitRate))
            ACThrow(kAudioCodecUnsupportedFormatError);
        double rate = mRequestedOutputRate;
        uint32_t bits = mVBRBitRate;
        uint16_t quality = uint16_t(mVBRQuality);
        if (!mEncoder->ConfigureVBR(&quality, inputRate, &rate, 0.0, &bits, mPacketSizeLimit,
                                    mEncoder->GetRateRatio(), fpp, mLayoutTag))
            ACThrow(kAudioCodecUnsupportedFormatError);
        mVBRQuality = SInt16(quality);
        mOutputFormat.mSampleRate = rate;
        mBitRate = bits;
    } else if (mRequestedBitRate != 0) {
        // A bit rate was requested but no output rate. With a packet size limit the input rate is
        // kept and the bit rate must fit under the limit; without one the encoder picks a rate for
        // the bit rate, a negative answer meaning there is none.
        if (mRequestedOutputRate == 0) {
            if (mPacketSizeLimit != 0) {
                mOutputFormat.mSampleRate = inputRate;
                if (!PacketSizeLimitAllowsBitRate(mPacketSizeLimit, fpp, inputRate, mRequestedBitRate))
                    ACThrow(kAudioCodecUnsupportedFormatError);
            } else {
                const double rate = mEncoder->GetSampleRateForBitRate(inputRate, mBitRate, mLayoutTag, fpp);
                if (rate < 0)
                    ACThrow(kAudioCodecUnsupportedFormatError);
                mOutputFormat.mSampleRate = rate;
            }
        } else {
            // Rate and bit rate are both fixed by the caller, so nothing is adjusted: either they
            // satisfy the limit and the encoder's range or initialization fails.
            if (mPacketSizeLimit != 0 &&
                !PacketSizeLimitAllowsBitRate(mPacketSizeLimit, fpp, mOutputFormat.mSampleRate, mRequestedBitRate))
                ACThrow(kAudioCodecUnsupportedFormatError);
            if (!InsideRange(rangeAt(mOutputFormat.mSampleRate), mBitRate))
                ACThrow(kAudioCodecUnsupportedFormatError);
        }
        // Catches a zero rate coming back from the encoder's choice above.
        if (mOutputFormat.mSampleRate == 0)
            ACThrow(kAudioCodecUnsupportedFormatError);
    } else {
        // No bit rate was requested. A requested output rate is held against the first and last
        // list entries, which relies on mSampleRates being in ascending order.
        if (mRequestedOutputRate == 0)
            mOutputFormat.mSampleRate = inputRate;
        else if (mSampleRates.empty() || mRequestedOutputRate < mSampleRates.front() ||
                 mRequestedOutputRate > mSampleRates.back())
            ACThrow(kAudioCodecUnsupportedFormatError);
        if (mPacketSizeLimit != 0) {
            const AACBitRateRange range = rangeAt(mOutputFormat.mSampleRate);
            // The limit yields a bit rate, which may be lowered to the encoder's maximum but is
            // not raised to its minimum, since a higher rate would break the limit.
            mBitRate = BitRateForPacketSizeLimit(mPacketSizeLimit, fpp, mOutputFormat.mSampleRate);
            if (double(mBitRate) > range.maximum)
                mBitRate = UInt32(range.maximum);
            if (double(mBitRate) < range.minimum)
                ACThrow(kAudioCodecUnsupportedFormatError);
        } else {
            mBitRate = mEncoder->GetDefaultBitRate(mOutputFormat.mSampleRate, mLayoutTag, fpp);
        }
    }

    // The values settled above are gathered here; later changes to the members do not reach this
    // copy, apart from mSettingsParameters, which is passed by address.
    AACEncoderConfig config{};
    config.inputSampleRate = UInt32(inputRate);
    config.outputSampleRate = UInt32(mOutputFormat.mSampleRate);
    config.bitRate = mBitRate;
    config.channelLayoutTag = mLayoutTag;
    config.bitstreamFormat = uint16_t(mAbsf);
    config.bitRateControlMode = uint16_t(mBitRateControlMode);
    config.quality = mQuality;
    config.packetSizeLimit = mPacketSizeLimit;
    config.pakm = mPakm;
    config.leadingFrames = 0;
    config.vbrQuality = uint16_t(mVBRQuality);
    config.framesPerPacket = fpp;
    config.delayMode = mDelayMode;
    config.spop = mSpop;
    config.settingsParameters = &mSettingsParameters;
    config.ermdFlag = 0;
    config.ldSbrPresent = uint8_t(mCodecConfig.config.ldSbrPresent);
    // The encoder gets a pointer into the codec's own record, and gets it before Open.
    mEncoder->SetProgramConfig(&mCodecConfig.config.pce);
    if (mEncoder->Open(&config, mWhrdSet) != 0)
        ACThrow(kAudioCodecStateError);

    // From here a failure closes the object again: the codec stays
    // uninitialized with nothing left open.
    try {
        mPrimingFrames = mEncoder->GetPrimingFrames(&config);
        // Bits to whole bytes, 6144 bits giving 768. ProduceOutputPackets demands at least this
        // much output space.
        mMaxPacketBytes = mEncoder->GetMaxFrameBits() >> 3;
        // Counted in samples across channels: one frame of input plus one sample per channel. The
        // legacy host may deliver more than a frame at once, so its buffer is doubled.
        UInt64 n = UInt64(mEncoder->GetInputSamplesPerFrame()) + channels;
        if (IsLegacyJukonHost())
            n *= 2;
        // Pointer and capacity are cleared before the new allocation, so that if it fails the
        // destructor does not free the old block a second time.
        OvAlignedFree(mInputBuffer);
        mInputBuffer = nullptr;
        mInputBufferCapacity = 0;
        void* block = OvAlignedAlloc(16, size_t(n) * sizeof(float));
        if (block == nullptr)
            throw std::bad_alloc();
        mInputBuffer = static_cast<float*>(block);
        // The leading samples counted further down are treated as buffered without having been
        // appended; zeroing makes them silence.
        std::memset(mInputBuffer, 0, size_t(n) * sizeof(float));
        mInputBufferCapacity = n;
        // config.leadingFrames went in as zero and is read after this call, so the order of these
        // lines matters.
        mEncoder->PrimeInput(&config);
        const UInt64 leading = UInt64(mEncoder->GetLeadingSamples(config.leadingFrames)) * channels;
        // The write position starts behind the leading samples and so must lie inside the buffer.
        if (leading > mInputBufferCapacity)
            ACThrow(kAudioCodecStateError);
        mBufferedSamples = UInt32(leading);
        // Leading frames count towards the padding total that AddPaddingSamples compares with
        // mTrailingFrames.
        mPaddingSamples = config.leadingFrames * channels;
        mFrameReady = mStreamFinished = mInputEnded = false;
        // Frames of padding needed to push the last real input through the encoder: priming plus
        // lookahead, the latter counted in packets and hence multiplied by the packet length.
        mTrailingFrames = GetTotalPrimingFrames() + mEncoder->GetLookaheadFrames() * fpp;
    } catch (...) {
        mEncoder->Close();
        mBufferedSamples = 0;
        throw;
    }
    // The base class comes last, after the steps above that can fail, so a failure there does not
    // leave it initialized.
    ACBaseCodec::Initialize(input, output, cookie, cookieSize);
}

// Does nothing on a codec that is not initialized. Formats and rate settings survive for a later
// Initialize, and the input buffer is kept until then or until destruction.
void ACMP4AACBaseEncoder::Uninitialize()
{
    if (!mIsInitialized)
        return;
    mPaddingSamples = 0;
    mFrameReady = mStreamFinished = mInputEnded = false;
    mBufferedSamples = 0;
    mEncoder->Close();
    ACBaseCodec::Uninitialize();
}

// Drops buffered input and flags. A running codec is also closed and opened again from its stored
// settings, which brings back the leading samples and the trailing count; if that throws, the
// codec is left uninitialized.
void ACMP4AACBaseEncoder::Reset()
{
    mPaddingSamples = 0;
    mFrameReady = mStreamFinished = mInputEnded = false;
    mBufferedSamples = 0;
    if (mIsInitialized) {
        mEncoder->Close();
        ACBaseCodec::Uninitialize();
        Initialize(nullptr, nullptr, nullptr, 0);
    }
}

// Initialize calls this for the trailing count; the high-efficiency component replaces it to add
// its extra delay.
UInt32 ACMP4AACBaseEncoder::GetTotalPrimingFrames()
{
    return mPrimingFrames;
}

// ---- packet flow ----

UInt32 ACMP4AACBaseEncoder::GetInputBufferByteSize() const
{
    // Reported in the client's sample width, not that of the float buffer: a capacity of 2050
    // samples is 4100 bytes for 16-bit input.
    return UInt32((mInputFormat.mBitsPerChannel / 8) * mInputBufferCapacity);
}

UInt32 ACMP4AACBaseEncoder::GetUsedInputBufferByteSize() const
{
    return (mInputFormat.mBitsPerChannel / 8) * mBufferedSamples;
}

void ACMP4AACBaseEncoder::ConvertInput(const void* source, float* destination, UInt32 samples) const
{
    if (samples == 0)
        return;
    // Both inputs are brought to the 16-bit scale: integers keep their value, while floats are
    // multiplied by 32768, so 0.5 becomes 16384.
    if (mInputFormat.mFormatFlags == kSignedPackedFlags && mInputFormat.mBitsPerChannel == 16) {
        ConvertInt16ToFloat32Scaled(source, destination, 1.0f, samples);
    } else {
        const float scale = 32768.0f;
        StridedScalarMultiply(static_cast<const float*>(source), 1, &scale, destination, 1, samples);
    }
}

void ACMP4AACBaseEncoder::AppendInputData(const void* data, UInt32& ioByteSize, UInt32& ioPackets,
                                          const AudioStreamPacketDescription*)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    const UInt32 need = NeedSamples();
    SInt64 missing = SInt64(need) - SInt64(mBufferedSamples);
    // The frame is already complete. Nothing is consumed, and the zero counts tell the caller to
    // offer the same data again after fetching a packet.
    if (missing < 1) {
        ioByteSize = 0;
        ioPackets = 0;
        mFrameReady = true;
        return;
    }
    // Ready although samples are missing means the buffer state contradicts itself, so the append
    // is refused.
    if (mFrameReady)
        ACThrow(kAudioCodecStateError);
    const UInt32 bits = mInputFormat.mBitsPerChannel;
    const UInt32 bytesPerSample = bits / 8;
    const UInt32 channels = mInputFormat.mChannelsPerFrame;
    if (ioByteSize != 0) {
        if (data == nullptr || bytesPerSample == 0)
            ACThrow(kTvxParamErr);
        // While gap bit 1 is set, stored leading bytes go in ahead of the caller's data: 100 bytes
        // of 16-bit input are 50 samples. They reduce missing, possibly to zero, in which case
        // none of the caller's data is taken in this call.
        if ((mGapFlags & 1) != 0 && mLeadingGapBytes != 0) {
            const UInt32 n = UInt32(std::min<SInt64>(SInt64(mLeadingGapBytes) * 8 / bits, missing));
            if (UInt64(mBufferedSamples) + n > mInputBufferCapacity)
                ACThrow(kAudioCodecNotEnoughBufferSpaceError);
            ConvertInput(mLeadingGap.data(), mInputBuffer + mBufferedSamples, n);
            const UInt32 used = bytesPerSample * n;
            mLeadingGap.erase(mLeadingGap.begin(), mLeadingGap.begin() + used);
            mLeadingGapBytes -= used;
            mBufferedSamples += n;
            missing -= n;
        }
        // Counts whole samples: 4099 bytes of 16-bit input are 2049 samples, and the odd byte is
        // not reported as consumed.
        const UInt64 offered = UInt64(ioByteSize) * 8 / bits;
        UInt64 take;
        if (IsLegacyJukonHost()) {
            // The legacy host's data is taken up to the buffer's capacity rather than up to one
            // frame; ProduceOutputPackets moves the surplus to the front.
            take = std::min<UInt64>(offered, mInputBufferCapacity - mBufferedSamples);
        } else {
            take = std::min<UInt64>(offered, UInt64(std::max<SInt64>(missing, 0)));
            if (mBufferedSamples + take > mInputBufferCapacity)
                ACThrow(kAudioCodecNotEnoughBufferSpaceError);
        }
        ConvertInput(data, mInputBuffer + mBufferedSamples, UInt32(take));
        // Both counts are rewritten to what was taken, gap samples excluded, so the caller knows
        // where to resume. PCM has one frame per packet, hence the division by channels.
        ioByteSize = UInt32(bytesPerSample * take);
        ioPackets = channels == 0 ? 0 : UInt32(take / channels);
        mBufferedSamples += UInt32(take);
        mFrameReady = mBufferedSamples >= need;
        return;
    }

    // From here on the append is empty. That ends the input unless ProduceOutputPackets is just
    // probing, with mEmptyAppendEndsInput switched off, or the stream has already finished.
    ioPackets = 0;
    mInputEnded = false;
    if (!mEmptyAppendEndsInput || mStreamFinished)
        return;
    UInt32 fill = UInt32(missing);
    if (UInt64(mBufferedSamples) + fill > mInputBufferCapacity)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    const UInt32 bytesPerFrame = mInputFormat.mBytesPerFrame;
    if ((mGapFlags & 2) != 0 && !mTrailingGap.empty() && bytesPerFrame != 0) {
        // Whole frames of the stored trailing gap are used before silence, limited to the space
        // left in this frame.
        const UInt32 n = std::min<UInt32>(channels * UInt32(mTrailingGap.size() / bytesPerFrame), fill);
        ConvertInput(mTrailingGap.data(), mInputBuffer + mBufferedSamples, n);
        if (n < fill) {
            // The gap ran out inside this frame: the rest becomes silence and the gap is emptied,
            // so later frames are padded with zeros alone.
            std::fill(mInputBuffer + mBufferedSamples + n, mInputBuffer + mBufferedSamples + fill, 0.0f);
            mTrailingGap.clear();
        } else {
            // Samples back to bytes: 2048 samples of stereo at 4 bytes per frame are 4096 bytes.
            // The remainder waits for the next empty append.
            const size_t used = size_t(n) * bytesPerFrame / channels;
            mTrailingGap.erase(mTrailingGap.begin(), mTrailingGap.begin() + std::min(used, mTrailingGap.size()));
        }
    } else {
        std::fill(mInputBuffer + mBufferedSamples, mInputBuffer + mBufferedSamples + fill, 0.0f);
    }
    mBufferedSamples = need;
    mFrameReady = true;
    // The whole fill counts as padding, including samples that came from the trailing gap.
    AddPaddingSamples(mEncoder->ConvertPaddingCount(fill));
    mInputEnded = true;
}

// Completes the frame with silence. The caller must pass no more than the space left, as the
// bounds are not checked here; zero is allowed and just marks the frame ready.
void ACMP4AACBaseEncoder::PadFrame(UInt32 missing)
{
    std::fill(mInputBuffer + mBufferedSamples, mInputBuffer + mBufferedSamples + missing, 0.0f);
    mBufferedSamples += missing;
    mFrameReady = true;
    AddPaddingSamples(mEncoder->ConvertPaddingCount(missing));
}

// Decides when draining is done. Take stereo, 2112 trailing frames and 2048 samples per call: 2048
// and 4096 stay below 2112 * 2 = 4224, and 6144 finishes the stream. mTrailingFrames then changes
// meaning and holds the excess padding, 6144 / 2 - 2112 = 960 frames.
void ACMP4AACBaseEncoder::AddPaddingSamples(UInt32 count)
{
    mPaddingSamples += count;
    const UInt32 channels = std::max<UInt32>(mInputFormat.mChannelsPerFrame, 1);
    if (UInt64(mPaddingSamples) >= UInt64(channels) * mTrailingFrames) {
        mStreamFinished = true;
        const float beyond = float(mPaddingSamples) / float(channels) - float(mTrailingFrames);
        const double rounded = double(beyond) + 0.5;
        mTrailingFrames = rounded <= 0 ? 0 : UInt32(rounded);
    }
}

// Delivers at most one packet per call. The returned status tells the caller whether to append
// more, call again or stop, and a call may succeed with zero packets.
UInt32 ACMP4AACBaseEncoder::ProduceOutputPackets(void* outData, UInt32& ioByteSize, UInt32& ioPackets,
                                                 AudioStreamPacketDescription* outDescription)
{
    if (!mIsInitialized)
        ACThrow(kAudioCodecStateError);
    UInt32 status = kAudioCodecProduceOutputPacketSuccess;
    // Probes with an empty append that must not count as end of input. A full buffer becomes
    // ready. If samples are missing, the probe clears mInputEnded, so an unfinished stream asks
    // for input again and the caller continues draining with another empty append.
    if (!mFrameReady) {
        mEmptyAppendEndsInput = false;
        UInt32 none = 0;
        UInt32 nonePackets = 0;
        try {
            AppendInputData(nullptr, none, nonePackets, nullptr);
        } catch (...) {
            // The flag has to be restored on this path too, or later empty appends would no longer
            // end the input.
            mEmptyAppendEndsInput = true;
            throw;
        }
        mEmptyAppendEndsInput = true;
    }
    const UInt32 need = NeedSamples();
    // The order matters: a finished stream reports its end first, an open one waits for input, and
    // just a stream whose input has ended is padded. The padded frame is encoded by the next call,
    // hence "has more".
    auto padOrWait = [&]() -> UInt32 {
        if (mStreamFinished)
            return kAudioCodecProduceOutputPacketAtEOF;
        if (!mInputEnded)
            return kAudioCodecProduceOutputPacketNeedsMoreInputData;
        PadFrame(need > mBufferedSamples ? need - mBufferedSamples : 0);
        return kAudioCodecProduceOutputPacketSuccessHasMore;
    };
    if (ioPackets == 0 || !mFrameReady || mBufferedSamples == 0) {
        ioByteSize = 0;
        ioPackets = 0;
        return padOrWait();
    }
    // EncodeFrame is not told the buffer's size, so room for the largest packet is required before
    // encoding, whatever the packet turns out to need.
    if (ioByteSize < mMaxPacketBytes || outData == nullptr)
        ACThrow(kAudioCodecNotEnoughBufferSpaceError);
    uint32_t bytes = 0;
    const uint32_t r = mEncoder->EncodeFrame(mInputBuffer, need, &bytes, static_cast<uint8_t*>(outData));
    if (r != 0) {
        ioByteSize = 0;
        ioPackets = 0;
        return mStreamFinished ? kAudioCodecProduceOutputPacketAtEOF : kAudioCodecProduceOutputPacketFailure;
    }
    // Surplus samples move to the front: 3000 buffered with 2048 needed leaves 952. If exactly one
    // frame remains, mFrameReady stays false, but the next call's probe finds nothing missing and
    // sets it.
    if (IsLegacyJukonHost()) {
        const UInt32 rest = mBufferedSamples > need ? mBufferedSamples - need : 0;
        std::memmove(mInputBuffer, mInputBuffer + need, size_t(rest) * sizeof(float));
        mBufferedSamples = rest;
        mFrameReady = need < mBufferedSamples;
    } else {
        mBufferedSamples = 0;
        mFrameReady = false;
    }
    // While gap bit 1 is set no packet is delivered. The first nonempty one is withheld and clears
    // the bit, which also stops AppendInputData from inserting the leading gap; packets after that
    // go out.
    if ((mGapFlags & 1) == 0 && bytes != 0) {
        ioPackets = 1;
        ioByteSize = bytes;
    } else {
        ioByteSize = 0;
        ioPackets = 0;
        if (bytes != 0)
            mGapFlags &= ~1u;
        // Nothing was delivered, so the caller must either supply input or, once the input has
        // ended, call again for the frame padded here.
        if (!mInputEnded || mStreamFinished)
            status = kAudioCodecProduceOutputPacketNeedsMoreInputData;
        else {
            PadFrame(need > mBufferedSamples ? need - mBufferedSamples : 0);
            status = kAudioCodecProduceOutputPacketSuccessHasMore;
        }
    }
    // Overrides the status even when a packet was produced, so the caller has to look at ioPackets
    // before stopping at end of stream.
    if (mStreamFinished)
        status = kAudioCodecProduceOutputPacketAtEOF;
    // One entry suffices: the packet starts at offset 0, and zero variable frames means the
    // stream's fixed packet length applies.
    if (outDescription != nullptr)
        *outDescription = {0, 0, ioByteSize};
    return status;
}

// ---- magic cookie ----

bool ACMP4AACBaseEncoder::ParseCookie(const void* cookie, UInt32 size, AACCodecConfig& record)
{
    UInt32 descriptorSize = size;
    const UInt8* descriptor = FindESDescriptorInCookie(cookie, descriptorSize);
    // The record's earlier allocations are released before parsing writes new ones over them.
    ReleaseDecoderConfig(record.config);
    OSStatus status;
    try {
        BitStreamReader reader(descriptor, descriptorSize);
        status = ParseESDescriptor(reader, record, nullptr);
    } catch (const MP4ValueError&) {
        status = kMP4DescriptorError;
    } catch (SInt32 thrown) {
        status = thrown;
    }
    // Both exception types caught above end here as a status. The half-filled record is released
    // and cleared, so the caller gets either a complete record or an empty one.
    if (status != 0) {
        ReleaseDecoderConfig(record.config);
        record.Clear();
        return false;
    }
    return true;
}

// A tag of 0 is refused even when the conversion reports success, since the tag's low half
// supplies the channel count.
UInt32 ACMP4AACBaseEncoder::GetLayoutTagFromConfig(const AACDecoderConfig& config) const
{
    UInt32 tag = 0;
    if (ChannelConfigToLayoutTag(config, tag) != 0 || tag == 0)
        ACThrow(kAudioCodecUnsupportedFormatError);
    return tag;
}

namespace {

// The decoder part of the cookie the component would write now.
AACDecoderConfig CookieConfig(const ACMP4AACBaseEncoder& codec, const AACDecoderConfig& own, UInt32 layoutTag,
                              const AudioStreamBasicDescription& output, bool initialized, UInt32 mode,
                              UInt32 bitRate)
{
    AACDecoderConfig copy = own;
    // The plain copy shares this pointer with the codec's record, which releases it; clearing it
    // keeps ownership in one place.
    copy.qcelp = nullptr;
    copy.samplingFrequency = MP4SampleRate(UInt32(output.mSampleRate), true);
    copy.channelConfiguration = LayoutTagToChannelConfig(layoutTag);
    const UInt32 f = output.mFramesPerPacket;
    // Tests for a power of two: 1024 and 2048 give 0, while 960 & 959 is 896 and gives 1, the
    // MPEG-4 flag for the 960-line frame. A length of 0 also gives 1.
    copy.frameLengthFlag = (f != 0 && (f & (f - 1)) == 0) ? 0 : 1;
    // Has to follow the sampling frequency above, which the high-efficiency version replaces with
    // its halved rate.
    codec.FillAudioObjectTypes(copy);
    if (initialized) {
        // An average of 0 marks a variable rate in the descriptor. The maximum is the encoder's
        // peak if it has one; before initialization the configured bit rate serves as both.
        copy.avgBitRate = mode == 3 ? 0 : bitRate;
        copy.maxBitRate = codec.Encoder().HasPeakBitRate() ? codec.Encoder().GetPeakBitRate() : bitRate;
    } else {
        copy.avgBitRate = bitRate;
        copy.maxBitRate = bitRate;
    }
    return copy;
}

} // namespace

// Builds the same configuration as GetMagicCookie, so size and content agree as long as no setting
// changes between the two calls. Zero means that the configuration has no coded form.
UInt32 ACMP4AACBaseEncoder::GetMagicCookieByteSize() const
{
    const AACDecoderConfig copy = CookieConfig(*this, mCodecConfig.config, mLayoutTag, mOutputFormat,
                                               mIsInitialized, mBitRateControlMode, mBitRate);
    if (GetAudioSpecificConfigSize(copy) == 0)
        return 0;
    ESDescriptorWriter layout;
    InitESDescriptorLayout(layout);
    return GetESDescriptorSize(layout, copy);
}

void ACMP4AACBaseEncoder::GetMagicCookie(void* outData, UInt32& ioSize) const
{
    const AACDecoderConfig copy = CookieConfig(*this, mCodecConfig.config, mLayoutTag, mOutputFormat,
                                               mIsInitialized, mBitRateControlMode, mBitRate);
    ESDescriptorWriter layout;
    InitESDescriptorLayout(layout);
    // The writer allocates this array and the caller owns it, so it is deleted on the copying path
    // as well as on the size error.
    UInt8* bytes = nullptr;
    UInt32 written = 0;
    // A record that no longer describes MPEG-4 audio writes no cookie.
    if (WriteAudioSpecificConfig(layout, &bytes, &copy, &written) != 0 || bytes == nullptr) {
        ioSize = 0;
        ACThrow(kAudioCodecUnsupportedFormatError);
    }
    // Byte 4 is read as the descriptor's length and 5 is added for the header: a value of 34 gives
    // 39 bytes. The result is held to what was written, and shorter output is used whole.
    const UInt32 size = written >= 5 ? std::min<UInt32>(bytes[4] + 5u, written) : written;
    // The cookie is copied whole or not at all; ioSize comes in as the capacity and leaves as the
    // size used.
    if (size > ioSize) {
        delete[] bytes;
        ACThrow(kAudioCodecBadPropertySizeError);
    }
    std::memcpy(outData, bytes, size);
    ioSize = size;
    delete[] bytes;
}

void ACMP4AACBaseEncoder::SetMagicCookie(const void* cookie, UInt32 size)
{
    RequireUninitialized();
    if (cookie == nullptr || size == 0)
        ACThrow(kAudioCodecUnsupportedFormatError);
    // A cookie that does not parse is refused and the stream keeps its
    // configuration; one that parses replaces it only once it is accepted.
    ScopedESDescriptor parsed;
    if (!ParseCookie(cookie, size, parsed.d))
        ACThrow(kAudioCodecUnsupportedFormatError);
    const AACDecoderConfig& c = parsed.d.config;
    const UInt32 tag = GetLayoutTagFromConfig(c);
    // The component's own object types serve as the reference. A cookie must match both the base
    // and the extension type, so one written for high efficiency is refused by the low-complexity
    // component.
    ScopedDecoderConfig local;
    FillAudioObjectTypes(local.c);
    if (c.audioObjectType.Get() != local.c.audioObjectType.Get() ||
        c.extensionObjectType.Get() != local.c.extensionObjectType.Get())
        ACThrow(kAudioCodecUnsupportedFormatError);
    if (mOutputFormats.empty())
        ACThrow(kAudioCodecUnsupportedFormatError);
    AudioStreamBasicDescription format = mOutputFormats.front();
    // With SBR the extension rate is the output rate: 22050 with an extension of 44100 gives
    // 44100. Without it the base rate is the higher one.
    format.mSampleRate = std::max(c.samplingFrequency.Get(), c.extensionSamplingFrequency.Get());
    format.mChannelsPerFrame = tag & 0xFFFF;
    format.mFramesPerPacket = AudioSpecificConfigFramesPerPacket(c);
    // Throws on an unlisted format, and so must come before the old record is released.
    SetCurrentOutputFormat(format);
    ReleaseDecoderConfig(mCodecConfig.config);
    mCodecConfig = parsed.d;
    // The pointer now belongs to mCodecConfig; without this line the scoped record would free it
    // on return.
    parsed.d.config.qcelp = nullptr;
    mLayoutTag = tag;
    mRequestedOutputRate = mOutputFormat.mSampleRate;
    // An average of 0, as in a variable-rate cookie, leaves no requested bit rate, and in the
    // other control modes Initialize then derives one itself.
    mBitRate = mRequestedBitRate = c.avgBitRate;
}

namespace {

// The range of the rule at rateA widened by the range at rateB.
void WidenedRange(AACEncoder& encoder,
                  AACBitRateRange* (AACEncoder::*rule)(AACBitRateRange*, double, uint32_t, uint32_t),
                  AACBitRateRange& range, double rateA, double rateB, UInt32 layoutTag, UInt32 framesPerPacket)
{
    AACBitRateRange b{0, 0};
    (encoder.*rule)(&range, rateA, layoutTag, framesPerPacket);
    (encoder.*rule)(&b, rateB, layoutTag, framesPerPacket);
    // Takes the outer bounds: 16000 to 128000 and 24000 to 192000 become 16000 to 192000. If the
    // two ranges do not overlap, the gap between them is covered too.
    range.minimum = std::min(range.minimum, b.minimum);
    range.maximum = std::max(range.maximum, b.maximum);
}

} // namespace

// Uses the current output packet length for both rates, so the answer can change with the output
// format.
void ACMP4AACBaseEncoder::GetApplicableBitRateRangeForRates(AACBitRateRange& range, double rateA, double rateB,
                                                            UInt32 layoutTag)
{
    WidenedRange(*mEncoder, &AACEncoder::GetApplicableBitRateRange, range, rateA, rateB, layoutTag,
                 mOutputFormat.mFramesPerPacket);
}

void ACMP4AACBaseEncoder::GetRecommendedBitRateRangeForRates(AACBitRateRange& range, double rateA, double rateB,
                                                             UInt32 layoutTag)
{
    WidenedRange(*mEncoder, &AACEncoder::GetRecommendedBitRateRange, range, rateA, rateB, layoutTag,
                 mOutputFormat.mFramesPerPacket);
}

// ---- the two components ----

ACMP4AACLowComplexityEncoder::ACMP4AACLowComplexityEncoder(AudioComponentInstance instance,
                                                           std::unique_ptr<AACEncoder> encoder)
    : ACMP4AACBaseEncoder(instance, kLCSubtype, kLCLayoutTags, sizeof(kLCLayoutTags) / sizeof(UInt32),
                          {CodedFormat(0, kLCSubtype, 1024, 0)}, CodedFormat(44100, kLCSubtype, 1024, 2),
                          std::move(encoder))
{
    // Object type 2 is AAC-LC. It is set here because a virtual call from the base constructor
    // would not reach this class.
    mCodecConfig.config.audioObjectType = MP4AudioObjectType(2);
}

void ACMP4AACLowComplexityEncoder::FillAudioObjectTypes(AACDecoderConfig& config) const
{
    config.audioObjectType = MP4AudioObjectType(2);
}

namespace {
// Rate and channels are filled in later. Both packet lengths are offered here, and
// RestrictOutputFormats decides which rates may use 1024.
const std::vector<AudioStreamBasicDescription> kHETemplates = {CodedFormat(0, kHESubtype, 2048, 0),
                                                               CodedFormat(0, kHESubtype, 1024, 0)};
}

ACMP4AACHighEfficiencyEncoder::ACMP4AACHighEfficiencyEncoder(AudioComponentInstance instance,
                                                             std::unique_ptr<AACEncoder> encoder)
    : ACMP4AACBaseEncoder(instance, kHESubtype, kHELayoutTags, sizeof(kHELayoutTags) / sizeof(UInt32), kHETemplates,
                          CodedFormat(44100, kHESubtype, 2048, 2), std::move(encoder))
{
    // The base constructor listed both packet lengths for each rate, so the list is rebuilt here.
    // The object types come afterwards because they need the encoder and the output rate, which
    // the base has set by now.
    RestrictOutputFormats(kHETemplates);
    FillAudioObjectTypes(mCodecConfig.config);
}

void ACMP4AACHighEfficiencyEncoder::RestrictOutputFormats(const std::vector<AudioStreamBasicDescription>& templates)
{
    AACBitRateRange sbr{0, 0};
    AACBitRateRange all{0, 0};
    mEncoder->GetSBRSampleRateRange(&sbr);
    mEncoder->GetSampleRateRange(&all);
    mOutputFormats.clear();
    for (UInt32 c : mChannelCounts) {
        for (double r : mSampleRates) {
            for (const AudioStreamBasicDescription& t : templates) {
                AudioStreamBasicDescription out = t;
                out.mSampleRate = r;
                out.mChannelsPerFrame = c;
                // Rates from the encoder's minimum up to the SBR maximum get both packet lengths,
                // and higher ones just 2048. If the SBR maximum were 48000, 44100 would have two
                // entries per channel count and 96000 one.
                if ((r <= sbr.maximum && r >= all.minimum) || (r > sbr.maximum && t.mFramesPerPacket == 2048))
                    mOutputFormats.push_back(out);
            }
        }
    }
}

void ACMP4AACHighEfficiencyEncoder::FillAudioObjectTypes(AACDecoderConfig& config) const
{
    const UInt32 rate = UInt32(mOutputFormat.mSampleRate);
    config.audioObjectType = MP4AudioObjectType(2);
    config.extensionObjectType = MP4AudioObjectType(5);
    // MPEG-4's sync value that announces the extension after the base configuration. Object type 5
    // is SBR, so a decoder without it can still read the AAC-LC part.
    config.syncExtensionType = 0x2B7;
    config.sbrPresent = 1;
    // With a rate ratio other than 1 the core runs at half the output rate: 44100 is written as
    // 22050 with an extension rate of 44100. At ratio 1 both fields hold the output rate.
    config.samplingFrequency = MP4SampleRate(mEncoder->GetRateRatio() != 1 ? rate >> 1 : rate, true);
    config.extensionSamplingFrequency = MP4SampleRate(rate, true);
}

// Adds the encoder's extra delay, which through mTrailingFrames also lengthens the padding at the
// end of the stream.
UInt32 ACMP4AACHighEfficiencyEncoder::GetTotalPrimingFrames()
{
    return mPrimingFrames + mEncoder->GetExtraDelayFrames();
}

// ---- factories and entries ----

AudioComponentPlugInInterface* ACMP4AACLowComplexityEncoderFactory(const AudioComponentDescription* desc)
{
    // The class given to the template is what separates this entry point from its high-efficiency
    // twin; creation itself is shared.
    return ACCodecFactory<ACMP4AACLowComplexityEncoder>(desc);
}

AudioComponentPlugInInterface* ACMP4AACHighEfficiencyEncoderFactory(const AudioComponentDescription* desc)
{
    return ACCodecFactory<ACMP4AACHighEfficiencyEncoder>(desc);
}

OSStatus ACMP4AACLowComplexityEncoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACMP4AACLowComplexityEncoder>(params, storage);
}

OSStatus ACMP4AACHighEfficiencyEncoderEntry(void* params, void* storage)
{
    return ACCodecEntry<ACMP4AACHighEfficiencyEncoder>(params, storage);
}
