/*
 * Walks the child boxes of the first sample entry and turns them into one codec cookie that the
 * query methods read later. Init leads to Parse, which hands each child that fits to TakeChild;
 * that either fills the cookie, records a number or files the payload with AddExtension. The first
 * child to supply a cookie wins, so child order matters. The stream description and channel layout
 * are computed on request from the data format and the cookie, so they mean something only after
 * Parse has succeeded.
 */
#include "MP4SampleDescription.h"

#include "OvServices/AudioFile/FileMetadata.h"
#include "OvServices/AudioFormat/AC3Headers.h"
#include "OvServices/AudioFormat/AudioFormatInternal.h"
#include "Utility/OvPlValues.h"

#include <Tonivex/AudioFormat.h>

#include <cstring>

namespace {

// A layout tag carries its channel count in the low 16 bits, so mono is 100 * 65536 + 1 = 6553601.
constexpr UInt32 kMonoTag = (100u << 16) | 1;
constexpr UInt32 kStereoTag = (101u << 16) | 2;
constexpr UInt32 kUnknownTag = 0xFFFF0000u;
constexpr UInt32 kLayoutRecordSize = 32; // a layout with room for one channel description

// Fills just the 12 leading bytes: the tag in host byte order, then two zero words, so the layout
// carries no bitmap and no channel descriptions. Copying bytes puts no alignment demand on the
// caller's buffer.
void PutLayout(void* layout, UInt32 tag)
{
    UInt32 words[3] = {tag, 0, 0};
    std::memcpy(layout, words, sizeof(words));
}

// Cookie atoms are big-endian whatever the host is, so their words go through here rather than
// being copied from memory.
void AppendBE32(std::vector<UInt8>& v, UInt32 x)
{
    UInt8 b[4];
    mp4::PutBE32(b, x);
    v.insert(v.end(), b, b + 4);
}

} // namespace

MP4BoxParser_SampleDescription::~MP4BoxParser_SampleDescription() { PlRelease(mExtensions); }

OSStatus MP4BoxParser_SampleDescription::Init()
{
    const OSStatus st = InitFull(MP4Type("stsd"));
    if (st != 0)
        return st;
    return Parse();
}

OSStatus MP4BoxParser_SampleDescription::Parse()
{
    SInt64 sourceSize = 0;
    OSStatus st = mSource->GetSize(sourceSize);
    if (st != 0)
        return st;
    UInt8 b[8];
    st = ReadInBox(GetFullPayloadStart(), 4, b);
    if (st != 0)
        return st;
    mEntryCount = mp4::BE32(b);
    // A table with no entries is a success: the data format stays 0 and the cookie stays empty.
    if (mEntryCount == 0)
        return 0;
    const UInt64 entry = GetFullPayloadStart() + 4;
    st = ReadInBox(entry, 8, b);
    if (st != 0)
        return st;
    const UInt32 entrySize = mp4::BE32(b);
    // The entry must lie inside the 'stsd' box (and so inside the source).
    if (entrySize > GetBoxEnd() - entry)
        return kAudioFileInvalidChunkError;
    mDataFormat = mp4::BE32(b + 4);
    mQCELPFramesPerSample = 0;

    const UInt64 end = entry + entrySize;
    // Children start after the 8-byte entry header and the 28 bytes of fixed audio fields.
    UInt64 position = entry + 36;
    std::vector<UInt8> payload;
    // The first test protects the unsigned subtraction: an entry shorter than 36 bytes puts
    // position past end, and the difference would wrap. Each pass advances by at least 8, so the
    // loop ends. Exactly 8 bytes left cannot hold a payload and stop the scan.
    while (position < end && end - position > 8) {
        st = ReadInBox(position, 8, b);
        if (st != 0)
            return st;
        position += 8;
        const UInt32 childSize = mp4::BE32(b);
        const UInt32 childType = mp4::BE32(b + 4);
        // A child that does not fit (or is smaller than its header) is not
        // read; the scan goes on right after its header.
        if (childSize < 8 || childSize - 8 > end - position)
            continue;
        const UInt32 payloadSize = childSize - 8;
        payload.assign(payloadSize, 0);
        st = ReadInBox(position, payloadSize, payload.data());
        if (st != 0)
            return st;
        position += payloadSize;
        // TakeChild returns nothing; a child that must fail the parse says so through
        // mChildStatus.
        TakeChild(childType, payload.data(), payloadSize, childSize);
        if (mChildStatus != 0)
            return mChildStatus;
    }
    // This waits until the scan is over, because a child anywhere in the entry may still supply a
    // cookie.
    if (st == 0 && mDataFormat == MP4Type("sqcp") && !mHasCookie)
        MakeQCELPCookie();
    return st;
}

void MP4BoxParser_SampleDescription::MakeQCELPCookie()
{
    // The PureVoice decoder's cookie for variable-rate packets: 'frma'
    // 'Qclp', the 'Qclp' atom (the word 12, format 'Qclp', flags 0x200 that
    // keep the variable rates) and a terminator.
    mCookie.clear();
    AppendBE32(mCookie, 12);
    AppendBE32(mCookie, MP4Type("frma"));
    AppendBE32(mCookie, MP4Type("Qclp"));
    // Each size counts its own size and type words: five words make 20 here, and the whole cookie
    // is 12 + 20 + 8 = 40 bytes.
    AppendBE32(mCookie, 20);
    AppendBE32(mCookie, MP4Type("Qclp"));
    AppendBE32(mCookie, 12);
    AppendBE32(mCookie, MP4Type("Qclp"));
    AppendBE32(mCookie, 0x200);
    AppendBE32(mCookie, 8);
    AppendBE32(mCookie, 0);
    mHasCookie = true;
}

// n counts the payload alone and childSize adds the 8-byte header, which is needed where a box is
// rebuilt inside the cookie. mHasCookie, not an empty vector, marks the cookie as taken, since a
// payload of just 4 bytes yields an empty one.
void MP4BoxParser_SampleDescription::TakeChild(UInt32 type, const UInt8* p, UInt32 n, UInt32 childSize)
{
    switch (type) {
    case MP4Type("esds"):
    case MP4Type("nlls"):
    case MP4Type("m4ae"):
        if (!mHasCookie && n >= 4) {
            // The first 4 payload bytes are the box's version and flags and are dropped; a 43-byte
            // payload gives a 39-byte cookie.
            mCookie.assign(p + 4, p + n);
            mHasCookie = true;
        }
        return;
    case MP4Type("dac3"):
    case MP4Type("dec3"):
    case MP4Type("ac-3"):
        if (!mHasCookie) {
            mCookie.clear();
            // The header is put back, so this cookie is the whole box: a 3-byte payload gives 11
            // bytes.
            AppendBE32(mCookie, childSize);
            AppendBE32(mCookie, type);
            mCookie.insert(mCookie.end(), p, p + n);
            mHasCookie = true;
        }
        return;
    case MP4Type("wave"): {
        // 'frma' 'mp4a' then 'esds', inside the payload.
        bool sawMP4A = false;
        UInt32 at = 0;
        // at never exceeds n, because every step is checked against n - at first; the unsigned
        // difference therefore cannot wrap.
        while (n - at >= 8) {
            const UInt32 size = mp4::BE32(p + at);
            const UInt32 t = mp4::BE32(p + at + 4);
            if (t == 0)
                break;
            if (t == MP4Type("frma")) {
                if (n - at >= 12)
                    sawMP4A = mp4::BE32(p + at + 8) == MP4Type("mp4a");
                if (n - at < 12)
                    break;
                // This atom is stepped over by a fixed 12 bytes, whatever its size word says.
                at += 12;
                continue;
            }
            if (size < 8)
                break;
            // Without a preceding 'mp4a' format, an 'esds' is passed over like any other atom.
            // After one, the first 'esds' ends the walk whether or not it is used.
            if (t == MP4Type("esds") && sawMP4A) {
                if (!mHasCookie && size >= 12 && size <= n - at) {
                    // Skips 8 header bytes plus version and flags. With 'esds' at 12 and size 51,
                    // the cookie is payload bytes 24 to 62, 39 in all.
                    mCookie.assign(p + at + 12, p + at + size);
                    mHasCookie = true;
                }
                break;
            }
            if (size > n - at)
                break;
            at += size;
        }
        return;
    }
    case MP4Type("samr"):
    case MP4Type("sawb"):
    case MP4Type("damr"): {
        // An AMR box payload has nine bytes. A longer one fails the whole parse, even when a
        // cookie is already held.
        if (n > 9) {
            mChildStatus = -1;
            return;
        }
        if (mHasCookie)
            return;
        // 'frma' with the AMR format, 'enda' 0, the AMR box as 'damr', and
        // a terminator.
        const UInt32 format = type == MP4Type("damr") ? mDataFormat : type;
        mCookie.clear();
        AppendBE32(mCookie, 12);
        AppendBE32(mCookie, MP4Type("frma"));
        // 'damr' does not say which AMR codec it belongs to, so the entry's data format is used;
        // the other two types name it themselves.
        AppendBE32(mCookie, format);
        // Size 10 is the header plus the two zero bytes pushed below. With a 9-byte payload the
        // cookie totals 12 + 10 + 17 + 8 = 47 bytes.
        AppendBE32(mCookie, 10);
        AppendBE32(mCookie, MP4Type("enda"));
        mCookie.push_back(0);
        mCookie.push_back(0);
        AppendBE32(mCookie, childSize);
        AppendBE32(mCookie, MP4Type("damr"));
        mCookie.insert(mCookie.end(), p, p + n);
        AppendBE32(mCookie, 8);
        AppendBE32(mCookie, 0);
        mHasCookie = true;
        return;
    }
    case MP4Type("dqcp"):
        // Vendor (4 bytes), decoder version, frames per sample.
        if (mDataFormat == MP4Type("sqcp") && n >= 6)
            mQCELPFramesPerSample = p[5];
        return;
    case MP4Type("chan"):
    case MP4Type("chnl"):
        // The layout box is appended behind the codec configuration, where GetChannelLayout looks
        // for it. It counts only if the 'nlls' child came first.
        if (mDataFormat == MP4Type("nlls") && mHasCookie) {
            AppendBE32(mCookie, childSize);
            AppendBE32(mCookie, type);
            mCookie.insert(mCookie.end(), p, p + n);
        }
        return;
    case MP4Type("sbtd"):
        if (n > 4) {
            PlStringRef text = PlStringCreateWithBytes(nullptr, p + 4, PlIndex(n - 4), kPlStringEncodingUTF8, false);
            mSourceBitDepth = SourceBitDepthFromString(text);
            PlRelease(text);
        }
        return;
    // These two are deliberately not filed as extensions.
    case MP4Type("sinf"):
    case MP4Type("srat"):
        return;
    default:
        AddExtension(type, p, n);
        return;
    }
}

// Each key maps to an array of payloads, so repeated children of one type are all kept, in file
// order.
void MP4BoxParser_SampleDescription::AddExtension(UInt32 type, const UInt8* p, UInt32 n)
{
    // Created on first use, so an entry without extensions reports null rather than an empty
    // dictionary.
    if (mExtensions == nullptr)
        mExtensions = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                &kPlTypeDictionaryValueCallBacks);
    const UInt8 name[4] = {UInt8(type >> 24), UInt8(type >> 16), UInt8(type >> 8), UInt8(type)};
    // Latin-1 gives every byte value a character, so type codes with bytes above 0x7F still make a
    // key.
    PlStringRef key = PlStringCreateWithBytes(nullptr, name, 4, kPlStringEncodingISOLatin1, false);
    OvPlDictionary dictionary(mExtensions, false, true);
    PlArrayRef existing = nullptr;
    PlMutableArrayRef array = nullptr;
    if (dictionary.GetArray(key, existing)) {
        // The stored array is copied, extended and then put back under the same key.
        array = PlArrayCreateMutableCopy(nullptr, 0, existing);
    } else {
        array = PlArrayCreateMutable(nullptr, 0, &kPlTypeArrayCallBacks);
    }
    PlDataRef data = PlDataCreate(nullptr, p, PlIndex(n));
    OvPlArray values(array, false, true);
    values.AppendValue(data);
    PlDictionarySetValue(mExtensions, key, array);
    PlRelease(data);
    PlRelease(array);
    PlRelease(key);
}

// ioSize is the buffer's capacity on entry and the cookie's length on success; on failure it is
// unchanged. A null buffer fails even when the cookie is empty.
OSStatus MP4BoxParser_SampleDescription::GetMagicCookie(void* buffer, UInt32& ioSize) const
{
    if (buffer == nullptr || ioSize < mCookie.size())
        return -1;
    if (!mCookie.empty())
        std::memcpy(buffer, mCookie.data(), mCookie.size());
    ioSize = UInt32(mCookie.size());
    return 0;
}

OSStatus MP4BoxParser_SampleDescription::GetExtensionDictionary(PlDictionaryRef& out) const
{
    out = mExtensions != nullptr ? PlDictionaryCreateCopy(nullptr, mExtensions) : nullptr;
    return 0;
}

// A format not listed below succeeds with an all-zero description, so callers must look at
// mFormatID as well as the status.
OSStatus MP4BoxParser_SampleDescription::GetStreamDescription(AudioStreamBasicDescription& out)
{
    out = AudioStreamBasicDescription{};
    const void* cookie = mCookie.empty() ? nullptr : mCookie.data();
    const UInt32 cookieSize = UInt32(mCookie.size());
    switch (mDataFormat) {
    case MP4Type("samr"):
    case MP4Type("sawb"): {
        out.mFormatID = mDataFormat;
        out.mChannelsPerFrame = 1;
        out.mSampleRate = mDataFormat == MP4Type("samr") ? 8000 : 16000;
        // The format service writes into out, so the container's own values are saved for the
        // fallback.
        const AudioStreamBasicDescription known = out;
        UInt32 size = sizeof(out);
        const OSStatus st = AudioFormatGetProperty(kAudioFormatProperty_FormatInfo, cookieSize, cookie, &size, &out);
        if (st != kAudioFileUnsupportedDataFormatError)
            return st;
        // No codec to complete it: what the container says is enough to
        // hand out the packets (one AMR frame of 20 ms per packet).
        out = known;
        // 20 ms is 160 samples at 8000 Hz and 320 at 16000 Hz.
        out.mFramesPerPacket = mDataFormat == MP4Type("samr") ? 160 : 320;
        return 0;
    }
    case MP4Type("sqcp"): {
        // QCELP 13k: 8 kHz mono, speech frames of 160 samples, each packet
        // (rate byte first) as long as its rate makes it.
        out.mFormatID = MP4Type("Qclp");
        out.mSampleRate = 8000;
        out.mChannelsPerFrame = 1;
        // A count of 0 means one frame per packet; a count of 2 gives 320.
        out.mFramesPerPacket = 160 * (mQCELPFramesPerSample != 0 ? mQCELPFramesPerSample : 1);
        return 0;
    }
    case MP4Type("nlls"): {
        // The config reader is given no length, so the 24 bytes must be checked here.
        if (cookieSize < 24)
            return kAudioFileUnsupportedDataFormatError;
        NLLSConfigToStreamDescription(ReadNLLSSpecificConfig(mCookie.data()), out, nullptr);
        // This replaces any depth taken from 'sbtd', so GetSourceBitDepth can answer differently
        // after this call.
        mSourceBitDepth = SInt32(NLLSBitDepth(out));
        return 0;
    }
    case MP4Type("ac-3"):
        if (cookie == nullptr)
            return kAudioFileUnsupportedDataFormatError;
        return ParseAC3SpecificBox(cookie, cookieSize, &out, nullptr, nullptr, nullptr);
    case MP4Type("mp4a"):
    case MP4Type("m4ae"): {
        UInt32 size = sizeof(out);
        return AudioFormatGetProperty(kAudioFormatProperty_ESDSStreamDescription, cookieSize, cookie, &size, &out);
    }
    default:
        return 0;
    }
}

// Zero means there is no layout to fetch; a failed query for 'mp4a' is reported the same way.
UInt32 MP4BoxParser_SampleDescription::GetChannelLayoutSize() const
{
    switch (mDataFormat) {
    case MP4Type("ac-3"):
    case MP4Type("nlls"):
    case MP4Type("samr"):
    case MP4Type("sawb"):
        return kLayoutRecordSize;
    case MP4Type("mp4a"): {
        UInt32 size = 0;
        if (AudioFormatGetPropertyInfo(kAudioFormatProperty_ESDSChannelLayout, UInt32(mCookie.size()),
                                       mCookie.empty() ? nullptr : mCookie.data(), &size) != 0)
            return 0;
        return size;
    }
    default:
        return 0;
    }
}

OSStatus MP4BoxParser_SampleDescription::GetChannelLayout(void* layout, UInt32& ioSize) const
{
    switch (mDataFormat) {
    case MP4Type("ac-3"): {
        if (layout == nullptr || ioSize < kLayoutRecordSize)
            return -1;
        UInt32 tag = 0;
        const OSStatus st = mCookie.empty() ? kAudioFileUnsupportedDataFormatError
                                            : ParseAC3SpecificBox(mCookie.data(), UInt32(mCookie.size()), nullptr,
                                                                  &tag, nullptr, nullptr);
        // The layout is written even when parsing fails, so the caller must check the returned
        // status before using it.
        PutLayout(layout, tag);
        ioSize = kLayoutRecordSize;
        return st;
    }
    case MP4Type("nlls"): {
        // Twelve bytes are enough here, as PutLayout writes no more, and ioSize is left as passed
        // in.
        if (layout == nullptr || ioSize < 12)
            return -1;
        UInt32 tag;
        // 48 bytes are a 24-byte configuration plus a 24-byte 'chan' box: its size is at 24, type
        // at 28, version and flags at 32, and tag at 36.
        if (mCookie.size() == 48 && mp4::BE32(&mCookie[28]) == MP4Type("chan")) {
            tag = mp4::BE32(&mCookie[36]);
        } else {
            // A cookie too short for a configuration counts as 0 channels and ends up with the
            // unknown tag.
            const UInt32 channels = mCookie.size() >= 24 ? ReadNLLSSpecificConfig(mCookie.data()).numChannels : 0;
            tag = channels == 1 ? kMonoTag : channels == 2 ? kStereoTag : kUnknownTag;
        }
        PutLayout(layout, tag);
        return 0;
    }
    case MP4Type("samr"):
    case MP4Type("sawb"):
        if (layout == nullptr || ioSize < kLayoutRecordSize)
            return -1;
        PutLayout(layout, kMonoTag);
        ioSize = kLayoutRecordSize;
        return 0;
    case MP4Type("mp4a"): {
        const UInt32 need = GetChannelLayoutSize();
        if (layout == nullptr || ioSize < need)
            return -1;
        UInt32 size = need;
        const OSStatus st = AudioFormatGetProperty(kAudioFormatProperty_ESDSChannelLayout, UInt32(mCookie.size()),
                                                   mCookie.empty() ? nullptr : mCookie.data(), &size, layout);
        if (st == 0)
            ioSize = size;
        return st;
    }
    // Succeeds without touching the buffer or ioSize, matching the size of 0 that
    // GetChannelLayoutSize gives.
    default:
        return 0;
    }
}
