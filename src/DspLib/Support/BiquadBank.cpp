#include "DspLib/Support/BiquadBank.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DspLib/DspLib.h"

namespace {

constexpr uint32_t kLibraryPiece = 0x40000000u; // the library's lengths are signed 32-bit

// Rebuilds a channel's IIR state from its taps, continuing from its delay line.
void InitChannel(BiquadBank& bank, BiquadChannelState& channel, bool keepDelayLine)
{
    if (keepDelayLine && channel.state != nullptr)
        dspIirGetDelayLine_f32(channel.state, channel.delayLine.data());
    else
        std::fill(channel.delayLine.begin(), channel.delayLine.end(), 0.0f);
    DspIirState* state = nullptr;
    if (dspIirBiquadInit_f32(&state, channel.libraryTaps.data(), int32_t(bank.biquadCount),
                             channel.delayLine.data(), channel.stateBuffer) == kDspOk)
        channel.state = state;
}

// y[i] = x[i - delay] in place over n samples. The channel's history holds
// its last 2 x biquads samples before the delay whatever the delay is, so a
// reload that changes the delay continues from the true past.
void ApplyDelay(BiquadChannelState& channel, float* y, uint32_t n)
{
    const size_t size = channel.delayHistory.size();
    if (size == 0 || n == 0)
        return;
    const size_t d = channel.delay;
    float* history = channel.delayHistory.data(); // oldest first
    float* next = channel.delayScratch.data();
    if (n >= size) {
        std::memcpy(next, y + (n - size), size * sizeof(float));
    } else {
        std::memcpy(next, history + n, (size - n) * sizeof(float));
        std::memcpy(next + (size - n), y, size_t(n) * sizeof(float));
    }
    if (n >= d) {
        std::memmove(y + d, y, (n - d) * sizeof(float));
        std::memcpy(y, history + (size - d), d * sizeof(float));
    } else {
        std::memcpy(y, history + (size - d), size_t(n) * sizeof(float));
    }
    std::memcpy(history, next, size * sizeof(float));
}

// Filters one contiguous run of a channel.
void FilterChannel(BiquadChannelState& channel, const float* source, float* destination, uint32_t n)
{
    if (channel.silent) {
        // Nothing passes the channel: its output, and the past its delay
        // reads from, are silence.
        std::memset(destination, 0, size_t(n) * sizeof(float));
        std::fill(channel.delayHistory.begin(), channel.delayHistory.end(), 0.0f);
        return;
    }
    for (uint64_t done = 0; done < n;) {
        const uint32_t piece = n - done < kLibraryPiece ? uint32_t(n - done) : kLibraryPiece;
        dspIirFilter_f32(source + done, destination + done, int32_t(piece), channel.state);
        done += piece;
    }
    ApplyDelay(channel, destination, n);
}

} // namespace

BiquadBank* CreateBiquadBank(const double* coefficients, uint32_t biquadCount, int32_t channelCount)
{
    int32_t size = 0;
    if (channelCount < 0 || biquadCount > 0x7FFFFFFFu ||
        dspIirBiquadGetStateSize_f32(int32_t(biquadCount), &size) != kDspOk || size <= 0)
        return nullptr;
    BiquadBank* bank = new (std::nothrow) BiquadBank;
    if (bank == nullptr)
        return nullptr;
    try {
        bank->biquadCount = biquadCount;
        bank->stateSize = uint32_t(size);
        bank->work.assign(2 * kBiquadBankChunk, 0.0f);
        bank->channels.resize(size_t(channelCount));
        for (BiquadChannelState& channel : bank->channels) {
            channel.coefficients.assign(size_t(6) * biquadCount, 0.0f);
            channel.libraryTaps.assign(size_t(6) * biquadCount, 0.0f);
            channel.delayLine.assign(size_t(2) * biquadCount, 0.0f);
            channel.delayHistory.assign(size_t(2) * biquadCount, 0.0f);
            channel.delayScratch.assign(size_t(2) * biquadCount, 0.0f);
            channel.stateBuffer = dspMalloc_u8(size);
            if (channel.stateBuffer == nullptr)
                throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        DestroyBiquadBank(bank);
        return nullptr;
    }
    SetBiquadBankCoefficients(bank, coefficients, 0, 0, int32_t(biquadCount), channelCount);
    return bank;
}

void SetBiquadBankCoefficients(BiquadBank* bank, const double* coefficients, int32_t firstBiquad,
                               int32_t firstChannel, int32_t biquadCount, int32_t channelCount)
{
    if (bank == nullptr || coefficients == nullptr || firstBiquad < 0 || firstChannel < 0 || biquadCount < 0 ||
        channelCount < 0)
        return;
    const int64_t channels = int64_t(bank->channels.size());
    for (int64_t b = 0; b < biquadCount; ++b) {
        const int64_t biquad = firstBiquad + b;
        if (biquad >= int64_t(bank->biquadCount))
            break;
        for (int64_t c = 0; c < channelCount && firstChannel + c < channels; ++c) {
            const double* d = coefficients + (b * channelCount + c) * 5;
            float* taps = bank->channels[size_t(firstChannel + c)].coefficients.data() + biquad * 6;
            float numerator[3] = {float(d[0]), float(d[1]), float(d[2])};
            taps[0] = numerator[0];
            taps[1] = numerator[1];
            taps[2] = numerator[2];
            taps[3] = 1.0f;
            taps[4] = float(d[3]);
            taps[5] = float(d[4]);
        }
    }
    // Each reloaded channel: leading zeros of every stage's numerator become
    // a delay of the channel; an all-zero numerator silences it.
    for (int64_t c = 0; c < channelCount && firstChannel + c < channels; ++c) {
        BiquadChannelState& channel = bank->channels[size_t(firstChannel + c)];
        std::copy(channel.coefficients.begin(), channel.coefficients.end(), channel.libraryTaps.begin());
        uint32_t delay = 0;
        bool silent = false;
        for (uint32_t biquad = 0; biquad < bank->biquadCount; ++biquad) {
            float* t = channel.libraryTaps.data() + size_t(biquad) * 6;
            uint32_t shift = 0;
            while (shift < 3 && t[shift] == 0.0f)
                ++shift;
            if (shift == 3) {
                silent = true;
                t[0] = 1.0f;
                t[4] = 0.0f;
                t[5] = 0.0f;
                continue;
            }
            for (uint32_t i = 0; shift > 0 && i < 3; ++i)
                t[i] = i + shift < 3 ? t[i + shift] : 0.0f;
            delay += shift;
        }
        channel.delay = delay;
        channel.silent = silent;
        InitChannel(*bank, channel, true);
    }
}

void ResetBiquadBank(BiquadBank* bank)
{
    if (bank == nullptr)
        return;
    for (BiquadChannelState& channel : bank->channels) {
        if (channel.state != nullptr)
            dspIirSetDelayLine_f32(channel.state, nullptr);
        std::fill(channel.delayHistory.begin(), channel.delayHistory.end(), 0.0f);
    }
}

void DestroyBiquadBank(BiquadBank* bank)
{
    if (bank == nullptr)
        return;
    for (BiquadChannelState& channel : bank->channels)
        if (channel.stateBuffer != nullptr)
            dspFree(channel.stateBuffer);
    delete bank;
}

void BiquadBankProcess(BiquadBank* bank, const float* const* sources, int32_t sourceStride,
                       float* const* destinations, int32_t destinationStride, uint32_t frameCount)
{
    if (bank == nullptr || sources == nullptr || destinations == nullptr || frameCount == 0)
        return;
    const size_t channels = bank->channels.size();
    // Planar and strided channels alike pass through the two temporaries in
    // pieces of kBiquadBankChunk: the vector levels' filter rounds by the
    // lengths it is given and the addresses it works on, so that every
    // layout, and every placement of the caller's buffers, gets the same
    // samples from the same calls.
    float* in = bank->work.data();
    float* out = in + kBiquadBankChunk;
    const int64_t ss = sourceStride, ds = destinationStride;
    for (size_t i = 0; i < channels; ++i) {
        BiquadChannelState& channel = bank->channels[i];
        if (sources[i] == nullptr || destinations[i] == nullptr || channel.state == nullptr)
            continue;
        for (uint64_t done = 0; done < frameCount;) {
            const uint32_t n = frameCount - done < kBiquadBankChunk ? uint32_t(frameCount - done) : kBiquadBankChunk;
            const float* src = sources[i] + int64_t(done) * ss;
            float* dst = destinations[i] + int64_t(done) * ds;
            for (uint32_t k = 0; k < n; ++k)
                in[k] = src[k * ss];
            FilterChannel(channel, in, out, n);
            for (uint32_t k = 0; k < n; ++k)
                dst[k * ds] = out[k];
            done += n;
        }
    }
}
