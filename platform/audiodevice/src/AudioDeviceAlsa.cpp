#include "AudioDeviceAlsa.h"

#include "AudioDeviceSimInternal.h"

#include <ksmedia.h>

#include <cstring>

#ifdef TVX_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace tvxsim {

#ifdef TVX_HAVE_ALSA
namespace {

// Quiet: a machine without a sound card answers the open with a failure,
// which the caller reports; ALSA's own texts would only repeat it.
void QuietErrors(const char*, int, const char*, int, const char*, ...) {}

// The ALSA sample format of a wave format (UNKNOWN when ALSA cannot take
// it), with the format's facts.
snd_pcm_format_t SampleFormat(const std::vector<uint8_t>& format, FormatFacts& f)
{
    f = FormatFacts{};
    if (format.size() < 18)
        return SND_PCM_FORMAT_UNKNOWN;
    f = ReadFormat(reinterpret_cast<const WAVEFORMATEX*>(format.data()));
    if (!f.valid)
        return SND_PCM_FORMAT_UNKNOWN;
    snd_pcm_format_t pcmFormat = SND_PCM_FORMAT_UNKNOWN;
    if (f.tag == WAVE_FORMAT_IEEE_FLOAT && f.containerBits == 32)
        pcmFormat = SND_PCM_FORMAT_FLOAT_LE;
    else if (f.tag == WAVE_FORMAT_PCM || f.tag == WAVE_FORMAT_DOLBY_AC3_SPDIF) {
        // AC-3 bursts travel as 16-bit samples.
        switch (f.containerBits) {
        case 8: pcmFormat = SND_PCM_FORMAT_U8; break;
        case 16: pcmFormat = SND_PCM_FORMAT_S16_LE; break;
        case 24: pcmFormat = SND_PCM_FORMAT_S24_3LE; break;
        case 32: pcmFormat = SND_PCM_FORMAT_S32_LE; break;
        default: break;
        }
    }
    if (f.blockAlign != f.channels * (f.containerBits / 8))
        return SND_PCM_FORMAT_UNKNOWN;
    return pcmFormat;
}

// Opens a PCM without waiting for a device in use (it answers at once), then
// makes its reads and writes blocking.
snd_pcm_t* OpenPcm(const std::string& name, snd_pcm_stream_t stream)
{
    snd_lib_error_set_handler(QuietErrors);
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, name.c_str(), stream, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    if (snd_pcm_nonblock(pcm, 0) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

class AlsaCapture : public AlsaSource {
public:
    AlsaCapture(snd_pcm_t* pcm, size_t blockAlign) : mPcm(pcm), mBlockAlign(blockAlign) {}
    ~AlsaCapture() override { snd_pcm_close(mPcm); }

    bool Read(uint8_t* bytes, uint32_t frames) override
    {
        snd_pcm_uframes_t left = frames;
        int retries = 0;
        while (left > 0) {
            const snd_pcm_sframes_t n = snd_pcm_readi(mPcm, bytes, left);
            if (n < 0) {
                // An overrun or a suspended device: recover once per read.
                if (retries++ > 0 || snd_pcm_recover(mPcm, static_cast<int>(n), 1) < 0) {
                    std::memset(bytes, 0, size_t(left) * mBlockAlign);
                    return false;
                }
                continue;
            }
            bytes += size_t(n) * mBlockAlign;
            left -= static_cast<snd_pcm_uframes_t>(n);
        }
        return true;
    }

private:
    snd_pcm_t* mPcm;
    size_t mBlockAlign;
};

class AlsaPcm : public AlsaSink {
public:
    explicit AlsaPcm(snd_pcm_t* pcm) : mPcm(pcm) {}
    ~AlsaPcm() override
    {
        snd_pcm_drain(mPcm);
        snd_pcm_close(mPcm);
    }

    uint64_t Write(const std::vector<uint8_t>& format, const uint8_t* bytes, size_t size) override
    {
        if (format != mFormat && !Configure(format))
            return 0;
        if (!mConfigured || mBlockAlign == 0)
            return 0;
        snd_pcm_uframes_t frames = size / mBlockAlign;
        uint64_t written = 0;
        int retries = 0;
        while (frames > 0) {
            const snd_pcm_sframes_t n = snd_pcm_writei(mPcm, bytes, frames);
            if (n < 0) {
                // An underrun or a suspended device: recover once per write.
                if (retries++ > 0 || snd_pcm_recover(mPcm, static_cast<int>(n), 1) < 0)
                    break;
                continue;
            }
            bytes += size_t(n) * mBlockAlign;
            frames -= static_cast<snd_pcm_uframes_t>(n);
            written += static_cast<uint64_t>(n);
        }
        return written;
    }

private:
    bool Configure(const std::vector<uint8_t>& format)
    {
        mFormat = format;
        mConfigured = false;
        FormatFacts f;
        const snd_pcm_format_t pcmFormat = SampleFormat(format, f);
        if (pcmFormat == SND_PCM_FORMAT_UNKNOWN)
            return false;
        snd_pcm_drop(mPcm);
        // About 30 ms of device buffer, resampled by ALSA where the device
        // cannot take the rate.
        if (snd_pcm_set_params(mPcm, pcmFormat, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels, f.rate, 1, 30000) < 0)
            return false;
        mBlockAlign = f.blockAlign;
        mConfigured = true;
        return true;
    }

    snd_pcm_t* mPcm;
    std::vector<uint8_t> mFormat;
    size_t mBlockAlign = 0;
    bool mConfigured = false;
};

} // namespace

std::unique_ptr<AlsaSink> AlsaSink::Open(const std::string& name)
{
    snd_pcm_t* pcm = OpenPcm(name, SND_PCM_STREAM_PLAYBACK);
    if (pcm == nullptr)
        return nullptr;
    return std::unique_ptr<AlsaSink>(new AlsaPcm(pcm));
}

std::unique_ptr<AlsaSource> AlsaSource::Open(const std::string& name, const std::vector<uint8_t>& format)
{
    FormatFacts f;
    const snd_pcm_format_t pcmFormat = SampleFormat(format, f);
    if (pcmFormat == SND_PCM_FORMAT_UNKNOWN)
        return nullptr;
    snd_pcm_t* pcm = OpenPcm(name, SND_PCM_STREAM_CAPTURE);
    if (pcm == nullptr)
        return nullptr;
    // About 100 ms of device buffer: room for a reader a few periods late.
    if (snd_pcm_set_params(pcm, pcmFormat, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels, f.rate, 1, 100000) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::unique_ptr<AlsaSource>(new AlsaCapture(pcm, f.blockAlign));
}
#else
std::unique_ptr<AlsaSink> AlsaSink::Open(const std::string&)
{
    return nullptr;
}

std::unique_ptr<AlsaSource> AlsaSource::Open(const std::string&, const std::vector<uint8_t>&)
{
    return nullptr;
}
#endif

} // namespace tvxsim
