// Shared helpers of the encoder front tests.
#pragma once

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

namespace aacfront_test {

// Runs a scope with the encoder kernels' plain forms (state 0) or vector
// forms (the library's own decision).
class KernelForm {
public:
    explicit KernelForm(bool plain)
    {
        InitDspLibraryOnce();
        mSaved = gDspLibraryState;
        if (plain)
            gDspLibraryState = 0;
    }
    ~KernelForm() { gDspLibraryState = mSaved; }
    KernelForm(const KernelForm&) = delete;
    KernelForm& operator=(const KernelForm&) = delete;

private:
    int32_t mSaved;
};

inline float FloatFromBits(uint32_t b)
{
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

inline uint32_t BitsOf(float f)
{
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// The head message and source of a chain ("" when null); the chain is
// released.
struct ErrorText {
    std::string message;
    std::string file;
    bool present = false;
};

inline ErrorText TakeError(ErrorRecord* e)
{
    ErrorText t;
    if (e != nullptr) {
        t.present = true;
        t.message = e->message != nullptr ? e->message : "";
        t.file = e->file != nullptr ? e->file : "";
    }
    DeleteError(e);
    return t;
}

} // namespace aacfront_test
