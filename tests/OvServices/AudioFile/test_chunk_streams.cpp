// The AIFF/AIFC and WAVE stream parsers: files made by sox and ffmpeg fed in
// every way give the same announcements and packets, equal to the file's
// audio bytes; hand-built headers show the edge cases and the mended faults.
#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"
#include "StreamTestSupport.h"

#include "OvServices/AudioFile/AudioFileFormat.h"

#include <gtest/gtest.h>

using namespace tvxtest;

namespace {

// Runs a command with OUT replaced by a temporary path; the file's bytes.
bool MakeFixture(const std::string& tool, std::string command, const char* suffix, Bytes& out)
{
    // A missing tool is no failure: the caller passes over the case.
    if (!HaveTool(tool.c_str()))
        return false;
    TempFile file({}, suffix);
    // The command must contain OUT, because replacing at a position that was not found throws.
    // Only the first one is replaced.
    size_t at = command.find("OUT");
    command.replace(at, 3, file.path);
    command += " >/dev/null 2>&1";
    // A tool that is present but cannot do the conversion counts as no fixture, as does an empty
    // file below.
    if (std::system(command.c_str()) != 0)
        return false;
    out = file.Read();
    return !out.empty();
}

// Lowest byte first: 8000, which is 0x1F40, becomes 40 1F 00 00.
void PutLE32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
// Keeps the low 16 bits only; anything above them is dropped.
void PutLE16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void PutBE16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
// Copies exactly four characters and no terminator, so the text must have at least four.
void PutText(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }

// A RIFF WAVE file with the given chunks (each already with its header).
Bytes Riff(const std::vector<Bytes>& chunks)
{
    Bytes b;
    PutText(b, "RIFF");
    // A placeholder, filled in once the length is known.
    PutLE32(b, 0);
    PutText(b, "WAVE");
    for (const Bytes& c : chunks)
        b.insert(b.end(), c.begin(), c.end());
    // The RIFF size leaves out its own first eight bytes: a 24-byte format chunk and a 408-byte
    // data chunk make 444 bytes and a size of 436.
    uint32_t size = uint32_t(b.size() - 8);
    std::memcpy(&b[4], &size, 4);
    return b;
}

// The default claimed size is a marker for the true length; any other value goes into the header
// as it is, which lets a test lie about the size. No pad byte is added after odd contents.
Bytes Chunk(const char* type, const Bytes& contents, uint32_t claimedSize = 0xFFFFFFFEu, bool bigEndianSize = false)
{
    Bytes b;
    PutText(b, type);
    uint32_t size = claimedSize == 0xFFFFFFFEu ? uint32_t(contents.size()) : claimedSize;
    if (bigEndianSize)
        PutBE32(b, size);
    else
        PutLE32(b, size);
    b.insert(b.end(), contents.begin(), contents.end());
    return b;
}

// "fmt " contents: tag, channels, rate, block align, bits, then extra bytes.
Bytes WaveFormat(uint32_t tag, uint32_t channels, uint32_t rate, uint32_t blockAlign, uint32_t bits,
                 const Bytes& extra = {})
{
    Bytes b;
    PutLE16(b, tag);
    PutLE16(b, channels);
    PutLE32(b, rate);
    // Bytes per second. The product wraps in 32 bits for the very large rate used in one test,
    // which does not look at this field.
    PutLE32(b, rate * blockAlign);
    PutLE16(b, blockAlign);
    PutLE16(b, bits);
    b.insert(b.end(), extra.begin(), extra.end());
    return b;
}

// The data chunk of a WAVE file: (offset, size).
std::pair<SInt64, SInt64> FindChunk(const Bytes& file, const char* type, bool bigEndian, size_t start)
{
    // Callers start at 12, past the file's own header: the container type, its size and the form
    // type.
    size_t at = start;
    while (at + 8 <= file.size()) {
        // The top byte is made unsigned before the shift, since shifting it as an int could reach
        // the sign bit.
        uint32_t size = bigEndian ? GetBE32(&file[at + 4])
                                  : uint32_t(file[at + 4] | (file[at + 5] << 8) | (file[at + 6] << 16) |
                                             (uint32_t(file[at + 7]) << 24));
        // The size is the one the header claims and is not checked against the file's length.
        if (std::memcmp(&file[at], type, 4) == 0)
            return {SInt64(at + 8), SInt64(size)};
        // Big-endian files have a pad byte after an odd chunk, so a 3-byte chunk takes 12 bytes;
        // for WAVE the next header is looked for directly behind the contents.
        at += 8 + size + (bigEndian ? (size & 1) : 0);
    }
    return {-1, -1};
}

// The stream's packets are exactly the whole packets of the data chunk.
void ExpectPacketsAreTheAudio(const Bytes& file, const StreamRecord& r, SInt64 dataStart, SInt64 dataSize)
{
    // Guards the division below. It leaves only this helper, so the calling test goes on.
    ASSERT_GT(r.format.mBytesPerPacket, 0u);
    // Rounds down to whole packets: 1027 bytes at four a packet give 1024, and the last three are
    // not expected.
    SInt64 whole = dataSize / r.format.mBytesPerPacket * r.format.mBytesPerPacket;
    EXPECT_EQ(r.dataOffset, dataStart);
    EXPECT_EQ(r.audio, AudioOf(file, dataStart, whole));
    EXPECT_EQ(r.packets.size() * r.format.mBytesPerPacket, size_t(whole));
}

} // namespace

// ---------------------------------------------------------------------------
// WAVE

TEST(WAVEAudioStream, FilesMadeBySoxAndFFmpeg)
{
    struct Case {
        const char* tool;
        const char* command;
        UInt32 formatID;
    } cases[] = {
        {"sox", "sox -n -r 8000 -c 1 -b 8 -e unsigned-integer OUT synth 0.05 sine 300", kAudioFormatLinearPCM},
        {"sox", "sox -n -r 22050 -c 2 -b 16 -e signed-integer OUT synth 0.03 sine 440", kAudioFormatLinearPCM},
        {"sox", "sox -n -r 44100 -c 2 -b 24 -e signed-integer OUT synth 0.02 sine 440", kAudioFormatLinearPCM},
        {"sox", "sox -n -r 16000 -c 1 -b 32 -e floating-point OUT synth 0.03 sine 440", kAudioFormatLinearPCM},
        {"sox", "sox -n -r 8000 -c 1 -e a-law OUT synth 0.05 sine 440", 0x616C6177},
        {"sox", "sox -n -r 8000 -c 1 -e ima-adpcm OUT synth 0.2 sine 440", 0x6D730011},
        {"sox", "sox -n -r 8000 -c 2 -e ms-adpcm OUT synth 0.2 sine 440", 0x6D730002},
        {"ffmpeg", "ffmpeg -y -f lavfi -i sine=f=440:d=0.03:r=11025 -ac 2 -c:a pcm_s16le -metadata title=t OUT",
         kAudioFormatLinearPCM},
        {"ffmpeg", "ffmpeg -y -f lavfi -i sine=f=440:d=0.03:r=8000 -c:a pcm_f32le OUT", kAudioFormatLinearPCM},
        {"ffmpeg", "ffmpeg -y -f lavfi -i sine=f=440:d=0.03:r=8000 -ac 6 -c:a pcm_s16le OUT", kAudioFormatLinearPCM},
    };
    int made = 0;
    for (const Case& c : cases) {
        Bytes file;
        if (!MakeFixture(c.tool, c.command, ".wav", file))
            continue;
        // Counts the fixtures, so that a machine without the tools reports a skip and not an empty
        // pass.
        ++made;
        SCOPED_TRACE(c.command);
        ExpectSameInEveryFeeding(file, false);
        StreamRecord r = FeedWhole(file);
        EXPECT_TRUE(r.statuses.empty());
        EXPECT_EQ(r.format.mFormatID, c.formatID);
        // Finds the audio by a separate walk over the file, so the expected offset and size do not
        // come from the parser under test.
        auto data = FindChunk(file, "data", false, 12);
        ExpectPacketsAreTheAudio(file, r, data.first, data.second);
        // These format IDs carry the letters ms in the top half and the WAVE format tag in the low
        // half.
        bool adpcm = (c.formatID >> 16) == 0x6D73;
        // ADPCM must announce its cookie exactly once, and the other formats not at all.
        EXPECT_EQ(std::count(r.properties.begin(), r.properties.end(), kAudioFileStreamProperty_MagicCookieData),
                  adpcm ? 1 : 0);
    }
    if (made == 0)
        TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg");
    if (made == 0)
        GTEST_SKIP() << "neither sox nor ffmpeg made a fixture";
}

TEST(WAVEAudioStream, SmallFileAtEverySplitPoint)
{
    // 75 packets of four bytes.
    Bytes pcm = Pattern(300, 2);
    Bytes file = Riff({Chunk("fmt ", WaveFormat(1, 2, 8000, 4, 16)), Chunk("LIST", Pattern(7, 4)),
                       Chunk("data", pcm)});
    ExpectSameInEveryFeeding(file, true);
    StreamRecord r = FeedBytewise(file);
    EXPECT_EQ(r.PropertyText(), "ffmt dfmt bcnt doff pcnt redy ");
    // An odd chunk is followed by the next header at the very next byte.
    EXPECT_EQ(r.dataOffset, 12 + 24 + 15 + 8);
    EXPECT_EQ(r.audio, pcm);
}

TEST(WAVEAudioStream, ADPCMCookies)
{
    // MS ADPCM with a 50-byte format chunk: a 78-byte cookie, announced before 'dfmt'.
    Bytes extra = {32, 0, 0xF4, 0x01, 7, 0};
    // A two-byte count of 32 and the 32 bytes it covers; with the 16 common bytes this makes 50.
    extra.resize(34, 0);
    Bytes file = Riff({Chunk("fmt ", WaveFormat(2, 1, 8000, 256, 4, extra)), Chunk("data", Pattern(1024, 3))});
    // Opened by hand because the cookie has to be fetched while the stream is still open.
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    Parse(r, file.data(), file.size());
    EXPECT_EQ(r.PropertyText(), "ffmt mgic dfmt bcnt doff pcnt redy ");
    UInt32 size = 0;
    ASSERT_EQ(AudioFileStreamGetPropertyInfo(r.stream, kAudioFileStreamProperty_MagicCookieData, &size, nullptr), 0);
    // 20 bytes in front, the 50 format bytes and 8 at the end.
    ASSERT_EQ(size, 78u);
    Bytes cookie(size);
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_MagicCookieData, &size, cookie.data()), 0);
    // The letters ms followed by format tag 2, the same four bytes as the format ID 0x6D730002.
    EXPECT_EQ(Bytes(cookie.begin() + 8, cookie.begin() + 12), (Bytes{'m', 's', 0, 2}));
    // The cookie ends with a big-endian length of 8, which counts itself, and four zero bytes.
    EXPECT_EQ(Bytes(cookie.end() - 8, cookie.end()), (Bytes{0, 0, 0, 8, 0, 0, 0, 0}));
    // The format contents start at 20 in both: in the file after 12 bytes of file header and 8 of
    // chunk header, in the cookie after its own leading bytes.
    EXPECT_EQ(Bytes(cookie.begin() + 20, cookie.begin() + 70), Bytes(file.begin() + 20, file.begin() + 70));
    AudioFileStreamClose(r.stream);

    // IMA ADPCM: a 14-byte format chunk gets no cookie, a 20-byte one does.
    Bytes format14 = WaveFormat(0x11, 1, 8000, 256, 4);
    // Cuts off the last field, the bits per sample.
    format14.resize(14);
    Bytes ima14 = Riff({Chunk("fmt ", format14), Chunk("data", Pattern(512, 3))});
    EXPECT_EQ(FeedWhole(ima14).PropertyText().find("mgic"), std::string::npos);
    Bytes ima20 = Riff({Chunk("fmt ", WaveFormat(0x11, 1, 8000, 256, 4, {2, 0, 0xF9, 1})),
                        Chunk("data", Pattern(512, 3))});
    EXPECT_NE(FeedWhole(ima20).PropertyText().find("mgic"), std::string::npos);
}

TEST(WAVEAudioStream, HeaderEdgeCases)
{
    {
        // A sample rate whose top 16 bits are all ones.
        Bytes file = Riff({Chunk("fmt ", WaveFormat(1, 1, 0xFFFFAC44u, 2, 16)), Chunk("data", Pattern(400, 1))});
        // Only the low half of 0xFFFFAC44 counts: 0xAC44 is 44100.
        EXPECT_EQ(FeedWhole(file).format.mSampleRate, 44100.0);
    }
    {
        // RF64 is not parsed as a stream.
        Bytes file = Riff({Chunk("fmt ", WaveFormat(1, 1, 8000, 2, 16)), Chunk("data", Pattern(400, 1))});
        std::memcpy(file.data(), "RF64", 4);
        StreamRecord r = FeedWhole(file);
        // The data is still recognised as a file type, so 'ffmt' comes out before the parser gives
        // up.
        EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidFile});
        EXPECT_EQ(r.PropertyText(), "ffmt ");
    }
    {
        // Audio before any format: 'optm'.
        Bytes file = Riff({Chunk("data", Pattern(400, 1)), Chunk("fmt ", WaveFormat(1, 1, 8000, 2, 16))});
        EXPECT_EQ(FeedWhole(file).statuses, std::vector<OSStatus>{kAudioFileStreamError_NotOptimized});
    }
    {
        // MPEG layer III inside WAVE goes to the MPEG stream parser, when
        // there is one.
        Bytes file = Riff({Chunk("fmt ", WaveFormat(0x55, 1, 44100, 1, 0, {0, 0})), Chunk("data", Pattern(400, 1))});
        StreamRecord r = FeedWhole(file);
        // Whether an MPEG format is registered depends on the build, so the error is expected only
        // when there is none to hand the audio to.
        AudioFileFormatBase* mpeg = GetAudioFileFormatRegistry().FindFormatByType(kAudioFileMP3Type);
        if (mpeg == nullptr || mpeg->AsAudioFileFormat() == nullptr) {
            EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_UnsupportedFileType});
        }
        // The file format is announced first whichever way the audio goes.
        EXPECT_EQ(r.properties.front(), kAudioFileStreamProperty_FileFormat);
    }
}

TEST(WAVEAudioStream, ShortFormatChunkReadsOnlyWhatItHolds)
{
    // A 4-byte format chunk: tag and channels only. Nothing past the chunk is
    // taken for its fields (the sanitizer build checks the reads).
    Bytes file = Riff({Chunk("fmt ", Bytes{1, 0, 2, 0}), Chunk("data", Pattern(400, 1))});
    StreamRecord r = FeedBytewise(file);
    // The rate and the bits lie beyond the four bytes, so they stay zero instead of picking up the
    // data chunk's header.
    EXPECT_EQ(r.format.mSampleRate, 0.0);
    EXPECT_EQ(r.format.mBitsPerChannel, 0u);
    // A format chunk that claims more bytes than follow it.
    Bytes cut = Riff({Chunk("fmt ", Pattern(200, 1), 0x7FFFFFF0u)});
    StreamRecord c = FeedBytewise(cut);
    // The parser takes the missing bytes as still to come: it reports no error, but it cannot
    // announce a data format either.
    EXPECT_TRUE(c.statuses.empty());
    EXPECT_EQ(c.PropertyText(), "ffmt ");
}

TEST(WAVEAudioStream, ChunkSizesNeverMoveBackwards)
{
    // A chunk whose size reads as negative when signed: the parser moves on
    // (far ahead) instead of revisiting earlier chunks.
    Bytes file = Riff({Chunk("fmt ", WaveFormat(1, 1, 8000, 2, 16)), Chunk("junk", Pattern(8, 1), 0xFFFFFFF0u),
                       Chunk("data", Pattern(400, 1))});
    // As a signed value the size is -16. The junk header is at 36, so the next one would be sought
    // at 36 + 8 - 16 = 28, inside the format chunk.
    StreamRecord r = FeedWhole(file);
    EXPECT_TRUE(r.statuses.empty());
    EXPECT_EQ(r.PropertyText(), "ffmt ");
    // The huge step passes over the data chunk as well, so no audio comes out.
    EXPECT_TRUE(r.packets.empty());
}

// ---------------------------------------------------------------------------
// AIFF and AIFC

namespace {

// An AIFF or AIFC file with a COMM chunk and the given chunks after it.
Bytes Form(const char* formType, uint32_t channels, uint32_t bits, const char* compression,
           const std::vector<Bytes>& chunks)
{
    Bytes comm;
    PutBE16(comm, channels);
    // The frame count is fixed at 100 and does not follow the audio that a test adds.
    PutBE32(comm, 100);
    PutBE16(comm, bits);
    // An 80-bit extended float: the exponent 0x400B less the bias 0x3FFF is 12, and the leading
    // mantissa byte 0xFA stands for 250 / 128, so the value is 1.953125 * 4096.
    Bytes rate = {0x40, 0x0B, 0xFA, 0, 0, 0, 0, 0, 0, 0}; // 8000 Hz
    comm.insert(comm.end(), rate.begin(), rate.end());
    // Only AIFC has a compression type. The two zero bytes are an empty name, its length and a
    // pad, which keep the chunk even at 24 bytes.
    if (compression != nullptr) {
        PutText(comm, compression);
        comm.push_back(0);
        comm.push_back(0);
    }
    Bytes b;
    PutText(b, "FORM");
    // Left at zero, unlike in Riff, so these tests also show that the parser does without the
    // form's size.
    PutBE32(b, 0);
    PutText(b, formType);
    // The marker for the true size is spelled out only to reach the byte order argument behind it.
    Bytes c = Chunk("COMM", comm, 0xFFFFFFFEu, true);
    b.insert(b.end(), c.begin(), c.end());
    for (const Bytes& x : chunks)
        b.insert(b.end(), x.begin(), x.end());
    return b;
}

// The contents are the offset, a zero block size, as many filler bytes as the offset says, and
// then the audio.
Bytes Ssnd(const Bytes& audio, uint32_t offset = 0, uint32_t claimed = 0xFFFFFFFEu)
{
    Bytes contents;
    PutBE32(contents, offset);
    PutBE32(contents, 0);
    // Keeps the eight bytes already there and adds the filler as zeros.
    contents.resize(8 + offset, 0);
    contents.insert(contents.end(), audio.begin(), audio.end());
    return Chunk("SSND", contents, claimed, true);
}

} // namespace

TEST(AIFFAudioStream, FilesMadeBySoxAndFFmpeg)
{
    struct Case {
        const char* tool;
        const char* command;
        const char* suffix;
        UInt32 fileType;
    } cases[] = {
        {"sox", "sox -n -r 8000 -c 1 -b 8 OUT synth 0.05 sine 300", ".aiff", kAudioFileAIFFType},
        {"sox", "sox -n -r 22050 -c 2 -b 16 OUT synth 0.03 sine 440", ".aiff", kAudioFileAIFFType},
        {"sox", "sox -n -r 44100 -c 2 -b 24 OUT synth 0.02 sine 440", ".aiff", kAudioFileAIFFType},
        {"sox", "sox -n -r 16000 -c 1 -b 16 -t aifc OUT synth 0.03 sine 440", ".aifc", kAudioFileAIFCType},
        {"ffmpeg", "ffmpeg -y -f lavfi -i sine=f=440:d=0.03:r=11025 -ac 2 -c:a pcm_s16be OUT", ".aiff",
         kAudioFileAIFFType},
        {"ffmpeg", "ffmpeg -y -f lavfi -i sine=f=440:d=0.03:r=8000 -c:a pcm_s24be -metadata title=x OUT", ".aiff",
         kAudioFileAIFFType},
    };
    int made = 0;
    for (const Case& c : cases) {
        Bytes file;
        if (!MakeFixture(c.tool, c.command, c.suffix, file))
            continue;
        ++made;
        SCOPED_TRACE(c.command);
        ExpectSameInEveryFeeding(file, false);
        StreamRecord r = FeedWhole(file);
        EXPECT_TRUE(r.statuses.empty());
        auto ssnd = FindChunk(file, "SSND", true, 12);
        // Without the chunk the offset is -1, which must not be used as an index.
        ASSERT_GE(ssnd.first, 0);
        SInt64 offset = GetBE32(&file[ssnd.first]);
        // The chunk's size covers its two leading words and the filler, so both come off to leave
        // the audio alone.
        ExpectPacketsAreTheAudio(file, r, ssnd.first + 8 + offset, ssnd.second - 8 - offset);
        UInt32 type = 0;
        // A second stream, kept open, because the file type is asked for through the stream
        // itself.
        StreamRecord again;
        ASSERT_EQ(OpenStream(again), 0);
        Parse(again, file.data(), file.size());
        UInt32 size = 4;
        ASSERT_EQ(AudioFileStreamGetProperty(again.stream, kAudioFileStreamProperty_FileFormat, &size, &type), 0);
        EXPECT_EQ(type, c.fileType);
        AudioFileStreamClose(again.stream);
    }
    if (made == 0)
        TVX_SKIP_UNLESS_TOOLS("sox", "ffmpeg");
    if (made == 0)
        GTEST_SKIP() << "neither sox nor ffmpeg made a fixture";
}

TEST(AIFFAudioStream, SmallFileAtEverySplitPoint)
{
    Bytes layout;
    // The first of three big-endian words of a channel layout: the tag has the channel count, 2,
    // in its low half. The other two are zero.
    PutBE32(layout, (101u << 16) | 2); // stereo
    PutBE32(layout, 0);
    PutBE32(layout, 0);
    Bytes pcm = Pattern(200, 9);
    Bytes file = Form("AIFF", 2, 16, nullptr,
                      {Chunk("CHAN", layout, 0xFFFFFFFEu, true), Chunk("ANNO", Pattern(3, 1), 0xFFFFFFFEu, true),
                       Ssnd(pcm, 4)});
    ExpectSameInEveryFeeding(file, true);
    StreamRecord r = FeedBytewise(file);
    // The layout chunk comes before the audio, and 'cmap' is announced ahead of 'dfmt'.
    EXPECT_EQ(r.PropertyText(), "ffmt cmap dfmt bcnt doff pcnt redy ");
    EXPECT_EQ(r.audio, pcm);
    EXPECT_EQ(r.format.mFormatFlags & kAudioFormatFlagIsBigEndian, UInt32(kAudioFormatFlagIsBigEndian));
    {
        // The layout arrives in native order.
        StreamRecord c;
        ASSERT_EQ(OpenStream(c), 0);
        Parse(c, file.data(), file.size());
        UInt32 layout[3] = {};
        UInt32 size = 12;
        ASSERT_EQ(AudioFileStreamGetProperty(c.stream, kAudioFileStreamProperty_ChannelLayout, &size, layout), 0);
        // Without the swap a little-endian machine would read 0x02006500 here instead of
        // 0x00650002.
        EXPECT_EQ(layout[0], (101u << 16) | 2);
        EXPECT_EQ(layout[2], 0u);
        AudioFileStreamClose(c.stream);
    }

    // AIFC with 'sowt' and a cookie chunk.
    Bytes aifc = Form("AIFC", 1, 16, "sowt", {Chunk("wave", Pattern(12, 1), 0xFFFFFFFEu, true), Ssnd(pcm)});
    StreamRecord c = FeedBytewise(aifc);
    // The wave chunk is what brings 'mgic' into the list; the AIFF above has none.
    EXPECT_EQ(c.PropertyText(), "ffmt mgic dfmt bcnt doff pcnt redy ");
    // 'sowt' marks little-endian samples, so the flag must be clear although the file's headers
    // are big-endian.
    EXPECT_EQ(c.format.mFormatFlags & kAudioFormatFlagIsBigEndian, 0u);
    EXPECT_EQ(c.audio, pcm);
}

TEST(AIFFAudioStream, EdgeCasesAndMendedFaults)
{
    // No channels in COMM before SSND: 'optm'.
    EXPECT_EQ(FeedWhole(Form("AIFF", 0, 16, nullptr, {Ssnd(Pattern(200, 1))})).statuses,
              std::vector<OSStatus>{kAudioFileStreamError_NotOptimized});
    // A chunk size that is negative as a signed value moves on, never back.
    StreamRecord back = FeedWhole(
        Form("AIFF", 1, 16, nullptr, {Chunk("JUNK", Pattern(8, 1), 0xFFFFFFF8u, true), Ssnd(Pattern(200, 1))}));
    // The size reads as -8 when signed, which cancels the eight header bytes: a step of zero would
    // find the same chunk again and again.
    EXPECT_TRUE(back.statuses.empty());
    EXPECT_TRUE(back.packets.empty());
    // An SSND offset beyond the chunk's size: no byte count (the audio runs
    // to the end), and the audio starts after the offset.
    Bytes file = Form("AIFF", 1, 16, nullptr, {Ssnd(Pattern(200, 1), 16, 8)});
    // The chunk claims 8 bytes, its two words alone, while the offset is 16; 8 - 8 - 16 would give
    // a byte count of -16.
    StreamRecord big = FeedBytewise(file);
    EXPECT_TRUE(big.statuses.empty());
    EXPECT_EQ(big.PropertyText(), "ffmt dfmt doff redy ");
    // File header 12, COMM chunk 8 + 18, SSND header and its two words 16, offset 16: the audio
    // starts at 70.
    EXPECT_EQ(big.audio, AudioOf(file, 12 + 26 + 16 + 16, 200));
    // A COMM chunk shorter than its fields: only its bytes are read.
    Bytes shortComm;
    // Put together by hand, because Form always writes a complete COMM chunk.
    PutText(shortComm, "FORM");
    PutBE32(shortComm, 0);
    PutText(shortComm, "AIFF");
    // One channel and the first two of the frame count's four bytes.
    Bytes cc = Chunk("COMM", Bytes{0, 1, 0, 0}, 0xFFFFFFFEu, true);
    shortComm.insert(shortComm.end(), cc.begin(), cc.end());
    Bytes s = Ssnd(Pattern(200, 1));
    shortComm.insert(shortComm.end(), s.begin(), s.end());
    StreamRecord sc = FeedWhole(shortComm);
    // The sample size is missing, so the byte count is announced but no packet count.
    EXPECT_EQ(sc.PropertyText(), "ffmt dfmt bcnt doff redy ");
    // Not an AIFF form type: the format is not recognised at all.
    Bytes other = Form("AIFX", 1, 16, nullptr, {Ssnd(Pattern(200, 1))});
    EXPECT_EQ(FeedWhole(other).statuses, std::vector<OSStatus>{kAudioFileStreamError_UnsupportedFileType});
}

// ---------------------------------------------------------------------------
// Files written by Tonivex itself

TEST(ChunkStreams, FilesWrittenByTonivex)
{
    struct Case {
        UInt32 fileType;
        // WAVE holds its PCM samples little-endian; the other types here are written big-endian.
        bool bigEndian;
    } cases[] = {{kAudioFileWAVEType, false}, {kAudioFileAIFFType, true}, {kAudioFileAIFCType, true},
                 {kAudioFileNextType, true}, {kAudioFileOXFType, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(FourCC(c.fileType));
        AudioStreamBasicDescription f{};
        f.mSampleRate = 22050;
        f.mFormatID = kAudioFormatLinearPCM;
        f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked |
                         (c.bigEndian ? UInt32(kAudioFormatFlagIsBigEndian) : 0u);
        // Two channels of two bytes; the 2000 bytes written below are therefore 500 packets.
        f.mBytesPerPacket = f.mBytesPerFrame = 4;
        f.mFramesPerPacket = 1;
        f.mChannelsPerFrame = 2;
        f.mBitsPerChannel = 16;
        MemoryFile mem;
        AudioFileID file = nullptr;
        ASSERT_EQ(AudioFileInitializeWithCallbacks(&mem, MemoryFile::Read, MemoryFile::Write, MemoryFile::GetSize,
                                                   MemoryFile::SetSize, c.fileType, &f, 0, &file),
                  0);
        // Seeded with the file type, so each type carries its own audio.
        Bytes audio = Pattern(2000, c.fileType);
        UInt32 packets = 500;
        ASSERT_EQ(AudioFileWritePackets(file, false, 2000, nullptr, 0, &packets, audio.data()), 0);
        // The bytes are looked at only after the close, which may still write to the header.
        ASSERT_EQ(AudioFileClose(file), 0);
        ExpectSameInEveryFeeding(mem.bytes, false);
        StreamRecord r = FeedWhole(mem.bytes);
        EXPECT_TRUE(r.statuses.empty());
        // The samples are already in the file's byte order, so they must come back unchanged from
        // the write and the parse.
        EXPECT_EQ(r.audio, audio);
        EXPECT_EQ(r.format.mChannelsPerFrame, 2u);
        EXPECT_EQ(r.format.mSampleRate, 22050.0);
    }
}
