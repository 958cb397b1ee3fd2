#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/fast_math.h"

#include "DspLib/Core/DspCpu.h"
#include "DspLib/Core/DspTypes.h"

#include <emmintrin.h>

#include <cstring>

// 10 log10(1 + (k + 0.5) / 128).
const float kDbMantissa[128] = {
    0.016931580379605293f, 0.050597988069057465f, 0.08400542289018631f, 0.11715783178806305f, 0.15005908906459808f, 0.18271295726299286f,
    0.21512314677238464f, 0.24729324877262115f, 0.27922680974006653f, 0.31092727184295654f, 0.3423980474472046f, 0.3736423850059509f,
    0.4046635329723358f, 0.4354647099971771f, 0.4660489559173584f, 0.4964193105697632f, 0.5265787839889526f, 0.556530237197876f,
    0.5862765312194824f, 0.6158205270767212f, 0.6451648473739624f, 0.6743122339248657f, 0.7032653093338013f, 0.7320266366004944f,
    0.7605987191200256f, 0.7889841198921204f, 0.8171851634979248f, 0.84520423412323f, 0.8730437159538269f, 0.900705873966217f,
    0.9281929731369019f, 0.9555071592330933f, 0.9826506972312927f, 1.0096255540847778f, 1.0364339351654053f, 1.0630779266357422f,
    1.0895593166351318f, 1.1158802509307861f, 1.142042636871338f, 1.16804838180542f, 1.193899393081665f, 1.219597339630127f,
    1.2451441287994385f, 1.2705415487289429f, 1.2957912683486938f, 1.3208950757980347f, 1.345854640007019f, 1.3706715106964111f,
    1.3953473567962646f, 1.4198838472366333f, 1.4442825317382812f, 1.468544840812683f, 1.492672324180603f, 1.5166666507720947f,
    1.5405290126800537f, 1.5642609596252441f, 1.5878640413284302f, 1.6113394498825073f, 1.6346886157989502f, 1.6579129695892334f,
    1.681013822555542f, 1.703992486000061f, 1.726850152015686f, 1.749588131904602f, 1.7722076177597046f, 1.7947100400924683f,
    1.8170963525772095f, 1.8393678665161133f, 1.8615258932113647f, 1.8835712671279907f, 1.9055054187774658f, 1.9273293018341064f,
    1.949044108390808f, 1.9706507921218872f, 1.9921505451202393f, 2.0135443210601807f, 2.0348334312438965f, 2.056018590927124f,
    2.0771007537841797f, 2.098081350326538f, 2.1189608573913574f, 2.139740467071533f, 2.160421371459961f, 2.181004047393799f,
    2.2014896869659424f, 2.221879005432129f, 2.242173194885254f, 2.2623729705810547f, 2.2824792861938477f, 2.30249285697937f,
    2.3224146366119385f, 2.342245578765869f, 2.3619861602783203f, 2.3816375732421875f, 2.401200532913208f, 2.42067551612854f,
    2.440063714981079f, 2.4593658447265625f, 2.4785823822021484f, 2.4977142810821533f, 2.5167622566223145f, 2.5357272624969482f,
    2.554609537124634f, 2.5734102725982666f, 2.592129945755005f, 2.610769033432007f, 2.629328727722168f, 2.6478095054626465f,
    2.6662118434906006f, 2.6845364570617676f, 2.7027840614318848f, 2.7209553718566895f, 2.739051103591919f, 2.7570717334747314f,
    2.775017738342285f, 2.7928900718688965f, 2.8106889724731445f, 2.8284151554107666f, 2.846069574356079f, 2.863652229309082f,
    2.881164312362671f, 2.8986058235168457f, 2.915977716445923f, 2.9332802295684814f, 2.950514078140259f, 2.967679977416992f,
    2.9847781658172607f, 3.0018093585968018f,
};

// log2(1 + (k + 0.5) / 128).
const float kLog2Mantissa[128] = {
    0.005624548997730017f, 0.016808288171887398f, 0.02790599688887596f, 0.03891899064183235f, 0.04984854906797409f, 0.06069593131542206f,
    0.07146236300468445f, 0.08214904367923737f, 0.09275714308023453f, 0.10328780859708786f, 0.1137421652674675f, 0.12412130832672119f,
    0.1344263255596161f, 0.14465823769569397f, 0.1548181027173996f, 0.16490693390369415f, 0.17492568492889404f, 0.18487533926963806f,
    0.19475685060024261f, 0.20457114279270172f, 0.2143191248178482f, 0.2240016758441925f, 0.23361967504024506f, 0.2431739866733551f,
    0.2526654303073883f, 0.2620948553085327f, 0.2714630365371704f, 0.28077077865600586f, 0.29001885652542114f, 0.29920801520347595f,
    0.30833902955055237f, 0.3174126148223877f, 0.32642948627471924f, 0.3353903591632843f, 0.3442959189414978f, 0.35314682126045227f,
    0.361943781375885f, 0.3706873953342438f, 0.37937837839126587f, 0.38801729679107666f, 0.3966047763824463f, 0.4051414728164673f,
    0.4136279225349426f, 0.42206475138664246f, 0.4304525554180145f, 0.43879184126853943f, 0.4470832347869873f, 0.45532721281051636f,
    0.46352437138557434f, 0.47167521715164185f, 0.47978025674819946f, 0.48784002661705017f, 0.49585503339767456f, 0.5038257241249084f,
    0.5117526650428772f, 0.5196362733840942f, 0.5274770259857178f, 0.535275399684906f, 0.5430318117141724f, 0.5507467985153198f,
    0.558420717716217f, 0.5660540461540222f, 0.5736472010612488f, 0.5812005996704102f, 0.5887146592140198f, 0.5961897373199463f,
    0.6036263704299927f, 0.611024796962738f, 0.6183854937553406f, 0.625708818435669f, 0.6329951882362366f, 0.6402449607849121f,
    0.6474584341049194f, 0.654636025428772f, 0.6617780923843384f, 0.6688849925994873f, 0.6759570240974426f, 0.6829946041107178f,
    0.6899979710578918f, 0.6969675421714783f, 0.7039035558700562f, 0.7108064293861389f, 0.7176764011383057f, 0.724513828754425f,
    0.731319010257721f, 0.7380922436714172f, 0.7448338270187378f, 0.7515440583229065f, 0.7582232356071472f, 0.7648715972900391f,
    0.7714894413948059f, 0.7780771255493164f, 0.7846348285675049f, 0.79116290807724f, 0.797661542892456f, 0.804131031036377f,
    0.8105716109275818f, 0.8169836401939392f, 0.8233672380447388f, 0.8297227621078491f, 0.8360503315925598f, 0.8423503637313843f,
    0.8486229181289673f, 0.8548684120178223f, 0.861086905002594f, 0.8672787547111511f, 0.873444139957428f, 0.8795832395553589f,
    0.8856963515281677f, 0.8917837142944336f, 0.897845447063446f, 0.903881847858429f, 0.9098930954933167f, 0.9158793687820435f,
    0.9218409657478333f, 0.9277779459953308f, 0.9336906671524048f, 0.9395791888237f, 0.9454438090324402f, 0.9512847065925598f,
    0.9571020603179932f, 0.9628959894180298f, 0.9686667919158936f, 0.974414587020874f, 0.9801395535469055f, 0.9858419299125671f,
    0.9915218353271484f, 0.9971795082092285f,
};

// The 23-bit mantissa field of 2^(k / 64); entry 64 is 2^23.
const uint32_t kExp2Mantissa[65] = {
    0, 91346, 183687, 277033, 371395, 466786, 563215, 660693,
    759234, 858847, 959546, 1061340, 1164243, 1268267, 1373424, 1479725,
    1587184, 1695814, 1805626, 1916634, 2028850, 2142289, 2256963, 2372886,
    2490071, 2608532, 2728283, 2849338, 2971711, 3095417, 3220470, 3346884,
    3474675, 3603858, 3734447, 3866459, 3999908, 4134810, 4271181, 4409037,
    4548394, 4689269, 4831678, 4975637, 5121164, 5268276, 5416990, 5567323,
    5719293, 5872918, 6028216, 6185205, 6343903, 6504329, 6666503, 6830442,
    6996167, 7163696, 7333050, 7504247, 7677309, 7852255, 8029107, 8207884,
    8388608,
};

namespace {

constexpr float kDbPerOctave = 3.0103f;
constexpr float kDbToOctaves = 0.3321928f;
// FastExp2's inputs are brought into
// [-127, kExp2High], whose sum with the bias stays below 255 (no infinity).
constexpr float kExp2Low = -127.0f;
constexpr float kExp2High = 127.9999f;

inline int32_t Bits(float x)
{
    int32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

inline float FromBits(uint32_t b)
{
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

inline float PlainDb(float x)
{
    const int32_t b = Bits(x);
    return float((b >> 23) - 127) * kDbPerOctave + kDbMantissa[(b >> 16) & 127];
}

inline float PlainExp2(float y)
{
    y = y > kExp2Low ? y : kExp2Low;
    y = y < kExp2High ? y : kExp2High;
    const int32_t e = int32_t(y + 127.0f);
    const int32_t k = int32_t((y - float(e - 127)) * 64.0f);
    // Adding the mantissa lets entry 64 carry into the exponent.
    return FromBits((uint32_t(e) << 23) + kExp2Mantissa[k]);
}

} // namespace

// The SSE kernels; SSE2 is the baseline of every level, so they are built
// with the level-0 flags.
namespace aacenc_l0 {

// Four table entries by index; the indices leave the register two at a
// time.
inline __m128 Lookup4(const float* table, __m128i k)
{
    const uint64_t lo = uint64_t(_mm_cvtsi128_si64(k)), hi = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(k, k)));
    const __m128 t0 = _mm_unpacklo_ps(_mm_load_ss(table + uint32_t(lo)), _mm_load_ss(table + uint32_t(hi)));
    const __m128 t1 = _mm_unpacklo_ps(_mm_load_ss(table + (lo >> 32)), _mm_load_ss(table + (hi >> 32)));
    return _mm_unpacklo_ps(t0, t1);
}

inline __m128i Lookup4(const uint32_t* table, __m128i k)
{
    const uint64_t lo = uint64_t(_mm_cvtsi128_si64(k)), hi = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(k, k)));
    const __m128i t0 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(table[uint32_t(lo)])),
                                          _mm_cvtsi32_si128(int32_t(table[uint32_t(hi)])));
    const __m128i t1 = _mm_unpacklo_epi32(_mm_cvtsi32_si128(int32_t(table[lo >> 32])),
                                          _mm_cvtsi32_si128(int32_t(table[hi >> 32])));
    return _mm_unpacklo_epi32(t0, t1);
}

inline __m128 Db4(__m128 x)
{
    const __m128i b = _mm_castps_si128(x);
    const __m128i e = _mm_sub_epi32(_mm_srai_epi32(b, 23), _mm_set1_epi32(127));
    const __m128i m = _mm_and_si128(_mm_srli_epi32(b, 16), _mm_set1_epi32(127));
    return _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(e), _mm_set1_ps(kDbPerOctave)), Lookup4(kDbMantissa, m));
}

inline __m128 Exp2_4(__m128 y)
{
    // max and min give their second operand for a NaN, as the plain form's
    // comparisons do.
    y = _mm_max_ps(y, _mm_set1_ps(kExp2Low));
    y = _mm_min_ps(y, _mm_set1_ps(kExp2High));
    const __m128i e = _mm_cvttps_epi32(_mm_add_ps(y, _mm_set1_ps(127.0f)));
    const __m128 f = _mm_sub_ps(y, _mm_cvtepi32_ps(_mm_sub_epi32(e, _mm_set1_epi32(127))));
    const __m128i m = Lookup4(kExp2Mantissa, _mm_cvttps_epi32(_mm_mul_ps(f, _mm_set1_ps(64.0f))));
    return _mm_castsi128_ps(_mm_add_epi32(_mm_slli_epi32(e, 23), m));
}

void DbVector(const float* src, float* dst, int32_t n)
{
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(dst + i, Db4(_mm_loadu_ps(src + i)));
    for (; i < n; ++i)
        dst[i] = PlainDb(src[i]);
}

void DbToPower(const float* src, float* dst, int32_t n)
{
    const __m128 scale = _mm_set1_ps(kDbToOctaves);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(dst + i, Exp2_4(_mm_mul_ps(_mm_loadu_ps(src + i), scale)));
    for (; i < n; ++i)
        dst[i] = PlainExp2(src[i] * kDbToOctaves);
}

// n is a multiple of 4 and at least 4. Each block's predecessor stays in a
// register, so x may be y.
void Fir4(const float* x, float* y, int32_t n, const float* s, const float* h)
{
    const __m128 h0 = _mm_set1_ps(h[0]), h1 = _mm_set1_ps(h[1]), h2 = _mm_set1_ps(h[2]), h3 = _mm_set1_ps(h[3]);
    __m128 prev = _mm_setzero_ps();
    for (int32_t k = 0; k < n; k += 4) {
        const __m128 cur = _mm_loadu_ps(x + k);
        const __m128 t = _mm_shuffle_ps(prev, cur, _MM_SHUFFLE(0, 0, 3, 3));  // p3 p3 c0 c0
        const __m128 xm1 = _mm_shuffle_ps(t, cur, _MM_SHUFFLE(2, 1, 2, 0));    // p3 c0 c1 c2
        const __m128 xm2 = _mm_shuffle_ps(prev, cur, _MM_SHUFFLE(1, 0, 3, 2)); // p2 p3 c0 c1
        const __m128 xm3 = _mm_shuffle_ps(prev, t, _MM_SHUFFLE(2, 1, 2, 1));   // p1 p2 p3 c0
        __m128 acc = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(h0, xm3), _mm_mul_ps(h1, xm2)), _mm_mul_ps(h2, xm1)),
                                _mm_mul_ps(h3, cur));
        if (k == 0)
            acc = _mm_add_ps(acc, _mm_set_ps(0.0f, s[2], s[1], s[0]));
        _mm_storeu_ps(y + k, acc);
        prev = cur;
    }
}

void AbsMax(float* outMax, float* dst, const float* src, int32_t n)
{
    const __m128 mask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 m = _mm_set1_ps(-1.0f);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(src + i), mask);
        _mm_storeu_ps(dst + i, a);
        // A NaN lane keeps the running maximum, as the plain comparison does.
        m = _mm_max_ps(a, m);
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, m);
    float best = lanes[0];
    for (int j = 1; j < 4; ++j)
        if (lanes[j] > best)
            best = lanes[j];
    for (; i < n; ++i) {
        const float a = FromBits(uint32_t(Bits(src[i])) & 0x7FFFFFFFu);
        dst[i] = a;
        if (a > best)
            best = a;
    }
    *outMax = best;
}

} // namespace aacenc_l0

bool UseEncoderVectorKernels()
{
    if (gDspLibraryState == -1)
        InitDspLibraryOnce();
    return gDspLibraryState >= 1;
}

float FastDb(const float* x) { return PlainDb(*x); }

float FastLog2(const float* x)
{
    const int32_t b = Bits(*x);
    return float(b >> 23) + kLog2Mantissa[(b >> 16) & 127] - 127.0f;
}

float FastExp2(float y) { return PlainExp2(y); }

void FastDbVectorPlain(const float* src, float* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        dst[i] = PlainDb(src[i]);
}

void FastDbVector(const float* src, float* dst, int32_t n)
{
    if (UseEncoderVectorKernels())
        aacenc_l0::DbVector(src, dst, n);
    else
        FastDbVectorPlain(src, dst, n);
}

void FastDbToPowerPlain(const float* src, float* dst, int32_t n)
{
    for (int32_t i = 0; i < n; ++i)
        dst[i] = PlainExp2(src[i] * kDbToOctaves);
}

void FastDbToPower(const float* src, float* dst, int32_t n)
{
    if (UseEncoderVectorKernels())
        aacenc_l0::DbToPower(src, dst, n);
    else
        FastDbToPowerPlain(src, dst, n);
}

namespace {

// The new state from the last three inputs of the block.
void Fir4EndState(float xa, float xb, float xc, float* s, const float* h)
{
    s[0] = h[0] * xa + h[1] * xb + h[2] * xc;
    s[1] = h[0] * xb + h[1] * xc;
    s[2] = h[0] * xc;
}

// Blocks shorter than 4: one sample at a time through the carried sums.
void Fir4Short(const float* x, float* y, int32_t n, float* s, const float* h)
{
    for (int32_t k = 0; k < n; ++k) {
        const float v = x[k];
        y[k] = h[3] * v + s[0];
        s[0] = s[1] + h[2] * v;
        s[1] = s[2] + h[1] * v;
        s[2] = h[0] * v;
    }
}

} // namespace

// The inputs still needed are kept in locals, so x may be y (the attack
// filters run in place).
void Fir4FilterPlain(const float* x, float* y, int32_t n, float* s, const float* h)
{
    if (n <= 0)
        return;
    if (n < 4) {
        Fir4Short(x, y, n, s, h);
        return;
    }
    float p3 = x[0], p2 = x[1], p1 = x[2];
    y[0] = h[3] * p3 + s[0];
    y[1] = h[2] * p3 + h[3] * p2 + s[1];
    y[2] = h[1] * p3 + h[2] * p2 + h[3] * p1 + s[2];
    for (int32_t k = 3; k < n; ++k) {
        const float c = x[k];
        y[k] = h[0] * p3 + h[1] * p2 + h[2] * p1 + h[3] * c;
        p3 = p2;
        p2 = p1;
        p1 = c;
    }
    Fir4EndState(p3, p2, p1, s, h);
}

void Fir4Filter(const float* x, float* y, int32_t n, float* s, const float* h)
{
    if (n <= 0)
        return;
    if (UseEncoderVectorKernels() && n >= 4 && n % 4 == 0) {
        const float xa = x[n - 3], xb = x[n - 2], xc = x[n - 1];
        aacenc_l0::Fir4(x, y, n, s, h);
        Fir4EndState(xa, xb, xc, s, h);
        return;
    }
    Fir4FilterPlain(x, y, n, s, h);
}

void AbsMaxVectorPlain(float* outMax, float* dst, const float* src, int32_t n)
{
    float best = -1.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float a = FromBits(uint32_t(Bits(src[i])) & 0x7FFFFFFFu);
        dst[i] = a;
        if (a > best)
            best = a;
    }
    *outMax = best;
}

void AbsMaxVector(float* outMax, float* dst, const float* src, int32_t n)
{
    if (UseEncoderVectorKernels())
        aacenc_l0::AbsMax(outMax, dst, src, n > 0 ? n : 0);
    else
        AbsMaxVectorPlain(outMax, dst, src, n);
}
