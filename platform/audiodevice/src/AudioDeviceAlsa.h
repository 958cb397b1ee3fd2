// ALSA devices behind the simulated device as a program uses it: a playback
// device for the default endpoint (the periods that reach the endpoint are
// written to it, and its blocking writes pace the device clock), and a
// capture device for recording.
#ifndef TVX_AUDIODEVICE_AUDIODEVICEALSA_H
#define TVX_AUDIODEVICE_AUDIODEVICEALSA_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tvxsim {

class AlsaSink {
public:
    // Null when the library was built without ALSA or the device cannot be
    // opened for playback.
    static std::unique_ptr<AlsaSink> Open(const std::string& name);
    virtual ~AlsaSink() = default;
    // Writes interleaved frames in a wave format (18 + cbSize bytes),
    // configuring the device again when the format changed; blocks while the
    // device's buffer is full. Formats it cannot play are dropped. Answers
    // the frames the device took.
    virtual uint64_t Write(const std::vector<uint8_t>& format, const uint8_t* bytes, size_t size) = 0;
};

class AlsaSource {
public:
    // Null when the library was built without ALSA, the device cannot be
    // opened for capture or does not take the format (a wave format, 18 +
    // cbSize bytes, of interleaved PCM or float samples).
    static std::unique_ptr<AlsaSource> Open(const std::string& name, const std::vector<uint8_t>& format);
    virtual ~AlsaSource() = default;
    // Reads `frames` frames into bytes, blocking until the device has
    // captured them. False when the device failed and could not be
    // recovered (bytes then hold silence from where it failed).
    virtual bool Read(uint8_t* bytes, uint32_t frames) = 0;
};

} // namespace tvxsim

#endif
