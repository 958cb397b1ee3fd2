// An ALSA playback device behind the simulated device's default endpoint:
// the periods that reach the endpoint are written to it, and its blocking
// writes pace the device clock.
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

} // namespace tvxsim

#endif
