// Streams that begin with an ID3 tag: the tag is skipped (or read for what
// the client listed in 'optp') and the format behind it is recognised.
// Tags are hand-built and made by mutagen.
#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"
#include "StreamTestSupport.h"

#include "OvServices/AudioFile/ADTS/ADTSHeaderRecord.h"
#include "OvServices/AudioFile/AudioFileStream/ID3FileStream.h"

#include <Tonivex/AudioFormat.h>

#include <Pellan/Pellan.h>

#include <gtest/gtest.h>

using namespace tvxtest;

namespace {

// A NeXT/Sun stream of 16-bit mono audio.
Bytes NextFile(size_t audioBytes)
{
    Bytes b;
    PutBE32(b, 0x2E736E64);
    PutBE32(b, 28);
    PutBE32(b, uint32_t(audioBytes));
    PutBE32(b, 3);
    PutBE32(b, 8000);
    PutBE32(b, 1);
    PutBE32(b, 0);
    Bytes audio = Pattern(audioBytes, 11);
    b.insert(b.end(), audio.begin(), audio.end());
    return b;
}

Bytes Frame23(const char* id, const Bytes& payload)
{
    Bytes b(id, id + 4);
    PutBE32(b, uint32_t(payload.size()));
    b.push_back(0);
    b.push_back(0);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes TextPayload(const std::string& text)
{
    Bytes b = {0};
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

Bytes CommentPayload(const std::string& description, const std::string& text)
{
    Bytes b = {0, 'e', 'n', 'g'};
    b.insert(b.end(), description.begin(), description.end());
    b.push_back(0);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// A version 2.3 tag of the frames, padded to the total size.
Bytes Tag23(const std::vector<Bytes>& frames, size_t totalSize = 0)
{
    Bytes body;
    for (const Bytes& f : frames)
        body.insert(body.end(), f.begin(), f.end());
    if (totalSize > body.size() + 10)
        body.resize(totalSize - 10, 0);
    uint32_t n = uint32_t(body.size());
    Bytes b = {'I', 'D', '3', 3, 0, 0, uint8_t((n >> 21) & 0x7F), uint8_t((n >> 14) & 0x7F),
               uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes Concat(const Bytes& a, const Bytes& b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

const std::string kGapless = " 00000000 00000840 000001CC 0000000000013D84 00000000 00000000";

struct Seen {
    std::string title, artist, lyrics, comments;
    int infoCount = 0;
    AudioFilePacketTableInfo info{};
    UInt32 tagOffset = 0xFFFFFFFF;
};

std::string Text(PlTypeRef dictionary, const char* key)
{
    const void* v = PlDictionaryGetValue(static_cast<PlDictionaryRef>(dictionary), __PlStringMakeConstantString(key));
    if (v == nullptr || PlGetTypeID(v) != PlStringGetTypeID())
        return "";
    char buf[256] = {};
    PlStringGetCString(static_cast<PlStringRef>(v), buf, sizeof buf, kPlStringEncodingUTF8);
    return buf;
}

void Fetch(StreamRecord& r, uint32_t id)
{
    Seen& s = *static_cast<Seen*>(r.user);
    UInt32 size = 8;
    PlTypeRef value = nullptr;
    if (id == kAudioFileStreamProperty_InfoDictionary &&
        AudioFileStreamGetProperty(r.stream, id, &size, &value) == 0) {
        ++s.infoCount;
        s.title = Text(value, "title");
        s.artist = Text(value, "artist");
        s.comments = Text(value, "comments");
        PlRelease(value);
    } else if (id == kAudioFileStreamProperty_Lyrics && AudioFileStreamGetProperty(r.stream, id, &size, &value) == 0) {
        char buf[256] = {};
        PlStringGetCString(static_cast<PlStringRef>(value), buf, sizeof buf, kPlStringEncodingUTF8);
        s.lyrics = buf;
        PlRelease(value);
    } else if (id == kAudioFileStreamProperty_PacketTableInfo) {
        size = 16;
        AudioFileStreamGetProperty(r.stream, id, &size, &s.info);
    } else if (id == kAudioFileStreamProperty_ID3TagOffset) {
        size = 4;
        AudioFileStreamGetProperty(r.stream, id, &size, &s.tagOffset);
    }
}

StreamRecord FeedSeen(const Bytes& file, const std::vector<size_t>& cuts, Seen& seen,
                      const std::vector<uint32_t>& options)
{
    StreamRecord r;
    r.user = &seen;
    r.onProperty = Fetch;
    EXPECT_EQ(OpenStream(r, 0, options), 0);
    size_t at = 0;
    for (size_t cut : cuts) {
        Parse(r, file.data() + at, cut - at);
        at = cut;
    }
    Parse(r, file.data() + at, file.size() - at);
    AudioFileStreamClose(r.stream);
    return r;
}

} // namespace

TEST(ID3FileStream, TagWithoutListedItemsIsSkippedWhole)
{
    Bytes next = NextFile(300);
    Bytes file = Concat(Tag23({Frame23("TIT2", TextPayload("a title"))}, 4000), next);
    ExpectSameInEveryFeeding(file, false);
    StreamRecord r = FeedBytewise(file);
    EXPECT_EQ(r.PropertyText(), "ffmt dfmt bcnt doff redy ");
    EXPECT_EQ(r.audio, AudioOf(next, 28, 300));
    // With 'id3e' listed it comes first, with flags 0.
    Seen seen;
    StreamRecord e = FeedSeen(file, {}, seen, {kAudioFileStreamProperty_ID3TagOffset});
    EXPECT_EQ(e.PropertyText(), "id3e ffmt dfmt bcnt doff redy ");
    EXPECT_EQ(e.flags[0], 0u);
    EXPECT_EQ(seen.tagOffset, 0u);
    EXPECT_EQ(e.audio, AudioOf(next, 28, 300));
}

TEST(ID3FileStream, VersionOneTagAtTheStart)
{
    Bytes tag(128, ' ');
    std::memcpy(tag.data(), "TAG", 3);
    Bytes next = NextFile(300);
    Bytes file = Concat(tag, next);
    ExpectSameInEveryFeeding(file, true);
    StreamRecord r = FeedWhole(file);
    EXPECT_EQ(r.PropertyText(), "ffmt dfmt bcnt doff redy ");
    EXPECT_EQ(r.dataOffset, 128 + 28);
    EXPECT_EQ(r.audio, AudioOf(next, 28, 300));
}

TEST(ID3FileStream, ListedItemsAreAnnounced)
{
    Bytes tag = Tag23({Frame23("TIT2", TextPayload("The Title")), Frame23("TPE1", TextPayload("Someone")),
                       Frame23("COMM", CommentPayload("", "a remark")),
                       Frame23("COMM", CommentPayload("JuknSMPB", kGapless)),
                       Frame23("USLT", CommentPayload("", "la la la"))},
                      600);
    Bytes next = NextFile(300);
    Bytes file = Concat(tag, next);
    std::vector<uint32_t> options = {kAudioFileStreamProperty_InfoDictionary, kAudioFileStreamProperty_PacketTableInfo,
                                     kAudioFileStreamProperty_Lyrics};
    Seen whole;
    StreamRecord w = FeedSeen(file, {}, whole, options);
    EXPECT_EQ(w.PropertyText(), "pnfo LYRC info ffmt dfmt bcnt doff redy ");
    EXPECT_EQ(whole.infoCount, 1);
    EXPECT_EQ(whole.title, "The Title");
    EXPECT_EQ(whole.artist, "Someone");
    EXPECT_EQ(whole.comments, "a remark");
    EXPECT_EQ(whole.lyrics, "la la la");
    EXPECT_EQ(whole.info.mPrimingFrames, 0x840u);
    EXPECT_EQ(whole.info.mRemainderFrames, 0x1CCu);
    EXPECT_EQ(whole.info.mNumberValidFrames, 0x13D84);
    EXPECT_EQ(w.audio, AudioOf(next, 28, 300));
    for (size_t i = 0; i < w.flags.size(); ++i)
        EXPECT_EQ(w.flags[i], i < 3 ? 0u : 1u) << FourCC(w.properties[i]);
    // The tag's packet table information stays the stream's after the tag.
    {
        StreamRecord r;
        ASSERT_EQ(OpenStream(r, 0, options), 0);
        Parse(r, file.data(), file.size());
        AudioFilePacketTableInfo info{};
        UInt32 size = 16;
        ASSERT_EQ(AudioFileStreamGetProperty(r.stream, kAudioFileStreamProperty_PacketTableInfo, &size, &info), 0);
        EXPECT_EQ(info.mPrimingFrames, 0x840u);
        EXPECT_EQ(info.mNumberValidFrames, 0x13D84);
        AudioFileStreamClose(r.stream);
    }
    // The tag one byte per call gives the same.
    std::vector<size_t> cuts;
    for (size_t i = 1; i < file.size(); ++i)
        cuts.push_back(i);
    Seen bytewise;
    StreamRecord b = FeedSeen(file, cuts, bytewise, options);
    EXPECT_EQ(b.PropertyText(), w.PropertyText());
    EXPECT_EQ(bytewise.title, whole.title);
    EXPECT_EQ(bytewise.info.mNumberValidFrames, whole.info.mNumberValidFrames);
    EXPECT_EQ(b.audio, w.audio);
}

TEST(ID3FileStream, BrokenTags)
{
    Bytes next = NextFile(300);
    {
        // "ID3" with a version byte of 0xFF: 'dta?'.
        Bytes file = Concat(Bytes{'I', 'D', '3', 0xFF, 0, 0, 0, 0, 0, 10}, next);
        StreamRecord r = FeedWhole(file);
        EXPECT_EQ(r.statuses, std::vector<OSStatus>{kAudioFileStreamError_InvalidFile});
    }
    {
        // A frame that claims more than the tag: the rest of the tag is
        // skipped and the stream goes on.
        Bytes bad = Frame23("TIT2", TextPayload("x"));
        bad[4] = 0x7F;
        Bytes file = Concat(Tag23({bad}, 300), next);
        Seen seen;
        StreamRecord r = FeedSeen(file, {}, seen, {kAudioFileStreamProperty_InfoDictionary});
        EXPECT_TRUE(r.statuses.empty());
        EXPECT_EQ(r.audio, AudioOf(next, 28, 300));
    }
    {
        // A tag that claims far more bytes than follow: nothing is delivered,
        // nothing fails, and nothing is allocated for the claim.
        Bytes file = Concat(Bytes{'I', 'D', '3', 3, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}, next);
        Seen seen;
        StreamRecord r = FeedSeen(file, {}, seen, {kAudioFileStreamProperty_InfoDictionary});
        EXPECT_TRUE(r.statuses.empty());
        EXPECT_TRUE(r.packets.empty());
    }
}

TEST(ID3FileStream, TagsMadeByMutagen)
{
    TVX_SKIP_UNLESS_TOOLS("python3:mutagen.id3");
    for (int version : {3, 4}) {
        TempFile tag({}, ".tag");
        std::string script = "from mutagen.id3 import ID3,TIT2,TPE1,COMM,USLT,APIC\n"
                             "t=ID3()\n"
                             "t.add(TIT2(encoding=3,text='T\\u00eftle'))\n"
                             "t.add(TPE1(encoding=1,text='Artist'))\n"
                             "t.add(APIC(encoding=0,mime='image/png',type=3,desc='',data=b'\\x89PNG'*200))\n"
                             "t.add(COMM(encoding=0,lang='eng',desc='',text='hello'))\n"
                             "t.add(USLT(encoding=3,lang='eng',desc='',text='la la'))\n"
                             "t.save('" + tag.path + "', v2_version=" + std::to_string(version) +
                             ", padding=lambda info: 100)\n";
        TempFile py(Bytes(script.begin(), script.end()), ".py");
        ASSERT_EQ(std::system(("/usr/bin/python3 " + py.path).c_str()), 0);
        Bytes next = NextFile(500);
        Bytes file = Concat(tag.Read(), next);
        std::vector<uint32_t> options = {kAudioFileStreamProperty_InfoDictionary, kAudioFileStreamProperty_Lyrics};
        Seen seen;
        StreamRecord r = FeedSeen(file, RandomCuts(file.size(), uint32_t(version), 50), seen, options);
        EXPECT_EQ(r.PropertyText(), "LYRC info ffmt dfmt bcnt doff redy ") << version;
        EXPECT_EQ(seen.title, "T\xC3\xAFtle");
        EXPECT_EQ(seen.artist, "Artist");
        EXPECT_EQ(seen.comments, "hello");
        EXPECT_EQ(seen.lyrics, "la la");
        EXPECT_EQ(r.audio, AudioOf(next, 28, 500));
    }
}

// ---------------------------------------------------------------------------
// Stream-setup records carried by a leading tag, the ADTS header reader with
// its program config, and tags inside AC-3 streams.

namespace {

struct BitPacker {
    Bytes bytes;
    uint32_t bits = 0;
    void Put(uint32_t value, uint32_t n)
    {
        for (uint32_t i = n; i-- > 0;) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(0x80 >> (bits % 8));
            ++bits;
        }
    }
};

// An ADTS header without CRC: profile LC, the index and configuration given,
// a frame of length bytes.
Bytes ADTSHeaderBytes(uint32_t rateIndex, uint32_t configuration, uint32_t length, uint32_t layer = 0)
{
    BitPacker b;
    b.Put(0xFFF, 12);
    b.Put(0, 1);
    b.Put(layer, 2);
    b.Put(1, 1);
    b.Put(1, 2);
    b.Put(rateIndex, 4);
    b.Put(0, 1);
    b.Put(configuration, 3);
    b.Put(0, 4);
    b.Put(length, 13);
    b.Put(0x7FF, 11);
    b.Put(0, 2);
    return b.bytes;
}

// A program config element with the front, side and back elements given as
// is_cpe flags, and lfe LFE elements.
Bytes ProgramConfig(const std::vector<int>& front, const std::vector<int>& side, const std::vector<int>& back,
                    uint32_t lfe, uint32_t elementID = 5)
{
    BitPacker b;
    b.Put(elementID, 3);
    b.Put(0, 4);
    b.Put(1, 2);
    b.Put(4, 4);
    b.Put(uint32_t(front.size()), 4);
    b.Put(uint32_t(side.size()), 4);
    b.Put(uint32_t(back.size()), 4);
    b.Put(lfe, 2);
    b.Put(0, 3);
    b.Put(0, 4);
    b.Put(0, 3);
    for (const auto* group : {&front, &side, &back})
        for (int cpe : *group) {
            b.Put(uint32_t(cpe), 1);
            b.Put(0, 4);
        }
    for (uint32_t i = 0; i < lfe; ++i)
        b.Put(0, 4);
    return b.bytes;
}

constexpr uint32_t Layout(uint32_t number, uint32_t channels) { return (number << 16) | channels; }

} // namespace

TEST(ADTSHeaderInfo, ConfigurationsAndProgramConfigs)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool readPCE;
        bool ok;
        double rate;
        uint32_t channels, tag;
    };
    auto withPCE = [](const Bytes& pce) {
        Bytes b = ADTSHeaderBytes(4, 0, uint32_t(7 + pce.size()));
        b.insert(b.end(), pce.begin(), pce.end());
        return b;
    };
    const Case cases[] = {
        {"48 kHz stereo", ADTSHeaderBytes(3, 2, 100), true, true, 48000, 2, Layout(101, 2)},
        {"configuration 7", ADTSHeaderBytes(4, 7, 100), true, true, 44100, 8, Layout(127, 8)},
        {"configuration 1", ADTSHeaderBytes(11, 1, 100), true, true, 8000, 1, Layout(100, 1)},
        {"rate index 13", ADTSHeaderBytes(13, 2, 100), true, true, 0, 2, Layout(101, 2)},
        {"5.1 program config", withPCE(ProgramConfig({0, 1}, {}, {1}, 1)), true, true, 44100, 6, Layout(124, 6)},
        {"3.0 program config", withPCE(ProgramConfig({0, 1}, {}, {}, 0)), true, true, 44100, 3, Layout(114, 3)},
        {"7.1 program config", withPCE(ProgramConfig({0, 1}, {1}, {1}, 1)), true, true, 44100, 8, Layout(127, 8)},
        {"odd program config", withPCE(ProgramConfig({1}, {}, {}, 2)), true, true, 44100, 4, 0},
        {"program config not read", withPCE(ProgramConfig({0, 1}, {}, {1}, 1)), false, true, 44100, 0, 0},
        {"another element", withPCE(ProgramConfig({0, 1}, {}, {1}, 1, 1)), true, true, 44100, 0, 0},
        {"program config cut short", ADTSHeaderBytes(4, 0, 7), true, true, 44100, 0, 0},
        {"layer 1", ADTSHeaderBytes(4, 2, 100, 1), true, false, 0, 0, 0},
        {"frame length 6", ADTSHeaderBytes(4, 2, 6), true, false, 0, 0, 0},
        {"six bytes", Bytes(6, 0xFF), true, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ADTSHeaderInfo info{};
        ASSERT_EQ(ReadADTSHeaderInfo(UInt32(c.bytes.size()), c.bytes.data(), info, c.readPCE), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(info.mFormat.mSampleRate, c.rate);
        EXPECT_EQ(info.mFormat.mChannelsPerFrame, c.channels);
        EXPECT_EQ(info.mLayoutTag, c.tag);
        EXPECT_EQ(info.mFormat.mFormatID, Code("aac "));
        EXPECT_EQ(info.mFormat.mFramesPerPacket, 1024u);
    }
}

// ffmpeg's streams with a program config element in place of a channel
// configuration: the stream parser's description has ffprobe's channels.
TEST(ADTSHeaderInfo, ProgramConfigStreamsGiveFfprobesChannels)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const tvxtools::ScratchDir scratch("tvx_adts_pce");
    for (const char* layout : {"5.1", "hexagonal", "7.1"}) {
        SCOPED_TRACE(layout);
        const std::string path = scratch.Path() + "/pce.aac";
        RunText(std::string("ffmpeg -v error -y -f lavfi -i 'sine=d=0.3' -af 'pan=") + layout +
                "|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0' -c:a aac -aac_pce 1 -f adts '" + path + "'");
        const Bytes file = TempFile::ReadPath(path);
        ASSERT_GT(file.size(), 8u);
        ASSERT_EQ(file[3] >> 6, 0) << "channel configuration 0";
        const long long channels = std::stoll(
            RunText("ffprobe -v error -show_entries stream=channels -of default=nw=1:nk=1 '" + path + "'"));
        StreamRecord r = FeedWhole(file, kAudioFileAAC_ADTSType);
        EXPECT_EQ(r.format.mChannelsPerFrame, UInt32(channels));
    }
}

namespace {

Bytes SetupTag(const Bytes& record)
{
    Bytes priv(kID3AudioSetupOwner, kID3AudioSetupOwner + std::strlen(kID3AudioSetupOwner) + 1);
    priv.insert(priv.end(), record.begin(), record.end());
    return Tag23({Frame23("PRIV", priv)});
}

// A property of a stream opened on the bytes, read after parsing them all.
struct ParsedStream {
    StreamRecord r;
    explicit ParsedStream(const Bytes& file, const std::vector<uint32_t>& options)
    {
        EXPECT_EQ(OpenStream(r, 0, options), 0);
        Parse(r, file.data(), file.size());
    }
    ~ParsedStream() { AudioFileStreamClose(r.stream); }
    OSStatus Get(uint32_t id, UInt32& size, void* out) { return AudioFileStreamGetProperty(r.stream, id, &size, out); }
};

} // namespace

// A record in the leading tag's private frame describes the ADTS stream
// behind it: the data format, cookie and layout are the format services'
// answers for the record, not the frames' own.
TEST(StreamSetupRecords, ADTSStreamAnswersFromTheRecord)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const tvxtools::ScratchDir scratch("tvx_setup_adts");
    const std::string path = scratch.Path() + "/s.aac";
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=d=0.3' -ac 1 -ar 22050 -c:a aac -f adts '" + path + "'");
    const Bytes adts = TempFile::ReadPath(path);
    // AAC LC, 48 kHz, two channels, 2112 priming frames.
    const Bytes record = {'a', 'a', 'c', ' ', 0x08, 0x40, 0x01, 0x02, 0x11, 0x90};
    const std::vector<uint32_t> options = {kAudioFileStreamProperty_PrivateFrame};
    ParsedStream s(Concat(SetupTag(record), adts), options);
    ASSERT_FALSE(s.r.packets.empty());

    AudioStreamBasicDescription expected{}, got{};
    UInt32 size = sizeof expected;
    ASSERT_EQ(AudioFormatGetProperty(Code("xhas"), UInt32(record.size()), record.data(), &size, &expected), 0);
    EXPECT_EQ(expected.mSampleRate, 48000.0);
    size = sizeof got;
    ASSERT_EQ(s.Get(kAudioFileStreamProperty_DataFormat, size, &got), 0);
    EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << got.mSampleRate << " " << got.mChannelsPerFrame;
    size = 39;
    EXPECT_EQ(s.Get(kAudioFileStreamProperty_DataFormat, size, &got), kAudioFileStreamError_BadPropertySize);

    UInt32 cookieSize = 0;
    ASSERT_EQ(AudioFormatGetPropertyInfo(Code("xhmc"), UInt32(record.size()), record.data(), &cookieSize), 0);
    Bytes cookie(cookieSize), streamCookie(cookieSize + 8);
    ASSERT_EQ(AudioFormatGetProperty(Code("xhmc"), UInt32(record.size()), record.data(), &cookieSize, cookie.data()),
              0);
    UInt32 infoSize = 0;
    ASSERT_EQ(AudioFileStreamGetPropertyInfo(s.r.stream, kAudioFileStreamProperty_MagicCookieData, &infoSize, nullptr),
              0);
    EXPECT_EQ(infoSize, cookieSize);
    size = UInt32(streamCookie.size());
    ASSERT_EQ(s.Get(kAudioFileStreamProperty_MagicCookieData, size, streamCookie.data()), 0);
    streamCookie.resize(size);
    EXPECT_EQ(streamCookie, cookie);

    uint8_t layout[32] = {};
    size = sizeof layout;
    ASSERT_EQ(s.Get(kAudioFileStreamProperty_ChannelLayout, size, layout), 0);
    uint32_t tag = 0;
    std::memcpy(&tag, layout, 4);
    EXPECT_EQ(tag, Layout(101, 2));

    std::vector<AudioFormatListItem> list(3);
    size = 47;
    EXPECT_EQ(s.Get(kAudioFileStreamProperty_FormatList, size, list.data()), kAudioFileStreamError_BadPropertySize);

    // A record whose setup length runs past its bytes is none: the frames
    // describe the stream.
    Bytes lying = record;
    lying[7] = 200;
    ParsedStream plain(Concat(SetupTag(lying), adts), options);
    size = sizeof got;
    ASSERT_EQ(plain.Get(kAudioFileStreamProperty_DataFormat, size, &got), 0);
    EXPECT_EQ(got.mSampleRate, 22050.0);
    EXPECT_EQ(got.mChannelsPerFrame, 1u);
}

namespace {

Bytes AC3Stream(const std::string& dir, const char* name, int rate)
{
    const std::string path = dir + "/" + name;
    RunText("ffmpeg -v error -y -f lavfi -i 'sine=frequency=500:duration=0.4' -ac 2 -ar " + std::to_string(rate) +
            " -c:a ac3 -f ac3 '" + path + "'");
    return TempFile::ReadPath(path);
}

} // namespace

TEST(StreamSetupRecords, AC3StreamTakesItsDataFormatFromTheRecord)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const tvxtools::ScratchDir scratch("tvx_setup_ac3");
    const Bytes at48 = AC3Stream(scratch.Path(), "a48.ac3", 48000);
    const Bytes at44 = AC3Stream(scratch.Path(), "a44.ac3", 44100);
    ASSERT_GT(at44.size(), 10u);
    Bytes record = {'a', 'c', '-', '3', 0, 0, 1, 10};
    record.insert(record.end(), at44.begin(), at44.begin() + 10);
    ParsedStream s(Concat(SetupTag(record), at48), {kAudioFileStreamProperty_PrivateFrame});
    ASSERT_FALSE(s.r.packets.empty());
    AudioStreamBasicDescription got{};
    UInt32 size = sizeof got;
    ASSERT_EQ(s.Get(kAudioFileStreamProperty_DataFormat, size, &got), 0);
    EXPECT_EQ(got.mSampleRate, 44100.0);
    EXPECT_EQ(got.mFormatID, Code("ac-3"));
    size = 39;
    EXPECT_EQ(s.Get(kAudioFileStreamProperty_DataFormat, size, &got), kAudioFileStreamError_BadPropertySize);
}

// An ID3 tag between AC-3 frames, holding frames of its own: with 'id3e'
// listed the tag is passed over whole in every feeding, so the packets are
// the stream's frames alone, and 'id3e' is announced.
TEST(StreamSetupRecords, AC3TagInsideTheStreamIsSkippedWhole)
{
    TVX_SKIP_UNLESS_TOOLS("ffmpeg", "ffprobe");
    const tvxtools::ScratchDir scratch("tvx_ac3_tags");
    const Bytes stream = AC3Stream(scratch.Path(), "t.ac3", 48000);
    StreamRecord plain = FeedWhole(stream, kAudioFileAC3Type);
    ASSERT_GT(plain.packets.size(), 8u);
    size_t boundary = 0;
    for (size_t i = 0; i < 5; ++i)
        boundary += plain.packets[i].size();
    // The tag's body: three whole frames behind a text frame.
    Bytes inside = Frame23("TIT2", TextPayload("inner"));
    for (size_t i = 0; i < 3; ++i)
        inside.insert(inside.end(), plain.packets[i].begin(), plain.packets[i].end());
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    const uint32_t n = uint32_t(inside.size());
    for (uint32_t shift : {21u, 14u, 7u, 0u})
        tag.push_back(uint8_t((n >> shift) & 0x7F));
    tag.insert(tag.end(), inside.begin(), inside.end());
    Bytes file(stream.begin(), stream.begin() + boundary);
    file.insert(file.end(), tag.begin(), tag.end());
    file.insert(file.end(), stream.begin() + boundary, stream.end());

    const std::vector<uint32_t> options = {kAudioFileStreamProperty_ID3TagOffset};
    std::vector<std::vector<size_t>> feedings = {{}, {boundary + 1}, {boundary + 5}, {boundary + 12},
                                                 {boundary + tag.size() - 1}};
    std::vector<size_t> bytewise;
    for (size_t i = 1; i < file.size(); ++i)
        bytewise.push_back(i);
    feedings.push_back(bytewise);
    for (uint32_t seed = 1; seed <= 6; ++seed)
        feedings.push_back(RandomCuts(file.size(), seed, 1 + seed * 97));
    for (const auto& cuts : feedings) {
        SCOPED_TRACE(cuts.size());
        StreamRecord r = FeedWithCuts(file, cuts, kAudioFileAC3Type, options);
        EXPECT_EQ(r.packets, plain.packets);
        EXPECT_NE(std::find(r.properties.begin(), r.properties.end(), kAudioFileStreamProperty_ID3TagOffset),
                  r.properties.end());
    }
}
