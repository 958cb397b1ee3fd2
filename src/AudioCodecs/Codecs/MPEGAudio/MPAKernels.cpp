// Scalar forms of the MPEG audio decoder kernels and the choice of the set a
// decoder uses.
#include "AudioCodecs/Codecs/MPEGAudio/MPAKernels.h"
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"

#include "DspLib/Core/DspTypes.h"

#include <atomic>

namespace {

// DCT-II of N points by the even/odd split (see the vector forms, which
// perform the same operations four lanes at a time).
template <int N>
struct Dct {
    // One twiddle array serves the whole recursion. Size N takes N / 2 factors, so 32 starts at 0,
    // 16 at 16, 8 at 24, 4 at 28 and 2 at 30, 31 floats in all.
    static constexpr int kTwiddle = N == 32 ? 0 : N == 16 ? 16 : N == 8 ? 24 : N == 4 ? 28 : 30;
    // Sums of mirrored inputs give the even outputs; scaled differences give the odd ones. The odd
    // half holds only if c[k] is 1 / (2 cos((2k + 1) pi / 2N)), since each odd cosine is rebuilt
    // from two neighbouring even ones.
    static void Run(const float* tw, const float* x, float* X)
    {
        constexpr int H = N / 2;
        float a[H];
        float b[H];
        float A[H];
        float B[H + 1];
        const float* c = tw + kTwiddle;
        for (int k = 0; k < H; ++k) {
            a[k] = x[k] + x[N - 1 - k];
            b[k] = (x[k] - x[N - 1 - k]) * c[k];
        }
        Dct<H>::Run(tw, a, A);
        Dct<H>::Run(tw, b, B);
        // The last odd output has no right-hand neighbour: for N = 32, X[31] is B[15] + 0.
        B[H] = 0.0f;
        for (int m = 0; m < H; ++m) {
            X[2 * m] = A[m];
            X[2 * m + 1] = B[m] + B[m + 1];
        }
    }
};

// Ends the recursion: a one-point DCT-II is its input.
template <>
struct Dct<1> {
    static void Run(const float*, const float* x, float* X) { X[0] = x[0]; }
};

// V[i] = sum over k of cos((16 + i)(2k + 1) pi / 64) S[k]: with X the DCT-II
// of S, V[i] = X[16 + i] for i < 16, 0 at 16, -X[48 - i] up to 48 and
// -X[i - 48] above.
void Matrix32(const float* twiddle, const float* in, float* v)
{
    float X[32];
    Dct<32>::Run(twiddle, in, X);
    for (int i = 0; i < 16; ++i)
        v[i] = X[16 + i];
    // cos((2k + 1) pi / 2) is zero for every k, so this entry does not depend on the input.
    v[16] = 0.0f;
    for (int i = 17; i <= 48; ++i)
        v[i] = -X[48 - i];
    for (int i = 49; i < 64; ++i)
        v[i] = -X[i - 48];
}

// Each output sums 16 products, two per step of 128 ring positions. The ring must hold 1024
// floats, as the mask wraps the index: pos 960 with i = 1, j = 0 reads ring[64].
void WindowOutput(const float* d, const float* ring, uint32_t pos, float* out, uint32_t stride)
{
    for (uint32_t j = 0; j < 32; ++j) {
        float sum = 0.0f;
        for (uint32_t i = 0; i < 8; ++i) {
            sum += d[64 * i + j] * ring[(pos + 128 * i + j) & 1023];
            sum += d[64 * i + 32 + j] * ring[(pos + 128 * i + 96 + j) & 1023];
        }
        // Limits the sample to -1..1 before it is stored.
        if (sum > 1.0f)
            sum = 1.0f;
        else if (sum < -1.0f)
            sum = -1.0f;
        // A stride of 2 leaves room for the other channel's samples.
        out[j * stride] = sum;
    }
}

// Produces 18 samples and leaves the windowed second half in overlap for the next call on the same
// subband.
void Imdct36(const float* kernel, const float* in, const float* window, float* overlap, float* out)
{
    float d[18];
    for (int i = 0; i < 18; ++i) {
        const float* row = kernel + 18 * i;
        float sum = 0.0f;
        for (int k = 0; k < 18; ++k)
            sum += row[k] * in[k];
        d[i] = sum;
    }
    // The 36 IMDCT outputs are the 18 DCT-IV outputs mirrored with signs:
    // -d[9..17], d[17..0], d[0..8].
    for (int i = 0; i < 9; ++i)
        out[i] = -d[9 + i] * window[i] + overlap[i];
    for (int i = 9; i < 18; ++i)
        out[i] = d[26 - i] * window[i] + overlap[i];
    // Must follow the loops above, which still read the previous call's overlap.
    for (int i = 18; i < 27; ++i)
        overlap[i - 18] = d[26 - i] * window[i];
    for (int i = 27; i < 36; ++i)
        overlap[i - 18] = d[i - 27] * window[i];
}

void Matrix32x2(const float* twiddle, const float* in0, const float* in1, float* v0, float* v1)
{
    Matrix32(twiddle, in0, v0);
    Matrix32(twiddle, in1, v1);
}

void WindowOutput2(const float* d, const float* ring0, uint32_t pos0, const float* ring1, uint32_t pos1, float* out)
{
    WindowOutput(d, ring0, pos0, out, 2);
    WindowOutput(d, ring1, pos1, out + 1, 2);
}

void Imdct36x2(const float* kernel, const float* in, const float* window0, const float* window1, float* overlap,
               float* out)
{
    Imdct36(kernel, in, window0, overlap, out);
    Imdct36(kernel, in + 18, window1, overlap + 18, out + 18);
}

void MidSide(float* l, float* r, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        // Both values are taken before either store, because l[i] is overwritten first.
        const float sum = l[i] + r[i];
        const float diff = l[i] - r[i];
        l[i] = static_cast<float>(static_cast<double>(sum) * kMPAMidSideFactor);
        r[i] = static_cast<float>(static_cast<double>(diff) * kMPAMidSideFactor);
    }
}

// count is the number of subband boundaries, so xr must hold 18 * (count + 1) values. Boundary 1
// changes xr[10..25] and boundary 2 xr[28..43]; they never overlap.
void AliasReduce(float* xr, uint32_t count, const float* cs, const float* ca)
{
    for (uint32_t k = 1; k <= count; ++k) {
        float* lo = xr + 18 * k - 1;
        float* hi = xr + 18 * k;
        for (int i = 0; i < 8; ++i) {
            const float a = lo[-i];
            const float c = hi[i];
            lo[-i] = a * cs[i] - c * ca[i];
            hi[i] = c * cs[i] + a * ca[i];
        }
    }
}

// Levels 0-4 run the SSE2 forms, 5 and 6 the same forms in AVX encoding.
const MPAKernels* const kVectorRow[kDspLevelCount] = {&mpa_l0::kKernels, &mpa_l0::kKernels, &mpa_l0::kKernels,
                                                      &mpa_l0::kKernels, &mpa_l0::kKernels, &mpa_l5::kKernels,
                                                      &mpa_l5::kKernels};

// Null means no override. Only the pointer is kept, so the set must outlive its use.
std::atomic<const MPAKernels*> sOverride{nullptr};

} // namespace

const MPAKernels kMPAKernelsScalar = {Matrix32, Matrix32x2, WindowOutput, WindowOutput2, Imdct36, Imdct36x2, MidSide,
                                      AliasReduce, false};

const MPAKernels& MPAVectorKernels(int level)
{
    // Clamping keeps the index inside the table: -1 takes the first entry, too high a level the
    // last.
    if (level < 0)
        level = 0;
    if (level >= kDspLevelCount)
        level = kDspLevelCount - 1;
    return *kVectorRow[level];
}

// MPADecoderCreate stores the result in the decoder, so a later override leaves existing decoders
// unchanged. An override is returned before the table layout is looked at.
const MPAKernels& MPASelectKernels()
{
    if (const MPAKernels* k = sOverride.load(std::memory_order_acquire))
        return *k;
    if (!MPAGetTables().vectorLayout)
        return kMPAKernelsScalar;
    return MPAVectorKernels(__atomic_load_n(&gDspCpuLevel, __ATOMIC_RELAXED));
}

void MPASetKernelsOverride(const MPAKernels* kernels)
{
    // Release pairs with the acquire load in MPASelectKernels, so a set filled in before this call
    // is seen complete.
    sOverride.store(kernels, std::memory_order_release);
}
