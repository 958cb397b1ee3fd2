// ExtAudioFile over MPEG audio files, run in the normal suite: the seeds
// (lame and ffmpeg files, with and without encoder headers, half-rate
// versions, Layer II) under every control byte, and a fixed number of
// deterministic mutations of them with random read sizes and seeks. Every
// check of the entry must hold; the sanitizer build turns any overrun into
// a failure.
#include "ExtAudioFileMpegFuzz.h"
#include "FuzzCorpus.h"
#include "FuzzInput.h"

#include <Tonivex/AudioFile.h>
#include <Tonivex/ExtAudioFile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace fuzztest;

namespace {

Bytes WithControl(const Bytes& file, uint8_t control, uint32_t seed)
{
    Bytes b(file.size() + 5);
    const uint8_t head[5] = {control, uint8_t(seed >> 24), uint8_t(seed >> 16), uint8_t(seed >> 8), uint8_t(seed)};
    std::copy(head, head + 5, b.begin());
    std::copy(file.begin(), file.end(), b.begin() + 5);
    return b;
}

// Mutations of the file part: bits and bytes (often in side information),
// cuts, dropped and repeated ranges, stray tags, the largest reservoir
// reach.
void MutateFile(Bytes& b, Random& r)
{
    const std::vector<size_t> sync = MPEGSyncPositions(b, 0);
    const size_t anySync = sync.empty() ? 0 : sync[r.Below(sync.size())];
    switch (r.Below(8)) {
    case 0: FlipBit(b, r); break;
    case 1:
        for (uint32_t n = 1 + r.Below(4); n-- > 0;) {
            const size_t at = anySync + 4 + r.Below(40);
            if (at < b.size())
                b[at] ^= uint8_t(1u << r.Below(8));
        }
        break;
    case 2: ReplaceByte(b, r); break;
    case 3: Cut(b, r); break;
    case 4: { // a frame loses its head or tail
        const size_t from = anySync + r.Below(400);
        if (from < b.size())
            b.erase(b.begin() + long(from), b.begin() + long(std::min(b.size(), from + 1 + r.Below(500))));
        break;
    }
    case 5: { // frames repeated
        const size_t len = std::min<size_t>(1 + r.Below(1500), b.size() - std::min(b.size(), anySync));
        if (len != 0 && b.size() < 20000) {
            Bytes copy(b.begin() + long(anySync), b.begin() + long(anySync + len));
            b.insert(b.begin() + long(anySync + len), copy.begin(), copy.end());
        }
        break;
    }
    case 6: InsertID3Header(b, r, 400, b.empty() ? 0 : r.Below(uint32_t(b.size()))); break;
    case 7: // main_data_begin at its largest
        if (anySync + 5 < b.size()) {
            b[anySync + 4] = 0xFF;
            b[anySync + 5] |= 0x80;
        }
        break;
    }
}

} // namespace

TEST(ExtAudioFileMpegFuzz, SeedsReadWholeUnderEveryControl)
{
    const std::vector<CorpusFile> corpus = LoadCorpus("ext_mpeg");
    ASSERT_GE(corpus.size(), 5u);
    for (const CorpusFile& file : corpus) {
        for (uint8_t control = 0; control < 8; ++control) {
            const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(WithControl(file.bytes, control, 7 * control).data(),
                                                                      file.bytes.size() + 5);
            EXPECT_EQ(r.failure, nullptr) << file.name << " control " << int(control) << ": " << r.failure;
            // Findings' inputs need not open without a type hint.
            if ((control & 3) == 3 && file.name.rfind("regress_", 0) != 0) {
                EXPECT_GT(r.frames, 0) << file.name;
            }
        }
    }
}

TEST(ExtAudioFileMpegFuzz, BoundedMutationRun)
{
    const std::vector<Bytes> seeds = CorpusBytes(LoadCorpus("ext_mpeg"));
    ASSERT_FALSE(seeds.empty());
    Random r{20261228};
    int failures = 0;
    for (int round = 0; round < 1500; ++round) {
        Bytes file = seeds[r.Below(seeds.size())];
        for (uint32_t n = 1 + r.Below(3); n-- > 0;)
            MutateFile(file, r);
        const Bytes input = WithControl(file, uint8_t(r.Next()), r.Next());
        const ExtAudioFileMpegFuzzResult result = FuzzExtAudioFileMpeg(input.data(), input.size());
        if (result.failure != nullptr && ++failures <= 5)
            ADD_FAILURE() << "round " << round << ": " << result.failure;
    }
    EXPECT_EQ(failures, 0);
}

// CI finding: an MP3 stream whose header counts one packet while six decode.
// A read from the start goes on past the counted packet; a seek beyond it is
// at the end, which the check once took for a read ending early.
TEST(ExtAudioFileMpegFuzz, AHeaderCountingFewerPacketsThanTheStreamEndsAtItsCount)
{
    const Bytes file = CorpusInput("ext_mpeg", "regress_header_counts_fewer_packets_than_the_stream.bin");
    ASSERT_FALSE(file.empty());
    const Bytes input = WithControl(file, 0, 0x0C98B76Au);
    const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    EXPECT_GE(r.frames, 6912); // the whole read, then what the seeks give
}

// Campaign finding: a lone MPEG-2 layer II header (nothing follows its
// frame) before two 8 kHz layer III frames of a damaged stream. Opened at
// the lone header, the file counted no packets and its first packet did not
// read, and the check took the 241 frames a converter's flush makes of no
// input for the file's audio (a fault of the check). The open now passes
// over a header that nothing follows when a later one is confirmed, so the
// layer III frames are read; the check agrees.
TEST(ExtAudioFileMpegFuzz, ALoneHeaderBeforeConfirmedFramesIsPassedOverAndTheCheckAgrees)
{
    const Bytes file = CorpusInput("ext_mpeg", "regress_no_packets_flush_is_not_audio.bin");
    ASSERT_FALSE(file.empty());
    const Bytes input = WithControl(file, 0x98, 0x0C98FFE3u);
    const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    EXPECT_GT(r.frames, 0);
}

// Campaign finding: an MPEG file whose "Xing" header counts no frames and
// whose first packet does not read, with a largest packet known from the
// header: ExtAudioFile gave the 241 frames of the decoder's flush of no
// input. It reads 0 frames, as a stream of no packets does.
TEST(ExtAudioFileMpegFuzz, AHeaderOfNoFramesOverNoPacketsReadsNothing)
{
    const Bytes file = CorpusInput("ext_mpeg", "regress_no_packets_behind_a_header.bin");
    ASSERT_FALSE(file.empty());
    const Bytes input = WithControl(file, 0x98, 0x0C98FFE3u);
    const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
    EXPECT_EQ(r.failure, nullptr) << r.failure;
    EXPECT_EQ(r.frames, 0);
}

// Campaign finding: an MPEG-2 layer II file with two "Xing" and "LAME"
// headers, "AMR" bytes and damaged frames. The first header's count is
// beyond the bytes, so the file is scanned and counts no packets, and its
// first packet does not read; the packet table still holds the header's
// 4068257035 valid frames and a priming of 129. ExtAudioFile ended an empty
// stream at the packet table's end, not at 0, and gave the decoder's flush
// of no input less the priming (112 frames) as audio.
TEST(ExtAudioFileMpegFuzz, APacketTableOverNoPacketsReadsNothing)
{
    const Bytes file = CorpusInput("ext_mpeg", "regress_packet_table_over_no_packets.bin");
    ASSERT_FALSE(file.empty());
    for (uint8_t control : {uint8_t(0x3C), uint8_t(0x38)}) {
        const Bytes input = WithControl(file, control, 0x3C3C3C3Cu);
        const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
        EXPECT_EQ(r.failure, nullptr) << int(control) << ": " << r.failure;
        EXPECT_EQ(r.frames, 0) << int(control);
    }
}

// Campaign finding: a damaged layer II stream whose packets after a seek's
// restart (two packets before the one sought) make the decoder refuse three
// packets in a row (after a read from the start), a stretch reaching past
// the frame sought. The skip to
// that frame counted only the frames the decoder delivered, so it ran on
// through the frames after the stretch to the end: the read gave 0 frames,
// status 0, named the whole stretch as left out from the frame sought, and
// ended past the stream. The refused frames now count in the skip: a read
// from any frame of that packet names the stretch's rest as left out, then
// delivers the frames after it, and every such read lays out the same frames
// and ends at the same place. Since a decoder reset synchronises afresh the
// reads after the seek meet no refused packet here;
// AACComponentStreams.ReadsFromFramesAroundRefusedADTSPacketsLayOutTheReadFromTheStart
// keeps the skip past refused packets tested.
TEST(ExtAudioFileMpegFuzz, RefusedPacketsBeforeTheFrameSoughtCountInTheSkip)
{
    const Bytes file = CorpusInput("ext_mpeg", "regress_refused_packets_past_the_seek_target.bin");
    ASSERT_FALSE(file.empty());
    {
        const Bytes input = WithControl(file, 0x18, 0xC4000C98u); // the campaign's run
        const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
        EXPECT_EQ(r.failure, nullptr) << r.failure;
    }
    // Each read's frames from the frame sought on, left-out frames as NaN.
    std::vector<SInt64> closedUp;
    auto readFrom = [&](SInt64 frame, SInt64& end) {
        std::vector<float> laid;
        closedUp.clear();
        Input in{file.data(), file.size()};
        AudioFileID id = nullptr;
        EXPECT_EQ(AudioFileOpenWithCallbacks(&in, ReadInput, nullptr, InputSize, nullptr, kAudioFileMP3Type, &id), 0);
        ExtAudioFileRef ext = nullptr;
        EXPECT_EQ(ExtAudioFileWrapAudioFileID(id, false, &ext), 0);
        AudioStreamBasicDescription client{44100, kAudioFormatLinearPCM,
                                           kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4, 1, 4, 1, 32, 0};
        EXPECT_EQ(ExtAudioFileSetProperty(ext, kExtAudioFileProperty_ClientDataFormat, sizeof client, &client), 0);
        // A read to the end first, as the campaign's run did. The decoder
        // once kept the frame header it synchronised on there and after the
        // seek refused the packets whose headers differ from it; a reset now
        // synchronises afresh, and the reads after the seek must still lay
        // out the same frames and end at the same place.
        std::vector<float> chunk(20000);
        AudioBufferList whole{1, {{1, UInt32(chunk.size() * 4), chunk.data()}}};
        UInt32 frames = UInt32(chunk.size());
        EXPECT_EQ(ExtAudioFileRead(ext, &frames, &whole), 0);
        // Eleven frames of 576 samples: the frames the decoder takes are
        // 8 kHz layer III ones, and those without main data are as long as
        // the others.
        EXPECT_EQ(frames, 6336u);
        EXPECT_EQ(ExtAudioFileSeek(ext, frame), 0);
        chunk.resize(300);
        for (int guard = 0; guard < 1000; ++guard) {
            AudioBufferList list{1, {{1, UInt32(chunk.size() * 4), chunk.data()}}};
            UInt32 got = UInt32(chunk.size());
            SInt64 before = -1, after = -1;
            EXPECT_EQ(ExtAudioFileTell(ext, &before), 0);
            EXPECT_EQ(ExtAudioFileRead(ext, &got, &list), 0);
            EXPECT_EQ(ExtAudioFileTell(ext, &after), 0);
            UInt32 size = 0;
            // The refused stretch, which the position counts, lies at the
            // read's start in this layout. The frames the file's scan passed
            // over (bytes in the place of frames further on) are named
            // where the read closes up over them: the position does not
            // count them, and every read names them alike.
            const SInt64 refused = after - before - SInt64(got);
            EXPECT_GE(refused, 0) << frame;
            laid.insert(laid.end(), size_t(std::max<SInt64>(0, refused)), std::nanf(""));
            SInt64 named = 0;
            if (ExtAudioFileGetPropertyInfo(ext, kExtAudioFileProperty_LostFrames, &size, nullptr) == 0 && size != 0) {
                std::vector<ExtAudioFileLostFrames> lost(size / sizeof(ExtAudioFileLostFrames));
                EXPECT_EQ(ExtAudioFileGetProperty(ext, kExtAudioFileProperty_LostFrames, &size, lost.data()), 0);
                for (const ExtAudioFileLostFrames& l : lost) {
                    EXPECT_GE(l.mStartFrame, before) << frame;
                    named += l.mFrameCount;
                    if (l.mStartFrame >= 4608)
                        closedUp.push_back(l.mStartFrame);
                }
            }
            EXPECT_GE(named, refused) << frame;
            if (got == 0)
                break;
            laid.insert(laid.end(), chunk.begin(), chunk.begin() + got);
        }
        end = -1;
        EXPECT_EQ(ExtAudioFileTell(ext, &end), 0);
        ExtAudioFileDispose(ext);
        AudioFileClose(id);
        return laid;
    };
    auto same = [](const std::vector<float>& a, const std::vector<float>& b) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
                return false;
        return true;
    };
    // Frames 3456 to 4607 are packet 3: every read restarts at packet 1.
    SInt64 end = 0;
    const std::vector<float> first = readFrom(3456, end);
    const std::vector<SInt64> firstClosedUp = closedUp;
    EXPECT_EQ(SInt64(first.size()), end - 3456);
    ASSERT_GT(std::count_if(first.begin(), first.end(), [](float x) { return !std::isnan(x); }), 0)
        << "frames follow the refused stretch";
    for (SInt64 frame : {SInt64(3457), SInt64(4012), SInt64(4607)}) {
        SInt64 e = 0;
        const std::vector<float> laid = readFrom(frame, e);
        EXPECT_EQ(e, end) << frame;
        ASSERT_LE(size_t(frame - 3456), first.size()) << frame;
        EXPECT_TRUE(same(laid, std::vector<float>(first.begin() + long(frame - 3456), first.end()))) << frame;
        EXPECT_EQ(closedUp, firstClosedUp) << frame;
        EXPECT_GT(std::count_if(laid.begin(), laid.end(), [](float x) { return !std::isnan(x); }), 0) << frame;
    }
}

// Campaign findings on frames without their main data, in damaged streams
// whose packets have gaps between them in the file. ExtAudioFile tells the
// decoder of each gap, so a frame that spans one has no main data; the
// whole decode through a converter is not told and decodes it. Both must
// give the frame as many samples:
// - 44.1 kHz layer II whose frames the decoder takes are 8 kHz layer III
//   ones of 576 samples: the frame without main data came out as 1152
//   frames of silence (the packet's length), where decoded it gives 576.
//   The silence now has the frame's length.
// - 8 kHz layer III whose last frame is a tag frame (side information all
//   zero, "Xing" after it) that reaches into the reservoir: decoded, it gave
//   no samples, as a tag frame has; without main data, a frame of silence.
//   A tag frame now yields no samples either way.
TEST(ExtAudioFileMpegFuzz, AFrameWithoutMainDataKeepsItsLength)
{
    struct Finding {
        const char* name;
        uint8_t control;
        uint32_t seed; // the campaign's run
    };
    const Finding findings[] = {
        {"regress_missing_main_data_keeps_the_frames_length.bin", 0x6A, 0x98794510u},
        {"regress_tag_frame_without_main_data_yields_nothing.bin", 0x18, 0xC43E98C0u},
    };
    for (const Finding& f : findings) {
        const Bytes file = CorpusInput("ext_mpeg", f.name);
        ASSERT_FALSE(file.empty()) << f.name;
        const Bytes input = WithControl(file, f.control, f.seed);
        const ExtAudioFileMpegFuzzResult r = FuzzExtAudioFileMpeg(input.data(), input.size());
        EXPECT_EQ(r.failure, nullptr) << f.name << ": " << r.failure;
        EXPECT_GT(r.frames, 0) << f.name;
    }
}
