// The fuzz entries of the API families, run in the normal suite: every
// seed of each entry's corpus, then a fixed number of deterministic
// mutations of the seeds (the sanitizer builds turn any overrun or
// undefined conversion into a failure), and the inputs of findings kept as
// regression cases.
#include "AudioConverterFuzz.h"
#include "AudioFormatPropertiesFuzz.h"
#include "ExtAudioFileFuzz.h"
#include "FuzzCorpus.h"
#include "ID3ParserFuzz.h"
#include "OXFChunksFuzz.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fuzztest;

namespace {

void Mutate(Bytes& b, Random& r)
{
    switch (r.Below(5)) {
    case 0: FlipBit(b, r); break;
    case 1: ReplaceByte(b, r); break;
    case 2: Cut(b, r); break;
    case 3: Grow(b, r, 200); break;
    default: MutateAfterControlByte(b, r); break;
    }
}

} // namespace

TEST(ExtAudioFileFuzz, SeedsReadAndMutantsNeverOverdeliver)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("ext_audio_file");
    ASSERT_GE(corpus.size(), 20u);
    int reading = 0;
    for (const CorpusFile& f : corpus) {
        const long long frames = FuzzExtAudioFile(f.bytes.data(), f.bytes.size());
        EXPECT_GE(frames, 0) << f.name;
        reading += frames > 0 ? 1 : 0;
    }
    // Most seeds are whole files of a format the tree reads.
    EXPECT_GE(reading, int(corpus.size()) / 2);
    Random r{0xE7A};
    RunStackedMutations(CorpusBytes(corpus), r, 1500, Mutate, [](Bytes& b) {
        const long long frames = FuzzExtAudioFile(b.data(), b.size());
        EXPECT_GE(frames, 0) << "a read delivered more frames than asked";
        return frames > 0;
    });
}

TEST(AudioConverterFuzz, SeedPairsConvertAndMutantsHold)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("audio_converter");
    ASSERT_GE(corpus.size(), 8u);
    int converting = 0;
    for (const CorpusFile& f : corpus)
        converting += FuzzAudioConverter(f.bytes.data(), f.bytes.size()) > 0 ? 1 : 0;
    EXPECT_GE(converting, 5);
    Random r{0xC0417};
    RunStackedMutations(CorpusBytes(corpus), r, 3000, Mutate,
                        [](Bytes& b) { return FuzzAudioConverter(b.data(), b.size()) > 0; });
}

TEST(AudioFormatPropertiesFuzz, EveryPropertyWithMutatedSpecifiers)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("audio_format_properties");
    ASSERT_GE(corpus.size(), 40u);
    int answered = 0;
    for (const CorpusFile& f : corpus)
        answered += FuzzAudioFormatProperties(f.bytes.data(), f.bytes.size());
    EXPECT_GT(answered, 0);
    Random r{0xF0F0};
    RunStackedMutations(CorpusBytes(corpus), r, 4000, Mutate,
                        [](Bytes& b) { return FuzzAudioFormatProperties(b.data(), b.size()) > 0; });
}

TEST(ID3ParserFuzz, SeedTagsParseAndMutantsHold)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("id3_parser");
    ASSERT_GE(corpus.size(), 8u);
    for (const CorpusFile& f : corpus) {
        if (f.name.rfind("v1", 0) != 0 && f.name.find("_0.") != std::string::npos) {
            EXPECT_GT(FuzzID3Parser(f.bytes.data(), f.bytes.size()), 0) << f.name;
        }
    }
    Random r{0x1D3};
    RunStackedMutations(CorpusBytes(corpus), r, 20000, Mutate,
                        [](Bytes& b) { return FuzzID3Parser(b.data(), b.size()) > 0; });
}

TEST(OXFChunksFuzz, SeedFilesOpenAndMutantsHold)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("oxf_chunks");
    ASSERT_GE(corpus.size(), 3u);
    int opened = 0;
    for (const CorpusFile& f : corpus)
        opened += FuzzOXFChunks(f.bytes.data(), f.bytes.size());
    EXPECT_GE(opened, 2);
    Random r{0x0CF};
    RunStackedMutations(CorpusBytes(corpus), r, 20000, Mutate,
                        [](Bytes& b) { return FuzzOXFChunks(b.data(), b.size()) > 0; });
}

// The inputs of findings (named regress_*): each once more, each must end.
TEST(APIEntriesFuzz, FindingsStayMended)
{
    for (const char* dir : {"audio_converter", "audio_format_properties", "ext_audio_file", "id3_parser",
                            "oxf_chunks"}) {
        for (const CorpusFile& f : LoadCorpus(dir)) {
            if (f.name.rfind("regress_", 0) != 0)
                continue;
            SCOPED_TRACE(std::string(dir) + "/" + f.name);
            const std::string d = dir;
            if (d == "audio_converter")
                FuzzAudioConverter(f.bytes.data(), f.bytes.size());
            else if (d == "audio_format_properties")
                FuzzAudioFormatProperties(f.bytes.data(), f.bytes.size());
            else if (d == "ext_audio_file")
                EXPECT_GE(FuzzExtAudioFile(f.bytes.data(), f.bytes.size()), 0);
            else if (d == "id3_parser")
                FuzzID3Parser(f.bytes.data(), f.bytes.size());
            else
                FuzzOXFChunks(f.bytes.data(), f.bytes.size());
        }
    }
}
