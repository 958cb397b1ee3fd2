// The stream parsers of MPEG audio, ADTS, AC-3 and AMR: fed whole, byte by
// byte and in random splits they announce the same properties and hand out
// the same packets, and those are the packets of the file classes (AC-3,
// which has no file class, against ffprobe).
#include <Tonivex/AudioFileStream.h>

#include "OvServices/AudioFile/AMR/AMRAudioFile.h"
#include "OvServices/AudioFile/MPEG/MPEGAudioHeader.h"

#include "ScannedFileTestSupport.h"
#include "StreamTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

using namespace tvxtest;

namespace {

// Defined before kDir because objects at namespace scope in one source file are constructed in the
// order of their definitions: kDir copies Path() and needs the directory object to exist by then.
const tvxtools::ScratchDir kScratch("tvx_scanned_streams");
const std::string kDir = kScratch.Path();

// Feeds the bytes cut at the offsets, then ends the stream.
StreamRecord FeedAndEnd(const Bytes& file, const std::vector<size_t>& cuts, uint32_t hint = 0)
{
    StreamRecord r;
    if (OpenStream(r, hint) != 0)
        return r;
    // An empty cut list means one single piece, which is how the tests get the record they call
    // whole.
    ParseWithCuts(r, file, cuts);
    // The call without data marks the end of the stream. It has to come before the close, or a
    // packet the parser completes only at the end would be absent from the record.
    Parse(r, nullptr, 0);
    AudioFileStreamClose(r.stream);
    r.stream = nullptr;
    return r;
}

// Compares the record of the whole feeding with thirteen others: one byte at a time and twelve
// random splits. The hint has to be the one the whole record was made with, since all the records
// are expected to be equal.
void ExpectEveryFeedingAlike(const Bytes& file, const StreamRecord& whole, uint32_t hint = 0)
{
    // Cuts at 1 to size - 1 give pieces of one byte: a file of 3 bytes gets the cuts 1 and 2 and
    // is fed as bytes 0, 1 and 2.
    std::vector<size_t> bytewise;
    for (size_t i = 1; i < file.size(); ++i)
        bytewise.push_back(i);
    StreamRecord one = FeedAndEnd(file, bytewise, hint);
    EXPECT_TRUE(one.SameAs(whole)) << "whole: " << whole.PropertyText() << "\nbytewise: " << one.PropertyText();
    // The seeds are fixed and named in the message, so a failing one can be run again. The third
    // argument goes from 54 for seed 1 to 637 for seed 12, which varies the splits further.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        StreamRecord r = FeedAndEnd(file, RandomCuts(file.size(), seed, 1 + seed * 53), hint);
        ASSERT_TRUE(r.SameAs(whole)) << "seed " << seed << ": " << r.PropertyText();
    }
}

// The packets of the file class, read through the AudioFile API.
std::vector<Bytes> FilePackets(const std::string& path)
{
    std::vector<Bytes> out;
    AudioFileID f = OpenPath(path);
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return out;
    std::vector<ReadPacket> packets;
    EXPECT_EQ(ReadAllPackets(f, packets), 0);
    AudioFileClose(f);
    for (auto& p : packets)
        out.push_back(p.bytes);
    return out;
}

// Feeds the file whole and ends the stream; announced is the packet count
// the stream announced (-1 when none).
StreamRecord FeedCountingPackets(const Bytes& file, SInt64& announced)
{
    // The callback captures nothing and reaches the caller's variable through rec.user. It is
    // installed before the open so that no announcement is missed; if the count is not announced,
    // the variable keeps the value the caller gave it, which is -1 in the tests.
    StreamRecord r;
    r.user = &announced;
    r.onProperty = [](StreamRecord& rec, uint32_t id) {
        if (id == kAudioFileStreamProperty_AudioDataPacketCount) {
            UInt32 size = 8;
            AudioFileStreamGetProperty(rec.stream, id, &size, static_cast<SInt64*>(rec.user));
        }
    };
    if (OpenStream(r) != 0)
        return r;
    Parse(r, file.data(), file.size());
    Parse(r, nullptr, 0);
    AudioFileStreamClose(r.stream);
    r.stream = nullptr;
    return r;
}

bool Has(const StreamRecord& r, uint32_t property)
{
    return std::find(r.properties.begin(), r.properties.end(), property) != r.properties.end();
}

} // namespace

TEST(ScannedStreams, MPEGAudioGivesTheFileClassPacketsInEveryFeeding)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg");
    RunText("mkdir -p " + kDir);
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=0.8' -ac 2 -ar 44100 " + kDir + "/t.wav");
    // The rows are constant bit rate, variable bit rate, and mono at a constant rate. The -t keeps
    // lame from writing its information frame, so the last file begins directly with audio.
    const char* const options[] = {"-b 128", "-V 3", "-b 64 -t -m m"};
    int n = 0;
    for (const char* option : options) {
        SCOPED_TRACE(option);
        std::string path = kDir + "/s" + std::to_string(n++) + ".mp3";
        RunText("lame --quiet " + std::string(option) + " " + kDir + "/t.wav " + path);
        Bytes file = TempFile::ReadPath(path);
        // Junk with a false sync in front.
        Bytes junk = {0x00, 0xFF, 0xFB, 0x90, 0x64, 0x12, 0x34, 0xFF, 0x00};
        // The nine bytes of junk hold a complete frame header at offset 1, FF FB 90 64, which
        // claims 417 bytes. A parser that believed it would look for the next frame at offset 418
        // and miss the real ones, which begin at offset 9.
        file = Concat(junk, file);
        std::string junked = path + ".junk.mp3";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before FilePackets opens it.
        std::ofstream(junked, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());

        StreamRecord whole = FeedAndEnd(file, {}, kAudioFileMP3Type);
        EXPECT_TRUE(whole.statuses.empty());
        EXPECT_EQ(whole.packets, FilePackets(junked));
        EXPECT_TRUE(Has(whole, kAudioFileStreamProperty_ReadyToProducePackets));
        // Being ready must be the last property announced, because a client sets up its decoder at
        // that point from the properties before it.
        EXPECT_EQ(whole.properties.back(), kAudioFileStreamProperty_ReadyToProducePackets)
            << whole.PropertyText();
        EXPECT_EQ(whole.format.mFormatID, 0x2E6D7033u);
        ExpectEveryFeedingAlike(file, whole, kAudioFileMP3Type);
    }
}

// A lame stream with a frame's sync byte overwritten and a few junk bytes
// between two later frames: the packet after each stretch the parser passes
// over begins with the stretch's last byte (so that its decoder learns of
// the break, however the packet reaches it), in every feeding and as the
// file class has it; the other packets are their frames.
TEST(ScannedStreams, MPEGPacketsAfterAPassedOverStretchBeginWithItsLastByte)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg");
    RunText("mkdir -p " + kDir);
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=0.8' -ac 2 -ar 44100 " + kDir + "/g.wav");
    const std::string path = kDir + "/g.mp3", damaged = kDir + "/g.damaged.mp3";
    // Without lame's information frame the frames in the file are audio, so the index of a frame
    // in starts is its packet number until the damage shifts it.
    RunText("lame --quiet -t -b 128 " + kDir + "/g.wav " + path);
    const Bytes intact = TempFile::ReadPath(path);
    std::vector<size_t> starts;
    // Walks the intact file from header to header. The bound keeps the 4-byte read inside the
    // file, and the walk stops at a header that does not decode or has no size, since a size of 0
    // would not advance p.
    for (size_t p = 0; p + 4 <= intact.size();) {
        MPEGAudioHeaderInfo info;
        if (!DecodeMPEGAudioHeader(ReadBE32(intact.data() + p), info) || info.mFrameSize == 0)
            break;
        starts.push_back(p);
        p += info.mFrameSize;
    }
    ASSERT_GT(starts.size(), 20u);
    const Bytes junk = {0x11, 0x22, 0x33};
    // The junk goes in front of frame 15. Frame 8 lies before it, so starts[8] is still right in
    // the damaged copy, while offsets from frame 15 on are 3 higher there.
    Bytes file(intact.begin(), intact.begin() + long(starts[15]));
    file.insert(file.end(), junk.begin(), junk.end());
    file.insert(file.end(), intact.begin() + long(starts[15]), intact.end());
    file[starts[8]] = 0;
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());

    StreamRecord whole = FeedAndEnd(file, {}, kAudioFileMP3Type);
    EXPECT_TRUE(whole.statuses.empty());
    // Frame 8 lost its sync byte and is passed over as a whole, so there is one packet fewer than
    // frames. The junk costs no packet.
    ASSERT_EQ(whole.packets.size(), starts.size() - 1);
    // k counts frames and i counts packets. They part at frame 8: frame 7 is packet 7, but frame 9
    // is packet 8.
    for (size_t k = 0, i = 0; k < starts.size(); ++k) {
        if (k == 8)
            continue;
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : intact.size();
        Bytes expected(intact.begin() + long(starts[k]), intact.begin() + long(end));
        // The stretch before frame 9 is all of damaged frame 8, so the extra byte is the one just
        // before starts[9]. Before frame 15 it is the last junk byte, 0x33.
        if (k == 9)
            expected.insert(expected.begin(), intact[starts[9] - 1]);
        if (k == 15)
            expected.insert(expected.begin(), junk.back());
        EXPECT_EQ(whole.packets[i], expected) << "frame " << k;
        ++i;
    }
    EXPECT_EQ(whole.packets, FilePackets(damaged));
    ExpectEveryFeedingAlike(file, whole, kAudioFileMP3Type);
}

TEST(ScannedStreams, ADTSGivesTheFileClassPacketsInEveryFeeding)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg");
    RunText("mkdir -p " + kDir);
    std::string path = kDir + "/a.aac";
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=0.7' -ac 2 -ar 48000 -c:a aac -f adts " +
            path);
    Bytes file = TempFile::ReadPath(path);
    StreamRecord whole = FeedAndEnd(file, {});
    EXPECT_TRUE(whole.statuses.empty());
    EXPECT_EQ(whole.packets, FilePackets(path));
    // ADTS has no separate place for a decoder configuration, so the cookie can only have been
    // derived from the frame headers.
    EXPECT_TRUE(Has(whole, kAudioFileStreamProperty_MagicCookieData)) << whole.PropertyText();
    EXPECT_EQ(whole.format.mSampleRate, 48000.0);
    ExpectEveryFeedingAlike(file, whole);
}

TEST(ScannedStreams, AC3GivesFfprobesPacketsInBothByteOrders)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    RunText("mkdir -p " + kDir);
    std::string path = kDir + "/c.ac3";
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=0.5' -ac 6 -ar 48000 -c:a ac3 -f ac3 " +
            path);
    Bytes file = TempFile::ReadPath(path);
    std::vector<ProbedPacket> probe = ProbePackets(path);
    ASSERT_GT(probe.size(), 5u);
    Bytes swapped = file;
    // Swapping the bytes of each pair turns the sync word 0B 77 into 77 0B. The hint is the same
    // for both byte orders, so the parser has to find the order in the data. A last odd byte would
    // stay where it is.
    for (size_t i = 0; i + 1 < swapped.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    for (const Bytes* bytes : {&file, &swapped}) {
        StreamRecord whole = FeedAndEnd(*bytes, {}, kAudioFileAC3Type);
        ASSERT_EQ(whole.packets.size(), probe.size()) << whole.PropertyText();
        for (size_t i = 0; i < probe.size(); ++i)
            EXPECT_EQ(whole.packets[i].size(), probe[i].size);
        EXPECT_TRUE(Has(whole, kAudioFileStreamProperty_MagicCookieData));
        EXPECT_TRUE(Has(whole, kAudioFileStreamProperty_ChannelLayout));
        EXPECT_EQ(whole.format.mChannelsPerFrame, 6u);
        ExpectEveryFeedingAlike(*bytes, whole, kAudioFileAC3Type);
    }
}

// 'alfc' lets MPEG audio and AC-3 streams change format between frames; it
// is readable and writable there, 4 bytes exactly, and ADTS does not offer it.
TEST(ScannedStreams, FormatChangeSwitchOnlyWhereTheFormatOffersIt)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg");
    const UInt32 kSwitch = 0x616C6663; // 'alfc'
    RunText("mkdir -p " + kDir);
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=0.3' -ac 2 -ar 48000 " + kDir + "/w.wav");
    RunText("lame --quiet -b 128 " + kDir + "/w.wav " + kDir + "/w.mp3");
    RunText("ffmpeg -v error -y -i " + kDir + "/w.wav -c:a ac3 -f ac3 " + kDir + "/w.ac3");
    RunText("ffmpeg -v error -y -i " + kDir + "/w.wav -c:a aac -f adts " + kDir + "/w.aac");
    struct Case {
        const char* name;
        uint32_t hint;
        bool offered;
    };
    for (const Case& c : {Case{"w.mp3", kAudioFileMP3Type, true}, Case{"w.ac3", kAudioFileAC3Type, true},
                          Case{"w.aac", kAudioFileAAC_ADTSType, false}}) {
        SCOPED_TRACE(c.name);
        Bytes file = TempFile::ReadPath(kDir + "/" + c.name);
        ASSERT_FALSE(file.empty());
        StreamRecord r;
        ASSERT_EQ(OpenStream(r, c.hint), 0);
        Parse(r, file.data(), file.size());
        ASSERT_TRUE(Has(r, kAudioFileStreamProperty_ReadyToProducePackets)) << r.PropertyText();
        UInt32 size = 0;
        Boolean writable = false;
        OSStatus info = AudioFileStreamGetPropertyInfo(r.stream, kSwitch, &size, &writable);
        if (!c.offered) {
            // A format without the switch refuses both the question about it and the attempt to
            // set it.
            EXPECT_NE(info, 0);
            const UInt32 on = 1;
            EXPECT_NE(AudioFileStreamSetProperty(r.stream, kSwitch, 4, &on), 0);
        } else {
            EXPECT_EQ(info, 0);
            EXPECT_EQ(size, 4u);
            EXPECT_TRUE(writable);
            UInt32 v = 7;
            size = 4;
            EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kSwitch, &size, &v), 0);
            EXPECT_EQ(v, 0u);
            // A value other than 0 is normalised: 5 goes in, 1 is read back below.
            const UInt32 on = 5;
            EXPECT_EQ(AudioFileStreamSetProperty(r.stream, kSwitch, 4, &on), 0);
            EXPECT_NE(AudioFileStreamSetProperty(r.stream, kSwitch, 3, &on), 0);
            size = 4;
            EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kSwitch, &size, &v), 0);
            EXPECT_EQ(v, 1u);
            // A larger buffer is refused as well; the size has to match, not merely suffice.
            size = 8;
            EXPECT_NE(AudioFileStreamGetProperty(r.stream, kSwitch, &size, &v), 0);
        }
        AudioFileStreamClose(r.stream);
        r.stream = nullptr;
    }
}

// lame's -V 2 file begins with a frame that carries a count and no audio. The test checks that the
// frame is not handed out, that its count is announced, and that the data offset points behind it,
// at the first packet ffprobe lists.
TEST(ScannedStreams, XingFrameIsNotAPacketAndItsCountIsThePackets)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg", "ffprobe");
    RunText("mkdir -p " + kDir);
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=0.8' -ac 2 -ar 44100 " + kDir + "/x.wav");
    std::string path = kDir + "/x.mp3";
    RunText("lame --quiet -V 2 " + kDir + "/x.wav " + path);
    Bytes file = TempFile::ReadPath(path);
    SInt64 announced = -1;
    StreamRecord r = FeedCountingPackets(file, announced);
    std::vector<ProbedPacket> probe = ProbePackets(path);
    EXPECT_EQ(announced, SInt64(probe.size()));
    ASSERT_EQ(r.packets.size(), probe.size());
    for (size_t i = 0; i < probe.size(); ++i)
        EXPECT_EQ(r.packets[i].size(), probe[i].size);
    EXPECT_EQ(r.dataOffset, probe[0].pos);
}

// ffmpeg's low-rate constant bit rate files put their "Info" header (read
// without a frame count) in a frame of a higher bit rate than the audio's:
// the count announced from its byte count is ffprobe's packets, fed whole
// and byte by byte.
TEST(ScannedStreams, InfoFrameOfAHigherBitRateCountsTheAudiosPackets)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    RunText("mkdir -p " + kDir);
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=1.5' -ar 44100 " + kDir + "/info.wav");
    struct Row {
        int rate;
        int channels;
        const char* bitRate;
    };
    // The low rates matter because of the frame length: 32 kbit/s at 44.1 kHz gives 144 * 32000 /
    // 44100 = 104 bytes, and 8 kbit/s at 22.05 kHz gives 72 * 8000 / 22050 = 26, too short for an
    // Info header with its seek table of 100 bytes.
    for (const Row& row : {Row{44100, 1, "32k"}, Row{44100, 2, "48k"}, Row{22050, 1, "8k"}, Row{16000, 2, "24k"}}) {
        SCOPED_TRACE(testing::Message() << row.rate << " " << row.channels << " " << row.bitRate);
        const std::string path = kDir + "/info.mp3";
        RunText("ffmpeg -v error -y -i " + kDir + "/info.wav -ar " + std::to_string(row.rate) + " -ac " +
                std::to_string(row.channels) + " -c:a libmp3lame -b:a " + row.bitRate + " " + path);
        const Bytes file = TempFile::ReadPath(path);
        const std::vector<ProbedPacket> probe = ProbePackets(path);
        ASSERT_GT(probe.size(), 10u);
        SInt64 announced = -1;
        const StreamRecord whole = FeedCountingPackets(file, announced);
        EXPECT_EQ(announced, SInt64(probe.size()));
        EXPECT_EQ(whole.packets.size(), probe.size());
        ExpectEveryFeedingAlike(file, whole);
    }
}

// A 'VBRI' header frame (hand-built before lame's headerless frames) counts
// the audio frames after it: the file class at open, the file class after
// walking the packets, the stream parser and ffprobe agree on that count.
TEST(ScannedStreams, VBRIFrameCountIsThePacketsEverywhere)
{
    TVX_SKIP_UNLESS_TOOLS("lame", "ffmpeg", "ffprobe");
    RunText("mkdir -p " + kDir);
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=0.8' -ac 2 -ar 44100 " + kDir + "/v.wav");
    RunText("lame --quiet -t -b 128 " + kDir + "/v.wav " + kDir + "/v_plain.mp3");
    Bytes audio = TempFile::ReadPath(kDir + "/v_plain.mp3");
    ASSERT_GT(audio.size(), 4096u);
    ASSERT_EQ(audio[0], 0xFF);
    // 128 kbit/s at 44.1 kHz without padding: 417 bytes.
    Bytes header(417, 0);
    // The header frame takes its first four bytes from the first audio frame, so that its rate and
    // channel mode match the stream's; clearing the padding bit below then fixes its length at 144
    // * 128000 / 44100 = 417 bytes, rounded down.
    std::memcpy(header.data(), audio.data(), 4);
    header[1] |= 0x01; // no CRC
    header[2] &= UInt8(~0x02); // no padding
    const std::vector<ProbedPacket> plain = ProbePackets(kDir + "/v_plain.mp3");
    const uint32_t frames = uint32_t(plain.size());
    const uint32_t bytes = uint32_t(audio.size() + header.size());
    std::memcpy(&header[36], "VBRI", 4);
    header[41] = 1;                  // version
    header[45] = 75;                 // quality
    // Both numbers are stored big-endian: 31 frames become 00 00 00 1F in bytes 50 to 53.
    for (int i = 0; i < 4; ++i) {
        header[46 + i] = uint8_t(bytes >> (24 - 8 * i));
        header[50 + i] = uint8_t(frames >> (24 - 8 * i));
    }
    const std::string path = kDir + "/vbri.mp3";
    const Bytes file = Concat(header, audio);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    const std::vector<ProbedPacket> probe = ProbePackets(path);
    EXPECT_EQ(probe.size(), size_t(frames));

    AudioFileID f = OpenPath(path);
    ASSERT_NE(f, nullptr);
    // Asked before a packet is read, so this value comes from the header. walked below is asked
    // after ReadAllPackets and shows that going through the file does not change the count.
    UInt64 atOpen = 0;
    UInt32 size = sizeof atOpen;
    ASSERT_EQ(AudioFileGetProperty(f, kAudioFilePropertyAudioDataPacketCount, &size, &atOpen), 0);
    EXPECT_EQ(atOpen, frames);
    std::vector<ReadPacket> packets;
    ASSERT_EQ(ReadAllPackets(f, packets), 0);
    EXPECT_EQ(packets.size(), size_t(frames));
    UInt64 walked = 0;
    size = sizeof walked;
    ASSERT_EQ(AudioFileGetProperty(f, kAudioFilePropertyAudioDataPacketCount, &size, &walked), 0);
    EXPECT_EQ(walked, frames);
    AudioFileClose(f);

    SInt64 announced = -1;
    StreamRecord r = FeedCountingPackets(file, announced);
    EXPECT_EQ(announced, SInt64(frames));
    EXPECT_EQ(r.packets.size(), size_t(frames));
}

TEST(ScannedStreams, AMRFramesInEveryFeedingAndTheFileClassBytes)
{
    struct Case {
        const char* magic;
        bool wide;
        std::vector<uint32_t> types;
    };
    std::vector<uint32_t> mixed;
    for (int i = 0; i < 40; ++i)
        mixed.push_back(uint32_t(i % 9));
    std::vector<uint32_t> small; // frames of 1 byte among others
    for (int i = 0; i < 40; ++i)
        small.push_back(i % 4 == 2 ? 2 : 14);
    // (the stream recognizer decides on 128 bytes: every case is longer)
    const Case cases[] = {{"#!AMR\n", false, mixed}, {"#!AMR-WB\n", true, std::vector<uint32_t>(33, 8)},
                          {"#!AMR-WB\n", true, small}};
    for (const Case& c : cases) {
        Bytes file(c.magic, c.magic + std::strlen(c.magic));
        for (uint32_t t : c.types) {
            // The frame type goes into bits 3 to 6 and the quality bit is set: type 8 gives 0x44.
            // AMRFrameSize counts this leading byte, so f is the complete frame.
            uint8_t toc = uint8_t((t << 3) | 4);
            Bytes f(AMRFrameSize(c.wide, toc), 0x3C);
            f[0] = toc;
            file = Concat(file, f);
        }
        StreamRecord whole = FeedAndEnd(file, {}, kAudioFileAMRType);
        EXPECT_TRUE(whole.statuses.empty());
        ASSERT_EQ(whole.packets.size(), c.types.size()) << whole.PropertyText();
        EXPECT_EQ(whole.dataOffset, SInt64(std::strlen(c.magic)));
        ExpectEveryFeedingAlike(file, whole, kAudioFileAMRType);
        // The file class groups the same bytes into its packets.
        TempFile t(file, ".amr");
        Bytes fromFile, fromStream;
        for (auto& p : FilePackets(t.path))
            fromFile = Concat(fromFile, p);
        for (auto& p : whole.packets)
            fromStream = Concat(fromStream, p);
        EXPECT_EQ(fromFile, fromStream);
    }
    // "#!AMR-W" followed by anything but "B\n", and a sizeless frame type.
    Bytes badMagic = {'#', '!', 'A', 'M', 'R', '-', 'W', 'X', '\n'};
    // Both broken files are filled up to 200 bytes, past the 128 the recognizer waits for, so that
    // a verdict is reached.
    badMagic.resize(200, 0x3C);
    StreamRecord bad = FeedAndEnd(badMagic, {}, kAudioFileAMRType);
    ASSERT_EQ(bad.statuses.size(), 1u); // refused (by the recognizer: the data check already fails)
    EXPECT_TRUE(bad.packets.empty());
    Bytes withBad = {'#', '!', 'A', 'M', 'R', '\n', 0x3C};
    // 0x3C is type 7, whose frame is 32 bytes long, so one good frame follows the 6-byte magic.
    // The byte behind it, type 12, has no size; the good frame is still handed out before the
    // error.
    withBad.resize(6 + 32, 0);
    withBad.push_back(uint8_t(12 << 3));
    withBad.resize(200, 0);
    StreamRecord invalid = FeedAndEnd(withBad, {}, kAudioFileAMRType);
    ASSERT_EQ(invalid.statuses.size(), 1u);
    EXPECT_EQ(invalid.statuses[0], kAudioFileStreamError_InvalidFile);
    EXPECT_EQ(invalid.packets.size(), 1u);
}

TEST(ScannedStreams, TagHeadersBetweenFramesAreReported)
{
    // Eight MPEG-1 layer III frames, a tag header, eight more.
    auto frame = [] {
        // The header FF FB 90 64 stands for 128 kbit/s at 44.1 kHz, which makes 417 bytes. The
        // filler 0x11 cannot be mistaken for a sync byte.
        Bytes f(417, 0x11);
        f[0] = 0xFF;
        f[1] = 0xFB;
        f[2] = 0x90;
        f[3] = 0x64;
        return f;
    };
    Bytes file;
    for (int i = 0; i < 8; ++i)
        file = Concat(file, frame());
    const size_t tagAt = file.size();
    // The last four header bytes give a length of 20 behind the 10-byte header, hence the 30 bytes
    // in total.
    Bytes tag = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    tag.resize(30, 0x20);
    file = Concat(file, tag);
    for (int i = 0; i < 8; ++i)
        file = Concat(file, frame());

    struct Seen {
        std::vector<SInt32> offsets;
    } seen;
    // Feeds the file cut at the offsets, which must ascend because a piece is cut - at bytes long.
    // seen is shared by the runs and cleared at the start, so it holds the offsets of the latest
    // run.
    auto run = [&](const std::vector<size_t>& cuts) {
        seen.offsets.clear();
        StreamRecord r;
        r.user = &seen;
        r.onProperty = [](StreamRecord& rec, uint32_t id) {
            if (id == kAudioFileStreamProperty_ID3TagOffset) {
                SInt32 v = 0;
                UInt32 size = 4;
                if (AudioFileStreamGetProperty(rec.stream, id, &size, &v) == 0)
                    static_cast<Seen*>(rec.user)->offsets.push_back(v);
            }
        };
        EXPECT_EQ(OpenStream(r, kAudioFileMP3Type, {kAudioFileStreamProperty_ID3TagOffset}), 0);
        size_t at = 0;
        for (size_t cut : cuts) {
            Parse(r, file.data() + at, cut - at);
            at = cut;
        }
        Parse(r, file.data() + at, file.size() - at);
        Parse(r, nullptr, 0);
        AudioFileStreamClose(r.stream);
        return r;
    };
    StreamRecord whole = run({});
    EXPECT_EQ(whole.packets.size(), 16u) << whole.PropertyText();
    ASSERT_EQ(seen.offsets.size(), 1u) << whole.PropertyText();
    // The offset counts from the start of the bytes given in the current call. Fed whole that is 8
    // * 417 = 3336.
    EXPECT_EQ(seen.offsets[0], SInt32(tagAt));
    // "ID" ends one call: the offset counts back into it.
    StreamRecord split = run({tagAt + 2});
    EXPECT_EQ(split.packets, whole.packets);
    ASSERT_EQ(seen.offsets.size(), 1u);
    EXPECT_EQ(seen.offsets[0], -2);
    // The second piece begins 100 bytes before the tag, so the offset is 100 and not the position
    // in the file.
    StreamRecord inside = run({tagAt - 100});
    EXPECT_EQ(inside.packets, whole.packets);
    ASSERT_EQ(seen.offsets.size(), 1u);
    EXPECT_EQ(seen.offsets[0], 100);
}

TEST(ScannedStreams, MPEGDataInsideWAVEIsHandedToTheMPEGParser)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    RunText("mkdir -p " + kDir);
    std::string path = kDir + "/mp3.wav";
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=0.6' -ac 2 -ar 44100 -c:a libmp3lame "
            "-b:a 128k -f wav " + path);
    Bytes file = TempFile::ReadPath(path);
    std::vector<ProbedPacket> probe = ProbePackets(path);
    ASSERT_GT(probe.size(), 10u);
    StreamRecord whole = FeedAndEnd(file, {});
    EXPECT_EQ(whole.format.mFormatID, 0x2E6D7033u) << whole.PropertyText();
    // ffmpeg's WAVE demuxer cuts the data in its own blocks: compare bytes.
    Bytes audio;
    for (auto& p : whole.packets)
        audio = Concat(audio, p);
    EXPECT_GT(whole.packets.size(), 10u);
    // Five frames of 417 bytes are compared, or less if fewer bytes came out, starting where
    // ffprobe puts the first packet.
    EXPECT_EQ(0, std::memcmp(audio.data(), file.data() + probe[0].pos, std::min(audio.size(), size_t(417 * 5))));
    ExpectEveryFeedingAlike(file, whole);
}
