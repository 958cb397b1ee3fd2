// Constant tables of the MPEG audio standards (numbers only) and the tables
// computed once per process.
#include "AudioCodecs/Codecs/MPEGAudio/MPATables.h"

#include "DspLib/Core/DspCpu.h"

#include <cmath>
#include <cstring>
#include <mutex>

// Supplies the number tables of the decoder, partly as constants and partly computed on first use.
// Band boundaries are summed from widths at compile time, and the allocation tables are built when
// MPAGetAllocTable is first called. The rest lives in sTables: MPAGetTables lets BuildMPATables
// run a single time, which ends with BuildHuffman filling static stores that sTables points into.
// Code here writes none of it afterwards, so decoders can share the tables, provided they fetch
// them through MPAGetTables.
const uint16_t kMPABitRates[6][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};

// MPABandRow relies on this column order: 24000 is column 1, so with a rateRow of 1 it selects
// band row 3 * 1 + 1 = 4.
const uint32_t kMPASampleRates[3][3] = {
    {44100, 48000, 32000},
    {22050, 24000, 16000},
    {11025, 12000, 8000},
};

namespace {

// Band widths; the boundaries are their running sums.
constexpr uint8_t kLongWidths[9][22] = {
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 8, 10, 12, 16, 20, 24, 28, 34, 42, 50, 54, 76, 158},
    {4, 4, 4, 4, 4, 4, 6, 6, 6, 8, 10, 12, 16, 18, 22, 28, 34, 40, 46, 54, 54, 192},
    {4, 4, 4, 4, 4, 4, 6, 6, 8, 10, 12, 16, 20, 24, 30, 38, 46, 56, 68, 84, 102, 26},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 18, 22, 26, 32, 38, 46, 54, 62, 70, 76, 36},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {6, 6, 6, 6, 6, 6, 8, 10, 12, 14, 16, 20, 24, 28, 32, 38, 46, 52, 60, 68, 58, 54},
    {12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 76, 90, 2, 2, 2, 2, 2},
};
// Widths are per window. Each row must add up to 192, so that three windows fill the 576 lines of
// a granule; the rows of kLongWidths add up to 576 directly.
constexpr uint8_t kShortWidths[9][13] = {
    {4, 4, 4, 4, 6, 8, 10, 12, 14, 18, 22, 30, 56},
    {4, 4, 4, 4, 6, 6, 10, 12, 14, 16, 20, 26, 66},
    {4, 4, 4, 4, 6, 8, 12, 16, 20, 26, 34, 42, 12},
    {4, 4, 4, 6, 6, 8, 10, 14, 18, 26, 32, 42, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 32, 44, 12},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {4, 4, 4, 6, 8, 10, 12, 14, 18, 24, 30, 40, 18},
    {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26},
};

// A struct is needed because a function cannot return a bare array.
template <size_t N>
struct Boundaries {
    uint16_t v[9][N + 1];
};

// Gives N + 1 boundaries for N widths: long widths of 4, 4, 4 become 0, 4, 8, 12. The extra last
// entry lets users read the end of band b at b + 1 without a special case.
template <size_t N>
constexpr Boundaries<N> MakeBoundaries(const uint8_t (&widths)[9][N])
{
    Boundaries<N> b{};
    for (size_t r = 0; r < 9; ++r) {
        uint16_t sum = 0;
        b.v[r][0] = 0;
        for (size_t i = 0; i < N; ++i) {
            sum = static_cast<uint16_t>(sum + widths[r][i]);
            b.v[r][i + 1] = sum;
        }
    }
    return b;
}

constexpr Boundaries<22> kLongB = MakeBoundaries(kLongWidths);
constexpr Boundaries<13> kShortB = MakeBoundaries(kShortWidths);

} // namespace

// The macro spells out each element because an array cannot be initialised from another one. The
// sources are constexpr, so the table is ready before any code runs.
const uint16_t kMPALongBands[9][23] = {
#define ROW(r) {kLongB.v[r][0], kLongB.v[r][1], kLongB.v[r][2], kLongB.v[r][3], kLongB.v[r][4], \
    kLongB.v[r][5], kLongB.v[r][6], kLongB.v[r][7], kLongB.v[r][8], kLongB.v[r][9], kLongB.v[r][10], \
    kLongB.v[r][11], kLongB.v[r][12], kLongB.v[r][13], kLongB.v[r][14], kLongB.v[r][15], kLongB.v[r][16], \
    kLongB.v[r][17], kLongB.v[r][18], kLongB.v[r][19], kLongB.v[r][20], kLongB.v[r][21], kLongB.v[r][22]}
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8)
#undef ROW
};
// Boundaries count lines of a single window, so a band's place in the spectrum is three times the
// value found here.
const uint16_t kMPAShortBands[9][14] = {
#define ROW(r) {kShortB.v[r][0], kShortB.v[r][1], kShortB.v[r][2], kShortB.v[r][3], kShortB.v[r][4], \
    kShortB.v[r][5], kShortB.v[r][6], kShortB.v[r][7], kShortB.v[r][8], kShortB.v[r][9], \
    kShortB.v[r][10], kShortB.v[r][11], kShortB.v[r][12], kShortB.v[r][13]}
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7), ROW(8)
#undef ROW
};

// Extra scalefactor steps for the upper long bands, applied when preflag is set. The largest value
// is 3, which is why longScale has four entries in its last dimension.
const uint8_t kMPAPretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// One 4-bit index reads both rows and gives a pair of scalefactor bit widths: index 11 gives 3 and
// 1.
const uint8_t kMPASlenTable[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

// Bands per slen group of the lower sampling frequencies: row, then long,
// short and mixed blocks (short counts are bands times three windows).
const uint8_t kMPALsfBandCounts[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// The rows with a 1 in the third column pack three samples into one code: 3 levels make 27
// combinations in 5 bits, 5 make 125 in 7, and 9 make 729 in 10. The fifth column is a power of
// two over the level count, such as 16 / 9 = 1.777. Row positions are the class numbers used by
// the lists below.
const MPAQuantClass kMPAQuantClasses[17] = {
    {3, 5, 1, 2, 1.33333333333f, 0.50000000000f},
    {5, 7, 1, 4, 1.60000000000f, 0.50000000000f},
    {7, 3, 0, 4, 1.14285714286f, 0.25000000000f},
    {9, 10, 1, 8, 1.77777777777f, 0.50000000000f},
    {15, 4, 0, 8, 1.06666666666f, 0.12500000000f},
    {31, 5, 0, 16, 1.03225806452f, 0.06250000000f},
    {63, 6, 0, 32, 1.01587301587f, 0.03125000000f},
    {127, 7, 0, 64, 1.00787401575f, 0.01562500000f},
    {255, 8, 0, 128, 1.00392156863f, 0.00781250000f},
    {511, 9, 0, 256, 1.00195694716f, 0.00390625000f},
    {1023, 10, 0, 512, 1.00097751711f, 0.00195312500f},
    {2047, 11, 0, 1024, 1.00048851979f, 0.00097656250f},
    {4095, 12, 0, 2048, 1.00024420024f, 0.00048828125f},
    {8191, 13, 0, 4096, 1.00012208522f, 0.00024414063f},
    {16383, 14, 0, 8192, 1.00006103888f, 0.00012207031f},
    {32767, 15, 0, 16384, 1.00003051851f, 0.00006103516f},
    {65535, 16, 0, 32768, 1.00001525902f, 0.00003051758f},
};

namespace {

// Class lists by allocation value 1.. for the kinds of subband rows.
const uint8_t kRowA[15] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
// The last allocation value jumps from class 13 to class 16, so the finest quantiser stays
// reachable with 4 bits.
const uint8_t kRowB[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16};
const uint8_t kRowC[7] = {0, 1, 2, 3, 4, 5, 16};
const uint8_t kRowD[3] = {0, 1, 16};
const uint8_t kRowE[15] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
const uint8_t kRowF[7] = {0, 1, 3, 4, 5, 6, 7};
const uint8_t kRowG[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
const uint8_t kRowH[3] = {0, 1, 3};

// A run of subbands, both ends included, that share a field width and a class list. The list must
// hold 2^nbal - 1 entries, as FillAlloc reads that many: 15, 7 or 3.
struct AllocSpan {
    uint8_t first, last, nbal;
    const uint8_t* row;
};

// Subbands outside the spans keep an nbal of 0, and they and allocation value 0 keep kMPANoClass,
// so the two memsets must come before the loop.
void FillAlloc(MPAAllocTable& t, uint8_t sblimit, const AllocSpan* spans, size_t n)
{
    std::memset(&t, 0, sizeof(t));
    std::memset(t.classOf, kMPANoClass, sizeof(t.classOf));
    t.sblimit = sblimit;
    for (size_t s = 0; s < n; ++s) {
        for (unsigned sb = spans[s].first; sb <= spans[s].last; ++sb) {
            t.nbal[sb] = spans[s].nbal;
            unsigned count = (1u << spans[s].nbal) - 1;
            // Value 0 means no allocation and has no list entry, hence the a - 1.
            for (unsigned a = 1; a <= count; ++a)
                t.classOf[sb][a] = spans[s].row[a - 1];
        }
    }
}

// Spans must be contiguous from subband 0, and the limit passed to FillAlloc is one past the last
// span's end: 26 gives 27, 29 gives 30.
struct AllocTables {
    MPAAllocTable t[5];
    AllocTables()
    {
        const AllocSpan a[] = {{0, 2, 4, kRowA}, {3, 10, 4, kRowB}, {11, 22, 3, kRowC}, {23, 26, 2, kRowD}};
        const AllocSpan b[] = {{0, 2, 4, kRowA}, {3, 10, 4, kRowB}, {11, 22, 3, kRowC}, {23, 29, 2, kRowD}};
        const AllocSpan c[] = {{0, 1, 4, kRowE}, {2, 7, 3, kRowF}};
        const AllocSpan d[] = {{0, 1, 4, kRowE}, {2, 11, 3, kRowF}};
        const AllocSpan l[] = {{0, 3, 4, kRowG}, {4, 10, 3, kRowF}, {11, 29, 2, kRowH}};
        FillAlloc(t[0], 27, a, 4);
        FillAlloc(t[1], 30, b, 4);
        FillAlloc(t[2], 8, c, 2);
        FillAlloc(t[3], 12, d, 2);
        FillAlloc(t[4], 30, l, 3);
    }
};

} // namespace

// The local static is built on the first call, and the language makes that safe across threads. An
// index of 5 or more falls back to table 0.
const MPAAllocTable& MPAGetAllocTable(uint32_t index)
{
    static const AllocTables sTables;
    return sTables.t[index < 5 ? index : 0];
}

namespace {

// First half of the synthesis window, D[0..256] times 65536; the second
// half mirrors it, negated except at multiples of 64.
const int32_t kHalfWindow[257] = {
    0, -1, -1, -1, -1, -1, -1, -2, -2, -2, -2, -3, -3, -4, -4, -5,
    -5, -6, -7, -7, -8, -9, -10, -11, -13, -14, -16, -17, -19, -21, -24, -26,
    -29, -31, -35, -38, -41, -45, -49, -53, -58, -63, -68, -73, -79, -85, -91, -97,
    -104, -111, -117, -125, -132, -139, -147, -154, -161, -169, -176, -183, -190, -196, -202, -208,
    213, 218, 222, 225, 227, 228, 228, 227, 224, 221, 215, 208, 200, 189, 177, 163,
    146, 127, 106, 83, 57, 29, -2, -36, -72, -111, -153, -197, -244, -294, -347, -401,
    -459, -519, -581, -645, -711, -779, -848, -919, -991, -1064, -1137, -1210, -1283, -1356, -1428, -1498,
    -1567, -1634, -1698, -1759, -1817, -1870, -1919, -1962, -2001, -2032, -2057, -2075, -2085, -2087, -2080, -2063,
    2037, 2000, 1952, 1893, 1822, 1739, 1644, 1535, 1414, 1280, 1131, 970, 794, 605, 402, 185,
    -45, -288, -545, -814, -1095, -1388, -1692, -2006, -2330, -2663, -3004, -3351, -3705, -4063, -4425, -4788,
    -5153, -5517, -5879, -6237, -6589, -6935, -7271, -7597, -7910, -8209, -8491, -8755, -8998, -9219, -9416, -9585,
    -9727, -9838, -9916, -9959, -9966, -9935, -9863, -9750, -9592, -9389, -9139, -8840, -8492, -8092, -7640, -7134,
    6574, 5959, 5288, 4561, 3776, 2935, 2037, 1082, 70, -998, -2122, -3300, -4533, -5818, -7154, -8540,
    -9975, -11455, -12980, -14548, -16155, -17799, -19478, -21189, -22929, -24694, -26482, -28289, -30112, -31947, -33791, -35640,
    -37489, -39336, -41176, -43006, -44821, -46617, -48390, -50137, -51853, -53534, -55178, -56778, -58333, -59838, -61289, -62684,
    -64019, -65290, -66494, -67629, -68692, -69679, -70590, -71420, -72169, -72835, -73415, -73908, -74313, -74630, -74856, -74992,
    75038,
};

// Turned into the cs and ca butterfly factors in BuildMPATables.
const double kAliasC[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};

// Lookup widths by table_select.
const uint8_t kLookupBits[32] = {0, 5, 8, 8, 0, 10, 9, 12, 12, 11, 12, 12, 12, 12, 0, 12,
                                 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12};

// Storage of the Huffman lookups and trees, one per code set.
constexpr size_t kLookupStore = 32 + 256 * 2 + 1024 + 512 + 4096 * 2 + 2048 + 4096 * 4 + 4096 * 3;
// BuildHuffman hands out consecutive slices of 2^kLookupBits entries, one per distinct code set,
// so the sum in kLookupStore has to grow when a width or the number of sets does.
alignas(64) MPAHuffLookup sLookupStore[kLookupStore];
// One tree per code set, with 256 nodes of two children each.
int16_t sTreeStore[16][512];

MPAComputedTables sTables;
std::once_flag sTablesOnce;

// Builds two ways to decode each code set: a table indexed by the next bits of the stream, which
// resolves a short code with its signs in one step, and a tree that holds each code whatever its
// length. Selections are handled in ascending order, because later ones may borrow the tables of
// earlier ones.
void BuildHuffman(MPAComputedTables& t)
{
    size_t used = 0;
    int treeSets = 0;
    for (int sel = 0; sel < 32; ++sel) {
        const MPAHuffmanCodeTable& src = kMPAHuffmanCodeTables[sel];
        MPAHuffDecoder& dec = t.huff[sel];
        // Dimension and linbits are set per selection even when the rest is shared, since tables
        // with the same codes can differ in linbits. A dimension of 0 leaves lookup and tree null.
        dec = MPAHuffDecoder{0, nullptr, nullptr, src.dimension, src.linbits};
        if (src.dimension == 0)
            continue;
        // Tables that share a code set share its lookup and tree.
        bool shared = false;
        for (int prev = 1; prev < sel; ++prev) {
            if (kMPAHuffmanCodeTables[prev].codes == src.codes) {
                dec.lookupBits = t.huff[prev].lookupBits;
                dec.lookup = t.huff[prev].lookup;
                dec.tree = t.huff[prev].tree;
                shared = true;
                break;
            }
        }
        if (shared)
            continue;
        const unsigned w = kLookupBits[sel];
        MPAHuffLookup* lookup = &sLookupStore[used];
        used += size_t(1) << w;
        int16_t* tree = sTreeStore[treeSets++];
        std::memset(tree, 0, sizeof(sTreeStore[0]));
        // Node 0 is the root and is never anyone's child, so a child value of 0 can mean "not made
        // yet".
        int nodes = 1;
        const unsigned dim = src.dimension;
        for (unsigned sym = 0; sym < dim * dim; ++sym) {
            const unsigned len = src.lengths[sym];
            const unsigned code = src.codes[sym];
            const int x = static_cast<int>(sym / dim), y = static_cast<int>(sym % dim);
            // Tree: walk the code's bits, making nodes; the last bit leads to the leaf.
            int node = 0;
            for (unsigned b = 0; b < len; ++b) {
                const unsigned bit = (code >> (len - 1 - b)) & 1;
                int16_t& child = tree[2 * node + bit];
                if (b + 1 == len) {
                    // Leaves are negative, offset by one so that symbol 0 becomes -1 and differs
                    // from an empty slot. In a 16-wide table the pair (1, 1) is symbol 17 and is
                    // stored as -18.
                    child = static_cast<int16_t>(-1 - static_cast<int>(sym));
                } else {
                    // The limit matches the 512 child slots of a tree.
                    if (child == 0 && nodes < 256)
                        child = static_cast<int16_t>(nodes++);
                    node = child > 0 ? child : 0;
                }
            }
            // Lookup: codes that fit with their sign bits; pairs holding a 15
            // of a 16-wide table read escape bits and signs afterwards.
            const bool escape = dim == 16 && (x == 15 || y == 15);
            const unsigned signs = escape ? 0 : unsigned(x != 0) + unsigned(y != 0);
            const unsigned total = len + signs;
            // Such a code gets no lookup entry and can be found only through the tree.
            if (total > w)
                continue;
            for (unsigned s = 0; s < (1u << signs); ++s) {
                int sx = x, sy = y;
                unsigned bitIndex = signs;
                if (!escape) {
                    // The sign of x comes first in the stream, so it is the higher bit of s; a
                    // zero value has no sign bit and uses none up.
                    if (x != 0 && ((s >> --bitIndex) & 1))
                        sx = -x;
                    if (y != 0 && ((s >> --bitIndex) & 1))
                        sy = -y;
                }
                // The code and its signs are moved to the top of the w-bit index, and the free low
                // bits take each possible value. With w = 5 and a total of 4, two neighbouring
                // entries are filled.
                const unsigned pattern = ((code << signs) | s) << (w - total);
                for (unsigned fill = 0; fill < (1u << (w - total)); ++fill) {
                    lookup[pattern | fill] = MPAHuffLookup::Make(sx, sy, total, !escape);
                }
            }
        }
        dec.lookupBits = static_cast<uint8_t>(w);
        dec.lookup = lookup;
        dec.tree = tree;
    }

    // Codes for four values of 0 or 1. The index is 10 bits wide, enough for the longest code of 6
    // bits with four signs, so no tree is needed.
    for (int tab = 0; tab < 2; ++tab) {
        for (unsigned sym = 0; sym < 16; ++sym) {
            const unsigned len = kMPACount1Lengths[tab][sym];
            const unsigned code = kMPACount1Codes[tab][sym];
            // The symbol's bits are the four magnitudes, highest first: symbol 11 is 1, 0, 1, 1
            // and carries three sign bits.
            int v[4] = {int(sym >> 3) & 1, int(sym >> 2) & 1, int(sym >> 1) & 1, int(sym) & 1};
            unsigned signs = 0;
            for (int i = 0; i < 4; ++i)
                signs += unsigned(v[i]);
            const unsigned total = len + signs;
            for (unsigned s = 0; s < (1u << signs); ++s) {
                int sv[4];
                unsigned bitIndex = signs;
                for (int i = 0; i < 4; ++i) {
                    sv[i] = v[i];
                    if (v[i] && ((s >> --bitIndex) & 1))
                        sv[i] = -1;
                }
                const unsigned pattern = ((code << signs) | s) << (10 - total);
                for (unsigned fill = 0; fill < (1u << (10 - total)); ++fill) {
                    MPACount1Lookup& e = t.count1[tab][pattern | fill];
                    for (int i = 0; i < 4; ++i)
                        e.value[i] = static_cast<int8_t>(sv[i]);
                    e.length = static_cast<uint8_t>(total);
                }
            }
        }
    }
}

} // namespace

// Meant to be run through MPAGetTables, whose once flag keeps two threads from filling sTables
// together.
void BuildMPATables()
{
    MPAComputedTables& t = sTables;
    const double pi = 3.14159265358979323846;

    // Only recorded here; both layouts of the long IMDCT kernel are filled whatever the result.
    t.vectorLayout = InitDspLibraryOnce() >= 1;

    // IMDCT windows and kernels.
    for (int i = 0; i < 36; ++i) {
        const double longWin = std::sin(pi / 36.0 * (i + 0.5));
        t.imdctWindow[0][i] = static_cast<float>(longWin);
        // w1 leads from long to short blocks: a long rise, six samples at 1.0, a short fall and
        // six zeros. w3 is its mirror in time and leads back.
        double w1, w3;
        if (i < 18)
            w1 = longWin;
        else if (i < 24)
            w1 = 1.0;
        else if (i < 30)
            w1 = std::sin(pi / 12.0 * (i - 18 + 0.5));
        else
            w1 = 0.0;
        if (i < 6)
            w3 = 0.0;
        else if (i < 12)
            w3 = std::sin(pi / 12.0 * (i - 6 + 0.5));
        else if (i < 18)
            w3 = 1.0;
        else
            w3 = longWin;
        t.imdctWindow[1][i] = static_cast<float>(w1);
        t.imdctWindow[3][i] = static_cast<float>(w3);
        // Twelve values followed by zeros; ReconstructChannel sends type 2 subbands to ImdctShort,
        // which reads shortWindow instead.
        t.imdctWindow[2][i] = i < 12 ? static_cast<float>(std::sin(pi / 12.0 * (i + 0.5))) : 0.0f;
    }
    for (int i = 0; i < 18; ++i)
        for (int k = 0; k < 18; ++k) {
            // The vector copy is transposed, and its rows are padded from 18 to 20 floats, a whole
            // number of groups of four.
            const float c = static_cast<float>(-std::cos(pi / 72.0 * (2 * i + 1) * (2 * k + 1)));
            t.imdctLong[i][k] = c;
            t.imdctLongVector[k][i] = c;
        }
    for (int k = 0; k < 18; ++k)
        for (int i = 18; i < 20; ++i)
            t.imdctLongVector[k][i] = 0.0f;
    for (int i = 0; i < 12; ++i)
        t.shortWindow[i] = static_cast<float>(std::sin(pi / 12.0 * (i + 0.5)));
    for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 6; ++k)
            t.imdctShort[i][k] = static_cast<float>(-std::cos(pi / 24.0 * (2 * i + 1) * (2 * k + 1)));

    // Synthesis matrixing and window.
    {
        int at = 0;
        // Each halving stage of the 32-point transform has its own run of factors: 16 + 8 + 4 + 2
        // + 1 = 31. The zero written afterwards fills entry 31.
        for (int n = 32; n >= 2; n /= 2)
            for (int k = 0; k < n / 2; ++k)
                t.dctTwiddle[at++] = static_cast<float>(0.5 / std::cos(pi * (2 * k + 1) / (2.0 * n)));
        t.dctTwiddle[at] = 0.0f;
    }
    for (int i = 0; i < 257; ++i) {
        const double v = kHalfWindow[i] / 65536.0;
        t.window[i] = static_cast<float>(v);
        // Entry 1 is -1 / 65536, so entry 511 becomes +1 / 65536. Index 0 is left out because its
        // mirror would be entry 512, past the last tap. Index 256 mirrors onto itself with its
        // sign kept.
        if (i != 0)
            t.window[512 - i] = static_cast<float>((i % 64) != 0 ? -v : v);
    }

    for (int i = 0; i < 8; ++i) {
        const double c = kAliasC[i];
        // Dividing by the root makes cs * cs + ca * ca equal to 1, so the butterfly keeps the
        // energy. For -0.6 the pair is about 0.857 and -0.514.
        const double root = std::sqrt(1.0 + c * c);
        t.cs[i] = static_cast<float>(1.0 / root);
        t.ca[i] = static_cast<float>(c / root);
    }

    // The exponent is rounded to float before use, which affects the last bits of the table; a
    // plain double 4/3 could give slightly different values.
    const double e43 = static_cast<double>(static_cast<float>(4.0 / 3.0));
    // The largest magnitude is 15 plus a 13-bit escape value, 15 + 8191 = 8206.
    for (int i = 0; i <= 8206; ++i) {
        const float p = static_cast<float>(std::pow(static_cast<double>(i), e43));
        t.pow43[8206 + i] = p;
        t.pow43[8206 - i] = -p;
    }
    // The loop leaves negative zero in the centre entry, because -p is written last for i = 0.
    t.pow43[8206] = 0.0f;
    // A step of 4 doubles the gain, and 210 is unity: 214 gives 2.0 and 206 gives 0.5.
    for (int g = 0; g < 256; ++g)
        t.gain[g] = static_cast<float>(std::pow(2.0, (g - 210) / 4.0));
    for (int s = 0; s < 2; ++s) {
        // s doubles the step size, and p switches the pretab amount q on. With s = 1, p = 1, f = 3
        // and q = 2 the exponent is -0.5 * 2 * 5 = -5, so the scale is 1/32.
        for (int p = 0; p < 2; ++p)
            for (int f = 0; f < 32; ++f)
                for (int q = 0; q < 4; ++q)
                    t.longScale[s][p][f][q] = static_cast<float>(std::pow(2.0, -0.5 * (1 + s) * (f + p * q)));
        // Each subblock gain step divides by 4. Pretab plays no part in short blocks.
        for (int b = 0; b < 8; ++b)
            for (int f = 0; f < 32; ++f)
                t.shortScale[s][b][f] =
                    static_cast<float>(std::pow(2.0, -2.0 * b) * std::pow(2.0, -0.5 * (1 + s) * f));
    }

    for (int p = 0; p < 7; ++p) {
        // The tangent has its pole at position 6, so the limit, everything in the left channel, is
        // stored directly.
        if (p == 6) {
            t.isRatio[p][0] = 1.0f;
            t.isRatio[p][1] = 0.0f;
            continue;
        }
        const double tn = std::tan(p * pi / 12.0);
        t.isRatio[p][0] = static_cast<float>(tn / (1.0 + tn));
        t.isRatio[p][1] = static_cast<float>(1.0 / (1.0 + tn));
    }
    for (int s = 0; s < 2; ++s) {
        const double i0 = s ? std::pow(2.0, -0.5) : std::pow(2.0, -0.25);
        for (int p = 0; p < 32; ++p) {
            // Odd positions attenuate the left channel and even ones the right, while the other
            // side stays at 1.0. Position 3 with s = 1 gives the left (2^-0.5)^2 = 0.5; position 0
            // leaves both at full level.
            double l = 1.0, r = 1.0;
            if (p & 1)
                l = std::pow(i0, (p + 1) / 2);
            else if (p != 0)
                r = std::pow(i0, p / 2);
            t.lsfIs[s][p][0] = static_cast<float>(l);
            t.lsfIs[s][p][1] = static_cast<float>(r);
        }
    }

    // Three steps halve the scale: index 0 is 2.0, index 3 is 1.0. Index 63 lies outside the
    // formula and is set to silence.
    for (int i = 0; i < 63; ++i)
        t.layer12Scale[i] = static_cast<float>(2.0 * std::pow(2.0, -i / 3.0));
    t.layer12Scale[63] = 0.0f;

    BuildHuffman(t);
}

// The first call pays for the build, and callers arriving meanwhile wait for it to finish. The
// reference stays valid for the life of the process.
const MPAComputedTables& MPAGetTables()
{
    std::call_once(sTablesOnce, BuildMPATables);
    return sTables;
}
