// The MP4 file and stream fuzz entries in the normal suite: the seed corpus
// and a fixed number of deterministic mutations of it (the sanitizer build
// turns any overrun into a failure).
#include "FuzzCorpus.h"
#include "MP4FileFuzz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// The corpus's inputs; the seeds alone (findings kept as regress_* need not
// open) or the findings alone.
std::vector<Bytes> Corpus(bool findings)
{
    std::vector<Bytes> out;
    for (fuzztest::CorpusFile& f : fuzztest::LoadCorpus("mp4_files"))
        if ((f.name.rfind("regress_", 0) == 0) == findings)
            out.push_back(std::move(f.bytes));
    return out;
}

struct Random {
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    uint32_t Below(size_t n) { return n == 0 ? 0 : uint32_t(Next() % n); }
};

void Mutate(Bytes& b, Random& r)
{
    static const uint32_t kValues[] = {0, 1, 7, 8, 9, 16, 0x7F, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000,
                                       0xFFFFFFF8, 0xFFFFFFFF};
    switch (r.Below(5)) {
    case 0:
        if (b.size() >= 4) {
            const size_t at = r.Below(b.size() - 3);
            const uint32_t v = kValues[r.Below(sizeof kValues / 4)];
            for (int i = 0; i < 4; ++i)
                b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
        }
        break;
    case 1:
        if (!b.empty())
            b[r.Below(b.size())] ^= uint8_t(1u << r.Below(8));
        break;
    case 2:
        if (!b.empty())
            b.resize(r.Below(b.size()));
        break;
    case 3:
        if (b.size() > 16) {
            const size_t from = r.Below(b.size() - 8), len = 1 + r.Below(std::min<size_t>(64, b.size() - from));
            const size_t to = r.Below(b.size());
            Bytes piece(b.begin() + long(from), b.begin() + long(from + len));
            b.insert(b.begin() + long(to), piece.begin(), piece.end());
        }
        break;
    default:
        if (b.size() > 8) {
            const size_t at = r.Below(b.size() - 4);
            b.erase(b.begin() + long(at), b.begin() + long(at + 1 + r.Below(4)));
        }
        break;
    }
}

} // namespace

TEST(MP4FilesFuzz, SeedsOpenAndStream)
{
    const std::vector<Bytes> seeds = Corpus(false);
    ASSERT_GE(seeds.size(), 4u);
    int opened = 0, streamed = 0;
    for (const Bytes& s : seeds) {
        opened += FuzzMP4File(s.data(), s.size()) > 0 ? 1 : 0;
        streamed += FuzzMP4Stream(s.data(), s.size()) > 0 ? 1 : 0;
    }
    // All seeds open as files; all but the one with its movie last stream.
    EXPECT_EQ(opened, int(seeds.size()));
    EXPECT_EQ(streamed, int(seeds.size()) - 1);
}

TEST(MP4FilesFuzz, DeterministicMutations)
{
    const std::vector<Bytes> seeds = Corpus(false);
    ASSERT_FALSE(seeds.empty());
    Random r{12345};
    for (int i = 0; i < 8000; ++i) {
        Bytes b = seeds[size_t(i) % seeds.size()];
        const int n = 1 + int(r.Below(4));
        for (int k = 0; k < n; ++k)
            Mutate(b, r);
        FuzzMP4File(b.data(), b.size());
        FuzzMP4Stream(b.data(), b.size());
    }
}

// Campaign findings: a stream whose sample tables claim 4.3e9 packets of 392
// bytes in one chunk (the stream took 2^28 of them and built their table
// whole when the movie arrived, past the 30 s time-out).
TEST(MP4FilesFuzz, FindingsStayMended)
{
    const std::vector<Bytes> findings = Corpus(true);
    ASSERT_GE(findings.size(), 1u);
    for (const Bytes& f : findings) {
        FuzzMP4File(f.data(), f.size());
        FuzzMP4Stream(f.data(), f.size());
    }
}
