#include "AudioDeviceAlsa.h"

#include "AudioDeviceSimInternal.h"

#include <ksmedia.h>

#ifdef TVX_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif

namespace tvxsim {

#ifdef TVX_HAVE_ALSA
namespace {

// Quiet: a machine without a sound card answers the open with a failure,
// which the caller reports; ALSA's own texts would only repeat it.
void QuietErrors(const char*, int, const char*, int, const char*, ...) {}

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
        const FormatFacts f = ReadFormat(reinterpret_cast<const WAVEFORMATEX*>(format.data()));
        if (!f.valid)
            return false;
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
        if (pcmFormat == SND_PCM_FORMAT_UNKNOWN || f.blockAlign != f.channels * (f.containerBits / 8))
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
    snd_lib_error_set_handler(QuietErrors);
    snd_pcm_t* pcm = nullptr;
    // A device in use answers at once instead of holding the open; the
    // writes then block as the device takes the periods.
    if (snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
        return nullptr;
    if (snd_pcm_nonblock(pcm, 0) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return std::unique_ptr<AlsaSink>(new AlsaPcm(pcm));
}
#else
std::unique_ptr<AlsaSink> AlsaSink::Open(const std::string&)
{
    return nullptr;
}
#endif

} // namespace tvxsim
