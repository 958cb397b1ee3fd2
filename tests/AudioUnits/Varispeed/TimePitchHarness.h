// Driving the varispeed and time-pitch units in the tests: opening them
// through the registry with a float format, feeding their input from
// channel vectors, rendering in slices, and the independent measures
// (sox for the reference conversions, python3 with numpy and scipy for
// alignment, signal-to-noise ratios and frequencies).
#pragma once

#include "ToolSupport.h"
#include "UnitHarness.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tptest {

using Channels = std::vector<std::vector<float>>;

constexpr OSType kConverterType = TVX_FOURCC('a', 'u', 'f', 'c');
constexpr OSType kVarispeedSubtype = TVX_FOURCC('v', 'a', 'r', 'i');
constexpr OSType kTimePitchSubtype = TVX_FOURCC('t', 'm', 'p', 't');

// Sequential input: every pull takes the next frames of the channels
// (silence past their end), whatever the time stamps say.
struct SequentialSource {
    Channels channels;
    size_t position = 0;
    size_t pulls = 0;
    size_t lastPull = 0;
    std::vector<AudioTimeStamp> stamps;
    bool recordStamps = false;

    static OSStatus Callback(void* refCon, AudioUnitRenderActionFlags*, const AudioTimeStamp* ts, UInt32, UInt32 frames,
                             AudioBufferList* data)
    {
        auto* self = static_cast<SequentialSource*>(refCon);
        if (self->recordStamps)
            self->stamps.push_back(*ts);
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
            auto* out = static_cast<float*>(data->mBuffers[b].mData);
            const std::vector<float>* ch = b < self->channels.size() ? &self->channels[b] : nullptr;
            for (UInt32 i = 0; i < frames; ++i) {
                const size_t k = self->position + i;
                out[i] = ch != nullptr && k < ch->size() ? (*ch)[k] : 0.0f;
            }
        }
        self->position += frames;
        self->lastPull = frames;
        ++self->pulls;
        return 0;
    }
};

inline OSStatus Attach(AudioUnit unit, SequentialSource& source)
{
    AURenderCallbackStruct cb{SequentialSource::Callback, &source};
    return AudioUnitSetProperty(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, &cb, sizeof(cb));
}

// Formats (non-interleaved float) on both sides, the largest slice, then
// Initialize.
inline OSStatus Configure(AudioUnit unit, Float64 rate, UInt32 channels, UInt32 maxFrames = 4096,
                          Float64 outputRate = 0.0)
{
    OSStatus s = unittest::SetFormat(unit, kAudioUnitScope_Input, 0, unittest::FloatFormat(rate, channels));
    if (s == 0)
        s = unittest::SetFormat(unit, kAudioUnitScope_Output, 0,
                                unittest::FloatFormat(outputRate > 0 ? outputRate : rate, channels));
    if (s == 0)
        s = AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                                 &maxFrames, sizeof(maxFrames));
    if (s == 0)
        s = AudioUnitInitialize(unit);
    return s;
}

inline OSStatus SetGlobal(AudioUnit unit, AudioUnitParameterID id, Float32 value)
{
    return AudioUnitSetParameter(unit, id, kAudioUnitScope_Global, 0, value, 0);
}

inline Float32 GetGlobal(AudioUnit unit, AudioUnitParameterID id)
{
    Float32 v = -12345.0f;
    AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &v);
    return v;
}

template <typename T>
inline OSStatus SetProp(AudioUnit unit, AudioUnitPropertyID id, const T& value, UInt32 size = sizeof(T))
{
    return AudioUnitSetProperty(unit, id, kAudioUnitScope_Global, 0, &value, size);
}

template <typename T>
inline OSStatus GetProp(AudioUnit unit, AudioUnitPropertyID id, T& value)
{
    UInt32 size = sizeof(T);
    return AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &value, &size);
}

// Renders total frames in slices from sample time start; the status of the
// first failing render is returned through status.
inline Channels RenderFrames(AudioUnit unit, UInt32 channels, size_t total, UInt32 slice, Float64 start = 0.0,
                             OSStatus* status = nullptr, AudioUnitRenderActionFlags baseFlags = 0)
{
    Channels out(channels);
    unittest::OutputBuffers buffers(unittest::FloatFormat(44100, channels), slice);
    Float64 t = start;
    for (size_t done = 0; done < total;) {
        const UInt32 n = static_cast<UInt32>(std::min<size_t>(slice, total - done));
        unittest::OutputBuffers b(unittest::FloatFormat(44100, channels), n);
        AudioUnitRenderActionFlags flags = baseFlags;
        const OSStatus s = unittest::Render(unit, b, n, t, &flags);
        if (s != 0) {
            if (status != nullptr)
                *status = s;
            return out;
        }
        for (UInt32 c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), b.Channel(c), b.Channel(c) + n);
        done += n;
        t += n;
    }
    if (status != nullptr)
        *status = 0;
    return out;
}

inline std::vector<float> Tones(size_t frames, Float64 rate, std::initializer_list<Float64> freqs, Float64 amp = 0.2)
{
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i) {
        Float64 x = 0.0;
        for (Float64 f : freqs)
            x += amp * std::sin(2.0 * M_PI * f * static_cast<Float64>(i) / rate + f);
        v[i] = static_cast<float>(x);
    }
    return v;
}

inline bool WriteRaw(const std::string& path, const std::vector<float>& v)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * 4));
    return f.good();
}

inline std::vector<float> ReadRaw(const std::string& path)
{
    const std::vector<uint8_t> bytes = tvxtools::ReadFile(path);
    std::vector<float> v(bytes.size() / 4);
    std::memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

// Runs a python3 program (numpy, scipy) on files in dir; its standard output.
inline std::string Python(const std::string& dir, const std::string& program)
{
    const std::string path = dir + "/measure.py";
    {
        std::ofstream f(path);
        f << program;
    }
    return tvxtools::Output("/usr/bin/python3 '" + path + "' 2>&1");
}

// SNR in dB of test against ref after the best fractional delay and gain,
// over the middle of the signals (python3, scipy).
inline double AlignedSnr(const std::string& dir, const std::vector<float>& test, const std::vector<float>& ref,
                         double maxLag = 400)
{
    WriteRaw(dir + "/test.raw", test);
    WriteRaw(dir + "/ref.raw", ref);
    std::ostringstream p;
    p << "import numpy as np\n"
         "from scipy.optimize import minimize_scalar\n"
         "t=np.fromfile('" << dir << "/test.raw',dtype=np.float32).astype(float)\n"
         "r=np.fromfile('" << dir << "/ref.raw',dtype=np.float32).astype(float)\n"
         "n=min(len(t),len(r)); t=t[:n]; r=r[:n]\n"
         "N=1<<int(np.ceil(np.log2(2*n)))\n"
         "T=np.fft.rfft(t,N); R=np.fft.rfft(r,N)\n"
         "c=np.fft.irfft(T*np.conj(R),N)\n"
         "L=int(" << maxLag << ")\n"
         "lags=np.r_[np.arange(0,L+1),np.arange(-L,0)]\n"
         "vals=np.r_[c[:L+1],c[N-L:]]\n"
         "lag0=lags[np.argmax(vals)]\n"
         "f=np.fft.rfftfreq(N)\n"
         "a=int(n*0.15); b=int(n*0.85)\n"
         "def shifted(d):\n"
         "  return np.fft.irfft(R*np.exp(-2j*np.pi*f*d),N)[:n]\n"
         "def err(d):\n"
         "  s=shifted(d)[a:b]; x=t[a:b]; g=np.dot(x,s)/np.dot(s,s)\n"
         "  return np.sum((x-g*s)**2)\n"
         "res=minimize_scalar(err,bounds=(lag0-1.5,lag0+1.5),method='bounded',options={'xatol':1e-7})\n"
         "s=shifted(res.x)[a:b]; x=t[a:b]; g=np.dot(x,s)/np.dot(s,s)\n"
         "print('%.3f %.6f %.6f'%(10*np.log10(np.sum(x**2)/max(np.sum((x-g*s)**2),1e-300)),res.x,g))\n";
    const std::string answer = Python(dir, p.str());
    double snr = -1000.0;
    if (std::sscanf(answer.c_str(), "%lf", &snr) != 1)
        ADD_FAILURE() << "python: " << answer;
    return snr;
}

// The dominant frequency of a signal in Hz (python3: windowed FFT peak,
// refined on the log spectrum).
inline double DominantFrequency(const std::string& dir, const std::vector<float>& v, double rate)
{
    WriteRaw(dir + "/tone.raw", v);
    std::ostringstream p;
    p << "import numpy as np\n"
         "x=np.fromfile('" << dir << "/tone.raw',dtype=np.float32).astype(float)\n"
         "from scipy.signal.windows import blackmanharris\n"
         "N=len(x); w=blackmanharris(N)\n"
         "X=np.abs(np.fft.rfft(x*w,8*N))\n"
         "k=int(np.argmax(X[1:]))+1\n"
         "a,b,c=np.log(X[k-1]+1e-300),np.log(X[k]+1e-300),np.log(X[k+1]+1e-300)\n"
         "d=0.5*(a-c)/(a-2*b+c)\n"
         "print('%.6f'%((k+d)*" << rate << "/(8*N)))\n";
    const std::string answer = Python(dir, p.str());
    double f = -1.0;
    if (std::sscanf(answer.c_str(), "%lf", &f) != 1)
        ADD_FAILURE() << "python: " << answer;
    return f;
}

// sox's speed effect over mono float samples at a rate.
inline bool SoxSpeed(const std::string& dir, const std::vector<float>& in, double rate, double speed,
                     std::vector<float>& out)
{
    if (!tvxtools::HaveTool("sox"))
        return false;
    WriteRaw(dir + "/sox_in.raw", in);
    char command[1024];
    std::snprintf(command, sizeof command,
                  "sox -D -V1 -t raw -r %.0f -c 1 -e floating-point -b 32 '%s/sox_in.raw' -t raw -e floating-point "
                  "-b 32 '%s/sox_out.raw' speed %.6f 2>/dev/null",
                  rate, dir.c_str(), dir.c_str(), speed);
    if (std::system(command) != 0)
        return false;
    out = ReadRaw(dir + "/sox_out.raw");
    return !out.empty();
}

} // namespace tptest
