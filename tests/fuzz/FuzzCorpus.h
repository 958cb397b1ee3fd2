// What the bounded fuzz runs of the suite share: the seed corpus of an
// entry, a deterministic random source, the mutations more than one entry
// makes, and the run of stacked mutations over the seeds. Every draw is made
// in a fixed order, so that a run is the same on every machine and build.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace fuzztest {

using Bytes = std::vector<uint8_t>;

// Appends v little-endian, as the call-sequence entries read their numbers.
inline void PutLE32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

struct CorpusFile {
    std::string name;
    Bytes bytes;
};

// The bytes of a file; empty when it cannot be read.
inline Bytes FileBytes(const std::string& path)
{
    Bytes bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    return bytes;
}

// The files of tests/fuzz/corpus/<subdirectory>, in the order of their names.
inline std::vector<CorpusFile> LoadCorpus(const char* subdirectory)
{
    const std::string dir = std::string(TVX_SOURCE_DIR) + "/tests/fuzz/corpus/" + subdirectory;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<CorpusFile> out;
    for (const std::string& name : names)
        out.push_back({name, FileBytes(dir + "/" + name)});
    return out;
}

// One file of tests/fuzz/corpus/<subdirectory> by name; empty when it is not there.
inline Bytes CorpusInput(const char* subdirectory, const std::string& name)
{
    for (CorpusFile& f : LoadCorpus(subdirectory))
        if (f.name == name)
            return std::move(f.bytes);
    return {};
}

inline std::vector<Bytes> CorpusBytes(const std::vector<CorpusFile>& corpus)
{
    std::vector<Bytes> out;
    for (const CorpusFile& file : corpus)
        out.push_back(file.bytes);
    return out;
}

// A 64-bit linear congruential generator, high bits out.
struct Random {
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    uint32_t Below(size_t n) { return n == 0 ? 0 : uint32_t(Next() % n); }
};

// Byte positions from `from` on where a plausible MPEG audio frame header
// begins (11 sync bits).
inline std::vector<size_t> MPEGSyncPositions(const Bytes& b, size_t from)
{
    std::vector<size_t> at;
    for (size_t i = from; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] & 0xE0) == 0xE0)
            at.push_back(i);
    return at;
}

// One bit of a byte anywhere flipped.
inline void FlipBit(Bytes& b, Random& r)
{
    if (!b.empty())
        b[r.Below(uint32_t(b.size()))] ^= uint8_t(1u << r.Below(8));
}

// One byte anywhere replaced.
inline void ReplaceByte(Bytes& b, Random& r)
{
    if (!b.empty())
        b[r.Below(uint32_t(b.size()))] = uint8_t(r.Next());
}

// The bytes cut to a random length (possibly none, possibly all).
inline void Cut(Bytes& b, Random& r) { b.resize(r.Below(uint32_t(b.size()) + 1)); }

// Up to most - 1 random bytes appended.
inline void Grow(Bytes& b, Random& r, uint32_t most)
{
    for (uint32_t i = 0, n = r.Below(most); i < n; ++i)
        b.push_back(uint8_t(r.Next()));
}

// An ID3v2 header (version 2 to 4, with or without a footer flag) inserted
// at a position, claiming a tag size below sizeLimit that may or may not fit.
inline void InsertID3Header(Bytes& b, Random& r, uint32_t sizeLimit, size_t at)
{
    uint32_t size = r.Below(sizeLimit);
    Bytes tag = {'I', 'D', '3', uint8_t(2 + r.Below(3)), 0, uint8_t(r.Below(2) ? 0x10 : 0),
                 0, 0, uint8_t(size >> 7), uint8_t(size & 0x7F)};
    b.insert(b.begin() + long(at), tag.begin(), tag.end());
}

// The mutation mix of the entries whose first byte is a control byte (the
// feeding of a stream): a 32-bit field after that byte set to a value that
// often matters (either byte order; two chances in seven), a bit flipped, a
// byte replaced, the bytes cut or grown, or an ID3v2 header inserted after
// the control byte.
inline void MutateAfterControlByte(Bytes& b, Random& r)
{
    static const uint32_t kInteresting[] = {0,          1,          4,          8,          12,         24,
                                            28,         36,         0x7F,       0x80,       0xFF,       0xFFFF,
                                            0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFF0, 0xFFFFFFFF, 0xFFFF1F40};
    switch (r.Below(7)) {
    case 0:
    case 1: { // a 32-bit field, either byte order
        if (b.size() < 5)
            break;
        size_t at = 1 + r.Below(uint32_t(b.size() - 4));
        uint32_t v = kInteresting[r.Below(sizeof kInteresting / 4)];
        for (int i = 0; i < 4; ++i)
            b[at + i] = uint8_t(r.Below(2) ? v >> (24 - 8 * i) : v >> (8 * i));
        break;
    }
    case 2: FlipBit(b, r); break;
    case 3: ReplaceByte(b, r); break;
    case 4: Cut(b, r); break;
    case 5: Grow(b, r, 300); break;
    case 6: InsertID3Header(b, r, 300, b.empty() ? 0 : 1); break;
    }
}

// rounds mutants, each a seed drawn at random with one to four mutations
// stacked on it, given to the entry (which may change the mutant last); the
// sum of what the entry answers.
template <class Mutate, class Entry>
int RunStackedMutations(const std::vector<Bytes>& seeds, Random& r, int rounds, Mutate mutate, Entry entry)
{
    int sum = 0;
    for (int i = 0; i < rounds; ++i) {
        Bytes b = seeds[r.Below(uint32_t(seeds.size()))];
        for (uint32_t m = 0, n = 1 + r.Below(4); m < n; ++m)
            mutate(b, r);
        sum += entry(b);
    }
    return sum;
}

} // namespace fuzztest
