// The encoder object's life: opening the core with its buffers, resampler
// and filters, one frame per call, the delay and priming arithmetic.
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/AACEncoderObject.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/HEAACEncoder/HEAACEncoder.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/prefilter.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/scaling.h"
#include "DspLib/DspLib.h"
#include "OvServices/AudioFormat/MP4AudioDescriptors.h"

namespace {

constexpr const char* kSource = "AudioCodecs/Codecs/MPEG4/AACEncoder/AACEncoderFactory";
constexpr OSStatus kWrongStateStatus = 0x21737474; // '!stt'
constexpr uint32_t kSubtypeLC = 0x61616320;        // 'aac '
constexpr uint32_t kSubtypeHE = 0x61616368;        // 'aach'

} // namespace

// The capacity is a single block, so each frame reuses the same memory. writePos starts one block
// below zero because GetWriteBlock advances before it hands out pointers: with 1024 frames and 2
// channels it goes from -2048 to 0, then to 2048, which reaches the capacity and wraps to 0 again.
void AACInputRingBuffer::SetUp(uint32_t frames, uint32_t channelCount)
{
    Free();
    blockFrames = frames;
    channels = channelCount;
    blockSamples = frames * channelCount;
    capacity = blockSamples;
    storage.assign(capacity, 0.0f);
    readPos = 0;
    writePos = -int32_t(blockSamples);
}

void AACInputRingBuffer::Free()
{
    storage.clear();
    storage.shrink_to_fit();
    capacity = 0;
    writePos = 0;
    readPos = 0;
}

AACEncoder::AACEncoder() : mFrameBuffer(nullptr, DeleteBitBuffer) {}

AACEncoder::~AACEncoder() { Close(); }

AACLowComplexityEncoder::AACLowComplexityEncoder() { mRateTable = GetRateTable(&mRateTableRows, 0); }

// An unknown subtype throws instead of giving a null pointer, so callers need no null check on the
// result.
std::unique_ptr<AACEncoder> CreateAACEncoder(uint32_t subtype)
{
    if (subtype == kSubtypeLC)
        return std::make_unique<AACLowComplexityEncoder>();
    if (subtype == kSubtypeHE)
        return std::make_unique<AACHighEfficiencyEncoder>();
    throw std::runtime_error("Unsupported audio object type");
}

// Turns a call made before Open or after Close into a '!stt' error, where the caller would
// otherwise dereference a null mCore.
void AACEncoder::ThrowWithoutCore() const
{
    if (mCore == nullptr)
        ACThrow(kWrongStateStatus);
}

// The clamped mode reaches the core only through OpenCore, so it has to be set before Open.
uint32_t AACEncoder::SetParameterPGCM(int32_t value)
{
    mQualityMode = ClampScalingMode(value, false);
    return 0;
}

// A channel index out of range is ignored without an error. SetUpResampler turns the bands into
// filters during Open, so a band set later does not alter filters that already exist.
void AACEncoder::SetChannelBand(uint32_t channel, const AACChannelBand& band)
{
    if (channel < kMaxChannels)
        mBands[channel] = band;
}

uint32_t AACEncoder::GetChannelCount()
{
    ThrowWithoutCore();
    return mCore->channelCount;
}

// Open calls this before it reads framesPerPacket and outputSampleRate for the core parameters, so
// changes made to those fields here still take effect. The cleared ermdFlag is what Open later
// passes to SetUpExtension.
int32_t AACEncoder::PrepareOpen(AACEncoderConfig* config)
{
    config->ermdFlag = 0;
    return 0;
}

// ---- delays ----

uint32_t AACEncoder::GetResamplerDelay()
{
    ThrowWithoutCore();
    return mResamplerDelay;
}

uint32_t AACEncoder::GetCoreDelay()
{
    ThrowWithoutCore();
    return 0; // the core adds no delay of its own
}

uint32_t AACEncoder::GetCoreDelayRemainder()
{
    const uint32_t d = GetCoreDelay();
    // The packet length is 0 until an Open has stored it, and the test keeps that from becoming a
    // division by zero.
    return mFramesPerPacket == 0 ? 0 : d % mFramesPerPacket;
}

uint32_t AACEncoder::GetCoreDelayPackets()
{
    const uint32_t d = GetCoreDelay();
    return mFramesPerPacket == 0 ? 0 : d / mFramesPerPacket;
}

// Asks the resampler how many input frames it takes to give the requested output frames. Without a
// resampler the two counts are equal.
uint32_t AACEncoder::GetInputFramesFor(uint32_t frames)
{
    ThrowWithoutCore();
    if (!mResampler)
        return frames;
    uint32_t count = frames;
    mResampler->GetInputCount(&count, frames);
    return count;
}

// The opposite direction to GetInputFramesFor: input frames to output frames. If the estimate
// fails, the count is returned unconverted.
uint32_t AACEncoder::ConvertPaddingCount(uint32_t frames)
{
    ThrowWithoutCore();
    if (!mResampler)
        return frames;
    uint32_t count = frames;
    if (mResampler->EstimateOutputCount(&count, frames) != 0)
        count = frames;
    return count;
}

uint32_t AACEncoder::GetLeadingSamples(uint32_t frames) { return frames == 0 ? 0 : GetInputFramesFor(frames); }

// Counts interleaved samples over all channels. EncodeFrame accepts exactly this count and refuses
// any other.
uint32_t AACEncoder::GetInputSamplesPerFrame()
{
    ThrowWithoutCore();
    return GetInputFramesFor(GetFramesPerPacket()) * mCore->channelCount;
}

// mInfoDelay is a frame and a sixteenth, as set in Open. With a frame length and packet of 1024
// this gives 1088 + 1024 = 2112; adding 0.5 makes the conversion round to nearest.
uint32_t AACEncoder::GetBaseDelay(AACEncoderConfig* config)
{
    return uint32_t(double(mInfoDelay) + double(config->framesPerPacket) + 0.5);
}

// Sums the delays and lets the delay mode decide how much of them is hidden by frames that give no
// packet. The result is the priming that remains for the caller to report. It also stores
// mSkippedFrames and the core's look-ahead, which WriteFrame and the core depend on, so it does
// more than a plain query.
uint32_t AACEncoder::GetPrimingFrames(AACEncoderConfig* config)
{
    ThrowWithoutCore();
    const uint32_t f = GetFramesPerPacket();
    const uint32_t d0 = GetTotalBaseDelay(config);
    const uint32_t d = d0 + GetCoreDelay() + GetAdditionalDelay() + GetResamplerDelay();
    const uint32_t m = config->delayMode;
    mDelayMode = m;
    // Mode 1 skips nothing: the whole delay is reported as priming.
    if (m == 1) {
        mSkippedFrames = 0;
        mCore->lookaheadFrames = 0;
        return d;
    }
    // With a base delay shorter than one packet the other modes are handled like mode 0.
    // ComputeSkippedFrames repeats this condition as t, and the two must stay in step.
    if (m == 0 || d0 < f)
        return ComputeSkippedFrames(config, d, GetCoreDelay() + GetTotalExtraDelay() + GetAdditionalDelay());
    return ComputeSkippedFrames(config, d, m == 2 && f != 0 ? d % f : 0);
}

// Pads the delay so that extra ends on a packet boundary, then takes off the skipped frames. In
// mode 2 with f = 1024 and a delay of 2112, extra is 64, so pad is 960 and total 3072; two frames
// are skipped and 3072 - 2048 = 1024 remains. In mode 0 with extra = 100 and no whole core delay
// packets, pad is 924, one frame is skipped and the result is delay - 100.
uint32_t AACEncoder::ComputeSkippedFrames(AACEncoderConfig* config, uint32_t delay, uint32_t extra)
{
    ThrowWithoutCore();
    const uint32_t f = GetFramesPerPacket();
    if (f == 0)
        return delay;
    const uint32_t m = config->delayMode;
    const bool t = m != 0 && GetTotalBaseDelay(config) >= f;
    const uint32_t r = extra % f;
    uint32_t total = delay;
    if (r != 0) {
        const uint32_t pad = f - r;
        // PrimeInput reads this value back from the config, so it has to run after the priming has
        // been worked out.
        config->leadingFrames = pad;
        total = delay + pad;
        if (!t)
            mSkippedFrames = pad / f + GetCoreDelayPackets() + 1;
    } else if (!t) {
        mSkippedFrames = GetCoreDelayPackets();
    }
    if (t && m == 2)
        mSkippedFrames = total / f - 1;
    // The look-ahead field takes 16 bits, so a larger count saturates instead of wrapping.
    mCore->lookaheadFrames = uint16_t(std::min<uint32_t>(mSkippedFrames, 0xFFFF));
    // The min keeps the unsigned subtraction from wrapping when the skipped frames exceed the
    // total.
    return total - std::min(total, f * mSkippedFrames);
}

void AACEncoder::PrimeInput(AACEncoderConfig* config)
{
    if (mResampler)
        mResampler->SetPhaseForOffset(config->leadingFrames + GetCoreDelayRemainder() + GetResamplerDelay());
}

// ---- band limits ----

bool AACEncoder::IsChannelWithoutBand(uint32_t c)
{
    // A channel has a band only if both edges lie above zero; one edge alone is not enough. An
    // index beyond the band array also counts as having none.
    return c >= kMaxChannels || (mBands[c].lower <= 0.0f && mBands[c].upper <= 0.0f) || mBands[c].lower <= 0.0f ||
           mBands[c].upper <= 0.0f;
}

bool AACEncoder::HasBandLimits()
{
    // Before a core is open the channel count is unknown, so every band slot is examined;
    // afterwards bands set for channels the core lacks are ignored.
    const uint32_t n = mCore != nullptr ? std::min(mCore->channelCount, kMaxChannels) : kMaxChannels;
    for (uint32_t c = 0; c < n; ++c)
        if (!IsChannelWithoutBand(c))
            return true;
    return false;
}

// Here the rates play no part: a resampler is built only because it also carries the band filters.
bool AACEncoder::NeedsResampler(float, float) { return HasBandLimits(); }

// Centre and width are fractions of the Nyquist frequency. For a band of 100 to 8100 Hz at 48000
// Hz the width is 8000 / 24000 = 0.333 and the centre 8200 / 48000 = 0.171; the half in the mean
// of the edges cancels the half in the Nyquist frequency.
double AACEncoder::GetBandPassCentre(double* width, uint32_t inputRate, uint32_t c)
{
    const AACChannelBand& b = mBands[std::min(c, kMaxChannels - 1)];
    if (width != nullptr)
        *width = std::fabs(double(b.upper) - b.lower) / (inputRate * 0.5);
    return (double(b.upper) + b.lower) / inputRate;
}

// Designs a filter for the narrowest band and returns its length, which SetUpResampler then uses
// for every channel. With no band set a single tap is enough.
uint32_t AACEncoder::GetBandPassTapCount(uint32_t inputRate)
{
    int32_t narrowest = -1;
    for (uint32_t c = 0; c < kMaxChannels; ++c) {
        if (IsChannelWithoutBand(c))
            continue;
        if (narrowest < 0 ||
            mBands[c].upper - mBands[c].lower < mBands[narrowest].upper - mBands[narrowest].lower)
            narrowest = int32_t(c);
    }
    if (narrowest < 0)
        return 1;
    const AACChannelBand& b = mBands[narrowest];
    KaiserFilterSpec spec;
    spec.InitFromAttenuation((double(b.lower) + b.upper) / inputRate, b.attenuation,
                             (double(b.upper) - b.lower) / (inputRate * 0.5), 0);
    return spec.taps;
}

// Needs mCore and mInfoSampleRate, so Open calls it only after both are set. A status of 0 with
// mResampler left null means that input goes straight to the core's blocks.
int32_t AACEncoder::SetUpResampler(AACEncoderConfig* config)
{
    mResampler.reset();
    mResamplerDelay = 0;
    const float ratio = float(config->outputSampleRate) / float(std::max<uint32_t>(config->inputSampleRate, 1));
    if (!NeedsResampler(float(config->inputSampleRate), ratio))
        return 0;
    const uint32_t in = config->inputSampleRate;
    const uint32_t out = uint32_t(GetResamplerOutputRate(mInfoSampleRate));
    BeforeResamplerSetUp();
    // The filters run on whole frames: a filter longer than a frame is held
    // to one.
    // A packet's frames at the output rate (the core's frames, or twice
    // them beside SBR).
    const uint32_t packetFrames = GetFramesPerPacket();
    const uint32_t taps = std::min(GetBandPassTapCount(in), packetFrames + 1);
    mResampler = std::make_unique<PolyphaseResampler>(in, out);
    // Input frames for one packet, plus one for rounding: 1024 frames at a ratio of 0.5 give 2049.
    // The scratch buffers add the filter length to this, and EncodeFrame refuses input that would
    // not fit in them.
    const uint32_t frames = uint32_t(std::lround(double(packetFrames) / ratio)) + 1;
    for (uint32_t c = 0; c < mCore->channelCount; ++c) {
        int32_t status;
        if (!IsChannelUnlimited(c)) {
            double width = 0.0;
            const double centre = GetBandPassCentre(&width, in, c);
            status = mResampler->AddChannel(KaiserFilterSpec(centre, taps, width, 0));
        } else {
            // Channels without a filter are delayed by the same tap count, so they stay in time
            // with the filtered ones.
            status = mResampler->AddDelayChannel(taps);
        }
        if (status != 0)
            return status;
        mResampleScratch[c].assign(frames + taps, 0.0f);
    }
    AfterResamplerSetUp();
    mResampler->GetDelay(&mResamplerDelay, nullptr);
    return 0;
}

// ---- opening ----

int32_t AACEncoder::Open(AACEncoderConfig* config, bool writeHeader)
{
    if (config == nullptr)
        return 1;
    Close();
    CoreParameterSet* parameters = nullptr;
    AACEncoderCoreConfig* coreConfig = nullptr;
    ErrorRecord* error = nullptr;
    // Every exit after this point goes through finish, which releases only the temporary objects.
    // A core already opened when a later step fails stays in mCore until Close, which the next
    // Open and the destructor both call.
    auto finish = [&](int32_t status) {
        DeleteError(error);
        if (coreConfig != nullptr)
            DeleteCoreConfig(coreConfig);
        DeleteParameterSet(parameters);
        return status;
    };
    if ((error = CreateParameterSet(&parameters)) != nullptr)
        return finish(1);
    // ADTS framing follows the stream form alone, whatever the layout.
    const uint32_t adts = config->bitstreamFormat == kAACStreamADTS ? 1 : 0;
    const uint32_t quality = config->quality, mode = config->bitRateControlMode;
    const uint16_t vbrQuality = config->vbrQuality;
    SetParameter(parameters, kCoreParamQuality, &quality);
    SetParameter(parameters, kCoreParamBitRateControlMode, &mode);
    SetParameter(parameters, kCoreParamVbrQuality, &vbrQuality);
    SetParameter(parameters, kCoreParamAdts, &adts);
    SetParameter(parameters, kCoreParamObjectType, &mObjectType);
    if (PrepareOpen(config) != 0)
        return finish(1);
    mFramesPerPacket = config->framesPerPacket;
    const float outputRate = float(config->outputSampleRate);
    const uint8_t sbr = uint8_t(mHighEfficiency);
    SetParameter(parameters, kCoreParamFramesPerPacket, &mFramesPerPacket);
    SetParameter(parameters, kCoreParamOutputSampleRate, &outputRate);
    SetParameter(parameters, kCoreParamSbr, &sbr);
    // Checked before anything is built, since framesPerPacket is a divisor further down.
    if (mFramesPerPacket == 0 || config->inputSampleRate == 0)
        return finish(1);
    if ((error = BuildCoreConfig(config, &coreConfig, parameters)) != nullptr)
        return finish(1);
    const int32_t coreInput = int32_t(GetCoreInputRate(config->inputSampleRate, coreConfig->coreSampleRate));
    if ((error = OpenCore(&mCore, coreConfig, config->bitRateControlMode, config->packetSizeLimit, config->pakm,
                          coreInput, mQualityMode, config->spop, config->settingsParameters)) != nullptr)
        return finish(1);
    // The scratch buffers and the block pointers in EncodeFrame are arrays of kMaxChannels, so a
    // larger count would run past them.
    if (mCore->channelCount == 0 || mCore->channelCount > kMaxChannels)
        return finish(1);
    mInput.SetUp(config->framesPerPacket, mCore->channelCount);
    // Encoder information: the core's rate, frame length and delay.
    mInfoSampleRate = coreConfig->coreSampleRate;
    mInfoFrameLength = mCore->framesPerPacket;
    mInfoDelay = mInfoFrameLength + mInfoFrameLength / 16;
    mChannelConfiguration = LayoutTagToChannelConfig(config->channelLayoutTag);
    mBitstreamFormat = config->bitstreamFormat;
    if (SetUpExtension(coreConfig->coreSampleRate, config->ermdFlag) != 0)
        return finish(1);
    // The limit is 6144 bits per channel and frame: at 48000 Hz with 1024 frames that is 288000
    // bit/s for each channel.
    if (float(coreConfig->bitRatePerChannel) > mInfoSampleRate * 6144.0f / float(mInfoFrameLength)) {
        error = CreateError(kSource, __LINE__, nullptr, "%s", "");
        return finish(1);
    }
    if (SetUpResampler(config) != 0) {
        error = CreateError(kSource, __LINE__, nullptr, "%s", "");
        return finish(1);
    }
    // The caller gets back the values actually in use. This must follow SetUpResampler, which
    // derives its ratio from the requested output rate, and precede the packet rate below.
    config->outputSampleRate = uint32_t(mInfoSampleRate);
    config->bitRate = mCore->bitRate;
    config->vbrQuality = uint16_t(coreConfig->vbrQualityIndex);
    // Room for two frames of the largest size and a margin: raw stereo gives 2 * 12288 + 8192 =
    // 32768.
    mFrameBuffer.reset(CreateBitBuffer(int32_t(2 * GetMaxFrameBits() + 8 * 1024)));
    if (!mFrameBuffer)
        return finish(1);
    // The program config element of layouts without a channel
    // configuration, and the ADIF header; their errors do not stop Open.
    DeleteError(PrepareProgramConfig(*config, writeHeader));
    if (config->bitstreamFormat == kAACStreamRawWithHeader && writeHeader)
        DeleteError(WriteEncoderTagHeader());
    // Peak window: the smallest power of two not below the packets per
    // second.
    const uint32_t packets = config->outputSampleRate / config->framesPerPacket;
    // At 48000 Hz and 1024 frames there are 46 packets per second, so w becomes 64. The index
    // starts on the last slot, and calloc leaves all slots zero.
    uint32_t w = 1;
    while (w < packets)
        w *= 2;
    mCore->windowPackets = packets;
    mCore->windowSize = w;
    mCore->windowIndex = w - 1;
    mCore->windowArray = static_cast<uint32_t*>(std::calloc(w, sizeof(uint32_t)));
    if (mCore->windowArray == nullptr)
        return finish(1);
    // Either of the two low bits of spop turns on one band-pass filter per channel, which
    // EncodeFrame applies.
    if ((config->spop & 3) != 0) {
        for (uint32_t c = 0; c < mCore->channelCount; ++c)
            mBandPassFilters.push_back(std::make_unique<ButterworthBandPass>(mInfoSampleRate));
    }
    if (FinishOpen(config, writeHeader) != 0)
        return finish(1);
    return finish(0);
}

// Also runs at the start of each Open, so nothing from an earlier stream carries over in the
// input, resampler or skip count. The channel bands and mQualityMode are left alone and apply to
// the next Open.
void AACEncoder::Close()
{
    mBandPassFilters.clear();
    CloseCore(mCore);
    mCore = nullptr;
    for (auto& s : mResampleScratch) {
        s.clear();
        s.shrink_to_fit();
    }
    mResampler.reset();
    mResamplerDelay = 0;
    mInput.Free();
    mSkippedFrames = 0;
    mHeaderBits = 0;
    mFrameBuffer.reset();
}

// ---- frames ----

int32_t AACEncoder::GetWriteBlock(float** blocks)
{
    mInput.writePos += int32_t(mInput.blockSamples);
    if (mInput.writePos >= int32_t(mInput.capacity))
        mInput.writePos = 0;
    for (uint32_t c = 0; c < mInput.channels; ++c)
        blocks[c] = mInput.storage.data() + mInput.writePos + c * mInput.blockFrames;
    return 0;
}

// samples counts all channels together. With a resampler the input passes through the scratch
// buffers first, because its frame count can differ from the block's.
void AACEncoder::DeinterleaveInput(const float* source, float* const* blocks, uint32_t channels, uint32_t samples)
{
    const uint32_t frames = samples / channels;
    if (mResampler) {
        float* scratch[kMaxChannels];
        for (uint32_t c = 0; c < channels; ++c)
            scratch[c] = mResampleScratch[c].data();
        dspDeinterleave_f32(source, int32_t(channels), int32_t(frames), scratch);
        // A block holds one packet's frames at the output rate.
        mResampler->Process(scratch, blocks, frames, GetFramesPerPacket());
    } else {
        dspDeinterleave_f32(source, int32_t(channels), int32_t(frames), blocks);
    }
}

// Takes one packet of interleaved input through clamping, deinterleaving or resampling, filtering,
// core encoding, quantisation and writing. It returns 0 with *outBytes at 0 for a look-ahead
// frame, so callers must not take an empty packet for a failure; a failure returns 1.
uint32_t AACEncoder::EncodeFrame(float* input, uint32_t count, uint32_t* outBytes, uint8_t* outPacket)
{
    ThrowWithoutCore();
    if (outBytes == nullptr || outPacket == nullptr || input == nullptr)
        return 1;
    *outBytes = 0;
    const uint32_t ch = mCore->channelCount;
    // Exactly one packet's worth of input, and every scratch buffer room for
    // what the resampler takes.
    if (count != GetInputSamplesPerFrame())
        return 1;
    if (mResampler)
        for (uint32_t c = 0; c < ch; ++c)
            if (mResampleScratch[c].size() < count / ch)
                return 1;
    float* blocks[kMaxChannels];
    GetWriteBlock(blocks);
    // Samples beyond the clipping range are clipped; a sample that is not a
    // number or infinite becomes 0 and the frame goes on.
    DeleteError(ClampInputSamples(input, count));
    DeinterleaveInput(input, blocks, ch, count);
    // Filters in place after any resampling, which is why the filters were created with the core's
    // rate and not the input rate.
    for (uint32_t c = 0; c < mBandPassFilters.size() && c < ch; ++c)
        mBandPassFilters[c]->Process(blocks[c], 1, int32_t(mInfoFrameLength));
    // Only a result of 1 stops the frame; other values let it continue.
    if (PrepareFrame(input, count) == 1)
        return 1;
    // The position is saved before it advances, so the core gets the block just filled. It moves
    // in step with writePos.
    const uint32_t r = mInput.readPos;
    mInput.readPos += mInput.blockSamples;
    if (mInput.readPos >= mInput.capacity)
        mInput.readPos = 0;
    if (ErrorRecord* e = EncodeCoreFrame(mCore, mInput.storage.data() + r)) {
        DeleteError(e);
        return 1;
    }
    // Fetched once, after the core has encoded the frame, so that quantising and writing work with
    // the same flags.
    const uint32_t flags = GetFrameFlags();
    if (ErrorRecord* e = QuantizeCoreFrame(mCore, flags)) {
        DeleteError(e);
        return 1;
    }
    if (WriteFrame(outPacket, flags, outBytes) != 0)
        return 1;
    // The limit is in bits and the size in bytes; the 64-bit product cannot overflow.
    if (mCore->packetSizeLimit != 0 && uint64_t(*outBytes) * 8 > mCore->packetSizeLimit)
        return 1;
    return 0;
}

uint32_t AACEncoder::WriteFrame(uint8_t* outPacket, uint32_t frameFlags, uint32_t* outBytes)
{
    ThrowWithoutCore();
    // Both sides are widened to signed 64 bits so that a negative counter would not compare as a
    // huge unsigned number.
    if (int64_t(mSkippedFrames) <= int64_t(mCore->frameCounter)) {
        uint32_t bytes = 0;
        if (ErrorRecord* e = WriteRawDataBlock(&bytes, outPacket)) {
            DeleteError(e);
            *outBytes = 0;
            return 1;
        }
        DeleteError(FinishCoreFrame(mCore, bytes, frameFlags));
        *outBytes = bytes;
    } else {
        // The frames of the look-ahead give no packet; their bits are not
        // kept.
        *outBytes = 0;
    }
    return 0;
}

uint32_t AACEncoder::GetLookaheadFrames()
{
    ThrowWithoutCore();
    return mSkippedFrames;
}

uint32_t AACEncoder::HasPeakBitRate()
{
    ThrowWithoutCore();
    // Gives 0 only while the frame counter stands at -1.
    return uint32_t(mCore->frameCounter + 1);
}

uint32_t AACEncoder::GetPeakBitRate()
{
    ThrowWithoutCore();
    return 8 * mCore->peakBytes;
}

// Upper bound for one frame, used to size the bit buffer in Open. Each channel may take 6144 bits
// and an ADTS header 56, so stereo ADTS with a channel configuration gives 12288 + 56 = 12344.
uint32_t AACEncoder::GetMaxFrameBits()
{
    ThrowWithoutCore();
    uint32_t bits = 6144 * mCore->channelCount;
    if (mBitstreamFormat == kAACStreamADTS)
        bits += 56;
    if (mChannelConfiguration == 0 && mBitstreamFormat != kAACStreamRaw)
        bits += 8 * 512; // an in-band program config element with its comment
    return bits;
}
