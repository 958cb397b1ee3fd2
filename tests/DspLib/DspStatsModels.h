// Plain scalar models of the reductions of every level: the same partial sums,
// lanes and grouping as each level's kernels, written element by element, so
// that the level variants can be compared with them bit for bit.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <xmmintrin.h>

namespace tvxmodel {

// Works out sums, dot products, extremes, maxima with their index and quotients one element at a
// time, in the order a unit with two, four or eight lanes would take them. Float addition is not
// associative, so the lane an element falls in, the place where a head sum enters and the order of
// the final folds decide the last bits and must not be rearranged. sumModel, dotModel,
// extremeModel and maxIndexModel take a level and choose the scheme from it, from the length and
// from the address of the data, so the same values at another offset can round differently.
inline uintptr_t A(const void* p) { return reinterpret_cast<uintptr_t>(p); }
// Reads through memcpy because the models also accept addresses that are not a multiple of 4,
// where a plain float load would be undefined.
inline float at(const float* p, int64_t i) {
    float v;
    std::memcpy(&v, p + i, 4);
    return v;
}
// Elements of 4 bytes before the next `align`-byte boundary.
inline int64_t head(const void* p, uintptr_t align) {
    // An address 4 bytes past a 16-byte boundary gives (16 - 4) / 4 = 3. The outer mask turns a
    // full 16 into 0 for an aligned address. For an address off the 4-byte grid the quotient is
    // cut short, so callers test the low two bits themselves.
    return int64_t(((align - (A(p) & (align - 1))) & (align - 1)) / 4);
}

// ---------------------------------------------------------------------------
// Sums.

inline float sumBlockL0(const float* s, int64_t n, bool last) {
    const int64_t h = head(s, 16);
    float acc = 0.0f;
    // A block that is not the last has 1024 elements, so up to 3 head elements still leave more
    // than 32 and only the last block needs the length test.
    if ((A(s) & 3) || (last && (n < 32 || n - h < 32))) {
        for (int64_t i = 0; i < n; ++i) acc += at(s, i);
        return acc;
    }
    int64_t i = 0;
    for (; i < h; ++i) acc += at(s, i);
    float b[8][4] = {};
    // The head sum enters lane 0 of the first accumulator before the blocks, so it is rounded
    // together with that lane's elements.
    b[0][0] = acc;
    for (; i + 32 <= n; i += 32)
        for (int j = 0; j < 32; ++j) b[j / 4][j % 4] += at(s, i + j);
    float c[4];
    for (int l = 0; l < 4; ++l)
        c[l] = ((b[0][l] + b[1][l]) + (b[2][l] + b[3][l])) + ((b[4][l] + b[5][l]) + (b[6][l] + b[7][l]));
    float r = (c[0] + c[2]) + (c[1] + c[3]);
    // With 31 elements left, seven groups of four go through q, starting from r in lane 0, and the
    // last three are added singly.
    if (n - i >= 4) {
        float q[4] = {r, 0.0f, 0.0f, 0.0f};
        for (; i + 4 <= n; i += 4)
            for (int l = 0; l < 4; ++l) q[l] += at(s, i + l);
        r = (q[0] + q[2]) + (q[1] + q[3]);
    }
    for (; i < n; ++i) r += at(s, i);
    return r;
}

// With hint 1, blocks of 1024 are summed in float and only their totals are added in double: 2500
// elements give two full blocks and a last one of 452. Other hints widen every element to double
// before adding.
inline float sumL0(const float* s, int64_t n, int hint) {
    if (hint == 1) {
        double t = 0.0;
        int64_t i = 0;
        for (; i + 1024 <= n; i += 1024) t += double(sumBlockL0(s + i, 1024, false));
        if (i < n) t += double(sumBlockL0(s + i, n - i, true));
        return float(t);
    }
    const int64_t m = n / 16 * 16;
    double p[16] = {};
    for (int64_t i = 0; i < m; ++i) p[i % 16] += double(at(s, i));
    double t[2];
    // Eight pairs of doubles are folded as a tree: t[0] collects the even positions, t[1] the odd
    // ones.
    for (int k = 0; k < 2; ++k)
        t[k] = ((p[0 + k] + p[2 + k]) + (p[4 + k] + p[6 + k])) + ((p[8 + k] + p[10 + k]) + (p[12 + k] + p[14 + k]));
    double total = t[0] + t[1];
    for (int64_t i = m; i < n; ++i) total += double(at(s, i));
    return float(total);
}

// Sums in float and leaves two halves, lanes 0 and 2 in out[0], lanes 1 and 3 in out[1], so that
// the caller can widen each to double before the last addition.
inline void partialL1(const float* s, int64_t n, float out[2]) {
    float a[4][4] = {};
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        for (int j = 0; j < 16; ++j) a[j / 4][j % 4] += at(s, i + j);
    float v[4];
    for (int l = 0; l < 4; ++l) v[l] = (a[0][l] + a[2][l]) + (a[1][l] + a[3][l]);
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l) v[l] += at(s, i + l);
    // The remainder goes to the low lanes only. For n = 23 that is one block of 16, one group of
    // four, a pair in lanes 0 and 1, and the last element in lane 0.
    if (n - i >= 2) {
        v[0] += at(s, i);
        v[1] += at(s, i + 1);
        i += 2;
    }
    if (i < n) v[0] += at(s, i);
    out[0] = v[0] + v[2];
    out[1] = v[1] + v[3];
}

inline float sumL1(const float* s, int64_t n, int hint) {
    if (hint == 1) {
        // Head elements up to a 16-byte boundary are widened one by one into d0. The mask 12
        // ignores the low two address bits, so the walk also ends for an address off the 4-byte
        // grid.
        double d0 = 0.0, d1 = 0.0;
        int64_t i = 0;
        while (i < n && (A(s + i) & 12)) d0 += double(at(s, i++));
        if (i < n) {
            float p[2];
            // Float partial sums restart every 32768 elements. The rest, possibly empty, goes
            // through one more call, which gives zeros for length 0.
            for (; n - i >= 32768; i += 32768) {
                partialL1(s + i, 32768, p);
                d0 += double(p[0]);
                d1 += double(p[1]);
            }
            partialL1(s + i, n - i, p);
            d0 += double(p[0]);
            d1 += double(p[1]);
        }
        return float(d0 + d1);
    }
    double w[4][2] = {};
    int64_t i = 0;
    // One element brings the address to an 8-byte boundary. It is read before n is looked at, so n
    // must be at least 1 here.
    if (A(s) & 4) {
        w[0][0] = double(at(s, 0));
        i = 1;
        // Returning at once keeps the sign of a lone -0.0, which adding the zero lanes below would
        // turn into +0.0.
        if (n == 1) return float(w[0][0]);
    }
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j) w[j / 2][j % 2] += double(at(s, i + j));
    // Four pairs become two before the remainder is added, so a remaining group of four meets sums
    // that are already folded.
    for (int l = 0; l < 2; ++l) {
        w[0][l] += w[2][l];
        w[1][l] += w[3][l];
    }
    if (n - i >= 4) {
        for (int j = 0; j < 4; ++j) w[j / 2][j % 2] += double(at(s, i + j));
        i += 4;
    }
    if (n - i >= 2) {
        w[0][0] += double(at(s, i));
        w[0][1] += double(at(s, i + 1));
        i += 2;
    }
    if (i < n) w[0][0] += double(at(s, i));
    return float((w[0][0] + w[1][0]) + (w[0][1] + w[1][1]));
}

inline double wideL5(const float* s, int64_t n, bool level6) {
    // Elements up to the next 32-byte boundary: an offset of 20 gives (32 - 20) / 4 = 3.
    const int64_t a = (A(s) & 31) ? int64_t((32 - (A(s) & 31)) / 4) : 0;
    double t = 0.0;
    if (n < 32 || (A(s) & 3) || n < a + 32) {
        for (int64_t i = 0; i < n; ++i) t += double(at(s, i));
        return t;
    }
    int64_t i = 0;
    double hs = 0.0;
    for (; i < a; ++i) hs += double(at(s, i));
    // The end of the last whole block of 32. With n = 100 and a = 3, 97 % 32 = 1, so end is 99 and
    // three blocks run from element 3.
    const int64_t end = n - (n - a) % 32;
    double b0[4] = {hs, 0, 0, 0}, b1[4] = {};
    for (; i < end; i += 32)
        for (int m = 0; m < 4; ++m)
            for (int l = 0; l < 4; ++l) {
                b0[l] += double(at(s, i + 8 * m + l));
                b1[l] += double(at(s, i + 8 * m + 4 + l));
            }
    double b[4];
    for (int l = 0; l < 4; ++l) b[l] = b0[l] + b1[l];
    t = (b[0] + b[2]) + (b[1] + b[3]);
    // Level 6 takes the remainder in groups of four, with the total so far in lane 0; level 5 adds
    // the same elements one by one.
    if (level6 && n - i >= 4) {
        double q[4] = {t, 0, 0, 0};
        for (; i + 4 <= n; i += 4)
            for (int l = 0; l < 4; ++l) q[l] += double(at(s, i + l));
        t = (q[0] + q[2]) + (q[1] + q[3]);
    }
    for (; i < n; ++i) t += double(at(s, i));
    return t;
}

inline float sumL5(const float* s, int64_t n, int hint, bool level6) {
    if (hint != 1 || (A(s) & 3)) return float(wideL5(s, n, level6));
    double d[4] = {};
    int64_t i = 0;
    if (A(s) & 31) {
        // The head is summed in float and widened once, unlike in wideL5, where each head element
        // is widened. A short array may end inside the head, hence the limit to n.
        int64_t k = 8 - int64_t((A(s) & 31) / 4);
        if (k > n) k = n;
        float h = 0.0f;
        for (; i < k; ++i) h += at(s, i);
        d[0] = double(h);
    }
    auto addWide = [&](const float f[8]) {
        // Lanes l and l + 4 are added to each other in double first and only then to d[l]; adding
        // them to d[l] in turn could round differently.
        for (int l = 0; l < 4; ++l) d[l] += double(f[l]) + double(f[l + 4]);
    };
    for (; n - i >= 8192; i += 8192) {
        float f[4][8] = {};
        for (int64_t j = 0; j < 8192; ++j) f[(j % 32) / 8][j % 8] += at(s, i + j);
        float g[8];
        for (int l = 0; l < 8; ++l) g[l] = (f[0][l] + f[2][l]) + (f[1][l] + f[3][l]);
        addWide(g);
    }
    // The blocks of 32 do not change the low five bits of r, so these bits steer the tail: r = 61
    // means one block of 32, then steps of 16, 8, 4 and 1.
    const int64_t r = n - i;
    float f[4][8] = {};
    for (; i + 32 <= n; i += 32)
        for (int j = 0; j < 32; ++j) f[j / 8][j % 8] += at(s, i + j);
    float g[8], h[8], t[8];
    for (int l = 0; l < 8; ++l) {
        g[l] = f[0][l] + f[2][l];
        h[l] = f[1][l] + f[3][l];
    }
    // A remaining 16 is added to the two half sums g and h before they are joined, not to the
    // joined t.
    if (r & 16) {
        for (int l = 0; l < 8; ++l) {
            g[l] += at(s, i + l);
            h[l] += at(s, i + 8 + l);
        }
        i += 16;
    }
    for (int l = 0; l < 8; ++l) t[l] = g[l] + h[l];
    // Each set bit of r adds w elements to lanes 0 to w - 1 and leaves the higher lanes as they
    // are.
    for (int w = 8; w >= 1; w /= 2) {
        if (r & w) {
            for (int l = 0; l < w; ++l) t[l] += at(s, i + l);
            i += w;
        }
    }
    addWide(t);
    return float((d[0] + d[1]) + (d[2] + d[3]));
}

inline float sumModel(int level, const float* s, int64_t n, int hint) {
    if (level == 0) return sumL0(s, n, hint);
    if (level <= 4) return sumL1(s, n, hint);
    // Levels 5 and 6 differ only in the remainder of wideL5, so with hint 1 and data on the 4-byte
    // grid they give equal sums.
    return sumL5(s, n, hint, level == 6);
}

// ---------------------------------------------------------------------------
// Dot products.

inline float prod(const float* a, const float* b, int64_t i) { return at(a, i) * at(b, i); }

// The single running sum that levels 0 and 6 fall back to when b is off the 4-byte grid or too few
// elements remain after its head.
inline float dotSeq(const float* a, const float* b, int64_t n) {
    float s = 0.0f;
    for (int64_t i = 0; i < n; ++i) s += prod(a, b, i);
    return s;
}

struct Acc16 {
    float c[4][4] = {};
    void group(const float* a, const float* b, int64_t i, int count) {  // count lanes across accumulators
        for (int j = 0; j < count; ++j) c[j / 4][j % 4] += prod(a, b, i + j);
    }
    // Advances the caller's i to n. Pairs go to lanes 0 and 1 of the first accumulator and an odd
    // last element to lane 0.
    void pairs(const float* a, const float* b, int64_t& i, int64_t n) {
        for (; i + 2 <= n; i += 2) {
            c[0][0] += prod(a, b, i);
            c[0][1] += prod(a, b, i + 1);
        }
        if (i < n) c[0][0] += prod(a, b, i++);
    }
    float combine() const {
        float t[4];
        for (int l = 0; l < 4; ++l) t[l] = (c[0][l] + c[1][l]) + (c[2][l] + c[3][l]);
        return (t[1] + t[3]) + (t[0] + t[2]);
    }
};

inline float dotModel(int level, const float* a, const float* b, int64_t n) {
    if (level == 0) {
        // Only b decides the head at levels 0 and 6; the alignment of a plays no part there.
        const int64_t h = head(b, 16);
        if (n < 8 || (A(b) & 3) || n < h + 8) return dotSeq(a, b, n);
        float s = 0.0f;
        int64_t i = 0;
        for (; i < h; ++i) s += prod(a, b, i);
        float c[2][4] = {{s, 0, 0, 0}, {0, 0, 0, 0}};
        for (; i + 8 <= n; i += 8)
            for (int j = 0; j < 8; ++j) c[j / 4][j % 4] += prod(a, b, i + j);
        float t[4];
        for (int l = 0; l < 4; ++l) t[l] = c[0][l] + c[1][l];
        float r = (t[0] + t[2]) + (t[1] + t[3]);
        for (; i < n; ++i) r += prod(a, b, i);
        return r;
    }
    if (level == 6) {
        const int64_t h = head(b, 32);
        if (n < 16 || (A(b) & 3) || n - h < 16) return dotSeq(a, b, n);
        float s = 0.0f;
        int64_t i = 0;
        for (; i < h; ++i) s += prod(a, b, i);
        float c[2][8] = {};
        c[0][0] = s;
        for (; i + 16 <= n; i += 16)
            for (int j = 0; j < 16; ++j) c[j / 8][j % 8] += prod(a, b, i + j);
        // The upper four lanes are folded onto the lower four, then lanes 0 and 2, 1 and 3.
        auto fold8 = [](const float v[8]) {
            float q[4];
            for (int l = 0; l < 4; ++l) q[l] = v[l + 4] + v[l];
            return (q[0] + q[2]) + (q[1] + q[3]);
        };
        float v[8];
        for (int l = 0; l < 8; ++l) v[l] = c[0][l] + c[1][l];
        float t = fold8(v);
        // A remaining group of eight starts from the total in lane 0 and is folded again; only
        // what is left after it is added singly.
        if (n - i >= 8) {
            float w[8] = {t, 0, 0, 0, 0, 0, 0, 0};
            for (int l = 0; l < 8; ++l) w[l] += prod(a, b, i + l);
            t = fold8(w);
            i += 8;
        }
        for (; i < n; ++i) t += prod(a, b, i);
        return t;
    }
    if (n < 16) {
        float even = 0.0f, odd = 0.0f;
        int64_t i = 0;
        for (; i + 2 <= n; i += 2) {
            even += prod(a, b, i);
            odd += prod(a, b, i + 1);
        }
        // The last element of an odd length joins the odd sum although its index is even: for n =
        // 5, even holds products 0 and 2, and odd holds 1, 3 and 4.
        if (i < n) odd += prod(a, b, i);
        return odd + even;
    }
    Acc16 acc;
    int64_t i = 0;
    auto groups16 = [&] {
        for (; i + 16 <= n; i += 16) acc.group(a, b, i, 16);
    };
    if (level == 1) {
        if ((A(a) | A(b)) & 15) {
            // The head aligns b, or a when only a lies on the 4-byte grid. If neither does, h
            // becomes n and all products go to one lane.
            const float* y = ((A(b) & 3) && !(A(a) & 3)) ? a : b;
            const int64_t h = (A(y) & 3) ? n : std::min<int64_t>(head(y, 16), n);
            for (; i < h; ++i) acc.c[0][0] += prod(a, b, i);
        }
        groups16();
        acc.pairs(a, b, i, n);
        return acc.combine();
    }
    if (!((A(a) | A(b)) & 15)) {
        groups16();
    } else if ((A(a) | A(b)) & 3) {
        // pairs only
    } else {
        bool aligned = false;
        if ((A(a) & 15) && (A(b) & 15)) {
            const int64_t h = std::min<int64_t>(head(b, 16), n);
            for (; i < h; ++i) acc.c[0][0] += prod(a, b, i);
            // Once b is aligned, a is too only if both had the same offset. With a at offset 4 and
            // b at 8, two head products leave a at 12, so the groups of twelve are used.
            aligned = !(A(a + i) & 15);
        }
        if (aligned) {
            groups16();
        } else {
            // With 38 products left, one group of 4 and two of 12 are taken, and the last 10 go
            // through pairs.
            if (n - i >= 4) {
                acc.group(a, b, i, 4);
                i += 4;
            }
            for (; i + 12 <= n; i += 12) acc.group(a, b, i, 12);
        }
    }
    acc.pairs(a, b, i, n);
    return acc.combine();
}

// ---------------------------------------------------------------------------
// Extremes. `win(a, b)`: a beats b (greater for the maximum, less for the
// minimum); keep(r, x) keeps r only when it beats x.

template <bool kMax>
bool win(float a, float b) {
    return kMax ? a > b : a < b;
}
template <bool kMax>
float keep(float r, float x) {
    // A tie or a NaN on either side yields x, as maxps and minps do with their second operand. So
    // keep(1, NaN) is NaN and keep(NaN, 1) is 1, and swapping the arguments changes results.
    return win<kMax>(r, x) ? r : x;
}

template <bool kMax>
float extremeModel(int level, const float* s, int64_t n) {
    // Read before any length test, so n must be at least 1.
    const float first = at(s, 0);
    if (level == 0) {
        float m = first;
        const int64_t h = head(s, 16);
        if (n < 8 || (A(s) & 3) || n - h < 8) {
            // Here an element must win to be taken, so a later NaN is passed over, while a NaN in
            // first stays to the end.
            for (int64_t i = 0; i < n; ++i)
                if (win<kMax>(at(s, i), m)) m = at(s, i);
            return m;
        }
        int64_t i = 0;
        for (; i < h; ++i)
            if (win<kMax>(at(s, i), m)) m = at(s, i);
        float l[4] = {m, m, m, m};
        for (; i + 8 <= n; i += 8)
            for (int j = 0; j < 4; ++j) {
                if (win<kMax>(at(s, i + j), l[j])) l[j] = at(s, i + j);
                if (win<kMax>(at(s, i + j + 4), l[j])) l[j] = at(s, i + j + 4);
            }
        m = keep<kMax>(keep<kMax>(l[0], l[2]), keep<kMax>(l[1], l[3]));
        for (; i < n; ++i)
            if (win<kMax>(at(s, i), m)) m = at(s, i);
        return m;
    }
    if (level <= 5) {
        float r[4] = {first, first, first, first};
        int64_t i = 0;
        auto step4 = [&](float* v, int64_t k) {
            for (int l = 0; l < 4; ++l) v[l] = keep<kMax>(v[l], at(s, k + l));
        };
        bool fold = true;
        if (A(s) & 3) {
            for (; i + 4 <= n; i += 4) step4(r, i);
        } else {
            for (; i < n && (A(s + i) & 12); ++i) r[0] = keep<kMax>(r[0], at(s, i));
            if (i == n) return r[0];
            // Data is now at a 16-byte boundary; a set bit 16 means one more group of four reaches
            // a 32-byte one.
            if (A(s + i) & 16) {
                if (n - i < 4) {
                    fold = false;
                } else {
                    step4(r, i);
                    i += 4;
                }
            }
            if (fold && i < n) {
                if (n - i >= 16) {
                    float q[4][4];
                    // All four accumulators start from r, which already covers the earlier
                    // elements; counting a value more than once does not change an extreme.
                    for (int k = 0; k < 4; ++k)
                        for (int l = 0; l < 4; ++l) q[k][l] = r[l];
                    for (; i + 16 <= n; i += 16)
                        for (int k = 0; k < 4; ++k) step4(q[k], i + 4 * k);
                    for (int l = 0; l < 4; ++l)
                        r[l] = keep<kMax>(keep<kMax>(q[0][l], q[2][l]), keep<kMax>(q[1][l], q[3][l]));
                }
                for (; i + 4 <= n; i += 4) step4(r, i);
            }
        }
        // Without the fold only r[0] has seen the head, and the other lanes still hold just the
        // first element, so they are left out.
        float l0 = fold ? keep<kMax>(keep<kMax>(r[0], r[2]), keep<kMax>(r[1], r[3])) : r[0];
        for (; i < n; ++i) l0 = keep<kMax>(l0, at(s, i));
        return l0;
    }
    float r0[8], r1[8];
    for (int l = 0; l < 8; ++l) r0[l] = r1[l] = first;
    int64_t i = 0;
    if (!(A(s) & 3) && (A(s) & 31)) {
        const int64_t k = 8 - int64_t((A(s) & 31) / 4);
        // If the array ends before the boundary, i stays 0 and the final partial step below takes
        // all of its at most six elements.
        if (n >= k) {
            for (int l = 0; l < k; ++l) r0[l] = keep<kMax>(r0[l], at(s, l));
            i = k;
        }
    }
    for (; i + 16 <= n; i += 16)
        for (int l = 0; l < 8; ++l) {
            r0[l] = keep<kMax>(r0[l], at(s, i + l));
            r1[l] = keep<kMax>(r1[l], at(s, i + 8 + l));
        }
    for (int l = 0; l < 8; ++l) r0[l] = keep<kMax>(r0[l], r1[l]);
    if ((n - i) & 8) {
        for (int l = 0; l < 8; ++l) r0[l] = keep<kMax>(r0[l], at(s, i + l));
        i += 8;
    }
    for (int l = 0; i + l < n; ++l) r0[l] = keep<kMax>(r0[l], at(s, i + l));
    // Folds the upper half onto the lower: lanes 4 to 7 onto 0 to 3, then 2 and 3 onto 0 and 1,
    // then 1 onto 0.
    for (int w = 4; w >= 1; w /= 2)
        for (int l = 0; l < w; ++l) r0[l] = keep<kMax>(r0[l], r0[l + w]);
    return r0[0];
}

// The level-0 take-if-greater scan with indices, from a running maximum.
inline void scanIndex(const float* s, int64_t n, int64_t base, float& m, int64_t& idx) {
    const int64_t h = head(s, 16);
    auto one = [&](int64_t i) {
        if (at(s, i) > m) {
            m = at(s, i);
            idx = base + i;
        }
    };
    if (n < 8 || (A(s) & 3) || n - h < 8) {
        for (int64_t i = 0; i < n; ++i) one(i);
        return;
    }
    int64_t i = 0;
    for (; i < h; ++i) one(i);
    // Each lane starts from the running maximum and its index, so a lane that finds nothing
    // greater still reports a valid position.
    float v[4] = {m, m, m, m};
    int64_t id[4] = {idx, idx, idx, idx};
    for (; i + 8 <= n; i += 8)
        for (int half = 0; half < 2; ++half)
            for (int l = 0; l < 4; ++l) {
                const int64_t e = i + 4 * half + l;
                if (at(s, e) > v[l]) {
                    v[l] = at(s, e);
                    id[l] = base + e;
                }
            }
    const float best = keep<true>(keep<true>(v[0], v[2]), keep<true>(v[1], v[3]));
    // best is NaN only if m was NaN on entry, since no element compares greater than NaN; idx then
    // stays as it was.
    if (best == best) {
        int64_t low = INT64_MAX;
        // Lanes may hold the same maximum from different places. With the maximum at elements 3
        // and 6, lanes 3 and 2 both match and the lower index 3 is taken.
        for (int l = 0; l < 4; ++l)
            if (v[l] == best && id[l] < low) low = id[l];
        idx = low;
    }
    m = best;
    for (; i < n; ++i) one(i);
}

inline void maxIndexModel(int level, const float* s, int64_t n, float& m, int64_t& idx) {
    m = at(s, 0);
    idx = 0;
    if (level == 0) {
        scanIndex(s, n, 0, m, idx);
        return;
    }
    if (n < 34) {
        // Element 0 is already the running maximum, so the scan starts at element 1, and base 1
        // keeps the indices relative to s.
        scanIndex(s + 1, n - 1, 1, m, idx);
        return;
    }
    if (level >= 5 && (A(s) & 3)) {
        for (int64_t i = 0; i < n; ++i)
            if (at(s, i) > m) {
                m = at(s, i);
                idx = i;
            }
        return;
    }
    if (level <= 4) {
        int64_t i = 0;
        const int64_t h = (A(s) & 3) ? n : head(s, 16);
        for (; i < h; ++i)
            if (at(s, i) > m) {
                m = at(s, i);
                idx = i;
            }
        const int64_t end = i + ((n - i) / 8 * 8);
        while (i < end) {
            const int64_t len = std::min<int64_t>(2048, end - i);
            float a0[4], a1[4];
            for (int l = 0; l < 4; ++l) {
                a0[l] = at(s, i + l);
                a1[l] = at(s, i + 4 + l);
            }
            // The first pass finds only the block's value. A NaN takes its lane and the next
            // element replaces it, so a lane reading 9, NaN, 1 ends at 1.
            for (int64_t g = 8; g < len; g += 8)
                for (int l = 0; l < 4; ++l) {
                    a0[l] = keep<true>(a0[l], at(s, i + g + l));
                    a1[l] = keep<true>(a1[l], at(s, i + g + 4 + l));
                }
            float q[4];
            for (int l = 0; l < 4; ++l) q[l] = keep<true>(a0[l], a1[l]);
            const float b = keep<true>(keep<true>(q[0], q[2]), keep<true>(q[1], q[3]));
            if (b > m) {
                m = b;
                uint32_t bits;
                std::memcpy(&bits, &b, 4);
                // The second pass looks for the first element with the same bits. One exists,
                // because b was copied from this block and is no NaN.
                for (int64_t k = 0; k < len; ++k) {
                    uint32_t e;
                    std::memcpy(&e, s + i + k, 4);
                    if (e == bits) {
                        idx = i + k;
                        break;
                    }
                }
            }
            i += len;
        }
        for (; i < n; ++i)
            if (at(s, i) > m) {
                m = at(s, i);
                idx = i;
            }
        return;
    }
    float v[8];
    int64_t id[8] = {};
    for (int l = 0; l < 8; ++l) v[l] = m;
    int64_t i = 0;
    auto step = [&](int64_t start, int lanes) {
        for (int l = 0; l < lanes; ++l) {
            const float x = at(s, start + l);
            // The index test must come before v[l] is updated; afterwards x could no longer be
            // greater.
            if (x > v[l]) id[l] = start + l;
            v[l] = keep<true>(v[l], x);
        }
    };
    if (A(s) & 31) {
        const int64_t k = std::min<int64_t>(8 - int64_t((A(s) & 31) / 4), n);
        step(0, int(k));
        i = k;
    }
    // From here lane l takes the elements i + 8j + l.
    for (; i + 8 <= n; i += 8) step(i, 8);
    if (i < n) step(i, int(n - i));
    for (int w = 4; w >= 1; w /= 2)
        for (int t = 0; t < w; ++t) {
            const int o = t + w;
            // On equal values the lower index wins, so the fold reports the earlier of two lanes'
            // positions.
            if (v[o] > v[t] || (v[o] == v[t] && id[o] < id[t])) id[t] = id[o];
            v[t] = keep<true>(v[t], v[o]);
        }
    m = v[0];
    idx = id[0];
}

// ---------------------------------------------------------------------------
// Division.

inline float rcp(float d) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(d))); }

// Corrects q0 = n * r to q0 * (1 + e + e * e). For n = 1, d = 4 and an estimate r = 0.24, e is
// 0.04 and the result 0.249984, off by e cubed relative to 0.25. Level 6 fuses each step, which
// rounds differently.
inline float recipQuot(int level, float d, float n) {
    const float r = rcp(d);
    if (level == 6) {
        const float q0 = n * r;
        const float e = std::fma(-d, r, 1.0f);
        const float t = std::fma(e, q0, q0);
        return std::fma(e, t, q0);
    }
    const float q0 = n * r;
    const float e = 1.0f - d * r;
    return q0 + (q0 * e + q0) * e;
}

inline uint32_t divNanBits(int level) {
    return level == 0 ? 0xFFC00000u : (level == 1 || level == 4) ? 0x7FC00000u : 0x7FBFFFFFu;
}

// The quotient of element i, and whether it is a fixed zero-divisor value.
struct Quot {
    float q;
    bool fixed;
};

inline Quot exactOrZero(int level, float d, float n) {
    // True for -0.0 as well, so the sign of the infinity follows n alone: 2 / -0.0 gives +infinity
    // here, unlike a plain division. A zero or NaN n gives the level's NaN.
    if (d == 0.0f) {
        uint32_t b = divNanBits(level);
        float nan;
        // Copied as bits because arithmetic would not keep the pattern 0x7FBFFFFF, whose quiet bit
        // is clear.
        std::memcpy(&nan, &b, 4);
        return {n > 0.0f ? INFINITY : n < 0.0f ? -INFINITY : nan, true};
    }
    return {n / d, false};
}

}  // namespace tvxmodel
