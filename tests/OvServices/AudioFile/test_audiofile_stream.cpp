// The AudioFileStream API, the recognizer and the parser base, shown on
// NeXT/Sun streams (hand-built and made by sox) and on a parser with a packet
// table.
#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"
#include "FakeFileFormat.h"
#include "StreamTestSupport.h"

#include "OvServices/AudioFile/AudioFileFormat.h"
#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamWrapper.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tvxtest;

namespace {

// A NeXT/Sun header (with a 4-byte information field) and the audio.
Bytes NextStream(uint32_t encoding, uint32_t channels, uint32_t rate, size_t audioBytes,
                 uint32_t dataSize = 0xFFFFFFFEu, uint32_t dataOffset = 28)
{
    // The header is six big-endian words, 24 bytes, followed by zeros up to the data offset and
    // then the audio.
    Bytes b;
    PutBE32(b, 0x2E736E64);
    PutBE32(b, dataOffset);
    // 0xFFFFFFFE stands for "use the real audio length" and does not reach the header. Other
    // values are written as they are, including 0xFFFFFFFF for an unknown size.
    PutBE32(b, dataSize == 0xFFFFFFFEu ? uint32_t(audioBytes) : dataSize);
    PutBE32(b, encoding);
    PutBE32(b, rate);
    PutBE32(b, channels);
    // An offset of 24 adds nothing, 28 adds the 4-byte information field and 1000 adds 976 zeros.
    // An offset below 24 would change the header word but not move the audio.
    while (b.size() < dataOffset)
        b.push_back(0);
    Bytes audio = Pattern(audioBytes, 7);
    b.insert(b.end(), audio.begin(), audio.end());
    return b;
}

std::vector<uint32_t> Codes(std::initializer_list<const char*> names)
{
    std::vector<uint32_t> out;
    // The first character goes into the highest byte, as in the library's codes. The cast to
    // uint8_t keeps a negative char from spreading its sign into the upper bytes. Names need at
    // least four characters.
    for (const char* n : names)
        out.push_back((uint32_t(uint8_t(n[0])) << 24) | (uint32_t(uint8_t(n[1])) << 16) |
                      (uint32_t(uint8_t(n[2])) << 8) | uint32_t(uint8_t(n[3])));
    return out;
}

} // namespace

TEST(AudioFileStreamApi, ArgumentsAndUnknownStreams)
{
    EXPECT_EQ(AudioFileStreamOpen(nullptr, nullptr, nullptr, 0, nullptr), kAudioFileParamError);
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    // A null pointer is refused here because the count is 4. With a count of 0 it is valid and
    // marks the end of the stream.
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 4, nullptr, 0), kAudioFileParamError);
    UInt32 size = 4;
    UInt32 value = 0;
    EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_FileFormat, nullptr, &value),
              kAudioFileParamError);
    EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_FileFormat, &size, nullptr),
              kAudioFileParamError);
    // A size of 0 is refused, while ClientOptionsKeepEachCodeOnce shows that a size of 3 is
    // accepted and adds nothing.
    EXPECT_EQ(AudioFileStreamSetProperty(r.stream, kAudioFileStreamProperty_ClientOptions, 0, &value),
              kAudioFileParamError);
    SInt64 offset;
    UInt32 flags;
    EXPECT_EQ(AudioFileStreamSeek(r.stream, 0, nullptr, &flags), kAudioFileParamError);
    // Nothing is known yet: 'more'; an unknown property: 'pty?'.
    EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_FileFormat, &size, &value),
              kAudioFileStreamError_DataUnavailable);
    EXPECT_EQ(AudioFileStreamGetProperty(r.stream, Code("zzzz"), &size, &value),
              kAudioFileStreamError_UnsupportedProperty);
    // Both start with values that differ from the expected zeros, which shows that a failed call
    // clears its outputs too.
    UInt32 infoSize = 99;
    Boolean writable = 1;
    EXPECT_EQ(AudioFileStreamGetPropertyInfo(r.stream, Code("zzzz"), &infoSize, &writable),
              kAudioFileStreamError_UnsupportedProperty);
    EXPECT_EQ(infoSize, 0u);
    EXPECT_EQ(writable, 0);
    // Seeking before the format is known.
    EXPECT_EQ(AudioFileStreamSeek(r.stream, 3, &offset, &flags), kAudioFileStreamError_DataUnavailable);
    // With neither bytes per packet nor packet table nor packets: 'abpp' has no answer.
    double average;
    // The average is a double, so the size must be 8. A wrong size could otherwise be the reason
    // for the failure.
    size = 8;
    EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_AverageBytesPerPacket, &size, &average),
              kAudioFileStreamError_DataUnavailable);
    // The ID is copied so that it can still be presented after the close.
    AudioFileStreamID stream = r.stream;
    EXPECT_EQ(AudioFileStreamClose(stream), 0);
    // A closed stream, a zero ID and the ID of another class are unknown.
    EXPECT_EQ(AudioFileStreamParseBytes(stream, 0, nullptr, 0), kAudioFileParamError);
    EXPECT_EQ(AudioFileStreamClose(nullptr), kAudioFileParamError);
    EXPECT_EQ(AudioFileStreamClose(stream), kAudioFileParamError);
}

TEST(AudioFileStreamApi, ClientOptionsKeepEachCodeOnce)
{
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    // Three codes make 12 bytes, but "info" comes twice, so two codes or 8 bytes are kept, in the
    // order of first appearance.
    std::vector<uint32_t> codes = Codes({"info", "id3e", "info"});
    ASSERT_EQ(AudioFileStreamSetProperty(r.stream, kAudioFileStreamProperty_ClientOptions, 12, codes.data()), 0);
    // A size below 4 adds nothing.
    ASSERT_EQ(AudioFileStreamSetProperty(r.stream, kAudioFileStreamProperty_ClientOptions, 3, codes.data()), 0);
    UInt32 size = 0;
    Boolean writable = 0;
    ASSERT_EQ(AudioFileStreamGetPropertyInfo(r.stream, kAudioFileStreamProperty_ClientOptions, &size, &writable), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(writable, 1);
    // Nonzero values beforehand make it visible which elements the calls below fill or clear.
    uint32_t out[3] = {1, 2, 3};
    // Room for one code gives the first code and a size of 4. A short buffer is not an error for
    // this property.
    size = 4;
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_ClientOptions, &size, out), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(out[0], codes[0]);
    // The buffer now has room for three codes while two are stored: the size comes back as 8.
    size = 12;
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_ClientOptions, &size, out), 0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(out[1], codes[1]);
    EXPECT_EQ(out[2], 0u); // the rest of the buffer is zeroed
    AudioFileStreamClose(r.stream);
}

TEST(AudioFileStreamRecognizer, Needs128BytesAndParsesTheHeaderInTheSameCall)
{
    // 28 header bytes and 400 audio bytes, well above the 128 that the recognizer waits for.
    Bytes file = NextStream(3, 1, 8000, 400);
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    // One byte short of the limit. The header is complete, but nothing may be announced or
    // reported yet.
    Parse(r, file.data(), 127);
    EXPECT_TRUE(r.properties.empty());
    EXPECT_TRUE(r.statuses.empty());
    // This single byte completes the 128. The bytes held back are then recognised and parsed
    // within this call, so the caller need not send them again.
    Parse(r, file.data() + 127, 1);
    EXPECT_EQ(r.PropertyText(), "ffmt dfmt bcnt doff redy ");
    // The 100 audio bytes among the first 128 are delivered at once.
    EXPECT_EQ(r.audio, AudioOf(file, 28, 100));
    // Parsing goes on at byte 128, and the total must equal the audio exactly: nothing lost or
    // repeated where the recognizer hands over.
    Parse(r, file.data() + 128, file.size() - 128);
    EXPECT_EQ(r.audio, AudioOf(file, 28, 400));
    UInt32 type = 0, size = 4;
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_FileFormat, &size, &type), 0);
    EXPECT_EQ(type, kAudioFileNextType);
    AudioFileStreamClose(r.stream);
}

// A stream shorter than the 128 bytes the recognizer waits for is
// recognised and parsed when the caller ends it: with no bytes, with a
// discontinuity, or by closing it. Unknown short bytes then give 'typ?'.
TEST(AudioFileStreamRecognizer, ShortStreamsAreRecognisedAtTheirEnd)
{
    const Bytes file = NextStream(3, 1, 8000, 40); // 68 bytes
    enum End { kNoBytes, kDiscontinuity, kClose };
    for (End end : {kNoBytes, kDiscontinuity, kClose}) {
        SCOPED_TRACE(int(end));
        // The whole stream, pieces of 7 and single bytes: how the stream was cut must not matter
        // to what is held back.
        for (size_t piece : {file.size(), size_t(7), size_t(1)}) {
            SCOPED_TRACE(piece);
            StreamRecord r;
            ASSERT_EQ(OpenStream(r), 0);
            for (size_t at = 0; at < file.size(); at += piece)
                Parse(r, file.data() + at, std::min(piece, file.size() - at));
            EXPECT_TRUE(r.properties.empty());
            // These bytes do not continue the stream, so they may end it but must not appear in
            // the audio checked below.
            const Bytes more = Pattern(10, 5);
            if (end == kNoBytes)
                Parse(r, nullptr, 0);
            else if (end == kDiscontinuity)
                Parse(r, more.data(), more.size(), kAudioFileStreamParseFlag_Discontinuity);
            AudioFileStreamID stream = r.stream;
            // The close itself parses the held bytes and calls the listeners, so the record must
            // still be alive while AudioFileStreamClose runs.
            if (end == kClose) {
                EXPECT_EQ(AudioFileStreamClose(stream), 0);
                // Marks the stream as gone, so the part below that sends another end and closes is
                // skipped.
                r.stream = nullptr;
            }
            EXPECT_EQ(r.PropertyText(), "ffmt dfmt bcnt doff redy ");
            // The NeXT parser cannot take bytes that do not follow.
            if (end == kDiscontinuity)
                EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_DiscontinuityCantRecover});
            else
                EXPECT_TRUE(r.statuses.empty());
            // The format comes from the listener's record and not from a property call, since the
            // stream may be closed already.
            EXPECT_EQ(r.format.mSampleRate, 8000.0);
            EXPECT_EQ(r.audio, AudioOf(file, 28, 40));
            if (r.stream != nullptr) {
                // The end is given once: later calls parse on.
                Parse(r, nullptr, 0);
                // Still 40 bytes: a second end does not deliver the held audio again.
                EXPECT_EQ(r.audio, AudioOf(file, 28, 40));
                AudioFileStreamClose(r.stream);
            }
        }
    }
    // A short tag before a short stream: the recognizer after the tag ends
    // too.
    Bytes tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20};
    // An ID3v2 header is 10 bytes and its size field here says 20, so the tag takes 30 bytes. With
    // the 68-byte stream that makes 98, still under 128.
    tagged.resize(30, 0);
    tagged.insert(tagged.end(), file.begin(), file.end());
    {
        StreamRecord t;
        ASSERT_EQ(OpenStream(t), 0);
        Parse(t, tagged.data(), tagged.size());
        EXPECT_TRUE(t.properties.empty());
        // One end has to reach both stages: the tag is skipped, then the short stream behind it is
        // recognised and parsed.
        Parse(t, nullptr, 0);
        EXPECT_EQ(t.format.mSampleRate, 8000.0);
        EXPECT_EQ(t.audio, AudioOf(file, 28, 40));
        AudioFileStreamClose(t.stream);
    }
    Bytes noise = Pattern(60, 3);
    noise[0] = 'x';
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    // 60 bytes do not decide anything yet, so the call succeeds. The error comes with the end of
    // the stream and is reported once; the next empty call returns 0.
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, UInt32(noise.size()), noise.data(), 0), 0);
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 0, nullptr, 0), kAudioFileStreamError_UnsupportedFileType);
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 0, nullptr, 0), 0);
    EXPECT_TRUE(r.properties.empty());
    AudioFileStreamClose(r.stream);
}

TEST(AudioFileStreamRecognizer, UnknownBytesGiveTypeErrorOnce)
{
    Bytes noise = Pattern(300, 3);
    noise[0] = 'x'; // nothing claims it
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    // The first 100 bytes are held back. The second call brings the total to 200, past the 128
    // needed, and reports the error. The bytes after that are accepted without a further error.
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 100, noise.data(), 0), 0);
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 100, noise.data() + 100, 0), kAudioFileStreamError_UnsupportedFileType);
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 100, noise.data() + 200, 0), 0);
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 0, nullptr, 0), 0);
    SInt64 offset;
    UInt32 flags;
    // After the failed recognition the stream still has an ID, but there is no format to seek in.
    EXPECT_EQ(AudioFileStreamSeek(r.stream, 0, &offset, &flags), kAudioFileStreamError_DataUnavailable);
    EXPECT_TRUE(r.properties.empty());
    AudioFileStreamClose(r.stream);
}

namespace {

// A parser that only announces its file type.
class AnnounceTypeStream : public AudioFileStreamObject {
public:
    OSStatus ParseHeader(ParseStepOutcome&) override
    {
        // The state makes the announcement happen once, although ParseHeader can be called again.
        // No data format is set, so nothing beyond 'ffmt' can follow.
        if (mStepState == kStepStart) {
            CallPropertyListener(kAFSProp_FileFormat);
            mStepState = kStepFinished;
        }
        return 0;
    }
};

// The file format side is the fake one. The class adds the parser that the recognizer asks for
// once it has settled on this format.
class StreamingFakeFormat : public FakeFileFormat {
public:
    using FakeFileFormat::FakeFileFormat;
    AudioFileStreamObject* NewStream() override { return new AnnounceTypeStream(); }
};

} // namespace

TEST(AudioFileStreamRecognizer, HintIsTheLastResortWhenUndecided)
{
    // The registry outlives the test, so the flag keeps a repeated run in the same process from
    // adding the format twice.
    static bool added = false;
    if (!added) {
        GetAudioFileFormatRegistry().AddFormat(
            new StreamingFakeFormat(Code("fkst"), {"fkst"}, "FAKESTRM", kFormatDataIsNot, {}, "MAYBESTR"));
        added = true;
    }
    Bytes maybe = Pattern(200, 5);
    // "MAYBESTR" is the second marker given to the format: its data check neither claims nor
    // refuses such bytes, which is the case where a hint counts.
    std::memcpy(maybe.data(), "MAYBESTR", 8);
    // Without the hint nothing recognises the bytes.
    StreamRecord plain = FeedWhole(maybe);
    EXPECT_EQ(plain.statuses, std::vector<OSStatus>{kAudioFileStreamError_UnsupportedFileType});
    // With it, the undecided format is taken.
    StreamRecord hinted = FeedWhole(maybe, Code("fkst"));
    EXPECT_TRUE(hinted.statuses.empty());
    // The parser from NewStream ran, so the hint chose the format. It announces nothing beyond the
    // file type.
    EXPECT_EQ(hinted.PropertyText(), "ffmt ");
    // A hint never overrides a format that claims the bytes.
    Bytes next = NextStream(2, 1, 8000, 200);
    StreamRecord other = FeedWhole(next, Code("fkst"));
    EXPECT_EQ(other.PropertyText(), "ffmt dfmt bcnt doff redy ");
}

// ---------------------------------------------------------------------------
// NeXT/Sun streams

TEST(NextAudioStream, EveryFeedingGivesTheSameAnnouncementsAndPackets)
{
    // Two 16-bit channels make 4-byte packets, so 400 bytes are 100 packets.
    Bytes file = NextStream(3, 2, 8000, 400);
    ExpectSameInEveryFeeding(file, true);
    // One byte per call is the hardest case: header words and packets are both split between
    // calls.
    StreamRecord r = FeedBytewise(file);
    EXPECT_EQ(r.PropertyText(), "ffmt dfmt bcnt doff redy ");
    EXPECT_EQ(r.audio, AudioOf(file, 28, 400));
    EXPECT_EQ(r.packets.size(), 100u);
    // Packets of constant size need no descriptions, so the packet listener gets none.
    EXPECT_TRUE(r.sawNoDescriptions);
    EXPECT_FALSE(r.sawDescriptions);
}

TEST(NextAudioStream, FilesMadeBySox)
{
    TVX_SKIP_UNLESS_TOOLS("sox");
    struct Case {
        const char* args;
    } cases[] = {{"-r 8000 -c 1 -e mu-law"},
                 {"-r 22050 -c 2 -b 16 -e signed-integer"},
                 {"-r 44100 -c 2 -b 24 -e signed-integer"},
                 {"-r 48000 -c 3 -b 32 -e floating-point"},
                 {"-r 11025 -c 1 -b 8 -e signed-integer"}};
    for (const Case& c : cases) {
        // The extension of the output path tells sox which file format to write.
        TempFile out({}, ".au");
        // -n means no input file: synth makes 0.02 seconds of a 440 Hz sine, so the test needs no
        // audio of its own.
        std::string command = std::string("sox -n ") + c.args + " " + out.path + " synth 0.02 sine 440 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        Bytes file = out.Read();
        ASSERT_GT(file.size(), 28u);
        SCOPED_TRACE(c.args);
        ExpectSameInEveryFeeding(file, false);
        StreamRecord r = FeedWhole(file);
        // sox decides how long the information field is, so the expected offset and data size are
        // taken from the header it wrote and not assumed.
        SInt64 offset = GetBE32(file.data() + 4);
        EXPECT_EQ(r.dataOffset, offset);
        EXPECT_EQ(r.audio, AudioOf(file, offset, GetBE32(file.data() + 8)));
        // The packets must account for every audio byte: constant size times count equals the
        // bytes delivered.
        EXPECT_EQ(r.format.mBytesPerPacket * r.packets.size(), r.audio.size());
    }
}

TEST(NextAudioStream, HeaderEdgeCases)
{
    {
        // Unknown size: 4294967295 bytes, 1073741823 four-byte packets.
        Bytes file = NextStream(3, 2, 8000, 400, 0xFFFFFFFFu);
        StreamRecord r;
        // The stream is opened by hand here because its properties are asked for after the
        // parsing, before it is closed.
        ASSERT_EQ(OpenStream(r), 0);
        Parse(r, file.data(), file.size());
        SInt64 bytes = 0, packets = 0;
        UInt32 size = 8;
        ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_AudioDataByteCount, &size, &bytes), 0);
        ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_AudioDataPacketCount, &size, &packets),
                  0);
        EXPECT_EQ(bytes, 4294967295LL);
        // 4294967295 / 4 is 1073741823.75. The packet count drops the fraction, since a partial
        // packet does not count.
        EXPECT_EQ(packets, 1073741823LL);
        // A 4-byte buffer for an 8-byte property.
        size = 4;
        EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_AudioDataByteCount, &size, &bytes),
                  kAudioFileStreamError_BadPropertySize);
        AudioFileStreamClose(r.stream);
    }
    {
        // A sample rate word with its top 16 bits set.
        Bytes file = NextStream(2, 1, 0xFFFF1F40u, 200);
        StreamRecord r = FeedWhole(file);
        // The low 16 bits, 0x1F40, are 8000. The upper half is ignored, so the rate is not taken
        // as a huge number.
        EXPECT_EQ(r.format.mSampleRate, 8000.0);
    }
    {
        // An encoding outside the table fails after 'ffmt'.
        Bytes file = NextStream(9, 1, 8000, 200);
        StreamRecord r = FeedWhole(file);
        // The file type is known from the header before the encoding is looked at, so this one
        // announcement has already gone out when the error arises.
        EXPECT_EQ(r.PropertyText(), "ffmt ");
        EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_UnsupportedDataFormat});
    }
    {
        // No channels: no packet size to cut by.
        Bytes file = NextStream(3, 0, 8000, 200);
        StreamRecord r = FeedWhole(file);
        EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_UnsupportedDataFormat});
    }
    {
        // A data offset inside the header is refused rather than read back.
        Bytes file = NextStream(3, 1, 8000, 200, 200, 28);
        // Byte 7 is the lowest byte of the big-endian data offset, so this turns 28 into 8 and
        // leaves the rest of the stream unchanged.
        file[7] = 8;
        StreamRecord r = FeedWhole(file);
        EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidFile});
        EXPECT_TRUE(r.packets.empty());
    }
    {
        // A header without an information field: the audio starts at 24.
        Bytes file = NextStream(3, 1, 8000, 200, 0xFFFFFFFEu, 24);
        StreamRecord r = FeedBytewise(file);
        // The padding loop adds nothing at offset 24, so a parser that expected at least 28 header
        // bytes would lose the first 4 audio bytes.
        EXPECT_EQ(r.audio, AudioOf(file, 24, 200));
    }
}

TEST(NextAudioStream, ReadyWaitsForTheFirstDataByte)
{
    Bytes file = NextStream(3, 1, 8000, 100, 0xFFFFFFFEu, 1000);
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    // Bytes 0 to 998 cover the header and most of the padding. The format and counts are known by
    // then, but no audio has arrived.
    Parse(r, file.data(), 999);
    EXPECT_EQ(r.PropertyText(), "ffmt dfmt bcnt doff ");
    // Byte 999 is the last one before the data, which makes this the exact edge: still no 'redy'.
    Parse(r, file.data() + 999, 1);
    EXPECT_EQ(r.PropertyText(), "ffmt dfmt bcnt doff ");
    // The first audio bytes arrive and 'redy' is announced. Three bytes are one 2-byte packet and
    // half of the next, which the following call must complete.
    Parse(r, file.data() + 1000, 3);
    EXPECT_EQ(r.PropertyText(), "ffmt dfmt bcnt doff redy ");
    Parse(r, file.data() + 1003, file.size() - 1003);
    EXPECT_EQ(r.audio, AudioOf(file, 1000, 100)); // the skipped bytes never arrive
    AudioFileStreamClose(r.stream);
}

TEST(NextAudioStream, SeekLandsOnThePacketsByteOffset)
{
    Bytes file = NextStream(3, 2, 8000, 400);
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    // 172 of the 200 bytes are audio, so the parser stands at packet 43 and the seek goes
    // backwards.
    Parse(r, file.data(), 200);
    SInt64 offset = -1;
    UInt32 flags = 9;
    ASSERT_EQ(AudioFileStreamSeek(r.stream, 10, &offset, &flags), 0);
    // 10 packets of 4 bytes. The offset counts from the start of the audio, so the caller has to
    // add the data offset of 28 to find the file position.
    EXPECT_EQ(offset, 40);
    // Constant packet sizes give an exact offset, so the flag for an estimate is not set.
    EXPECT_EQ(flags, 0u);
    // Clears what arrived before the seek, so the check below sees just the audio after it.
    r.audio.clear();
    r.packets.clear();
    // The caller continues from data offset + 40.
    Parse(r, file.data() + 28 + 40, 30);
    // The first piece of 30 bytes ends inside a packet. This one starts at 98 and brings the other
    // 330, together the 360 bytes from packet 10 to the end.
    Parse(r, file.data() + 28 + 70, file.size() - 98);
    EXPECT_EQ(r.audio, AudioOf(file, 28 + 40, 360));
    // Beyond the packets of a file of known size, and negative packets.
    EXPECT_EQ(AudioFileStreamSeek(r.stream, -1, &offset, &flags), -39);
    AudioFileStreamClose(r.stream);
}

TEST(NextAudioStream, DiscontinuityAfterTheFileTypeCannotRecover)
{
    Bytes file = NextStream(3, 2, 8000, 400);
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    Parse(r, file.data(), 10, kAudioFileStreamParseFlag_Discontinuity); // before 'ffmt': no matter
    Parse(r, file.data() + 10, 200);
    EXPECT_TRUE(r.statuses.empty());
    // The bytes do follow directly on the 210 already parsed. The flag alone makes the parser give
    // up, because 'ffmt' has been announced.
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 10, file.data() + 210, kAudioFileStreamParseFlag_Discontinuity),
              kAudioFileStreamError_DiscontinuityCantRecover);
    AudioFileStreamClose(r.stream);
}

TEST(NextAudioStream, TranslationsOfConstantPackets)
{
    Bytes file = NextStream(3, 2, 8000, 400);
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    Parse(r, file.data(), file.size());
    AudioBytePacketTranslation bp{};
    // 41 is 10 * 4 + 1, so the byte lies in packet 10, one byte from its start.
    bp.mByte = 41;
    UInt32 size = sizeof bp;
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_ByteToPacket, &size, &bp), 0);
    EXPECT_EQ(bp.mPacket, 10);
    EXPECT_EQ(bp.mByteOffsetInPacket, 1u);
    AudioFramePacketTranslation fp{};
    fp.mPacket = 7;
    size = sizeof fp;
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_PacketToFrame, &size, &fp), 0);
    // Uncompressed audio has one frame per packet, so both numbers are the same.
    EXPECT_EQ(fp.mFrame, 7);
    double average = 0;
    size = 8;
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_AverageBytesPerPacket, &size, &average), 0);
    EXPECT_EQ(average, 4.0);
    UInt32 maxSize = 0;
    size = 4;
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_MaximumPacketSize, &size, &maxSize), 0);
    EXPECT_EQ(maxSize, 4u);
    // Never known for these streams, and 'redy' has been announced: 'unk?'.
    size = 4;
    EXPECT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_PacketSizeUpperBound, &size, &maxSize),
              kAudioFileStreamError_ValueUnknown);
    AudioFileStreamClose(r.stream);
}

// ---------------------------------------------------------------------------
// The base with a packet table

namespace {

// Gives the base class a hand-made packet table without any parsing, so the translations can be
// called directly and checked against known packets.
class TableStream : public AudioFileStreamObject {
public:
    OSStatus ParseHeader(ParseStepOutcome&) override { return 0; }
    // Takes pairs of byte offset and size. A framesPerPacket of 0 means that packets differ in
    // length, and then each table entry carries its own frame count, here 100.
    void Fill(const std::vector<std::pair<SInt64, UInt32>>& packets, UInt32 framesPerPacket)
    {
        mDataFormat.mFramesPerPacket = framesPerPacket;
        mPacketTable.reset(new CompressedPacketTable(framesPerPacket));
        // Running start frame of the next packet. With 1024 frames per packet the starts are 0,
        // 1024 and 2048; in the variable case they are 0, 100 and 200.
        SInt64 frame = 0;
        for (auto& p : packets) {
            mPacketTable->Append({p.first, framesPerPacket == 0 ? 100u : 0u, p.second, frame});
            frame += framesPerPacket == 0 ? 100 : framesPerPacket;
        }
    }
};

} // namespace

TEST(AudioFileStreamObject, TranslationsThroughAPacketTable)
{
    TableStream s;
    // Packets of unequal size, so the translation has to search the table and cannot divide. They
    // end at byte 1100.
    s.Fill({{0, 400}, {400, 400}, {800, 300}}, 1024);
    AudioBytePacketTranslation t{};
    // Packet 1 covers bytes 400 to 799, so byte 500 lies 100 bytes into it.
    t.mByte = 500;
    ASSERT_EQ(s.ByteToPacket(t), 0);
    EXPECT_EQ(t.mPacket, 1);
    EXPECT_EQ(t.mByteOffsetInPacket, 100u);
    // The first byte of a packet belongs to that packet and not to the end of the one before.
    t.mByte = 400;
    ASSERT_EQ(s.ByteToPacket(t), 0);
    EXPECT_EQ(t.mPacket, 1);
    EXPECT_EQ(t.mByteOffsetInPacket, 0u);
    t.mByte = 1000; // inside the last packet
    ASSERT_EQ(s.ByteToPacket(t), 0);
    EXPECT_EQ(t.mPacket, 2);
    EXPECT_EQ(t.mByteOffsetInPacket, 200u);
    EXPECT_EQ(t.mFlags, 0u);
    t.mByte = 2200; // beyond: an estimate at 1100 / 3 bytes per packet
    ASSERT_EQ(s.ByteToPacket(t), 0);
    // 2200 / (1100 / 3) is 6, a packet the table does not hold. The flag set to 1 marks the answer
    // as an estimate, while the answers from the table leave it 0.
    EXPECT_EQ(t.mPacket, 6);
    EXPECT_EQ(t.mFlags, 1u);
    t.mByte = -1;
    EXPECT_EQ(s.ByteToPacket(t), kAudioFileStreamError_InvalidPacketOffset);
    t.mPacket = 2;
    ASSERT_EQ(s.PacketToByte(t), 0);
    EXPECT_EQ(t.mByte, 800);
    // Three packets have the numbers 0 to 2, so 3 is one past the end. This direction refuses it
    // and makes no estimate.
    t.mPacket = 3;
    EXPECT_EQ(s.PacketToByte(t), kAudioFileStreamError_InvalidPacketOffset);
    SInt64 first = -1;
    // 900 bytes hold packets 0 and 1, which end at 400 and 800. Packet 2 would end at 1100, so it
    // is left out and the span shrinks to 800.
    UInt32 count = 0, span = 900;
    ASSERT_EQ(s.GetWholePacketsInByteRange(/*data offset -1*/ -1 + 0, &span, &first, &count), 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(span, 800u);

    // Variable frames: frames to packets through the start frames.
    TableStream v;
    // Frames per packet of 0 makes Fill give each packet 100 frames, starting at 0, 100 and 200.
    v.Fill({{0, 10}, {10, 10}, {20, 10}}, 0);
    SInt64 packet = 0;
    UInt32 offset = 0;
    // Frame 150 lies in packet 1, which starts at frame 100, so 50 frames remain as the offset.
    ASSERT_EQ(v.FrameToPacket(150, &packet, &offset), 0);
    EXPECT_EQ(packet, 1);
    EXPECT_EQ(offset, 50u);
    // The three packets hold frames 0 to 299, so 300 is the first frame outside and is refused.
    EXPECT_EQ(v.FrameToPacket(300, &packet, &offset), kAudioFileStreamError_InvalidPacketOffset);
    SInt64 frame = 0;
    ASSERT_EQ(v.PacketToFrame(2, &frame), 0);
    EXPECT_EQ(frame, 200);
}

namespace {

// Announces a variable-size format with known byte and packet counts and no
// packet table: seeks can only be estimated.
class EstimatingStream : public AudioFileStreamObject {
public:
    OSStatus ParseHeader(ParseStepOutcome&) override
    {
        // Later calls return at once, so the announcements are made a single time.
        if (mStepState != kStepStart)
            return 0;
        CallPropertyListener(kAFSProp_FileFormat);
        // The bytes per packet stay 0, which marks the packet size as variable, while the 1152
        // frames per packet are constant.
        AudioStreamBasicDescription f{};
        f.mSampleRate = 44100;
        f.mFormatID = Code("xvar");
        f.mFramesPerPacket = 1152;
        SetDataFormat(f);
        mDataOffset = 100;
        // 41800 bytes in 100 packets give the average of 418 bytes that the estimates in the test
        // below are built on.
        SetDataByteCount(41800);
        SetPacketCount(100);
        // The format, offset and counts are stored before this announcement, so a listener that
        // asks for a property during the call finds them in place.
        CallPropertyListener(kAFSProp_DataFormat);
        CallPropertyListener(kAFSProp_Ready);
        mStepState = kStepFinished;
        return 0;
    }
};

class EstimatingFormat : public FakeFileFormat {
public:
    using FakeFileFormat::FakeFileFormat;
    AudioFileStreamObject* NewStream() override { return new EstimatingStream(); }
};

} // namespace

TEST(AudioFileStreamObject, EstimatedSeekMarksADiscontinuity)
{
    static bool added = false;
    if (!added) {
        GetAudioFileFormatRegistry().AddFormat(
            new EstimatingFormat(Code("fkes"), {"fkes"}, "FAKEESTM", kFormatDataIsNot, {}));
        added = true;
    }
    Bytes file = Pattern(300, 8);
    // The marker puts the bytes under this format's claim, so no hint is needed to choose
    // EstimatingStream.
    std::memcpy(file.data(), "FAKEESTM", 8);
    StreamRecord r;
    ASSERT_EQ(OpenStream(r), 0);
    Parse(r, file.data(), 200);
    // 'bcnt' and 'doff' are missing because this parser does not announce them, although it has
    // stored both values.
    EXPECT_EQ(r.PropertyText(), "ffmt dfmt redy ");
    SInt64 offset = 0;
    UInt32 flags = 0;
    ASSERT_EQ(AudioFileStreamSeek(r.stream, 10, &offset, &flags), 0);
    // The estimate leaves out the data offset of 100, as the exact seek does, so the caller must
    // add it.
    EXPECT_EQ(offset, 4180); // 418 bytes per packet on average
    EXPECT_EQ(flags, UInt32(kAudioFileStreamSeekFlag_OffsetIsEstimated));
    AudioBytePacketTranslation t{};
    t.mPacket = 3;
    UInt32 size = sizeof t;
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_PacketToByte, &size, &t), 0);
    // 3 * 418. The translation uses the same average as the seek and marks its answer as an
    // estimate in the flags.
    EXPECT_EQ(t.mByte, 1254);
    EXPECT_EQ(t.mFlags, 1u);
    // The estimate makes the next bytes discontinuous; this parser cannot
    // resynchronise.
    EXPECT_EQ(AudioFileStreamParseBytes(r.stream, 10, file.data(), 0), kAudioFileStreamError_DiscontinuityCantRecover);
    // Without a packet table, variable packets cannot be translated to frames.
    AudioFramePacketTranslation fp{};
    fp.mFrame = 5000;
    size = sizeof fp;
    ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_FrameToPacket, &size, &fp), 0);
    // 5000 / 1152 is about 4.34, so the frame falls in packet 4. The constant frames per packet
    // are enough for this; the varying byte sizes play no part.
    EXPECT_EQ(fp.mPacket, 4);
    AudioFileStreamClose(r.stream);
}
