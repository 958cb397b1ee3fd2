// Test-side Huffman coder of the spectral syntax, shared by the quantiser tests.
#pragma once

#include "AudioCodecs/Codecs/AACDecoder/Syntax/AACCodebooks.h"
#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/pam_bits.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace aacquant_test {

constexpr int32_t K = kInvalidCodebookBits;

// Writes the spectral data of one stretch with one codebook, bit by bit:
// codeword (most significant bit first), then for the unsigned codebooks one
// sign bit per non-zero value, then for codebook 11 each escape as N - 4
// ones, a zero and the N low bits of the magnitude (N = floor(log2 v)).
// Returns false when the codebook cannot code the stretch.
struct TestCoder {
    std::vector<uint8_t> bits;

    void Put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            bits.push_back(uint8_t((value >> i) & 1));
        }
    }

    bool Write(unsigned codebook, const std::vector<int32_t>& v)
    {
        const AACCodebookData* cb = GetAACCodebookData(codebook);
        const int dim = cb->dimension;
        if (v.size() % size_t(dim) != 0) {
            return false;
        }
        for (size_t i = 0; i < v.size(); i += size_t(dim)) {
            int unit[4];
            for (int k = 0; k < dim; ++k) {
                int x = v[i + size_t(k)];
                if (!cb->isSigned) {
                    x = std::abs(x);
                    if (codebook == 11) {
                        x = std::min(x, 16);
                    }
                }
                unit[k] = x;
            }
            const int index = AACCodebookIndex(codebook, unit);
            if (index < 0) {
                return false;
            }
            Put(cb->codes[index], cb->lengths[index]);
            if (!cb->isSigned) {
                for (int k = 0; k < dim; ++k) {
                    if (v[i + size_t(k)] != 0) {
                        Put(v[i + size_t(k)] < 0 ? 1 : 0, 1);
                    }
                }
            }
            if (codebook == 11) {
                for (int k = 0; k < dim; ++k) {
                    const int a = std::abs(v[i + size_t(k)]);
                    if (a >= 16) {
                        int nBits = 0;
                        while ((a >> (nBits + 1)) != 0) {
                            ++nBits;
                        }
                        for (int j = 0; j < nBits - 4; ++j) {
                            Put(1, 1);
                        }
                        Put(0, 1);
                        Put(uint32_t(a) & ((1u << nBits) - 1), nBits);
                    }
                }
            }
        }
        return true;
    }
};

inline int32_t LargestMagnitudeOf(const std::vector<int32_t>& v)
{
    int32_t m = 0;
    for (int32_t x : v) {
        m = std::max(m, std::abs(x));
    }
    return m;
}

inline int32_t CoderBits(unsigned codebook, const std::vector<int32_t>& v)
{
    TestCoder c;
    return c.Write(codebook, v) ? int32_t(c.bits.size()) : K;
}

} // namespace aacquant_test
