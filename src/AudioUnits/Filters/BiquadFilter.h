// A double-precision second-order section: the record with its state, the
// coefficient designer of twelve filter types, a block filter that clears a
// denormal or blown-up state at the end of each block, and the frequency
// response of a cascade of sections. Audio enters and leaves as 32-bit
// floats; everything inside is 64-bit.
#pragma once

#include <Tonivex/TonivexBase.h>

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). The first five
// doubles are the coefficient block exchanged with the designer and the
// response evaluator; an array of sections is an array of such blocks.
struct BiquadFilter {
    enum Type : UInt32 {
        kBiquadGain = 0,
        kBiquadLowPass = 1,
        kBiquadHighPass = 2,
        kBiquadBandPass = 3,
        kBiquadNotch = 4,
        kBiquadAllPass = 5,
        kBiquadPeakingScaledQ = 6,
        kBiquadLowShelf = 7,
        kBiquadHighShelf = 8,
        kBiquadDoublePoleLowPass = 9,
        kBiquadParametric = 10,
        kBiquadPeaking = 11,
    };
    static constexpr UInt32 kCoefficientCount = 5;

    double a1 = 0.0, a2 = 0.0;
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double x1 = 0.0, x2 = 0.0;
    double y1 = 0.0, y2 = 0.0;

    double* Coefficients() { return &a1; }
    const double* Coefficients() const { return &a1; }

    void SetIdentity();
    void Reset();
    void Process(const Float32* source, Float32* destination, UInt32 frames, UInt32 sourceStride,
                 UInt32 destinationStride);
    // Normalised frequency f (1 = Nyquist).
    void DesignHighShelf(double f, double gainDB);
    void DesignLowShelf(double f, double gainDB);
};

// The coefficient block's layout, in the record's field order.
enum : UInt32 { kBiquadA1 = 0, kBiquadA2 = 1, kBiquadB0 = 2, kBiquadB1 = 3, kBiquadB2 = 4 };

// w in radians per sample. w <= 0 gives the identity and -50; otherwise w is
// limited to 0.99 pi and the section designed with Q = 1/sqrt(2).
OSStatus DesignBiquad(double* coefficients, UInt32 type, double w, double gainDB);
// -50 for a type above 11 (coefficients unchanged).
OSStatus DesignBiquadWithQ(double* coefficients, UInt32 type, double w, double q, double gainDB);

// Strides in samples; source and destination may be the same buffer.
void BiquadProcessBlock(UInt32 frames, const Float32* source, UInt32 sourceStride, Float32* destination,
                        UInt32 destinationStride, const double* coefficients, double* inputState,
                        double* outputState);

// A cascade of count sections from source to destination (which may be the
// same buffer), stride 1: the same samples as running each section's
// BiquadFilter::Process over the block in turn, with the sections worked on
// a few at a time, each a sample behind the one before it, so that their
// recursions overlap.
void BiquadCascadeProcess(BiquadFilter* sections, UInt32 count, const Float32* source, Float32* destination,
                          UInt32 frames);

// points: count pairs {frequency in Hz, magnitude in dB (written)}. A negative
// frequency ends the list; 0 Hz and Nyquist and above read -200 dB.
void BiquadFrequencyResponse(UInt32 count, double* points, UInt32 sections, const double* coefficients,
                             double sampleRate);
