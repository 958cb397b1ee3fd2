/*
 * Reads ID3 version 1 and version 2.2 to 2.4 tags through a caller's read callback, turns frames
 * into Pellan values, and edits a version 2 tag held in memory. Opening a parser checks the first
 * ten bytes and yields an ID; later calls resolve that ID to its handle, which walks the frames on
 * demand and records them in the tag's frame list. A frame's value can be asked for only by an
 * offset the walk has already recorded. The comment helpers work through the public property
 * function, and the creator runs a temporary parser over its own buffer to learn where frames end.
 */
#include "ID3Tag.h"

#include "FileMetadata.h"

#include <Utility/OpaqueObject.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

// General failure code, returned where no specific kID3 error applies.
constexpr OSStatus kWhat = kAudioFileUnspecifiedError;

// Packs four characters with the first in the highest byte, so "COMM" gives 0x434F4D4D. The UInt8
// casts keep a character above 0x7F from sign-extending into the bytes above it. The string must
// hold at least four characters, since its length is not checked.
constexpr UInt32 FourCC(const char* s)
{
    return (UInt32(UInt8(s[0])) << 24) | (UInt32(UInt8(s[1])) << 16) | (UInt32(UInt8(s[2])) << 8) | UInt8(s[3]);
}
// Three-character form, leaving the top byte zero: "COM" gives 0x434F4D. It ignores anything after
// the third character, so the blank that pads the 2.2 column of the frame table has no effect.
constexpr UInt32 ThreeCC(const char* s)
{
    return (UInt32(UInt8(s[0])) << 16) | (UInt32(UInt8(s[1])) << 8) | UInt8(s[2]);
}

// ---- frame list: (2.4, 2.3, 2.2); "" where a version has no such frame ----

struct FrameRow {
    const char* v24;
    const char* v23;
    const char* v22;
};

// A row joins the IDs that stand for one frame across versions. The loops over this table stop at
// a null v24, so the null row must stay last, and a version that lacks a frame needs "" rather
// than null.
const FrameRow kFrameTable[] = {
    {"AENC", "AENC", "CRA "}, {"APIC", "APIC", "PIC "}, {"ASPI", "", ""},         {"COMM", "COMM", "COM "},
    {"COMR", "COMR", ""},     {"ENCR", "ENCR", ""},     {"EQU2", "EQUA", "EQU "}, {"ETCO", "ETCO", "ETC "},
    {"GEOB", "GEOB", "GEO "}, {"GRID", "GRID", ""},     {"TIPL", "IPLS", "IPL "}, {"LINK", "LINK", "LNK "},
    {"MCDI", "MCDI", "MCI "}, {"MLLT", "MLLT", "MLL "}, {"OWNE", "OWNE", ""},     {"PRIV", "PRIV", ""},
    {"PCNT", "PCNT", "CNT "}, {"POPM", "POPM", "POP "}, {"POSS", "POSS", ""},     {"RBUF", "RBUF", "BUF "},
    {"RVA2", "RVAD", "RVA "}, {"RVRB", "RVRB", "REV "}, {"SEEK", "", ""},         {"SIGN", "", ""},
    {"SYLT", "SYLT", "SLT "}, {"SYTC", "SYTC", "STC "}, {"TALB", "TALB", "TAL "}, {"TBPM", "TBPM", "TBP "},
    {"TCOM", "TCOM", "TCM "}, {"TCON", "TCON", "TCO "}, {"TCOP", "TCOP", "TCR "}, {"", "TDAT", "TDA "},
    {"TDEN", "", ""},         {"TDLY", "TDLY", "TDY "}, {"TDOR", "", ""},         {"TDRC", "TYER", "TYE "},
    {"TDRL", "TORY", "TOR "}, {"TDTG", "", ""},         {"TENC", "TENC", "TEN "}, {"TEXT", "TEXT", "TXT "},
    {"TFLT", "TFLT", "TFT "}, {"", "TIME", "TIM "},     {"TIT1", "TIT1", "TT1 "}, {"TIT2", "TIT2", "TT2 "},
    {"TIT3", "TIT3", "TT3 "}, {"TKEY", "TKEY", "TKE "}, {"TLAN", "TLAN", "TLA "}, {"TLEN", "TLEN", "TLE "},
    {"TMCL", "", ""},         {"TMED", "TMED", "TMT "}, {"TMOO", "", ""},         {"TOAL", "TOAL", "TOT "},
    {"TOFN", "TOFN", "TOF "}, {"TOLY", "TOLY", "TOL "}, {"TOPE", "TOPE", "TOA "}, {"TOWN", "TOWN", ""},
    {"TPE1", "TPE1", "TP1 "}, {"TPE2", "TPE2", "TP2 "}, {"TPE3", "TPE3", "TP3 "}, {"TPE4", "TPE4", "TP4 "},
    {"TPOS", "TPOS", "TPA "}, {"TPRO", "", ""},         {"TPUB", "TPUB", "TPB "}, {"TRCK", "TRCK", "TRK "},
    {"", "TRDA", "TRD "},     {"TRSN", "TRSN", ""},     {"TRSO", "TRSO", ""},     {"", "TSIZ", "TSI "},
    {"TSOA", "", ""},         {"TSOP", "", ""},         {"TSOT", "", ""},         {"TSRC", "TSRC", "TRC "},
    {"TSSE", "TSSE", "TSS "}, {"TSST", "", ""},         {"TXXX", "TXXX", "TXX "}, {"UFID", "UFID", "UFI "},
    {"USER", "USER", ""},     {"USLT", "USLT", "ULT "}, {"WCOM", "WCOM", "WCM "}, {"WCOP", "WCOP", "WCP "},
    {"WOAF", "WOAF", "WAF "}, {"WOAR", "WOAR", "WAR "}, {"WOAS", "WOAS", "WAS "}, {"WORS", "WORS", ""},
    {"WPAY", "WPAY", ""},     {"WPUB", "WPUB", "WPB "}, {"WXXX", "WXXX", "WXX "}, {"", "", "CRM "},
    {nullptr, nullptr, nullptr},
};

bool RowMatches(const char* column, UInt32 id, bool threeCharacters)
{
    // An empty column must be turned away here, because packing it would read past the end of the
    // string.
    if (column == nullptr || column[0] == 0)
        return false;
    return threeCharacters ? ThreeCC(column) == id : FourCC(column) == id;
}

const char* Column(const FrameRow& row, UInt32 major)
{
    return major == 2 ? row.v22 : (major == 3 ? row.v23 : row.v24);
}

// 2.2 and 2.3 forms of an ID for a tag of the other kind; unchanged when the
// table has no counterpart.
UInt32 TranslateFrameID(UInt32 id, UInt32 major)
{
    // A four-character ID has a nonzero top byte and so exceeds 0xFFFFFF, which lets the value
    // alone tell the two kinds apart. Asking a 2.2 tag for "TYER" (0x54594552) looks up "TYE"
    // (0x545945).
    const bool three = id <= 0xFFFFFF;
    if (three && major != 2) {
        for (const FrameRow* r = kFrameTable; r->v24 != nullptr; ++r)
            if (RowMatches(r->v22, id, true) && r->v23[0] != 0)
                return FourCC(r->v23);
    } else if (!three && major == 2) {
        for (const FrameRow* r = kFrameTable; r->v24 != nullptr; ++r)
            if (RowMatches(r->v23, id, false) && r->v22[0] != 0)
                return ThreeCC(r->v22);
    }
    return id;
}

// In a 2.2 ID the first character sits in bits 16 to 23, in the longer IDs in bits 24 to 31.
UInt8 FirstCharacter(UInt32 id, UInt32 major)
{
    return static_cast<UInt8>(major == 2 ? id >> 16 : id >> 24);
}

bool IsID(UInt32 id, UInt32 major, const char* v23, const char* v22)
{
    return major == 2 ? id == ThreeCC(v22) : id == FourCC(v23);
}

// Frames the standard allows once per tag.
bool IsOnceOnlyFrame(UInt32 id, UInt32 major)
{
    // TXXX and WXXX are excluded by these two tests, so they fall through to the list below, are
    // not found there, and may repeat.
    if (ID3IsTextFrame(id, major) || ID3IsURLFrame(id, major))
        return true;
    static const char* const kOnce[][2] = {
        {"ETCO", "ETC"}, {"MCDI", "MCI"}, {"RBUF", "BUF"}, {"PCNT", "CNT"}, {"EQUA", "EQU"}, {"IPLS", "IPL"},
        {"MLLT", "MLL"}, {"RVRB", "REV"}, {"RVAD", "RVA"}, {"SYTC", "STC"}, {"POSS", ""},    {"OWNE", ""},
        {"USER", ""},
    };
    for (const auto& f : kOnce) {
        // The empty 2.2 entries are skipped before packing, for the same reason as in RowMatches.
        if (major == 2 ? (f[1][0] != 0 && id == ThreeCC(f[1])) : id == FourCC(f[0]))
            return true;
    }
    return false;
}

// The position is the genre number stored in a tag: 0 is "Blues", 17 is "Rock". Entries must not
// be reordered. ID3GenreIndex compares names exactly, so changing a spelling also changes which
// names it finds.
const char* const kGenres[kID3GenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera", "Chamber Music",
    "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba",
    "Folklore", "Ballad", "Power Ballad", "Rythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo",
    "A Cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal",
    "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Trash Metal", "Anime", "JPop",
    "Synthpop",
};

// Indexed by the picture type byte of an APIC or PIC frame; entry 3 is the front cover. The texts
// become the "picturetype" value handed to callers.
const char* const kPictureTypes[21] = {
    "Other", "32x32 pixels 'file icon' (PNG only)", "Other file icon", "Cover (front)", "Cover (back)",
    "Leaflet page", "Media (e.g. lable side of CD)", "Lead artist/lead performer/soloist", "Artist/performer",
    "Conductor", "Band/Orchestra", "Composer", "Lyricist/text writer", "Recording Location", "During recording",
    "During performance", "Movie/video screen capture", "A bright coloured fish", "Illustration",
    "Band/artist logotype", "Publisher/Studio logotype",
};

// Version 1 fields: 2.3 and 2.2 IDs, size and offset.
struct V1Field {
    const char* v23;
    const char* v22;
    UInt32 size;
    UInt32 offset;
};
// Offsets count from the "TAG" signature and the fields run on without gaps up to byte 128, for
// example 3 + 30 = 33. V1FrameData picks its treatment by row number (3 year, 4 comment, 5 genre),
// so the order of the rows matters.
const V1Field kV1Fields[6] = {
    {"TIT2", "TT2", 30, 3}, {"TPE1", "TP1", 30, 33}, {"TALB", "TAL", 30, 63},
    {"TYER", "TYE", 4, 93}, {"COMM", "COM", 30, 97}, {"TCON", "TCO", 1, 127},
};

// Joins the low seven bits of four bytes. The bytes 00 00 02 01 give 2 * 128 + 1 = 257. High bits
// are masked away, not reported, so a caller that must tell plain sizes apart has to test them
// itself.
UInt32 SyncSafe(const UInt8* p)
{
    return (UInt32(p[0] & 0x7F) << 21) | (UInt32(p[1] & 0x7F) << 14) | (UInt32(p[2] & 0x7F) << 7) | (p[3] & 0x7F);
}

// Inverse of SyncSafe. It holds 28 bits, and anything above 0x0FFFFFFF would be cut off silently,
// so AddCommentFrame checks its sizes before calling it.
void PutSyncSafe(UInt8* p, UInt32 v)
{
    p[0] = static_cast<UInt8>((v >> 21) & 0x7F);
    p[1] = static_cast<UInt8>((v >> 14) & 0x7F);
    p[2] = static_cast<UInt8>((v >> 7) & 0x7F);
    p[3] = static_cast<UInt8>(v & 0x7F);
}

// ---- values ----

PlMutableDictionaryRef NewDictionary()
{
    return PlDictionaryCreateMutable(kPlAllocatorDefault, 0, &kPlTypeDictionaryKeyCallBacks,
                                     &kPlTypeDictionaryValueCallBacks);
}

// Owns one Pellan reference.
struct Ref {
    PlTypeRef r = nullptr;
    Ref() = default;
    explicit Ref(PlTypeRef v) : r(v) {}
    ~Ref() { PlRelease(r); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    // Hands the reference to the caller; clearing r first keeps the destructor from releasing the
    // value that was given away.
    PlTypeRef release()
    {
        PlTypeRef v = r;
        r = nullptr;
        return v;
    }
};

// The bytes of a frame still to be read.
struct Cursor {
    const UInt8* p;
    const UInt8* end;
    size_t left() const { return static_cast<size_t>(end - p); }
};

bool IsWide(UInt8 encoding)
{
    return encoding == 1 || encoding == 2;
}

// Maps the frame's encoding byte to a string encoding: 1 is UTF-16 with a byte-order mark, 2 is
// big-endian UTF-16, 3 is UTF-8. Zero and values above 3 are read as Latin-1.
PlStringRef MakeString(const UInt8* bytes, size_t length, UInt8 encoding)
{
    switch (encoding) {
    case 1: {
        // The byte-order mark chooses the order and is not part of the text.
        PlStringEncoding order = kPlStringEncodingUTF16BE;
        if (length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
            order = kPlStringEncodingUTF16LE;
            bytes += 2;
            length -= 2;
        } else if (length >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
            bytes += 2;
            length -= 2;
        }
        // Clearing the lowest bit drops an odd last byte that cannot form a UTF-16 unit. Removing
        // the two-byte mark beforehand does not change whether the length is odd.
        return PlStringCreateWithBytes(kPlAllocatorDefault, bytes, static_cast<PlIndex>(length & ~size_t(1)), order,
                                       false);
    }
    case 2:
        return PlStringCreateWithBytes(kPlAllocatorDefault, bytes, static_cast<PlIndex>(length & ~size_t(1)),
                                       kPlStringEncodingUTF16BE, false);
    case 3:
        return PlStringCreateWithBytes(kPlAllocatorDefault, bytes, static_cast<PlIndex>(length),
                                       kPlStringEncodingUTF8, false);
    default:
        return PlStringCreateWithBytes(kPlAllocatorDefault, bytes, static_cast<PlIndex>(length),
                                       kPlStringEncodingISOLatin1, false);
    }
}

// The string at the cursor up to its terminator (a zero byte, or a zero pair
// at an even position for the UTF-16 encodings), or to the frame's end when
// it has none; the cursor moves past the terminator.
size_t StringLength(const Cursor& c, UInt8 encoding, size_t& terminator)
{
    const size_t n = c.left();
    if (IsWide(encoding)) {
        // Stepping by two keeps the search on character boundaries. For 41 00 00 42 00 00 the
        // pairs are 41 00, 00 42 and 00 00, giving length 4; a step of one would stop wrongly at
        // the zeros in positions 1 and 2.
        for (size_t i = 0; i + 1 < n; i += 2) {
            if (c.p[i] == 0 && c.p[i + 1] == 0) {
                terminator = 2;
                return i;
            }
        }
        terminator = 0;
        return n;
    }
    const void* z = std::memchr(c.p, 0, n);
    if (z != nullptr) {
        terminator = 1;
        return static_cast<size_t>(static_cast<const UInt8*>(z) - c.p);
    }
    terminator = 0;
    return n;
}

// The length plus the terminator is at most left(), so the cursor stays within the frame. At the
// end of the frame it makes a string from zero bytes and does not move.
PlStringRef ReadString(Cursor& c, UInt8 encoding)
{
    size_t terminator = 0;
    size_t length = StringLength(c, encoding, terminator);
    PlStringRef s = MakeString(c.p, length, encoding);
    c.p += length + terminator;
    return s;
}

// Takes what remains, so it has to be the last read of a frame.
PlDataRef ReadRest(Cursor& c)
{
    PlDataRef d = PlDataCreate(kPlAllocatorDefault, c.p, static_cast<PlIndex>(c.left()));
    c.p = c.end;
    return d;
}

// Adds the value under the key and gives it up; false when there is none.
bool Put(PlMutableDictionaryRef d, const char* key, PlTypeRef value)
{
    if (value == nullptr)
        return false;
    // The value's reference belongs to this function once passed in, so callers can nest a
    // creating call directly in the argument.
    PlDictionarySetValue(d, __PlStringMakeConstantString(key), value);
    PlRelease(value);
    return true;
}

// Turns "(17)" into the table name "Rock"; whatever follows the number is ignored. Text that does
// not begin with a bracket, a bare "17" included, comes back as it is with an extra reference, so
// in both cases the caller owns the result. A bracket without digits, as in "(RX)", gives null.
PlTypeRef GenreValue(PlStringRef text)
{
    if (text == nullptr)
        return nullptr;
    PlIndex n = PlStringGetLength(text);
    if (n == 0 || PlStringGetCharacterAtIndex(text, 0) != '(')
        return PlRetain(text);
    PlIndex i = 0;
    // Several opening brackets in a row are passed over, so "((17" also reads as 17.
    while (i < n && PlStringGetCharacterAtIndex(text, i) == '(')
        ++i;
    UInt32 number = 0;
    bool digits = false;
    for (; i < n; ++i) {
        PlUniChar ch = PlStringGetCharacterAtIndex(text, i);
        if (ch < '0' || ch > '9')
            break;
        digits = true;
        number = number * 10 + (ch - '0');
        // Testing after each digit stops at the first value past the table, so a long run of
        // digits cannot overflow the number.
        if (number >= kID3GenreCount)
            return nullptr;
    }
    if (!digits)
        return nullptr;
    return PlStringCreateWithCString(kPlAllocatorDefault, kGenres[number], kPlStringEncodingUTF8);
}

// The value of a whole frame (header included), null when it cannot be made.
PlTypeRef FrameValue(const UInt8* frame, UInt32 total, UInt32 id, UInt32 major, UInt32 headerSize)
{
    if (total < headerSize)
        return nullptr;
    Cursor c{frame + headerSize, frame + total};
    // Reads the leading encoding byte; a frame with nothing after its header fails here.
    auto encodingByte = [&](UInt8& e) {
        if (c.left() < 1)
            return false;
        e = *c.p++;
        return true;
    };
    UInt8 enc = 0;

    if (IsID(id, major, "TXXX", "TXX")) {
        if (!encodingByte(enc))
            return nullptr;
        Ref d(NewDictionary());
        auto dict = (PlMutableDictionaryRef)d.r;
        if (!Put(dict, "identifier", ReadString(c, enc)) || !Put(dict, "text", ReadString(c, enc)))
            return nullptr;
        return d.release();
    }
    if (ID3IsTextFrame(id, major)) {
        // Reading stops at the first terminator, so later strings in the same frame are not
        // returned.
        if (!encodingByte(enc))
            return nullptr;
        Ref text(ReadString(c, enc));
        // GenreValue returns a reference of its own, so text can still release the string it
        // holds.
        if (IsID(id, major, "TCON", "TCO"))
            return GenreValue(static_cast<PlStringRef>(text.r));
        return text.release();
    }
    if (IsID(id, major, "WXXX", "WXX")) {
        if (!encodingByte(enc))
            return nullptr;
        Ref d(NewDictionary());
        auto dict = (PlMutableDictionaryRef)d.r;
        if (!Put(dict, "identifier", ReadString(c, enc)))
            return nullptr;
        Ref url(ReadString(c, enc));
        if (url.r == nullptr ||
            !Put(dict, "text", PlURLCreateWithString(kPlAllocatorDefault, static_cast<PlStringRef>(url.r), nullptr)))
            return nullptr;
        return d.release();
    }
    if (ID3IsURLFrame(id, major)) {
        // Plain URL frames carry no encoding byte. The address starts right after the header, is
        // read as Latin-1 and ends at the first zero byte or at the frame's end.
        size_t terminator = 0;
        size_t length = StringLength(c, 0, terminator);
        return PlURLCreateWithBytes(kPlAllocatorDefault, c.p, static_cast<PlIndex>(length),
                                    kPlStringEncodingISOLatin1, nullptr);
    }
    if (ID3IsCommentFrame(id, major) || ID3IsLyricsFrame(id, major)) {
        if (c.left() < 4)
            return nullptr;
        // The encoding is looked at before the cursor moves, because it decides the smallest valid
        // body: 1 encoding byte, 3 language bytes and a terminator of 1 or 2 bytes make 5 or 6.
        enc = c.p[0];
        if (c.left() < (IsWide(enc) ? 6u : 5u))
            return nullptr;
        ++c.p;
        Ref d(NewDictionary());
        auto dict = (PlMutableDictionaryRef)d.r;
        // The language is three Latin-1 bytes without a terminator, whatever the encoding byte
        // says.
        if (!Put(dict, "language", MakeString(c.p, 3, 0)))
            return nullptr;
        c.p += 3;
        if (!Put(dict, "identifier", ReadString(c, enc)) || !Put(dict, "text", ReadString(c, enc)))
            return nullptr;
        return d.release();
    }
    if (IsID(id, major, "APIC", "PIC")) {
        if (!encodingByte(enc))
            return nullptr;
        Ref d(NewDictionary());
        auto dict = (PlMutableDictionaryRef)d.r;
        // A 2.2 picture stores a fixed three-character format where later versions store a
        // zero-terminated MIME string; both end up under "MIME".
        if (major == 2) {
            if (c.left() < 3)
                return nullptr;
            Put(dict, "MIME", MakeString(c.p, 3, 0));
            c.p += 3;
        } else if (!Put(dict, "MIME", ReadString(c, 0))) {
            return nullptr;
        }
        if (c.left() < 1)
            return nullptr;
        // An unknown type byte still gives a value, since ID3PictureTypeName falls back to its
        // first entry.
        UInt8 type = *c.p++;
        if (!Put(dict, "picturetype",
                 PlStringCreateWithCString(kPlAllocatorDefault, ID3PictureTypeName(type), kPlStringEncodingUTF8)) ||
            !Put(dict, "identifier", ReadString(c, enc)) || !Put(dict, "data", ReadRest(c)))
            return nullptr;
        return d.release();
    }
    if (IsID(id, major, "GEOB", "GEO")) {
        if (!encodingByte(enc))
            return nullptr;
        Ref d(NewDictionary());
        auto dict = (PlMutableDictionaryRef)d.r;
        // The MIME string is read as Latin-1, while the file name and the description follow the
        // frame's encoding byte.
        if (!Put(dict, "MIME", ReadString(c, 0)) || !Put(dict, "filename", ReadString(c, enc)) ||
            !Put(dict, "identifier", ReadString(c, enc)) || !Put(dict, "data", ReadRest(c)))
            return nullptr;
        return d.release();
    }
    if (major != 2 && id == FourCC("PRIV")) {
        Ref d(NewDictionary());
        auto dict = (PlMutableDictionaryRef)d.r;
        if (!Put(dict, "identifier", ReadString(c, 0)) || !Put(dict, "data", ReadRest(c)))
            return nullptr;
        return d.release();
    }
    // Frames without a layout above, such as UFID or MCDI, come back as raw data without their
    // header.
    return ReadRest(c);
}

// A version 1 text: up to its first zero byte, less trailing blanks.
PlStringRef V1Text(const UInt8* field, UInt32 size)
{
    UInt32 n = 0;
    while (n < size && field[n] != 0)
        ++n;
    while (n > 0 && field[n - 1] == ' ')
        --n;
    return PlStringCreateWithBytes(kPlAllocatorDefault, field, n, kPlStringEncodingISOLatin1, false);
}

} // namespace

// ---------------------------------------------------------------- the tag

class ID3TagBase {
public:
    // The offset counts from the start of the tag, and totalSize includes the frame header, so
    // offset + totalSize is where the next frame begins.
    struct FrameRecord {
        UInt32 frameID;
        UInt32 totalSize;
        UInt32 offset;
    };

    explicit ID3TagBase(const UInt8 header[10]) { std::memcpy(mHeader, header, 10); }
    virtual ~ID3TagBase() = default;

    // Decodes the header as well as judging it. The sizes and the version are not set until it has
    // run, so it must be called before the walk, as NewParser does.
    virtual bool IsValid()
    {
        mValid = false;
        if (std::memcmp(mHeader, "ID3", 3) != 0)
            return false;
        mMajorVersion = mHeader[3];
        mFrameHeaderSize = mMajorVersion == 2 ? 6 : 10;
        mFooterSize = (mHeader[5] & 0x10) ? 10 : 0;
        // The stored size leaves out the ten-byte header and the footer. A stored 257 gives 267,
        // or 277 when the footer flag 0x10 is set.
        mTagSize = SyncSafe(mHeader + 6) + 10 + mFooterSize;
        // Only the three versions whose frame layouts are known are read.
        if (mMajorVersion < 2 || mMajorVersion > 4)
            return false;
        // The least accepted tag has room for its header, one frame header and one byte of
        // content: 10 + 6 + 1 = 17 in 2.2, 10 + 10 + 1 = 21 otherwise.
        mValid = mTagSize >= (mMajorVersion == 2 ? 17u : 21u);
        return mValid;
    }

    bool mValid = false;
    UInt8 mHeader[10];
    std::vector<FrameRecord> mFrames;
    // Set once the walk has reached its end; from then on ReadNextFrame does nothing and mFrames
    // is the final list.
    bool mComplete = false;
    UInt32 mTagSize = 0;
    UInt32 mFrameHeaderSize = 10;
    UInt32 mFooterSize = 0;
    UInt32 mMajorVersion = 0;
};

// ---------------------------------------------------------------- the parser

class ID3ParserHandle : public OpaqueObject {
public:
    // Its address identifies the class in IsKindOf and Resolve; the value is not used.
    static const char sClassTag;

    ID3ParserHandle(void* clientData, ID3ParserReadCallback callback, std::unique_ptr<ID3TagBase> tag)
        : mClientData(clientData), mCallback(callback), mTag(std::move(tag))
    {
    }

    void Print(FILE* stream) const override
    {
        std::fprintf(stream, "< ID3Parser %u [%p] >\n", GetOpaqueID(), static_cast<const void*>(this));
    }
    bool IsKindOf(const void* classTag) const override
    {
        return classTag == &sClassTag || OpaqueObject::IsKindOf(classTag);
    }

    virtual OSStatus GetProperty(UInt32 specifierSize, const void* specifier, UInt32 propertyID, UInt32& ioSize,
                                 void* outValue);

    // Limits the tag to the bytes that are actually held (the creator's copy).
    void LimitTagSize(UInt32 held)
    {
        if (mTag != nullptr && mTag->mTagSize > held)
            mTag->mTagSize = held;
    }
    OSStatus WalkAll();
    const ID3TagBase* Tag() const { return mTag.get(); }

private:
    // Bytes lent by the callback for one scope; released when it ends.
    class Bytes {
    public:
        Bytes(const ID3ParserHandle& parser, UInt32 offset, UInt32 count)
            : mParser(parser), mOffset(offset), mCount(count)
        {
            mStatus = parser.mCallback(parser.mClientData, kID3ReadBytes, offset, count, &mBytes, &mAvailable);
            // A null pointer counts as no bytes, whatever amount the callback reported.
            if (mBytes == nullptr)
                mAvailable = 0;
        }
        ~Bytes()
        {
            const void* bytes = mBytes;
            UInt32 available = mAvailable;
            mParser.mCallback(mParser.mClientData, kID3ReleaseBytes, mOffset, mCount, &bytes, &available);
        }
        Bytes(const Bytes&) = delete;
        Bytes& operator=(const Bytes&) = delete;
        OSStatus Status() const { return mStatus; }
        // Whether n bytes can be read at the pointer.
        bool Has(UInt32 n) const { return mStatus == 0 && mBytes != nullptr && mAvailable >= n; }
        const UInt8* Data() const { return static_cast<const UInt8*>(mBytes); }

    private:
        const ID3ParserHandle& mParser;
        UInt32 mOffset, mCount;
        const void* mBytes = nullptr;
        UInt32 mAvailable = 0;
        OSStatus mStatus;
    };

    OSStatus ReadNextFrame();
    bool FrameHeaderAtIsKnown(UInt32 offset, bool acceptPadding);
    OSStatus FindFrame(UInt32 frameID, UInt32 index, ID3FrameInfo& out);
    OSStatus FrameData(UInt32 offset, PlTypeRef& out);
    OSStatus V1FrameData(UInt32 offset, PlTypeRef& out);

    void* mClientData;
    ID3ParserReadCallback mCallback;
    std::unique_ptr<ID3TagBase> mTag; // null for a version 1 tag
};

const char ID3ParserHandle::sClassTag = 0;

// Tells whether a frame plausibly starts at the offset, which ReadNextFrame uses to choose between
// two readings of a 2.4 size. It packs four characters, so it does not suit 2.2 tags. With
// acceptPadding, a leading zero byte counts as a match too.
bool ID3ParserHandle::FrameHeaderAtIsKnown(UInt32 offset, bool acceptPadding)
{
    const ID3TagBase& t = *mTag;
    if (offset >= t.mTagSize)
        return false;
    // Asks for no more than the tag still holds, so a position close to the end is not read past
    // it.
    UInt32 want = std::min(t.mFrameHeaderSize, t.mTagSize - offset);
    Bytes b(*this, offset, want);
    if (acceptPadding && b.Has(1) && b.Data()[0] == 0)
        return true;
    if (!b.Has(4))
        return false;
    return ID3IsKnownFrameID(FourCC(reinterpret_cast<const char*>(b.Data())), t.mMajorVersion);
}

// Does one step of the walk: it records one frame, marks the tag complete or returns an error.
// After an error mComplete stays false, so a later call tries the same header again.
OSStatus ID3ParserHandle::ReadNextFrame()
{
    ID3TagBase& t = *mTag;
    if (t.mComplete)
        return 0;
    const UInt32 fhs = t.mFrameHeaderSize;
    // The first frame follows the ten-byte header and later ones the last record. The sum is made
    // in 64 bits so it cannot wrap before the comparison with the tag size.
    const uint64_t next = t.mFrames.empty() ? 10 : uint64_t(t.mFrames.back().offset) + t.mFrames.back().totalSize;
    // Less room than one frame header means that no further frame can start. This also ensures
    // that the subtraction of offset and fhs further down does not go below zero.
    if (next >= t.mTagSize || t.mTagSize - next < fhs) {
        t.mComplete = true;
        return 0;
    }
    const UInt32 offset = static_cast<UInt32>(next);
    UInt32 id = 0;
    uint64_t s = 0;
    {
        Bytes h(*this, offset, fhs);
        if (h.Status() != 0)
            return h.Status();
        if (!h.Has(fhs)) {
            // The bytes end before the header does: nothing more to read.
            t.mComplete = true;
            return 0;
        }
        const UInt8* p = h.Data();
        if (t.mMajorVersion == 2) {
            id = ThreeCC(reinterpret_cast<const char*>(p));
            s = (uint64_t(p[3]) << 16) | (uint64_t(p[4]) << 8) | p[5];
        } else {
            id = FourCC(reinterpret_cast<const char*>(p));
            uint64_t r = (uint64_t(p[4]) << 24) | (uint64_t(p[5]) << 16) | (uint64_t(p[6]) << 8) | p[7];
            s = r;
            // Below 128 both readings agree, and a set high bit rules out a sync-safe size.
            // Otherwise sync-safe is tried first: 00 00 01 7F is 383 as a plain number but 128 +
            // 127 = 255 as a sync-safe one.
            if (t.mMajorVersion == 4 && r >= 128 && ((p[4] | p[5] | p[6] | p[7]) & 0x80) == 0)
                s = SyncSafe(p + 4);
            // Some writers store plain sizes in 2.4 tags: where both readings
            // fit, the one that leads to another frame is taken.
            if (t.mMajorVersion == 4 && r > s && s > 127 && offset + s + fhs < t.mTagSize &&
                offset + r + fhs <= t.mTagSize) {
                // This opens a second loan while h is still held, so the callback must allow two
                // at once. Padding may confirm the sync-safe size, but the plain size has to lead
                // to a known frame ID; if neither fits, the walk fails.
                if (!FrameHeaderAtIsKnown(static_cast<UInt32>(offset + fhs + s), true)) {
                    if (FrameHeaderAtIsKnown(static_cast<UInt32>(offset + fhs + r), false))
                        s = r;
                    else
                        return kWhat;
                }
            }
        }
    }
    // The frame, header included, must lie inside the tag.
    if (s > t.mTagSize - offset - fhs || (s == 0 && !ID3IsKnownFrameID(id, t.mMajorVersion))) {
        // Padding reads as ID 0 with size 0 and ends the walk here. An unknown ID with a nonzero
        // size is still recorded, and so is a known frame of size zero.
        t.mComplete = true;
        return 0;
    }
    t.mFrames.push_back({id, static_cast<UInt32>(s + fhs), offset});
    // Marks the end at once, which saves a further call just to find out that no header fits.
    if (t.mTagSize - (offset + fhs + s) < fhs)
        t.mComplete = true;
    return 0;
}

// Reads up to the end of the tag. Frames recorded before an error stay in the list.
OSStatus ID3ParserHandle::WalkAll()
{
    if (mTag == nullptr)
        return 0;
    while (!mTag->mComplete) {
        size_t before = mTag->mFrames.size();
        OSStatus st = ReadNextFrame();
        if (st != 0)
            return st;
        // Stops the loop should a step neither add a frame nor complete the tag.
        if (!mTag->mComplete && mTag->mFrames.size() == before)
            mTag->mComplete = true;
    }
    return 0;
}

// Finds the index-th frame with the given ID, counting from zero in tag order; an ID of 0 matches
// each frame. With COMM, TIT2, COMM in a tag, COMM with index 1 gives the third frame. It reads
// only as far into the tag as the answer needs.
OSStatus ID3ParserHandle::FindFrame(UInt32 frameID, UInt32 index, ID3FrameInfo& out)
{
    if (mTag == nullptr) {
        if (frameID == 0) {
            if (index > 5)
                return kID3NoFrameError;
            const V1Field& f = kV1Fields[index];
            out = {FourCC(f.v23), f.size, f.offset};
            return 0;
        }
        for (const V1Field& f : kV1Fields) {
            // Either form of the ID is accepted, and the result repeats the one the caller used.
            if (frameID == FourCC(f.v23) || frameID == ThreeCC(f.v22)) {
                if (index > 0)
                    return kID3NoFrameError;
                out = {frameID, f.size, f.offset};
                return 0;
            }
        }
        return kID3NoFrameError;
    }
    ID3TagBase& t = *mTag;
    if (frameID != 0) {
        frameID = TranslateFrameID(frameID, t.mMajorVersion);
        // A second copy of a frame allowed once is refused with its own error before the tag is
        // searched.
        if (index > 0 && IsOnceOnlyFrame(frameID, t.mMajorVersion))
            return kID3InvalidFrameIndexError;
    }
    // Both counters live outside the loop, so after one more frame is read the search goes on from
    // there and counts no frame twice.
    size_t searched = 0;
    UInt32 seen = 0;
    for (;;) {
        for (; searched < t.mFrames.size(); ++searched) {
            const auto& f = t.mFrames[searched];
            if (frameID == 0 || f.frameID == frameID) {
                if (seen == index) {
                    out = {f.frameID, f.totalSize, f.offset};
                    return 0;
                }
                ++seen;
            }
        }
        if (t.mComplete)
            return kID3NoFrameError;
        size_t before = t.mFrames.size();
        OSStatus st = ReadNextFrame();
        if (st != 0)
            return st;
        if (!t.mComplete && t.mFrames.size() == before)
            t.mComplete = true;
    }
}

// The offset must be the exact start of a field in kV1Fields.
OSStatus ID3ParserHandle::V1FrameData(UInt32 offset, PlTypeRef& out)
{
    for (int i = 0; i < 6; ++i) {
        const V1Field& f = kV1Fields[i];
        if (f.offset != offset)
            continue;
        Bytes b(*this, f.offset, f.size);
        if (b.Status() != 0)
            return b.Status();
        if (!b.Has(f.size))
            return kWhat;
        const UInt8* p = b.Data();
        if (i == 5) {
            // The genre is a single byte that may lie beyond the table; 255, for example, is
            // reported as a failure.
            if (p[0] >= kID3GenreCount)
                return kWhat;
            out = PlStringCreateWithCString(kPlAllocatorDefault, kGenres[p[0]], kPlStringEncodingUTF8);
        } else if (i == 4) {
            // The comment gets the same dictionary shape as a COMM frame, so the comment helpers
            // can read both kinds of tag alike. The version 1 field has no language, so "eng" is
            // filled in.
            Ref d(NewDictionary());
            auto dict = (PlMutableDictionaryRef)d.r;
            Put(dict, "language", PlStringCreateWithCString(kPlAllocatorDefault, "eng", kPlStringEncodingUTF8));
            Put(dict, "identifier", PlStringCreateWithCString(kPlAllocatorDefault, "", kPlStringEncodingUTF8));
            if (!Put(dict, "text", V1Text(p, f.size)))
                return kWhat;
            out = d.release();
        } else if (i == 3) {
            UInt32 n = 0;
            // The four-byte year may fill its field without a zero, so the count is bounded.
            // Blanks are kept here, unlike in V1Text.
            while (n < 4 && p[n] != 0)
                ++n;
            out = PlStringCreateWithBytes(kPlAllocatorDefault, p, n, kPlStringEncodingISOLatin1, false);
        } else {
            out = V1Text(p, f.size);
        }
        return out != nullptr ? 0 : kWhat;
    }
    return kID3NoFrameError;
}

// Looks the offset up among the recorded frames and does not read ahead. The frame must first have
// been reached through the frame info or frame count property; otherwise the answer is
// kID3NoFrameError.
OSStatus ID3ParserHandle::FrameData(UInt32 offset, PlTypeRef& out)
{
    out = nullptr;
    if (mTag == nullptr)
        return V1FrameData(offset, out);
    const ID3TagBase& t = *mTag;
    const ID3TagBase::FrameRecord* record = nullptr;
    for (const auto& f : t.mFrames)
        if (f.offset == offset) {
            record = &f;
            break;
        }
    if (record == nullptr)
        return kID3NoFrameError;
    Bytes b(*this, record->offset, record->totalSize);
    if (b.Status() != 0)
        return b.Status();
    if (!b.Has(record->totalSize))
        return kWhat;
    // The value has to be built while b is in scope, because the bytes go back to the callback
    // when it ends.
    out = FrameValue(b.Data(), record->totalSize, record->frameID, t.mMajorVersion, t.mFrameHeaderSize);
    return out != nullptr ? 0 : kWhat;
}

// On success ioSize becomes the number of bytes written; on failure neither it nor outValue is
// changed. Values go in and out through memcpy, so the caller's buffers need no particular
// alignment.
OSStatus ID3ParserHandle::GetProperty(UInt32 specifierSize, const void* specifier, UInt32 propertyID,
                                      UInt32& ioSize, void* outValue)
{
    auto put32 = [&](UInt32 v) -> OSStatus {
        if (ioSize < 4)
            return kID3SizeError;
        std::memcpy(outValue, &v, 4);
        ioSize = 4;
        return OSStatus(0);
    };
    switch (propertyID) {
    case kID3PropertyTagVersion:
        return put32(mTag == nullptr ? 1 : mTag->mMajorVersion);
    case kID3PropertyTagSize:
        return put32(mTag == nullptr ? 128 : mTag->mTagSize);
    case kID3PropertyFrameCount: {
        // Checked ahead of the walk, so a buffer that is too small costs no reading.
        if (ioSize < 4)
            return kID3SizeError;
        if (mTag == nullptr)
            return put32(6);
        OSStatus st = WalkAll();
        if (st != 0)
            return st;
        return put32(static_cast<UInt32>(mTag->mFrames.size()));
    }
    case kID3PropertyFrameInfo: {
        if (ioSize < sizeof(ID3FrameInfo))
            return kID3SizeError;
        if (specifier == nullptr || specifierSize < 8)
            return kID3SpecifierError;
        // The specifier is a frame ID followed by an index, each 32 bits.
        UInt32 spec[2];
        std::memcpy(spec, specifier, 8);
        ID3FrameInfo info{};
        OSStatus st = FindFrame(spec[0], spec[1], info);
        if (st != 0)
            return st;
        std::memcpy(outValue, &info, sizeof(info));
        ioSize = sizeof(info);
        return 0;
    }
    case kID3PropertyFrameData: {
        if (ioSize < sizeof(PlTypeRef))
            return kID3SizeError;
        if (specifier == nullptr || specifierSize < 4)
            return kID3SpecifierError;
        // The specifier is the frame's offset as reported by the frame info property. The
        // reference written out belongs to the caller, who must release it.
        UInt32 offset;
        std::memcpy(&offset, specifier, 4);
        PlTypeRef value = nullptr;
        OSStatus st = FrameData(offset, value);
        if (st != 0)
            return st;
        std::memcpy(outValue, &value, sizeof(value));
        ioSize = sizeof(value);
        return 0;
    }
    default:
        return kID3PropertyError;
    }
}

namespace {

// Callers must test the result for null before using it.
ID3ParserHandle* Resolve(ID3ParserID parser)
{
    return static_cast<ID3ParserHandle*>(OpaqueObject::ResolveOpaqueRef(&ID3ParserHandle::sClassTag, parser));
}

// Makes a parser over the callback (not registered for callers when
// register is false is not offered: every parser has an ID).
ID3ParserHandle* NewParser(void* clientData, ID3ParserReadCallback callback, OSStatus& status)
{
    // Set to failure at the start, so the early returns below need not set it.
    status = kWhat;
    const void* bytes = nullptr;
    UInt32 available = 0;
    OSStatus st = callback(clientData, kID3ReadBytes, 0, 10, &bytes, &available);
    UInt8 header[10];
    bool haveHeader = st == 0 && bytes != nullptr && available >= 10;
    if (haveHeader)
        std::memcpy(header, bytes, 10);
    // The release comes after the header is copied and before the result is judged, so it is made
    // on the failure path as well.
    callback(clientData, kID3ReleaseBytes, 0, 10, &bytes, &available);
    if (!haveHeader)
        return nullptr;
    std::unique_ptr<ID3TagBase> tag;
    // For a "TAG" signature the pointer stays null, which is how the handle knows version 1. Any
    // other start is refused.
    if (std::memcmp(header, "ID3", 3) == 0) {
        tag = std::make_unique<ID3TagBase>(header);
        if (!tag->IsValid())
            return nullptr;
    } else if (std::memcmp(header, "TAG", 3) != 0) {
        return nullptr;
    }
    auto* parser = new ID3ParserHandle(clientData, callback, std::move(tag));
    // An ID of zero means the object got none and could not be reached by callers, so it is
    // deleted. Otherwise the returned pointer is owned by its taker: ID3ParserClose deletes it for
    // open parsers, and the creator keeps it in a unique_ptr.
    if (parser->GetOpaqueID() == 0) {
        delete parser;
        return nullptr;
    }
    status = 0;
    return parser;
}

// Asks the parser for one property through the public function.
OSStatus FrameInfoAt(ID3ParserID parser, UInt32 frameID, UInt32 index, ID3FrameInfo& info)
{
    UInt32 spec[2] = {frameID, index};
    UInt32 size = sizeof(info);
    return ID3ParserGetProperty(parser, sizeof(spec), spec, kID3PropertyFrameInfo, &size, &info);
}

// The caller owns the value on success; on failure it is null.
OSStatus FrameValueAt(ID3ParserID parser, UInt32 offset, PlTypeRef& value)
{
    UInt32 size = sizeof(value);
    value = nullptr;
    return ID3ParserGetProperty(parser, sizeof(offset), &offset, kID3PropertyFrameData, &size, &value);
}

// Gives 0 when the property cannot be read, for example for an unknown ID.
UInt32 TagVersion(ID3ParserID parser)
{
    UInt32 v = 0, size = 4;
    ID3ParserGetProperty(parser, 0, nullptr, kID3PropertyTagVersion, &size, &v);
    return v;
}

// The string is borrowed from the dictionary and must not be released or used after the dictionary
// is gone. Anything that is not a dictionary, or an entry that is not a string, gives null.
PlStringRef DictString(PlTypeRef dictionary, const char* key)
{
    if (dictionary == nullptr || PlGetTypeID(dictionary) != PlDictionaryGetTypeID())
        return nullptr;
    const void* v = PlDictionaryGetValue(static_cast<PlDictionaryRef>(dictionary), __PlStringMakeConstantString(key));
    return v != nullptr && PlGetTypeID(v) == PlStringGetTypeID() ? static_cast<PlStringRef>(v) : nullptr;
}

// Calls fn(comment dictionary, frame offset) for each comment frame in tag
// order until it answers true; answers whether it did.
template <typename Fn>
bool ForEachComment(ID3ParserID parser, Fn fn)
{
    UInt32 count = 0, size = 4;
    // Asking for the count walks the whole tag, so a tag with a broken frame fails here before fn
    // is called. The number itself is not needed, as the loop ends when no further comment is
    // found.
    if (ID3ParserGetProperty(parser, 0, nullptr, kID3PropertyFrameCount, &size, &count) != 0)
        return false;
    const UInt32 commentID = TagVersion(parser) == 2 ? ThreeCC("COM") : FourCC("COMM");
    for (UInt32 i = 0;; ++i) {
        ID3FrameInfo info;
        if (FrameInfoAt(parser, commentID, i, info) != 0)
            return false;
        PlTypeRef value = nullptr;
        // A comment that cannot be turned into a value is passed over and the search goes on.
        if (FrameValueAt(parser, info.offset, value) != 0)
            continue;
        // The comment is released after fn returns, so fn must not keep strings taken from it.
        Ref holder(value);
        if (fn(value, info.offset))
            return true;
    }
}

// The comment's text as Latin-1, at most 127 characters.
std::string Latin1Text(PlStringRef text, size_t maxBytes = 127)
{
    std::string out(maxBytes, '\0');
    PlIndex used = 0;
    // Characters without a Latin-1 form become '?'. The count in used then cuts the buffer down to
    // what was written.
    PlStringGetBytes(text, PlRangeMake(0, PlStringGetLength(text)), kPlStringEncodingISOLatin1, '?', false,
                     reinterpret_cast<uint8_t*>(&out[0]), static_cast<PlIndex>(maxBytes), &used);
    out.resize(static_cast<size_t>(used));
    return out;
}

// Compares the whole description; a comment without one does not match.
bool DescriptionIs(PlTypeRef comment, const char* description)
{
    PlStringRef id = DictString(comment, "identifier");
    return id != nullptr && PlStringCompare(id, __PlStringMakeConstantString(description), 0) == kPlCompareEqualTo;
}

} // namespace

// ---------------------------------------------------------------- functions

OSStatus ID3ParserOpen(void* clientData, ID3ParserReadCallback callback, ID3ParserID* outParser)
{
    if (callback == nullptr || outParser == nullptr)
        return kWhat;
    *outParser = 0;
    // Keeps exceptions, a failed allocation for instance, from reaching the caller; they become
    // the general error, with the output ID left at 0.
    try {
        OSStatus status;
        ID3ParserHandle* parser = NewParser(clientData, callback, status);
        if (parser == nullptr)
            return kWhat;
        *outParser = parser->GetOpaqueID();
        return 0;
    } catch (...) {
        return kWhat;
    }
}

OSStatus ID3ParserGetProperty(ID3ParserID parser, UInt32 specifierSize, const void* specifier, UInt32 propertyID,
                              UInt32* ioSize, void* outValue)
{
    if (ioSize == nullptr || outValue == nullptr)
        return kWhat;
    ID3ParserHandle* p = Resolve(parser);
    if (p == nullptr)
        return kWhat;
    return p->GetProperty(specifierSize, specifier, propertyID, *ioSize, outValue);
}

OSStatus ID3ParserClose(ID3ParserID parser)
{
    // For an ID that resolves to null the delete does nothing, and the call still reports success.
    delete Resolve(parser);
    return 0;
}

// Copies the first frame of each listed kind into the dictionary, then one comment. Missing,
// unreadable and empty values are skipped and leave an entry already under that key as it was. The
// result is 0 even when nothing was found.
OSStatus ID3TagToInfoDictionary(PlMutableDictionaryRef info, ID3ParserID parser)
{
    if (info == nullptr || Resolve(parser) == nullptr)
        return kWhat;
    static const struct {
        const char* frame;
        const char* key;
    } kRows[] = {
        {"TALB", "album"},         {"TCOM", "composer"}, {"TPE1", "artist"},    {"TEXT", "lyricist"},
        {"TBPM", "tempo"},         {"TIT2", "title"},    {"TKEY", "key signature"}, {"TCOP", "copyright"},
        {"TRCK", "track number"},  {"TENC", "encoding application"}, {"TYER", "year"}, {"TCON", "genre"},
    };
    for (const auto& row : kRows) {
        ID3FrameInfo fi;
        if (FrameInfoAt(parser, FourCC(row.frame), 0, fi) != 0)
            continue;
        PlTypeRef value = nullptr;
        if (FrameValueAt(parser, fi.offset, value) != 0)
            continue;
        Ref holder(value);
        if (PlGetTypeID(value) == PlStringGetTypeID() && PlStringGetLength(static_cast<PlStringRef>(value)) > 0)
            PlDictionarySetValue(info, __PlStringMakeConstantString(row.key), value);
    }
    ForEachComment(parser, [&](PlTypeRef comment, UInt32) {
        PlStringRef id = DictString(comment, "identifier");
        // Comments whose description starts with "Jukn" hold data for the functions below, not
        // text for people. The first other comment ends the search, even if its text is empty.
        if (id != nullptr && PlStringHasPrefix(id, PLSTR("Jukn")))
            return false;
        PlStringRef text = DictString(comment, "text");
        if (text != nullptr && PlStringGetLength(text) > 0)
            PlDictionarySetValue(info, PLSTR("comments"), text);
        return true;
    });
    return 0;
}

// The first comment described as "JuknNORM" decides the result. Its offset is reported once it has
// a text, even when that text then fails to parse, so the status must be checked apart from the
// offset.
OSStatus ReadNormalisationComment(ID3ParserID parser, PlMutableDictionaryRef dictionary, UInt32* outFrameOffset)
{
    OSStatus status = kWhat;
    ForEachComment(parser, [&](PlTypeRef comment, UInt32 offset) {
        if (!DescriptionIs(comment, "JuknNORM"))
            return false;
        PlStringRef text = DictString(comment, "text");
        if (text == nullptr)
            return true;
        std::string latin1 = Latin1Text(text);
        if (outFrameOffset != nullptr)
            *outFrameOffset = offset;
        if (ParseNormText(latin1.c_str(), latin1.size(), dictionary) == 0)
            status = 0;
        return true;
    });
    return status;
}

OSStatus ReadGaplessComment(ID3ParserID parser, AudioFilePacketTableInfo& info)
{
    OSStatus status = kWhat;
    ForEachComment(parser, [&](PlTypeRef comment, UInt32) {
        if (!DescriptionIs(comment, "JuknSMPB"))
            return false;
        PlStringRef text = DictString(comment, "text");
        if (text == nullptr)
            return true;
        // The limit is raised from 127 to 1024 characters for this text. The first nine are passed
        // over before parsing, so a text of nine or fewer counts as a failure.
        std::string latin1 = Latin1Text(text, 1024);
        if (latin1.size() > 9 && ParsePacketTableInfoText(latin1.c_str() + 9, latin1.size() - 9, info) == 0)
            status = 0;
        return true;
    });
    return status;
}

OSStatus ID3LoudnessToInfoDictionary(ID3ParserID parser, PlMutableDictionaryRef info)
{
    if (info == nullptr)
        return kWhat;
    // The values are gathered in a dictionary of their own and attached to info only if the
    // comment parsed.
    Ref norm(NewDictionary());
    OSStatus status = ReadNormalisationComment(parser, (PlMutableDictionaryRef)norm.r, nullptr);
    if (status == 0)
        PlDictionarySetValue(info, kLoudnessKeyTovelleInfo, norm.r);
    // This second search runs whatever the first one gave, and its outcome does not change the
    // returned status, which speaks for the normalisation comment alone.
    ForEachComment(parser, [&](PlTypeRef comment, UInt32) {
        if (!DescriptionIs(comment, "JuknLOUD"))
            return false;
        if (PlStringRef text = DictString(comment, "text")) {
            std::string latin1 = Latin1Text(text);
            ParseLoudnessText(latin1.c_str(), latin1.size(), info);
        }
        return true;
    });
    return status;
}

OSStatus FindLoudnessComment(ID3ParserID parser, UInt32* outFrameOffset, UInt32* outTextLengthPlusOne)
{
    OSStatus status = kWhat;
    ForEachComment(parser, [&](PlTypeRef comment, UInt32 offset) {
        if (!DescriptionIs(comment, "JuknLOUD"))
            return false;
        PlStringRef text = DictString(comment, "text");
        if (outFrameOffset != nullptr)
            *outFrameOffset = offset;
        // The extra one leaves room for a closing zero, as ID3Creator::OverwriteCommentText
        // expects: a text of 20 characters gives 21, a missing text gives 1.
        if (outTextLengthPlusOne != nullptr)
            *outTextLengthPlusOne = static_cast<UInt32>(text != nullptr ? PlStringGetLength(text) : 0) + 1;
        status = 0;
        return true;
    });
    return status;
}

// ---------------------------------------------------------------- tags in memory

UInt32 GetID3TagSize(UInt32 byteCount, const void* bytes, UInt32* outKind)
{
    if (outKind != nullptr)
        *outKind = kID3TagKindNone;
    const auto* b = static_cast<const UInt8*>(bytes);
    if (b == nullptr || byteCount < 3)
        return 0;
    if (std::memcmp(b, "ID3", 3) == 0) {
        // All ten header bytes are needed for the size, and 0xFF does not occur as a version byte
        // in a valid header.
        if (byteCount < 10 || b[3] == 0xFF || b[4] == 0xFF)
            return 0;
        if (outKind != nullptr)
            *outKind = kID3TagKindV2;
        // A footer repeats the header after the frames.
        return 10 + SyncSafe(b + 6) + ((b[5] & 0x10) ? 10 : 0);
    }
    if (std::memcmp(b, "TAG", 3) == 0) {
        if (outKind != nullptr)
            *outKind = kID3TagKindV1;
        // A version 1 tag has a fixed size, so three bytes are enough to answer.
        return 128;
    }
    return 0;
}

bool IsID3v1Tag(const void* bytes, UInt32 byteCount)
{
    return bytes != nullptr && byteCount >= 3 && std::memcmp(bytes, "TAG", 3) == 0;
}

bool IsID3v2Tag(const void* bytes, UInt32 byteCount)
{
    return bytes != nullptr && byteCount >= 3 && std::memcmp(bytes, "ID3", 3) == 0;
}

bool ID3IsCommentFrame(UInt32 id, UInt32 major)
{
    return IsID(id, major, "COMM", "COM");
}

bool ID3IsLyricsFrame(UInt32 id, UInt32 major)
{
    return IsID(id, major, "USLT", "ULT");
}

// Goes by the first letter, so a T frame that is not in kFrameTable counts as text too. TXXX is
// left out because it holds a description as well as a value.
bool ID3IsTextFrame(UInt32 id, UInt32 major)
{
    return FirstCharacter(id, major) == 'T' && !IsID(id, major, "TXXX", "TXX");
}

bool ID3IsURLFrame(UInt32 id, UInt32 major)
{
    return FirstCharacter(id, major) == 'W' && !IsID(id, major, "WXXX", "WXX");
}

// Looks only in the column of the given version: "TYER" is known in 2.3 but not in 2.4, where that
// row has "TDRC".
bool ID3IsKnownFrameID(UInt32 id, UInt32 major)
{
    for (const FrameRow* r = kFrameTable; r->v24 != nullptr; ++r)
        if (RowMatches(Column(*r, major), id, major == 2))
            return true;
    return false;
}

const char* ID3GenreName(UInt32 index)
{
    // A number past the table gives the first name, "Blues", instead of null.
    return index < kID3GenreCount ? kGenres[index] : kGenres[0];
}

// The match is exact, upper and lower case included; -1 means not found.
int ID3GenreIndex(const char* name)
{
    if (name == nullptr)
        return -1;
    for (UInt32 i = 0; i < kID3GenreCount; ++i)
        if (std::strcmp(kGenres[i], name) == 0)
            return static_cast<int>(i);
    return -1;
}

const char* ID3PictureTypeName(UInt32 type)
{
    return type < 21 ? kPictureTypes[type] : kPictureTypes[0];
}

// ---------------------------------------------------------------- creator

ID3Creator::ID3Creator(UInt32 majorVersion)
    : mValid(true), mBuffer{'I', 'D', '3', static_cast<UInt8>(majorVersion), 0, 0, 0, 0, 0, 0},
      mMajorVersion(majorVersion), mFrameHeaderSize(majorVersion == 2 ? 6 : 10)
{
}

// Takes a copy of an existing tag and prepares it for added or replaced comments. It finds where
// the last frame ends, drops a footer, counts the padding and notes where the two known comments
// lie.
ID3Creator::ID3Creator(const void* tagBytes, UInt32 size)
{
    if (tagBytes == nullptr || size < 10)
        return;
    const auto* b = static_cast<const UInt8*>(tagBytes);
    mBuffer.assign(b, b + size);
    mValid = true;
    mMajorVersion = mBuffer[3];
    mFrameHeaderSize = mMajorVersion == 2 ? 6 : 10;

    OSStatus status;
    // The temporary parser reads this object's own buffer through Reader and is destroyed at the
    // end of the constructor.
    std::unique_ptr<ID3ParserHandle> parser(NewParser(this, &ID3Creator::Reader, status));
    if (parser == nullptr || parser->Tag() == nullptr)
        return; // nothing readable to record
    // Frames go where the held bytes say, never past them: the tag is taken
    // as no longer than the bytes given, and bytes beyond it are dropped.
    parser->LimitTagSize(size);
    const UInt32 tagSize = parser->Tag()->mTagSize;
    if (parser->WalkAll() != 0)
        return;
    const auto& frames = parser->Tag()->mFrames;
    // With no frames the content ends right after the ten-byte header.
    const UInt32 lastEnd = frames.empty() ? 10 : frames.back().offset + frames.back().totalSize;
    UInt32 end = tagSize;
    if (mBuffer[5] & 0x10) {
        // A footer would no longer follow the frames once a frame is added:
        // the tag is kept without it.
        mBuffer[5] &= static_cast<UInt8>(~0x10);
        // With the flag cleared, the size field covers the frames and padding alone. A stored 257
        // ends the tag at 267 where the parser counted 277. The shorter end is used only if it
        // cuts off no recorded frame.
        const UInt32 withoutFooter = SyncSafe(mBuffer.data() + 6) + 10;
        if (withoutFooter >= lastEnd && withoutFooter < end)
            end = withoutFooter;
    }
    // The end is at most the limited tag size, so this only shortens the buffer. The stored size
    // must follow it, and it leaves out the ten header bytes.
    mBuffer.resize(end);
    PutSyncSafe(mBuffer.data() + 6, end - 10);
    mPadding = end > lastEnd ? end - lastEnd : 0;

    const ID3ParserID id = parser->GetOpaqueID();
    ForEachComment(id, [&](PlTypeRef comment, UInt32 offset) {
        // Zero can stand for "none" because no frame starts before byte 10. The first comment of
        // each kind is kept, and returning false makes the search visit the others.
        if (mNormCommentOffset == 0 && DescriptionIs(comment, "JuknNORM"))
            mNormCommentOffset = offset;
        if (mLoudCommentOffset == 0 && DescriptionIs(comment, "JuknLOUD")) {
            mLoudCommentOffset = offset;
            PlStringRef text = DictString(comment, "text");
            mLoudTextLengthPlusOne = static_cast<UInt32>(text != nullptr ? PlStringGetLength(text) : 0) + 1;
        }
        return false;
    });
}

ID3Creator::~ID3Creator() = default;

// Serves the temporary parser from mBuffer. Reads hand out a pointer into the buffer, so there is
// nothing to release, but the pointer holds only until the buffer is resized. The available count
// runs to the buffer's end and may exceed the request.
OSStatus ID3Creator::Reader(void* client, UInt32 operation, UInt32 offset, UInt32, const void** outBytes,
                            UInt32* outAvailable)
{
    if (operation != kID3ReadBytes)
        return 0;
    auto* self = static_cast<ID3Creator*>(client);
    if (offset > self->mBuffer.size())
        return kWhat;
    *outBytes = self->mBuffer.data() + offset;
    *outAvailable = static_cast<UInt32>(self->mBuffer.size() - offset);
    return 0;
}

// Writes a comment frame after the last one, using up padding first and growing the tag by what is
// missing. The description and text are copied byte for byte, so they must already be in the given
// encoding. Failures return before the buffer is touched.
OSStatus ID3Creator::AddCommentFrame(const char* text, UInt32 textLength, UInt8 encoding, const char* description,
                                     UInt32 descriptionLength)
{
    if (!mValid)
        return -1;
    if ((text == nullptr && textLength != 0) || (description == nullptr && descriptionLength != 0))
        return kTvxParamErr;
    const uint64_t terminator = IsWide(encoding) ? 2 : 1;
    // Content size: encoding byte, language, description, its terminator and the text. An 8-byte
    // description and a 20-byte text in a one-byte encoding give 1 + 3 + 8 + 1 + 20 = 33, or 43
    // with a ten-byte header.
    const uint64_t p = 1 + 3 + uint64_t(descriptionLength) + terminator + textLength;
    const uint64_t frameSize = mFrameHeaderSize + p;
    // The sizes must fit their fields: 24 bits in 2.2, 28 bits for the tag.
    const uint64_t newTagSize = mBuffer.size() + (mPadding >= frameSize ? 0 : frameSize - mPadding);
    if ((mMajorVersion == 2 && p > 0xFFFFFF) || p > 0x0FFFFFFF || newTagSize - 10 > 0x0FFFFFFF)
        return kWhat;

    // The new frame starts where the padding does, so this must be worked out before the buffer
    // and mPadding change. In the example above it is 100 - 30 = 70.
    const size_t at = mBuffer.size() - mPadding;
    if (mPadding >= frameSize) {
        mPadding -= static_cast<UInt32>(frameSize);
    } else {
        mBuffer.resize(static_cast<size_t>(newTagSize), 0);
        mPadding = 0;
    }
    // Taken after the resize, which may move the buffer.
    UInt8* f = mBuffer.data() + at;
    if (mMajorVersion == 2) {
        std::memcpy(f, "COM", 3);
        f[3] = static_cast<UInt8>(p >> 16);
        f[4] = static_cast<UInt8>(p >> 8);
        f[5] = static_cast<UInt8>(p);
    } else {
        std::memcpy(f, "COMM", 4);
        // Only 2.4 stores frame sizes sync-safe; 2.3 uses all eight bits of each byte.
        if (mMajorVersion == 4) {
            PutSyncSafe(f + 4, static_cast<UInt32>(p));
        } else {
            f[4] = static_cast<UInt8>(p >> 24);
            f[5] = static_cast<UInt8>(p >> 16);
            f[6] = static_cast<UInt8>(p >> 8);
            f[7] = static_cast<UInt8>(p);
        }
        f[8] = f[9] = 0;
    }
    UInt8* q = f + mFrameHeaderSize;
    *q++ = encoding;
    std::memcpy(q, "eng", 3);
    q += 3;
    if (descriptionLength != 0)
        std::memcpy(q, description, descriptionLength);
    q += descriptionLength;
    for (uint64_t i = 0; i < terminator; ++i)
        *q++ = 0;
    // No terminator is added after the text; a caller that wants one has to include it in
    // textLength.
    if (textLength != 0)
        std::memcpy(q, text, textLength);
    PutSyncSafe(mBuffer.data() + 6, static_cast<UInt32>(mBuffer.size() - 10));

    // The length is tested first, so the comparison does not read past a shorter description.
    auto isKey = [&](const char* key) {
        return descriptionLength == 8 && std::memcmp(description, key, 8) == 0;
    };
    if (isKey("JuknNORM") && mNormCommentOffset == 0)
        mNormCommentOffset = static_cast<UInt32>(at);
    if (isKey("JuknLOUD") && mLoudCommentOffset == 0) {
        mLoudCommentOffset = static_cast<UInt32>(at);
        UInt32 n = 0;
        // Counts up to a zero if there is one, so a text passed with or without its closing zero
        // records the same length.
        while (n < textLength && text[n] != 0)
            ++n;
        mLoudTextLengthPlusOne = n + 1;
    }
    return 0;
}

// Finds the text of a comment whose description is eight bytes long, as both known keys are. The
// encoding must be the one the frame was written with, because it sets the terminator's width.
bool ID3Creator::CommentTextRange(UInt32 frameOffset, UInt8 encoding, UInt32& start, UInt32& room) const
{
    const uint64_t fhs = mFrameHeaderSize;
    if (uint64_t(frameOffset) + fhs > mBuffer.size())
        return false;
    const UInt8* f = mBuffer.data() + frameOffset;
    uint64_t payload;
    if (mMajorVersion == 2)
        payload = (uint64_t(f[3]) << 16) | (uint64_t(f[4]) << 8) | f[5];
    else if (mMajorVersion == 4)
        payload = SyncSafe(f + 4);
    else
        payload = (uint64_t(f[4]) << 24) | (uint64_t(f[5]) << 16) | (uint64_t(f[6]) << 8) | f[7];
    // The frame's stated size is cut off at the buffer's end, so a write inside the room stays
    // within the buffer.
    const uint64_t frameEnd = std::min<uint64_t>(frameOffset + fhs + payload, mBuffer.size());
    // 13 is the encoding byte, 3 language bytes, 8 description bytes and a one-byte terminator.
    // For a frame at 70 with a ten-byte header and 33 bytes of content, the text starts at 93, the
    // frame ends at 113 and the room is 20.
    const uint64_t textStart = frameOffset + fhs + 13 + (IsWide(encoding) ? 1 : 0);
    if (textStart > frameEnd)
        return false;
    start = static_cast<UInt32>(textStart);
    room = static_cast<UInt32>(frameEnd - textStart);
    return true;
}

// Replaces the text of the normalisation comment in place. The frame keeps its size, and bytes
// beyond a shorter text keep their old values. The result is -1 if the tag has no such comment.
OSStatus ID3Creator::WriteCommentText(const char* text, UInt32 length, UInt8 encoding)
{
    if (!mValid || mNormCommentOffset == 0)
        return -1;
    UInt32 start = 0, room = 0;
    // The text must fit the frame it replaces.
    if (text == nullptr || !CommentTextRange(mNormCommentOffset, encoding, start, room) || length > room)
        return kWhat;
    std::memcpy(mBuffer.data() + start, text, length);
    return 0;
}

OSStatus ID3Creator::OverwriteCommentText(const char* text, UInt32 length, UInt8 encoding)
{
    if (!mValid || mLoudCommentOffset == 0)
        return -1;
    UInt32 start = 0, room = 0;
    // The new text must be as long as the old one plus a closing zero, so 20 characters take
    // exactly 21 bytes. The frame must have that room, which means that its text was stored with
    // its zero.
    if (text == nullptr || length != mLoudTextLengthPlusOne ||
        !CommentTextRange(mLoudCommentOffset, encoding, start, room) || length > room)
        return kWhat;
    std::memcpy(mBuffer.data() + start, text, length);
    return 0;
}

// Copies the whole tag, header and padding included, or nothing at all if the destination is too
// small.
OSStatus ID3Creator::GetTagBytes(void* destination, UInt32 capacity) const
{
    if (!mValid || destination == nullptr || capacity < mBuffer.size())
        return kWhat;
    std::memcpy(destination, mBuffer.data(), mBuffer.size());
    return 0;
}
