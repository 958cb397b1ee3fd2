// The fuzz entry of the AudioFile open path, run in the normal suite over
// the seed corpus and a fixed number of deterministic mutations of it (the
// sanitizer build turns any overrun into a failure).
#include "AudioFileOpenFuzz.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The corpus files, with their names.
std::vector<Bytes> LoadCorpus(std::vector<std::string>* outNames = nullptr)
{
    std::vector<Bytes> out;
    std::string dir = std::string(TVX_SOURCE_DIR) + "/tests/fuzz/corpus/audiofile_open";
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        Bytes bytes;
        if (FILE* f = std::fopen((dir + "/" + name).c_str(), "rb")) {
            int c;
            while ((c = std::fgetc(f)) != EOF)
                bytes.push_back(uint8_t(c));
            std::fclose(f);
        }
        out.push_back(std::move(bytes));
    }
    if (outNames != nullptr)
        *outNames = names;
    return out;
}

struct Random {
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
};

void PutBE32(Bytes& b, size_t at, uint32_t v)
{
    if (at + 4 > b.size())
        return;
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

void Mutate(Bytes& b, Random& r)
{
    static const uint32_t kInteresting[] = {0,          1,          2,          7,          8,
                                            24,         27,         28,         44,         0xFF,
                                            0xFFFF,     0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFE,
                                            0xFFFFFFFF, 0xFFFF1F40, 0x000FFFFF, 0x00100000, 3000001};
    switch (r.Below(6)) {
    case 0: // a header field
        PutBE32(b, 4 * r.Below(7), kInteresting[r.Below(sizeof kInteresting / 4)]);
        break;
    case 1: // a bit
        if (!b.empty())
            b[r.Below(uint32_t(b.size()))] ^= uint8_t(1u << r.Below(8));
        break;
    case 2: // a byte
        if (!b.empty())
            b[r.Below(uint32_t(b.size()))] = uint8_t(r.Next());
        break;
    case 3: // cut
        b.resize(r.Below(uint32_t(b.size()) + 1));
        break;
    case 4: // grow
        for (uint32_t i = 0, n = r.Below(300); i < n; ++i)
            b.push_back(uint8_t(r.Next()));
        break;
    case 5: { // an ID3v2 header in front, of a size that may or may not fit
        uint32_t size = r.Below(200);
        Bytes tag = {'I', 'D', '3', uint8_t(2 + r.Below(3)), 0, uint8_t(r.Below(2) ? 0x10 : 0),
                     0, 0, uint8_t(size >> 7), uint8_t(size & 0x7F)};
        b.insert(b.begin(), tag.begin(), tag.end());
        break;
    }
    }
}

} // namespace

TEST(AudioFileOpenFuzz, SeedsOpen)
{
    std::vector<std::string> names;
    std::vector<Bytes> corpus = LoadCorpus(&names);
    ASSERT_GE(corpus.size(), 8u);
    // The files named seed_* are whole files; the others (a NeXT file behind
    // an ID3 tag, which the NeXT reader does not skip) need not open.
    for (size_t i = 0; i < corpus.size(); ++i) {
        int opened = FuzzAudioFileOpen(corpus[i].data(), corpus[i].size());
        if (names[i].rfind("seed_", 0) == 0) {
            EXPECT_GE(opened, 1) << names[i];
        }
    }
}

TEST(AudioFileOpenFuzz, BoundedMutations)
{
    std::vector<Bytes> corpus = LoadCorpus();
    ASSERT_FALSE(corpus.empty());
    Random r{0x5EED};
    int opened = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes b = corpus[r.Below(uint32_t(corpus.size()))];
        for (uint32_t m = 0, n = 1 + r.Below(4); m < n; ++m)
            Mutate(b, r);
        opened += FuzzAudioFileOpen(b.data(), b.size()) > 0;
    }
    // Some mutants still open, so the paths behind the open are reached.
    EXPECT_GT(opened, 2000);
    // Empty input and bytes that are nothing.
    EXPECT_EQ(FuzzAudioFileOpen(nullptr, 0), 0);
    Bytes noise(5000);
    for (auto& x : noise)
        x = uint8_t(r.Next());
    EXPECT_EQ(FuzzAudioFileOpen(noise.data(), noise.size()), 0);
}
