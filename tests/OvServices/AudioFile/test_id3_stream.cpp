// Streams that begin with an ID3 tag: the tag is skipped (or read for what
// the client listed in 'optp') and the format behind it is recognised.
// Tags are hand-built and made by mutagen.
#include "AudioFileApiSupport.h"
#include "AudioFileTestSupport.h"
#include "StreamTestSupport.h"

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
    if (std::system("/usr/bin/python3 -c 'import mutagen.id3' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "mutagen not installed";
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
