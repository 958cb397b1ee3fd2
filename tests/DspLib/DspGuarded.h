// Guarded test buffers for the DSP kernels: a region of elements at a
// chosen byte offset from a 64-byte boundary, with guard bytes on both
// sides that must survive every call.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace tvxtest {

constexpr int kGuardBytes = 64;
constexpr uint8_t kGuardFill = 0x5A;

template <class T>
class Guarded {
public:
    Guarded(const std::vector<T>& values, int offset) : Guarded(int64_t(values.size()), offset) {
        if (!values.empty()) std::memcpy(mMem.data() + mOff, values.data(), values.size() * sizeof(T));
    }
    Guarded(int64_t count, int offset)
        : mMem(size_t(count) * sizeof(T) + 2 * kGuardBytes + 128, kGuardFill), mBytes(count * int64_t(sizeof(T))) {
        const uintptr_t base = reinterpret_cast<uintptr_t>(mMem.data()) + kGuardBytes;
        mOff = kGuardBytes + int((64 - (base & 63)) & 63) + offset;
    }
    T* data() { return reinterpret_cast<T*>(mMem.data() + mOff); }
    T get(int64_t i) const {
        T v;
        std::memcpy(&v, mMem.data() + mOff + i * int64_t(sizeof(T)), sizeof(T));
        return v;
    }
    std::vector<T> values() const {
        std::vector<T> out(size_t(mBytes / int64_t(sizeof(T))));
        if (!out.empty()) std::memcpy(out.data(), mMem.data() + mOff, size_t(mBytes));
        return out;
    }
    bool guardsIntact() const {
        for (int64_t k = 0; k < int64_t(mMem.size()); ++k)
            if ((k < mOff || k >= mOff + mBytes) && mMem[size_t(k)] != kGuardFill) return false;
        return true;
    }
    const std::vector<uint8_t>& raw() const { return mMem; }

private:
    std::vector<uint8_t> mMem;
    int64_t mBytes;
    int mOff = 0;
};

class TestRng {
public:
    explicit TestRng(uint32_t seed) : mRng(seed) {}
    uint32_t below(uint32_t n) { return mRng() % n; }
    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(mRng); }
    uint32_t bits() { return uint32_t(mRng()); }
    // A float of random sign and magnitude 2^lo .. 2^hi.
    float wide(int lo, int hi) {
        const float m = float(uniform(1.0, 2.0)) * (below(2) ? 1.0f : -1.0f);
        return std::ldexp(m, lo + int(below(uint32_t(hi - lo + 1))));
    }
    double wideD(int lo, int hi) {
        const double m = uniform(1.0, 2.0) * (below(2) ? 1.0 : -1.0);
        return std::ldexp(m, lo + int(below(uint32_t(hi - lo + 1))));
    }

private:
    std::mt19937 mRng;
};

}  // namespace tvxtest
