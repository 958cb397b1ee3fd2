/*
 * Finds the first confirmed frame in a byte stream, then cuts the stream into packets, carrying
 * whatever one input leaves unfinished over to the next. ParseHeader runs SearchFirst over the
 * input, or over mSearch when earlier bytes were undecided, and hands a decided frame to Found,
 * which announces the stream and sends the bytes it already has to CutPackets. From then on
 * ParseAudioData feeds CutPackets directly. Between inputs at most one of mTagSkipLeft, mTagHold
 * and mHold is pending, and HandleDiscontinuity empties all three.
 */
#include "OvServices/AudioFile/ScannedFrameStream.h"

#include "OvServices/AudioFile/AudioFileStream/AudioFileStreamWrapper.h"
#include "OvServices/AudioFile/FormatServicesLink.h"
#include "OvServices/AudioFile/ID3Tag.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Bytes of input looked at past held bytes when a held header is completed:
// more than any header these containers have.
constexpr UInt32 kHeaderWindow = 16;

constexpr UInt32 kTagOffsetProperty = kAudioFileStreamProperty_ID3TagOffset;
// Bytes of a tag header that give its size (ID3v2; an ID3v1 block is 128).
constexpr UInt32 kTagHeaderBytes = 10;
constexpr UInt32 kAllowFormatChangeProperty = 0x616C6663; // 'alfc'

bool IsTagStart(const UInt8* p, UInt32 n)
{
    return n >= 3 && ((p[0] == 'I' && p[1] == 'D' && p[2] == '3') || (p[0] == 'T' && p[1] == 'A' && p[2] == 'G'));
}

// "I", "ID", "T" or "TA": what a tag header may begin with at the end of an input.
bool IsTagPrefix(const UInt8* p, UInt32 n)
{
    // A length of 0 is refused first because memcmp over no bytes reports a match; 3 or more bytes
    // are for IsTagStart to judge.
    if (n == 0 || n > 2)
        return false;
    const char* a = "ID3";
    const char* b = "TAG";
    return std::memcmp(p, a, n) == 0 || std::memcmp(p, b, n) == 0;
}

// Compares just the four fields that OnFormatChange copies, so a difference in bytes per packet
// alone is no format change.
bool SameShape(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    return a.mSampleRate == b.mSampleRate && a.mFramesPerPacket == b.mFramesPerPacket &&
           a.mChannelsPerFrame == b.mChannelsPerFrame && a.mFormatID == b.mFormatID;
}

} // namespace

// ---------------------------------------------------------------------------
// The first frame

SInt64 ScannedFrameStream::SearchFirst(const UInt8* bytes, UInt32 n, bool atEnd, UInt32& waitAt)
{
    for (UInt32 i = 0; i < n; ++i) {
        Frame f;
        Check c = CheckFrame(bytes + i, n - i, f);
        if (c == kNotAFrame) {
            NoteTag(bytes + i, n - i, 0, false);
            continue;
        }
        // Everything before i has been ruled out, so the caller may drop it and resume at i when
        // more bytes come. At the end of the stream a header cut short can never complete, and the
        // search stops.
        if (c == kNeedMore) {
            if (atEnd)
                break;
            waitAt = i;
            return -1;
        }
        UInt64 pos = UInt64(i) + f.mSize;
        bool ok = true;
        bool ended = false;
        // Follows the chain of frame sizes: a 417-byte frame at i = 10 needs a header of the same
        // stream at 427, and the size found there leads to the next one.
        for (UInt32 k = 0; k < ConfirmingFrames(); ++k) {
            Frame g;
            Check c2 = pos < n ? CheckFrame(bytes + pos, UInt32(n - pos), g) : kNeedMore;
            if (c2 == kNeedMore) {
                if (!atEnd) {
                    // Waits at the candidate, not at the missing header, since the whole chain is
                    // checked again from i next time.
                    waitAt = i;
                    return -1;
                }
                ended = true; // the stream ends before anything contradicts it
                break;
            }
            if (c2 == kNotAFrame || !SameStream(f, g)) {
                ok = false;
                break;
            }
            pos += g.mSize;
        }
        // At the end of the stream fewer confirming frames are enough, even none, but the
        // candidate itself must be whole: with n = 300, a 417-byte frame at 0 is passed over.
        if (ok && (!ended || UInt64(i) + f.mSize <= n))
            return i;
    }
    waitAt = n;
    return -2;
}

OSStatus ScannedFrameStream::Found(const UInt8* bytes, UInt32 n, UInt32 at, SInt64 streamOffset)
{
    Frame f;
    // SearchFirst returns only the position, so the frame is read again here to fill f.
    CheckFrame(bytes + at, n - at, f);
    const UInt64 next = UInt64(at) + f.mSize;
    mHasFrameAfterFirst = next < n && CheckFrame(bytes + next, UInt32(n - next), mFrameAfterFirst) == kFrame &&
                          SameStream(f, mFrameAfterFirst);
    bool skip = false;
    // The following frame is on offer through FrameAfterFirst only while this call runs; the flag
    // is cleared right after it, before the status is looked at.
    OSStatus status = OnFirstFrame(bytes + at, f, streamOffset + at, skip);
    mHasFrameAfterFirst = false;
    if (status != 0) {
        mStepState = kStepFinished;
        return status;
    }
    mStreamFrame = f;
    mFound = true;
    // A skipped first frame moves the start of the audio: at = 10 with a 417-byte frame gives from
    // = 427, and both the data offset and the packets begin there.
    const UInt32 from = at + (skip ? f.mSize : 0);
    mDataOffset = streamOffset + from;
    // mDataOffset is set before the listener runs, so it can already be read there, and packets
    // are cut only after the ready announcement.
    CallPropertyListener(kAFSProp_DataOffset);
    CallPropertyListener(kAFSProp_Ready);
    CutPackets(bytes + from, n - from, streamOffset + from);
    return 0;
}

const std::vector<UInt8>* ScannedFrameStream::StreamSetupRecord() const
{
    const AudioFileStreamWrapper* wrapper = GetWrapper();
    if (wrapper == nullptr)
        return nullptr;
    const std::vector<UInt8>& record = wrapper->mKeptTagBytes;
    // The format services read the 8 header bytes and the setup bytes the
    // header counts: a record that does not hold them all is none.
    if (record.size() < 8 || record.size() < 8u + record[7])
        return nullptr;
    return &record;
}

UInt32 ScannedFrameStream::SetupRecordFormatID() const
{
    const std::vector<UInt8>* record = StreamSetupRecord();
    if (record == nullptr)
        return 0;
    const UInt8* p = record->data();
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

OSStatus ScannedFrameStream::SetupRecordProperty(UInt32 formatProperty, UInt32* ioSize, void* outData) const
{
    const std::vector<UInt8>* record = StreamSetupRecord();
    if (record == nullptr || ioSize == nullptr)
        return kAFSErr_Unspecified;
    return FormatServicesGetProperty(formatProperty, UInt32(record->size()), record->data(), ioSize, outData);
}

bool ScannedFrameStream::NoteTag(const UInt8* p, UInt32 n, SInt64 streamOffset, bool announce)
{
    if (!IsTagStart(p, n))
        return false;
    const SInt64 windowStart = GetWrapper() != nullptr ? GetWrapper()->WindowStart() : 0;
    // Turns the stream offset into one relative to the window: 1000 with a window start of 1200
    // gives -200. The property is 32 bits wide, so larger distances are clamped, not wrapped.
    mTagOffset = SInt32(std::max<SInt64>(INT32_MIN, std::min<SInt64>(INT32_MAX, streamOffset - windowStart)));
    mTagSeen = true;
    // mTagOffset and mTagSeen are stored before the listener is called, which can then read the
    // value with GetProperty.
    if (announce && IsCodeListed(kTagOffsetProperty))
        CallPropertyListener(kTagOffsetProperty, 0);
    return true;
}

OSStatus ScannedFrameStream::GetPropertyInfo(UInt32 id, UInt32* outSize, UInt32* outWritable)
{
    if (id == kAllowFormatChangeProperty && OffersFormatChange()) {
        if (outSize != nullptr)
            *outSize = 4;
        if (outWritable != nullptr)
            *outWritable = 1;
        return 0;
    }
    // The size is answered even before a tag has been met; GetProperty then reports NotYetKnown
    // for the value.
    if (id == kTagOffsetProperty) {
        if (outSize != nullptr)
            *outSize = 4;
        if (outWritable != nullptr)
            *outWritable = 0;
        return 0;
    }
    return AudioFileStreamObject::GetPropertyInfo(id, outSize, outWritable);
}

OSStatus ScannedFrameStream::GetProperty(UInt32 id, UInt32* ioSize, void* outData)
{
    if (id == kAllowFormatChangeProperty && OffersFormatChange()) {
        if (ioSize == nullptr || *ioSize != 4 || outData == nullptr)
            return kAFSErr_Size;
        UInt32 v = mAnyFormat ? 1 : 0;
        std::memcpy(outData, &v, 4);
        return 0;
    }
    if (id == kTagOffsetProperty) {
        if (ioSize == nullptr || *ioSize != 4 || outData == nullptr)
            return kAFSErr_Size;
        if (!mTagSeen)
            return NotYetKnown();
        std::memcpy(outData, &mTagOffset, 4);
        return 0;
    }
    return AudioFileStreamObject::GetProperty(id, ioSize, outData);
}

OSStatus ScannedFrameStream::SetProperty(UInt32 id, UInt32 size, const void* data)
{
    // The read-only 'id3e' has no case here, so an attempt to set it goes to the base class.
    if (id == kAllowFormatChangeProperty && OffersFormatChange()) {
        if (size != 4 || data == nullptr)
            return kAFSErr_Size;
        UInt32 v;
        std::memcpy(&v, data, 4);
        mAnyFormat = v != 0;
        return 0;
    }
    return AudioFileStreamObject::SetProperty(id, size, data);
}

OSStatus ScannedFrameStream::ParseHeader(ParseStepOutcome& outcome)
{
    if (mStepState == kStepFinished)
        return 0;
    const UInt8* in = AvailableBytes();
    const UInt32 n = BytesAvailable();
    const SInt64 at = Position();
    if (n == 0)
        return 0;
    OSStatus status = 0;
    UInt32 waitAt = 0;
    // With nothing kept, the input is searched in place and only its undecided tail is copied: a
    // candidate at 10 in a 300-byte input at stream offset 0 leaves 290 bytes in mSearch and
    // mSearchOffset at 10. If nothing can start a frame, waitAt is n and nothing is kept.
    if (mSearch.empty()) {
        SInt64 first = SearchFirst(in, n, false, waitAt);
        if (first >= 0) {
            status = Found(in, n, UInt32(first), at);
        } else {
            mSearch.assign(in + waitAt, in + n);
            mSearchOffset = at + waitAt;
        }
    } else {
        mSearch.insert(mSearch.end(), in, in + n);
        SInt64 first = SearchFirst(mSearch.data(), UInt32(mSearch.size()), false, waitAt);
        if (first >= 0) {
            std::vector<UInt8> kept;
            // Moved out first, so mSearch is already empty while Found calls listeners.
            kept.swap(mSearch);
            status = Found(kept.data(), UInt32(kept.size()), UInt32(first), mSearchOffset);
        } else {
            mSearch.erase(mSearch.begin(), mSearch.begin() + waitAt);
            mSearchOffset += waitAt;
        }
    }
    // The whole input is consumed, because what is still undecided has been copied to mSearch. The
    // position was read before this moves it.
    Advance(n);
    if (status != 0)
        return status;
    if (mFound) {
        mStepState = kStepFinished;
        ContinueWithAudioData(outcome);
    }
    return 0;
}

OSStatus ScannedFrameStream::Flush()
{
    // Once the first frame was found there is nothing to do: bytes still in mHold are short of a
    // whole frame and are not delivered. Otherwise the kept bytes are searched once more with
    // atEnd set, which lets a frame through with fewer frames behind it.
    if (mFound || mSearch.empty())
        return 0;
    std::vector<UInt8> kept;
    kept.swap(mSearch);
    UInt32 waitAt = 0;
    SInt64 first = SearchFirst(kept.data(), UInt32(kept.size()), true, waitAt);
    if (first < 0)
        return 0;
    OSStatus status = Found(kept.data(), UInt32(kept.size()), UInt32(first), mSearchOffset);
    if (status == 0)
        mStepState = kStepFinished;
    return status;
}

bool ScannedFrameStream::HandleDiscontinuity()
{
    // The bytes that follow do not continue what was kept.
    mHold.clear();
    mHoldKnown = false;
    mHoldLead = false;
    mLastPacketEnd = -1;
    mPreviousInputEnd = -1;
    mTagHold.clear();
    mTagSkipLeft = 0;
    mBatch.clear();
    // mFound and mStreamFrame stay as they are, so a stream already described goes on against the
    // format it had; only an unfinished search starts afresh.
    if (!mFound) {
        mSearch.clear();
        mStepState = kStepStart;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Packets

bool ScannedFrameStream::LeadBefore(const UInt8* bytes, UInt32 i, SInt64 streamOffset, UInt8& lead) const
{
    // Bytes passed over show as a gap after the last packet: if that ended at 834, a frame at 840
    // is led by the byte at 839 and a frame at 834 by none.
    if (!MarksPassedOverBytes() || mLastPacketEnd < 0 || streamOffset + i <= mLastPacketEnd)
        return false;
    if (i > 0) {
        lead = bytes[i - 1];
        return true;
    }
    // The byte before bytes[0] is known only when this input starts where the previous one ended.
    if (mPreviousInputEnd != streamOffset)
        return false;
    lead = mPreviousInputLast;
    return true;
}

void ScannedFrameStream::HoldFrom(const UInt8* bytes, UInt32 i, UInt32 n, SInt64 streamOffset)
{
    mHold.assign(bytes + i, bytes + n);
    mHoldOffset = streamOffset + i;
    // Taken now, because the bytes in front of the frame are gone when the next input completes
    // it.
    mHoldLead = LeadBefore(bytes, i, streamOffset, mHoldLeadByte);
}

void ScannedFrameStream::DropHeldByte()
{
    // The byte is passed over: it comes right before what is held now.
    mHoldLead = MarksPassedOverBytes() && mLastPacketEnd >= 0;
    mHoldLeadByte = mHold.front();
    mHold.erase(mHold.begin());
    ++mHoldOffset;
}

OSStatus ScannedFrameStream::ParseAudioData(ParseStepOutcome&)
{
    const UInt32 n = BytesAvailable();
    if (n == 0)
        return 0;
    CutPackets(AvailableBytes(), n, Position());
    Advance(n);
    return 0;
}

void ScannedFrameStream::OnFormatChange(const Frame& info)
{
    // Fields other than the four copied below keep the values of the current format.
    AudioStreamBasicDescription format = mDataFormat;
    format.mSampleRate = info.mFormat.mSampleRate;
    format.mFramesPerPacket = info.mFormat.mFramesPerPacket;
    format.mChannelsPerFrame = info.mFormat.mChannelsPerFrame;
    format.mFormatID = info.mFormat.mFormatID;
    SetDataFormat(format);
    CallPropertyListener(kAFSProp_DataFormat);
}

void ScannedFrameStream::FlushBatch(const UInt8* base)
{
    if (mBatch.empty())
        return;
    // Descriptions count from base, so the span runs from there to the end of the last packet:
    // starts 0 and 417 with sizes 417 and 418 give 835 bytes. Bytes passed over between packets
    // lie in the span, though no description covers them.
    const AudioStreamPacketDescription& last = mBatch.back();
    UInt32 span = UInt32(last.mStartOffset + last.mDataByteSize);
    CallPacketsProc(span, UInt32(mBatch.size()), base, mBatch.data(), true);
    // Advanced after the call, so that during it mCurrentPacket is the number of the batch's first
    // packet.
    mCurrentPacket += SInt64(mBatch.size());
    mBatch.clear();
}

void ScannedFrameStream::CutPackets(const UInt8* bytes, UInt32 n, SInt64 streamOffset)
{
    // mPreviousInputEnd and mPreviousInputLast must still describe the earlier input while this
    // runs, since LeadBefore reads them. Updating them here covers its early returns too.
    CutPacketsOf(bytes, n, streamOffset);
    if (n != 0) {
        mPreviousInputEnd = streamOffset + n;
        mPreviousInputLast = bytes[n - 1];
    }
}

void ScannedFrameStream::CutPacketsOf(const UInt8* bytes, UInt32 n, SInt64 streamOffset)
{
    // i moves past the bytes that finish what an earlier input began. A held frame excludes a
    // pending tag, so step 1 can take its bytes from the start of the input.
    UInt32 i = 0;
    // 0. The rest of a tag skipped whole, begun in an earlier input.
    if (mTagSkipLeft != 0) {
        // With 5000 bytes of a tag left, an input of 4096 is swallowed whole and leaves 904.
        const UInt32 take = UInt32(std::min<UInt64>(mTagSkipLeft, n));
        mTagSkipLeft -= take;
        if (mTagSkipLeft != 0)
            return;
        i = take;
    }
    // A tag header begun at the end of the previous input.
    if (!mTagHold.empty() && mTagHold.size() < 3) {
        UInt8 probe[3];
        const UInt32 have = UInt32(mTagHold.size());
        // Completes the three letters: "ID" held needs one byte more. If they turn out to be no
        // tag, i stays 0 and only the held letters are passed over.
        const UInt32 take = std::min<UInt32>(3 - have, n);
        std::memcpy(probe, mTagHold.data(), have);
        std::memcpy(probe + have, bytes, take);
        if (have + take == 3) {
            if (NoteTag(probe, 3, mTagHoldOffset, true)) {
                i = take;
                if (SkipsWholeTags())
                    mTagHold.assign(probe, probe + 3); // its size is read below
                else
                    mTagHold.clear();
            } else {
                mTagHold.clear();
            }
        } else if (IsTagPrefix(probe, have + take)) {
            mTagHold.assign(probe, probe + have + take);
            return;
        } else {
            mTagHold.clear();
        }
    }
    // A tag skipped whole whose header is still being completed.
    if (mTagHold.size() >= 3) {
        // Three bytes held need seven more before the size can be read; a shorter input is added
        // and the wait goes on.
        const UInt32 take = std::min<UInt32>(kTagHeaderBytes - UInt32(mTagHold.size()), n - i);
        mTagHold.insert(mTagHold.end(), bytes + i, bytes + i + take);
        i += take;
        if (mTagHold.size() < kTagHeaderBytes)
            return;
        const UInt64 size = GetID3TagSize(kTagHeaderBytes, mTagHold.data(), nullptr);
        mTagHold.clear();
        if (size > kTagHeaderBytes) {
            // The 10 header bytes are already consumed, so a tag of 5000 leaves 4990 to skip in
            // this input and those after it.
            const UInt64 rest = size - kTagHeaderBytes;
            const UInt32 skip = UInt32(std::min<UInt64>(rest, n - i));
            i += skip;
            mTagSkipLeft = rest - skip;
            if (mTagSkipLeft != 0)
                return;
        }
    }
    // 1. A header kept from the previous input: completed from this one. A
    // kept start that turns out to be no frame is dropped one byte at a
    // time, exactly as if the bytes had come in one piece.
    while (!mHold.empty() && !mHoldKnown) {
        // The probe is a copy: the input bytes in it are only looked at, so i does not move, and a
        // refused start costs mHold one byte.
        std::vector<UInt8> probe(mHold);
        const UInt32 look = std::min(n, kHeaderWindow);
        probe.insert(probe.end(), bytes, bytes + look);
        Frame f;
        Check c = CheckFrame(probe.data(), UInt32(probe.size()), f);
        if (c == kFrame) {
            mHoldKnown = true;
            mHoldFrame = f;
            if (!SameShape(f.mFormat, mStreamFrame.mFormat)) {
                OnFormatChange(f);
                mStreamFrame = f;
            }
        } else if (c == kNeedMore) {
            if (look == n) { // every byte of this input is part of the header
                // The first held byte is still the same, so mHoldOffset and mHoldLead remain
                // right.
                mHold = probe;
                return;
            }
            DropHeldByte(); // cannot happen with a window beyond every header
        } else {
            NoteTag(probe.data(), UInt32(probe.size()), mHoldOffset, true);
            DropHeldByte();
        }
    }
    if (mHoldKnown) {
        // With 100 of 417 bytes held, 317 are needed; an input shorter than that is added whole.
        const UInt32 need = mHoldFrame.mSize - UInt32(mHold.size());
        const UInt32 take = std::min(need, n);
        mHold.insert(mHold.end(), bytes, bytes + take);
        i = take;
        if (mHold.size() < mHoldFrame.mSize)
            return;
        AudioStreamPacketDescription d{SInt64(mHoldFrame.mSkip), 0, mHoldFrame.mSize - mHoldFrame.mSkip};
        if (mHoldLead) {
            // With mSkip 0, a 417-byte frame is delivered as 418 bytes from offset 0, the lead
            // byte in front.
            mHold.insert(mHold.begin(), mHoldLeadByte);
            d.mDataByteSize += 1;
        }
        mBitRateSum += mHoldFrame.mBitRate;
        CallPacketsProc(UInt32(mHold.size()), 1, mHold.data(), &d, true);
        ++mCurrentPacket;
        mLastPacketEnd = mHoldOffset + mHoldFrame.mSize;
        mHold.clear();
        mHoldKnown = false;
        mHoldLead = false;
    }

    // 2. The frames of this input, delivered together.
    UInt32 base = i;
    while (i < n) {
        Frame f;
        Check c = CheckFrame(bytes + i, n - i, f);
        if (c == kNotAFrame) {
            if (NoteTag(bytes + i, n - i, streamOffset + i, true)) {
                if (!SkipsWholeTags()) {
                    // Only the three letters are passed over; what follows them is tried for
                    // frames again.
                    i += 3;
                    continue;
                }
                // The whole tag is passed over: a frame-like run inside it
                // is no packet.
                if (n - i < kTagHeaderBytes) {
                    // Each return out of this loop flushes first, because the batched descriptions
                    // refer to this input and the next call has another.
                    FlushBatch(bytes + base);
                    mTagHold.assign(bytes + i, bytes + n);
                    mTagHoldOffset = streamOffset + i;
                    return;
                }
                const UInt64 size = GetID3TagSize(kTagHeaderBytes, bytes + i, nullptr);
                if (size == 0) {
                    ++i;
                    continue;
                }
                if (UInt64(i) + size > n) {
                    FlushBatch(bytes + base);
                    // With i = 100, a 5000-byte tag and n = 4096, 1004 bytes are left for later
                    // inputs.
                    mTagSkipLeft = UInt64(i) + size - n;
                    return;
                }
                i += UInt32(size);
                continue;
            }
            // One or two letters at the very end could open a tag, so they wait until the next
            // input decides.
            if (n - i < 3 && IsTagPrefix(bytes + i, n - i)) {
                FlushBatch(bytes + base);
                mTagHold.assign(bytes + i, bytes + n);
                mTagHoldOffset = streamOffset + i;
                return;
            }
            ++i;
            continue;
        }
        if (c == kNeedMore) {
            FlushBatch(bytes + base);
            HoldFrom(bytes, i, n, streamOffset);
            mHoldKnown = false;
            return;
        }
        if (!SameShape(f.mFormat, mStreamFrame.mFormat)) {
            // The packets batched so far belong to the old format and must reach the client before
            // the change is announced.
            FlushBatch(bytes + base);
            OnFormatChange(f);
            mStreamFrame = f;
        }
        if (UInt64(i) + f.mSize > n) {
            FlushBatch(bytes + base);
            HoldFrom(bytes, i, n, streamOffset);
            // The header is complete, so step 1 need not probe it again and just gathers the
            // missing body.
            mHoldKnown = true;
            mHoldFrame = f;
            return;
        }
        UInt8 lead = 0;
        // Asked before mLastPacketEnd moves on to this frame, since the gap is measured from the
        // packet before it.
        const bool led = LeadBefore(bytes, i, streamOffset, lead);
        mLastPacketEnd = streamOffset + i + f.mSize;
        mBitRateSum += f.mBitRate;
        if (led && i == 0) {
            // The byte passed over last came in the input before: the
            // packet is put together and delivered alone.
            std::vector<UInt8> packet(size_t(f.mSize) + 1);
            packet[0] = lead;
            std::memcpy(packet.data() + 1, bytes, f.mSize);
            AudioStreamPacketDescription d{SInt64(f.mSkip), 0, f.mSize - f.mSkip + 1};
            CallPacketsProc(UInt32(packet.size()), 1, packet.data(), &d, true);
            ++mCurrentPacket;
            i += f.mSize;
            continue;
        }
        // A lead byte within this input lies directly before the frame, so the packet simply
        // starts one byte earlier and needs no copy. It cannot overlap the previous packet,
        // because a lead exists only after a gap.
        const UInt32 start = led ? i - 1 : i;
        if (mBatch.empty())
            base = start;
        // A 400-byte frame at base with an mSkip of 7 gives offset 7 and size 393.
        mBatch.push_back({SInt64(start - base + (led ? 0 : f.mSkip)), 0, f.mSize - f.mSkip + (led ? 1 : 0)});
        i += f.mSize;
    }
    FlushBatch(bytes + base);
}
