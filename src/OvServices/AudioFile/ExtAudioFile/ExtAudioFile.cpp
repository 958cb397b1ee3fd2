#include "OvServices/AudioFile/ExtAudioFile/ExtAudioFile.h"
#include "Utility/OvSaturate.h"
#include "OvServices/AudioFile/ExtAudioFile/ExtAudioFileAsyncWriter.h"

#include "OvServices/AudioConverter/AudioConverterInternal.h"
#include "OvServices/AudioFile/FormatServicesLink.h"
#include "OvServices/AudioFile/MPEG/MPEGLostFrames.h"
#include "Utility/OvAudioChannelLayout.h"
#include "Utility/OvException.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvStreamDescription.h"

#include <Pellan/Pellan.h>

#include <algorithm>
#include <cmath>
#include <cstring>

const char ExtAudioFile::sClassTag = 0;

namespace {

constexpr UInt32 kNoMoreInput = TVX_FOURCC('n', 'e', 'i', 'n');
// Answered by the read input procedure when one pull's packets are spent:
// no packets now, the file goes on. Never leaves this object.
constexpr OSStatus kBudgetSpent = OSStatus(TVX_FOURCC('x', 'b', 'u', 'd'));
constexpr UInt32 kOpNotSupported = TVX_FOURCC('o', 'p', '?', '?');
constexpr UInt32 kFirstPlayableFormat = TVX_FOURCC('f', 'p', 'f', 'l');
constexpr UInt32 kLayoutTagUseDescriptions = 0;
constexpr UInt32 kLayoutTagUseBitmap = 0x10000;
// The largest packet the reader buffers whole. The maximum packet size comes
// from the file (its header's bytes per packet, its packet table) and sizes
// the I/O buffer: past this no audio format's packet goes (a PCM frame of
// thousands of channels, a lossless packet of thousands of frames stay far
// below it), so a larger value is a damaged header, not a buffer to allocate.
constexpr UInt32 kMaxBufferedPacketSize = 16u << 20;

void Throw(const char* what, OSStatus status) { throw OvXException(what, status); }
void ThrowIf(OSStatus status, const char* what)
{
    if (status != 0)
        throw OvXException(what, status);
}

SInt64 RoundHalfUp(double x) { return SaturatingCast<SInt64>(std::floor(x + 0.5)); }

bool IsMPEGAudio(const AudioStreamBasicDescription& format)
{
    switch (format.mFormatID) {
    case TVX_FOURCC('.', 'm', 'p', '1'):
    case TVX_FOURCC('.', 'm', 'p', '2'):
    case TVX_FOURCC('.', 'm', 'p', '3'): return true;
    default: return false;
    }
}

UInt32 LayoutChannels(const std::vector<UInt8>& layout)
{
    if (layout.size() < 12)
        return 0;
    return OvAudioChannelLayout::NumberChannels(*reinterpret_cast<const AudioChannelLayout*>(layout.data()));
}

UInt32 LayoutTag(const std::vector<UInt8>& layout)
{
    return layout.size() < 12 ? 0 : reinterpret_cast<const AudioChannelLayout*>(layout.data())->mChannelLayoutTag;
}

std::vector<UInt8> LayoutBytes(const AudioChannelLayout* layout, UInt32 size)
{
    if (layout == nullptr || size < 12)
        return {};
    UInt64 needed = 12 + UInt64(layout->mNumberChannelDescriptions) * 20;
    if (needed > size)
        needed = size;
    const UInt8* p = reinterpret_cast<const UInt8*>(layout);
    return std::vector<UInt8>(p, p + needed);
}

std::vector<UInt8> LayoutOfTag(UInt32 tag)
{
    std::vector<UInt8> bytes(sizeof(AudioChannelLayout), 0);
    reinterpret_cast<AudioChannelLayout*>(bytes.data())->mChannelLayoutTag = tag;
    return bytes;
}

// Two client and file formats describe the same data when their normalised
// descriptions are equal; for 8-bit integer samples the signedness is part of
// the data as well (signed and unsigned 8-bit samples differ by 128).
bool SameData(const AudioStreamBasicDescription& a, const AudioStreamBasicDescription& b)
{
    if (!OvStreamDescription::IsEqual(a, b, 0))
        return false;
    if (a.mFormatID == kAudioFormatLinearPCM && a.mBitsPerChannel <= 8 &&
        ((a.mFormatFlags ^ b.mFormatFlags) & (kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsFloat)) != 0)
        return false;
    return true;
}

} // namespace

ExtAudioFile::ExtAudioFile() = default;

ExtAudioFile::~ExtAudioFile()
{
    try {
        Close();
    } catch (...) {
    }
}

void ExtAudioFile::Print(FILE* stream) const
{
    std::fprintf(stream, "ExtAudioFile %u state %u\n", GetOpaqueID(), mState);
}

// ---------------------------------------------------------------------------
// Opening, creating, wrapping

void ExtAudioFile::Open(PlURLRef url)
{
    if (mState != kClosed)
        Throw("file already open", kExtAudioFileError_InvalidOperationOrder);
    ThrowIf(AudioFileOpenURL(url, kAudioFileReadPermission, 0, &mFile), "open audio file");
    mOwnsFile = true;
    mState = kReading;
    UInt32 size = sizeof mFileType;
    AudioFileGetProperty(mFile, kAudioFilePropertyFileFormat, &size, &mFileType);
    ReadFileFormat();
}

void ExtAudioFile::Create(PlURLRef url, UInt32 fileType, const AudioStreamBasicDescription& format,
                          const AudioChannelLayout* layout, UInt32 flags)
{
    if (mState != kClosed)
        Throw("file already open", kExtAudioFileError_InvalidOperationOrder);
    mFileType = fileType;
    mFileFormat = format;
    mLayerRateFactor = mRateRatio = 1.0;
    if (layout != nullptr) {
        mFileLayout = LayoutBytes(layout, UInt32(12 + 20 * layout->mNumberChannelDescriptions));
        mFileLayoutGiven = LayoutChannels(mFileLayout) != 0;
    }
    mState = kNewFile;
    PrepareNewFile(url, flags, true);
    // The file may store linear PCM other than asked (8-bit WAVE is always
    // unsigned, 8-bit NeXT always signed): frames written in the asked form
    // are converted to the stored one, not written under a header that
    // says otherwise.
    AudioStreamBasicDescription asked = format;
    if (asked.mSampleRate == 0)
        asked.mSampleRate = mFileFormat.mSampleRate;
    if (mConverter == 0 && asked.mFormatID == kAudioFormatLinearPCM &&
        mFileFormat.mFormatID == kAudioFormatLinearPCM && !SameData(asked, mFileFormat)) {
        try {
            SetClientFormat(asked, nullptr);
        } catch (...) {
            // No converter between the two: frames are written as given, as
            // they were before a client format existed.
            DisposeConverter();
            mClientFormat = AudioStreamBasicDescription{};
            UpdateClientMaxPacketSize();
        }
    }
}

void ExtAudioFile::Wrap(AudioFileID file, bool forWriting)
{
    if (mState != kClosed)
        Throw("file already open", kExtAudioFileError_InvalidOperationOrder);
    mFile = file;
    mOwnsFile = false;
    mState = forWriting ? kCreated : kReading;
    UInt32 size = 4;
    AudioFileGetProperty(mFile, kAudioFilePropertyFileFormat, &size, &mFileType);
    ReadFileFormat();
    if (forWriting)
        PrepareNewFile(nullptr, 0);
}

void ExtAudioFile::ReadFileFormat()
{
    bool taken = false;
    bool readLayout = true;
    UInt32 size = 0;
    {
        // The file's formats (the layers of a layered format, best first):
        // the file is read in the first one a converter plays.
        std::vector<AudioFormatListItem> items = ReadFormatList();
        if (!items.empty()) {
            UInt32 index = 0, indexSize = 4;
            if (FormatServicesGetProperty(kFirstPlayableFormat, UInt32(items.size() * sizeof(AudioFormatListItem)),
                                          items.data(), &indexSize, &index) == 0 &&
                index < items.size()) {
                const AudioFormatListItem& item = items[index];
                mFileFormat = item.mASBD;
                // A tag that needs descriptions or a bitmap cannot stand
                // for the file's layout: that one is read from the file.
                const UInt32 tag = item.mChannelLayoutTag;
                readLayout = tag == kLayoutTagUseDescriptions || tag == kLayoutTagUseBitmap;
                if ((tag & 0xFFFF0000u) != 0xFFFF0000u && !readLayout)
                    mFileLayout = LayoutOfTag(tag);
                taken = true;
            }
        }
    }
    AudioStreamBasicDescription dataFormat{};
    size = sizeof dataFormat;
    ThrowIf(AudioFileGetProperty(mFile, kAudioFilePropertyDataFormat, &size, &dataFormat),
            "get audio file's data format");
    if (!taken)
        mFileFormat = dataFormat;
    if (readLayout) {
        size = 0;
        if (AudioFileGetPropertyInfo(mFile, kAudioFilePropertyChannelLayout, &size, nullptr) == 0 && size != 0) {
            std::vector<UInt8> layout(size);
            ThrowIf(AudioFileGetProperty(mFile, kAudioFilePropertyChannelLayout, &size, layout.data()),
                    "get audio file's channel layout");
            layout.resize(size);
            mFileLayout = layout;
        }
    }
    mFileLayoutGiven = LayoutChannels(mFileLayout) != 0; // what the file holds
    mLayerRateFactor = (mFileFormat.mSampleRate == dataFormat.mSampleRate || mFileFormat.mSampleRate == 0 ||
                        dataFormat.mSampleRate == 0)
                           ? 1.0
                           : mFileFormat.mSampleRate / dataFormat.mSampleRate;
    if (mState == kReading) {
        size = 0;
        if (AudioFileGetPropertyInfo(mFile, kAudioFilePropertyMagicCookieData, &size, nullptr) == 0 && size != 0) {
            mMagicCookie.resize(size);
            ThrowIf(AudioFileGetProperty(mFile, kAudioFilePropertyMagicCookieData, &size, mMagicCookie.data()),
                    "get audio file's magic cookie");
            mMagicCookie.resize(size);
        }
        ReadFileMaxPacketSize();
        mPacketPosition = mFramePosition = mClientPosition = 0;
        UpdateClientMaxPacketSize();
    }
}

void ExtAudioFile::ReadFileMaxPacketSize(bool strict)
{
    UInt32 size = 4;
    UInt32 value = 0;
    if (AudioFileGetProperty(mFile, kAudioFilePropertyMaximumPacketSize, &size, &value) != 0) {
        if (mFileFormat.mFormatID != kAudioFormatLinearPCM)
            Throw("get audio file's maximum packet size", kAudioFileUnsupportedPropertyError);
        value = mFileFormat.mBytesPerFrame;
    }
    UInt64 packets = 1;
    size = sizeof packets;
    if (mState == kReading && mFileFormat.mBytesPerPacket == 0 &&
        AudioFileGetProperty(mFile, kAudioFilePropertyAudioDataPacketCount, &size, &packets) == 0 && packets == 0) {
        // A variable-size stream that counts no packets may still hold some
        // past its count (a header's count of 0): it is empty when its first
        // packet does not read. An empty stream reads 0 frames (not what a
        // decoder's flush would make of no input); one without a largest
        // packet is sized by the format's bound.
        UInt32 bound = 0;
        size = 4;
        if (AudioFileGetProperty(mFile, kAudioFilePropertyPacketSizeUpperBound, &size, &bound) != 0 || bound == 0)
            bound = 1;
        std::vector<UInt8> probe(std::min<UInt32>(std::max<UInt32>({value, bound, 1u << 16}), kMaxBufferedPacketSize));
        UInt32 bytes = UInt32(probe.size()), one = 1;
        AudioStreamPacketDescription description{};
        const OSStatus status = AudioFileReadPacketData(mFile, false, &bytes, &description, 0, &one, probe.data());
        mEmptyStream = (status != 0 && status != kAudioFileEndOfFileError) || one == 0 || bytes == 0;
        if (value == 0)
            value = bound;
    }
    mFileMaxPacketSize = value;
    SizeIOBuffer(strict);
}

void ExtAudioFile::SizeIOBuffer(bool strict)
{
    if (mFileMaxPacketSize == 0) {
        if (strict)
            Throw("file's maximum packet size is 0", kExtAudioFileError_MaxPacketSizeUnknown);
        return;
    }
    if (mFileMaxPacketSize > kMaxBufferedPacketSize)
        Throw("file's maximum packet size is beyond any format's packet", kExtAudioFileError_InvalidDataFormat);
    mIOBufferSize = std::max(mIOBufferSize, mFileMaxPacketSize);
    if (mCallerIOBuffer == nullptr && mOwnIOBuffer.size() != mIOBufferSize)
        mOwnIOBuffer.assign(mIOBufferSize, 0);
    mIOBufferPackets = mIOBufferSize / mFileMaxPacketSize;
    size_t descriptions =
        (mFileFormat.mBytesPerPacket == 0 || mFileFormat.mFramesPerPacket == 0) ? mIOBufferPackets : 0;
    if (mPacketDescriptions.size() != descriptions)
        mPacketDescriptions.assign(descriptions, AudioStreamPacketDescription{});
}

void ExtAudioFile::PrepareNewFile(PlURLRef url, UInt32 flags, bool layoutMustStore)
{
    if (mState != kNewFile && mState != kCreated)
        Throw("new file not prepared", kExtAudioFileError_InvalidOperationOrder);
    bool changed = false;
    if (mConverter != 0) {
        AudioStreamBasicDescription out{};
        UInt32 size = sizeof out;
        ThrowIf(AudioConverterGetProperty(mConverter, kAudioConverterCurrentOutputStreamDescription, &size, &out),
                "get audio converter's output stream description");
        if (out.mSampleRate == 0)
            out.mSampleRate = mFileFormat.mSampleRate;
        changed = std::memcmp(&out, &mFileFormat, sizeof out) != 0;
        mFileFormat = out;
        size = 0;
        if (AudioConverterGetPropertyInfo(mConverter, kAudioConverterOutputChannelLayout, &size, nullptr) == 0 &&
            size != 0) {
            std::vector<UInt8> layout(size);
            ThrowIf(AudioConverterGetProperty(mConverter, kAudioConverterOutputChannelLayout, &size, layout.data()),
                    "couldn't get audio converter's output channel layout");
            mFileLayout = layout;
        }
    }
    if (mState == kNewFile) {
        AudioStreamBasicDescription format = mFileFormat;
        if (format.mSampleRate == 0)
            format.mSampleRate = 44100;
        ThrowIf(AudioFileCreateWithURL(url, mFileType, &format, flags, &mFile), "create audio file");
        mState = kCreated;
        mOwnsFile = true;
        ReadStoredDataFormat();
    } else if (changed) {
        if (mFileFormat.mSampleRate == 0)
            mFileFormat.mSampleRate = mClientFormat.mSampleRate;
        if (mFileFormat.mSampleRate == 0)
            Throw("file's sample rate is 0", kExtAudioFileError_InvalidDataFormat);
        ThrowIf(AudioFileSetProperty(mFile, kAudioFilePropertyDataFormat, sizeof mFileFormat, &mFileFormat),
                "couldn't update file's data format");
        ReadStoredDataFormat();
    }
    UInt32 defer = 1;
    AudioFileSetProperty(mFile, kAudioFilePropertyDeferSizeUpdates, 4, &defer);
    if (mConverter != 0) {
        UpdateMagicCookie(false);
        UInt32 size = 4;
        ThrowIf(AudioConverterGetProperty(mConverter, kAudioConverterPropertyMaximumOutputPacketSize, &size,
                                          &mFileMaxPacketSize),
                "get audio converter's maximum output packet size");
        SizeIOBuffer(true);
    } else {
        // A new file of a compressed format knows no packet size until a
        // client format brings its encoder; writing without one still needs
        // a size.
        ReadFileMaxPacketSize(false);
    }
    // A file that takes a layout and holds none yet answers its size query
    // with a failure but calls the layout writable.
    // A layout the caller gave that such a file refuses (one its layout
    // record cannot hold in the order of the channels) is refused here too:
    // the file would otherwise name no speakers or the wrong ones.
    UInt32 size = 0, layoutWritable = 0;
    if (LayoutChannels(mFileLayout) > 2) {
        OSStatus info = AudioFileGetPropertyInfo(mFile, kAudioFilePropertyChannelLayout, &size, &layoutWritable);
        if (info == 0 || layoutWritable != 0) {
            const OSStatus stored = AudioFileSetProperty(mFile, kAudioFilePropertyChannelLayout,
                                                         UInt32(mFileLayout.size()), mFileLayout.data());
            if (stored != 0 && layoutMustStore && mFileLayoutGiven && layoutWritable != 0)
                Throw("could not set the file's channel layout", stored);
        }
    }
    UpdateClientMaxPacketSize();
    mPacketPosition = mFramePosition = mClientPosition = 0;
}

// The file object may store linear PCM other than it was given (a
// signedness or byte order its format prescribes): what is written must
// follow the stored description.
void ExtAudioFile::ReadStoredDataFormat()
{
    if (mFileFormat.mFormatID != kAudioFormatLinearPCM)
        return;
    AudioStreamBasicDescription stored{};
    UInt32 size = sizeof stored;
    if (AudioFileGetProperty(mFile, kAudioFilePropertyDataFormat, &size, &stored) == 0 && size == sizeof stored &&
        stored.mFormatID == kAudioFormatLinearPCM)
        mFileFormat = stored;
}

void ExtAudioFile::UpdateMagicCookie(bool atDispose)
{
    UInt32 size = 0;
    if (AudioConverterGetPropertyInfo(mConverter, kAudioConverterCompressionMagicCookie, &size, nullptr) != 0 ||
        size == 0)
        return;
    mMagicCookie.resize(size);
    ThrowIf(AudioConverterGetProperty(mConverter, kAudioConverterCompressionMagicCookie, &size, mMagicCookie.data()),
            "get audio converter's magic cookie");
    mMagicCookie.resize(size);
    UInt32 fileSize = 0, writable = 0;
    if (AudioFileGetPropertyInfo(mFile, kAudioFilePropertyMagicCookieData, &fileSize, &writable) == 0 && writable) {
        OSStatus status =
            AudioFileSetProperty(mFile, kAudioFilePropertyMagicCookieData, UInt32(mMagicCookie.size()), mMagicCookie.data());
        bool ignore = atDispose && (mFileType == kAudioFileM4AType || mFileType == kAudioFileMPEG4Type);
        if (status != 0 && !ignore)
            Throw("set audio file's magic cookie", status);
    }
}

// ---------------------------------------------------------------------------
// Client format

void ExtAudioFile::DisposeConverter()
{
    if (mConverter != 0)
        AudioConverterDispose(mConverter);
    mConverter = 0;
    mPendingBuffers.clear();
    mPendingFrames = 0;
}

void ExtAudioFile::SetClientFormat(const AudioStreamBasicDescription& format, const std::vector<UInt8>* layout)
{
    if (format.mFormatID != kAudioFormatLinearPCM)
        Throw("non-PCM client format on audio file", kExtAudioFileError_NonPCMClientFormat);
    bool formatChanged = mClientFormat.mFormatID == 0 || !SameData(mClientFormat, format) ||
                         std::memcmp(&mClientFormat, &format, sizeof format) != 0;
    if (formatChanged) {
        DisposeConverter();
        mClientFormat = format;
    }
    bool layoutChanged;
    if (layout != nullptr) {
        UInt32 channels = LayoutChannels(*layout);
        if (channels != 0 && channels != mClientFormat.mChannelsPerFrame)
            Throw("inappropriate channel map", kExtAudioFileError_InvalidChannelMap);
        layoutChanged = *layout != mClientLayout;
        mClientLayout = *layout;
    } else {
        layoutChanged = LayoutChannels(mClientLayout) != 0;
    }
    if (mConverter != 0 && !formatChanged && !layoutChanged)
        return;
    bool layoutsAgree = LayoutChannels(mClientLayout) == 0 || LayoutChannels(mFileLayout) == 0 ||
                        LayoutTag(mClientLayout) == LayoutTag(mFileLayout);
    if (SameData(mClientFormat, mFileFormat) && layoutsAgree) {
        DisposeConverter();
    } else if (mState == kReading) {
        if (mConverter == 0) {
            OSStatus status;
            if (mCodecManufacturer != 0) {
                AudioClassDescription d{TVX_FOURCC('a', 'd', 'e', 'c'), mFileFormat.mFormatID, mCodecManufacturer};
                status = AudioConverterNewSpecific(&mFileFormat, &mClientFormat, 1, &d, &mConverter);
            } else {
                status = AudioConverterNew(&mFileFormat, &mClientFormat, &mConverter);
            }
            ThrowIf(status, "create audio converter");
            if (!mMagicCookie.empty()) {
                status = AudioConverterSetProperty(mConverter, kAudioConverterDecompressionMagicCookie,
                                                   UInt32(mMagicCookie.size()), mMagicCookie.data());
                if (status != 0 && mFileFormat.mFormatID != kAudioFormatLinearPCM)
                    Throw("set audio converter property", status);
            }
            UpdateClientMaxPacketSize();
        }
        SetConverterLayout(true, mFileLayout);
        SetConverterLayout(false, mClientLayout);
        // The rate converter primes itself with silence before the file's
        // first frame and renders its filter's tail past the last one, so
        // that client frame n lies at file frame n / rate ratio. Primed
        // for leading input instead, it would run its filter's half width
        // early and end that much short: nothing reads the file before
        // its start, and a seek starts early enough for the filter itself.
        UInt32 method = 1;
        AudioConverterSetProperty(mConverter, kAudioConverterPrimeMethod, 4, &method);
        // A compressed file that states its priming has those frames skipped
        // here (reading restarts that far before the first frame asked for),
        // so the decoder must not trim its own default leading frames on top:
        // an AAC decoder's 2112 would otherwise cut real audio. Status
        // ignored: converters without a codec stage have nothing to trim.
        // An MPEG audio decoder has no leading frames of its own to trim
        // (it drops its filterbank delay whatever they are), so in a file
        // that states no priming they are this object's too: a seek at a
        // client rate drops through them the frames before the client grid.
        AudioFilePacketTableInfo info{};
        if ((mFileFormat.mBitsPerChannel == 0 && ReadPacketTableInfo(info)) || IsMPEGAudio(mFileFormat)) {
            const AudioConverterPrimeInfo none{0, 0};
            mDecoderLeadingOwned =
                AudioConverterSetProperty(mConverter, kAudioConverterPrimeInfo, sizeof none, &none) == 0;
            mDecoderLeading = 0;
        } else {
            mDecoderLeadingOwned = false;
        }
    } else if (mState == kNewFile || mState == kCreated) {
        if (mConverter == 0) {
            OSStatus status;
            if (mCodecManufacturer != 0) {
                AudioClassDescription d{TVX_FOURCC('a', 'e', 'n', 'c'), mFileFormat.mFormatID, mCodecManufacturer};
                status = AudioConverterNewSpecific(&mClientFormat, &mFileFormat, 1, &d, &mConverter);
            } else {
                status = AudioConverterNew(&mClientFormat, &mFileFormat, &mConverter);
            }
            ThrowIf(status, "create audio converter");
        }
        SetConverterLayout(true, mClientLayout);
        // A file layout that only repeats what an earlier converter chose is
        // not imposed: the new one chooses again for the client's speakers.
        if (mFileLayoutGiven)
            SetConverterLayout(false, mFileLayout);
        if (mState == kCreated)
            PrepareNewFile(nullptr, 0);
    } else {
        Throw("audio file format not yet known", kExtAudioFileError_InvalidOperationOrder);
    }
    UpdateClientMaxPacketSize();
}

void ExtAudioFile::SetConverterLayout(bool input, const std::vector<UInt8>& layout)
{
    UInt32 channels = LayoutChannels(layout);
    if (channels == 0 || mConverter == 0)
        return;
    OSStatus status = AudioConverterSetProperty(
        mConverter, input ? kAudioConverterInputChannelLayout : kAudioConverterOutputChannelLayout,
        UInt32(layout.size()), layout.data());
    if (status != 0 && status != OSStatus(kOpNotSupported) && channels > 2)
        Throw(input ? "couldn't set converter's input channel layout" : "couldn't set converter's output channel layout",
              status);
}

std::vector<AudioFormatListItem> ExtAudioFile::ReadFormatList()
{
    std::vector<AudioFormatListItem> items;
    UInt32 size = 0, writable = 0;
    if (AudioFileGetPropertyInfo(mFile, kAudioFilePropertyFormatList, &size, &writable) != 0 ||
        size < sizeof(AudioFormatListItem))
        return items;
    items.resize(size / sizeof(AudioFormatListItem));
    size = UInt32(items.size() * sizeof(AudioFormatListItem));
    if (AudioFileGetProperty(mFile, kAudioFilePropertyFormatList, &size, items.data()) != 0)
        size = 0;
    items.resize(size / sizeof(AudioFormatListItem));
    return items;
}

UInt32 ExtAudioFile::BaseLayerFramesPerPacket()
{
    // The file's format list names its layers best first; the last is the
    // base layer. A file without a list has the one layer of its format.
    const std::vector<AudioFormatListItem> items = ReadFormatList();
    if (!items.empty() && items.back().mASBD.mFormatID != 0 && items.back().mASBD.mFramesPerPacket != 0)
        return items.back().mASBD.mFramesPerPacket;
    return mFileFormat.mFramesPerPacket;
}

bool ExtAudioFile::ReadPacketTableInfo(AudioFilePacketTableInfo& info)
{
    UInt32 size = sizeof info;
    if (AudioFileGetProperty(mFile, kAudioFilePropertyPacketTableInfo, &size, &info) != 0)
        return false;
    if (mOverridePacketTable) {
        SInt64 total = info.mNumberValidFrames + SInt64(SInt32(info.mPrimingFrames)) + SInt32(info.mRemainderFrames);
        if (mOverridePriming >= 0)
            info.mPrimingFrames = UInt32(mOverridePriming);
        if (mOverrideRemainder >= 0)
            info.mRemainderFrames = UInt32(mOverrideRemainder);
        info.mNumberValidFrames = total - SInt32(info.mPrimingFrames) - SInt32(info.mRemainderFrames);
    }
    return true;
}

void ExtAudioFile::UpdateClientMaxPacketSize()
{
    mPrimingFrames = 0;
    mEndPosition = 0; // an end in client frames of the previous client rate is no end now
    mEndAtZero = false;
    if (mConverter == 0) {
        mClientMaxPacketSize = mFileMaxPacketSize;
        mRateRatio = 1.0;
    } else {
        UInt32 size = 4;
        ThrowIf(AudioConverterGetProperty(mConverter,
                                          mState == kReading ? kAudioConverterPropertyMaximumOutputPacketSize
                                                             : kAudioConverterPropertyMaximumInputPacketSize,
                                          &size, &mClientMaxPacketSize),
                "get audio converter's maximum packet size");
        mRateRatio = (mClientFormat.mSampleRate == 0 || mFileFormat.mSampleRate == 0)
                         ? 1.0
                         : mClientFormat.mSampleRate / mFileFormat.mSampleRate;
        AudioFilePacketTableInfo info{};
        UInt32 trailingSilence = 0;
        if (mFileFormat.mBitsPerChannel == 0 && ReadPacketTableInfo(info)) {
            mPrimingFrames = SInt32(RoundHalfUp(SInt32(info.mPrimingFrames) * mLayerRateFactor));
            mEndPosition = RoundHalfUp(mLayerRateFactor * mRateRatio * double(info.mNumberValidFrames));
            // A decoder may deliver no frame past the file's last (a
            // lossless file's short last packet): the rate converter then
            // renders the client frames its frames' time covers, one short
            // of the end. It is given silence after them, as a PCM file's
            // reader gives it, and the read ends at the end position.
            if (mEndPosition > 0 && mRateRatio != 1.0)
                trailingSilence = UInt32(std::ceil(std::max(1.0, mLayerRateFactor) / mRateRatio)) + 1;
        } else if (ResampledPCMSilence() >= 0) {
            // A PCM file read at another rate ends where its last frame's
            // time does at the client's rate; the converter renders past
            // it (the silence after the file) and the rest is cut.
            SInt64 packets = 0;
            UInt32 n = sizeof packets;
            if (AudioFileGetProperty(mFile, kAudioFilePropertyAudioDataPacketCount, &n, &packets) == 0 && packets > 0)
            {
                mEndPosition = RoundHalfUp(mRateRatio * double(packets));
                mEndAtZero = mEndPosition == 0;
            }
        }
        if (mState == kReading)
            AudioConverterSetTrailingSilence(mConverter, trailingSilence); // 'prop' without a decoder
        UInt32 flag = mInstrumentation ? 1 : 0;
        AudioConverterSetProperty(mConverter, kAudioConverterPropertyStatisticsEnable, 4, &flag);
    }
    if (mState == kReading && mClientFormat.mFormatID == kAudioFormatLinearPCM) {
        mFramePosition = mClientPosition = -1;
        Seek(0);
    }
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Packets a decoder of the format must see before a seek target for its
// output there to equal a decode from the start. Layer III main data reaches
// up to 511 bytes back (255 in the half-rate versions), into the main data
// of the frames before: a frame holds its length less the header, the CRC
// word and the side information, which at MPEG-1's smallest (32 kbit/s at
// 48 kHz, two channels) is 58 bytes, so 9 frames, and one frame more for the
// transform overlap. The half-rate versions' 8 kbit/s frames at 24 kHz hold
// 9 bytes in one channel, so 29 frames and the overlap's (two channels at
// that rate hold 1 to 3 bytes a frame, and are not covered). Layers I and II
// only need the synthesis filterbank's 512 samples.
UInt32 SeekPrerollPackets(const AudioStreamBasicDescription& format)
{
    switch (format.mFormatID) {
    case TVX_FOURCC('.', 'm', 'p', '3'):
        return format.mSampleRate >= 32000 ? 10 : 30;
    case TVX_FOURCC('.', 'm', 'p', '1'):
    case TVX_FOURCC('.', 'm', 'p', '2'):
        return 2;
    default:
        return 0;
    }
}

} // namespace

void ExtAudioFile::Seek(SInt64 frame)
{
    if (frame == mFramePosition)
        return;
    if (mState != kReading || frame < 0 || mClientFormat.mFormatID != kAudioFormatLinearPCM)
        Throw("seek to frame in audio file", kExtAudioFileError_InvalidSeek);
    Reposition(frame);
}

int ExtAudioFile::ResampledPCMSilence() const
{
    if (mConverter == 0 || mRateRatio == 1.0 || mFileFormat.mFramesPerPacket != 1 || mFileFormat.mBytesPerPacket == 0)
        return -1;
    switch (mFileFormat.mFormatID) {
    case kAudioFormatLinearPCM:
        // Unsigned 8-bit samples are silent at their midpoint.
        return (mFileFormat.mBitsPerChannel <= 8 &&
                (mFileFormat.mFormatFlags & (kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsFloat)) == 0)
                   ? 0x80
                   : 0;
    case kAudioFormatALaw: return 0xD5;
    case kAudioFormatULaw: return 0xFF;
    default: return -1;
    }
}

namespace {

// Input frames a rate converter's filter reaches back from the frame it
// renders, at its longest filters, and a start from which the converter's
// output frames fall on the client frames of a read from the file's start:
// a frame whose time at the client rate is whole (a multiple of the file
// rate's share of the two rates), that far before the frame sought.
// The greatest common divisor of two whole rates below 4e9, or 0 when
// either rate is not whole (or out of that range).
UInt64 WholeRatesDivisor(Float64 fileRate, Float64 clientRate)
{
    if (!(fileRate == std::floor(fileRate) && clientRate == std::floor(clientRate) && fileRate < 4.0e9 &&
          clientRate < 4.0e9))
        return 0;
    UInt64 a = UInt64(fileRate), b = UInt64(clientRate);
    while (b != 0) {
        const UInt64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

SInt64 ResampledRestart(SInt64 frame, Float64 fileRate, Float64 clientRate)
{
    const SInt64 reach = SInt64(std::ceil(600.0 * std::max(1.0, fileRate / clientRate)));
    SInt64 start = std::max<SInt64>(0, frame - reach);
    if (const UInt64 a = WholeRatesDivisor(fileRate, clientRate)) {
        const SInt64 step = SInt64(UInt64(fileRate) / a);
        if (step > 0 && step <= (1 << 20))
            start = start / step * step;
    }
    return start;
}

} // namespace

bool ExtAudioFile::AlignRateConverter(SInt64& restart, SInt64& firstClientFrame)
{
    const Float64 fileRate = mFileFormat.mSampleRate, clientRate = mClientFormat.mSampleRate;
    if (mConverter == 0 || mRateRatio == 1.0 || !(fileRate > 0) || !(clientRate > 0))
        return false;
    // The first client frame at or after the restart, and the converter's
    // read position there, in file frames past the restart: exact for
    // whole rates, whose client frame c lies at file frame c x file rate /
    // client rate.
    Float64 phase;
    if (const UInt64 a = WholeRatesDivisor(fileRate, clientRate)) {
        const __int128 f = __int128(UInt64(fileRate) / a), c = __int128(UInt64(clientRate) / a);
        const __int128 scaled = __int128(restart) * c;
        __int128 first = scaled / f;
        if (first * f < scaled)
            ++first;
        firstClientFrame = SInt64(first);
        phase = Float64(first * f - scaled) / Float64(c);
    } else {
        firstClientFrame = SInt64(std::ceil(double(restart) * mRateRatio - 1e-9));
        phase = std::max(0.0, double(firstClientFrame) / mRateRatio - double(restart));
    }
    // The read position starts below one frame: the whole frames before it
    // are not given to the converter. A PCM file is read from there; a
    // decoder drops them, when its leading frames are this object's.
    UInt32 whole = UInt32(std::floor(phase));
    phase -= whole;
    if (whole != 0 && ResampledPCMSilence() < 0) {
        if (!mDecoderLeadingOwned)
            return false;
    }
    if (mDecoderLeadingOwned && whole != mDecoderLeading) {
        const AudioConverterPrimeInfo leading{whole, 0};
        if (AudioConverterSetProperty(mConverter, kAudioConverterPrimeInfo, sizeof leading, &leading) != 0)
            return false;
        mDecoderLeading = whole;
    }
    if (AudioConverterSetProperty(mConverter, kAudioConverterSampleRateConverterParameter, sizeof phase, &phase) != 0)
        return false;
    restart += whole;
    return true;
}

void ExtAudioFile::Reposition(SInt64 frame)
{
    UInt32 fpp = mFileFormat.mFramesPerPacket;
    SInt64 packet, first;
    if (fpp == 1) {
        packet = frame;
        first = packet;
    } else if (fpp > 1) {
        packet = frame / fpp;
        first = packet * fpp;
    } else {
        AudioFramePacketTranslation t{frame, 0, 0, 0};
        UInt32 size = sizeof t;
        ThrowIf(AudioFileGetProperty(mFile, kAudioFilePropertyFrameToPacket, &size, &t),
                "packet <-> frame translation failed for format with variable frames/packet");
        packet = std::max<SInt64>(0, t.mPacket);
        AudioFramePacketTranslation p{0, packet, 0, 0};
        size = sizeof p;
        ThrowIf(AudioFileGetProperty(mFile, kAudioFilePropertyPacketToFrame, &size, &p),
                "packet <-> frame translation unimplemented for format with variable frames/packet");
        first = p.mFrame;
    }
    // A decoder that restarts at the target packet lacks what earlier
    // packets leave behind (MPEG audio's bit reservoir and filterbank
    // overlap): decoding starts that many packets earlier, and the frames
    // up to the target are skipped.
    const UInt32 preroll = mConverter != 0 && fpp > 1 ? SeekPrerollPackets(mFileFormat) : 0;
    if (preroll != 0 && packet > 0) {
        packet = std::max<SInt64>(0, packet - preroll);
        first = packet * fpp;
    }
    // A rate converter restarts primed with silence: it is fed the frames
    // its filter reaches before the one sought, from a frame on the client
    // rate's grid, and what they render is skipped.
    const bool resampledPCM = ResampledPCMSilence() >= 0;
    if (resampledPCM && packet > 0) {
        packet = ResampledRestart(packet, mFileFormat.mSampleRate, mClientFormat.mSampleRate);
        first = packet;
    }
    mTailFramesLeft = resampledPCM ? UInt32(std::ceil(1.0 / mRateRatio)) + 1 : 0;
    SInt64 restart = first - mPrimingFrames;
    SInt64 firstClientFrame = 0;
    const bool aligned = AlignRateConverter(restart, firstClientFrame);
    if (resampledPCM)
        packet = restart; // the frames the alignment passes over are not read
    mPacketPosition = packet;
    mNextPacketOffset = -1;
    mGapLosses.clear();
    if (mConverter != 0)
        AudioConverterReset(mConverter);
    const SInt64 skip = aligned ? RoundHalfUp(double(frame) * mRateRatio) - firstClientFrame
                                : RoundHalfUp(double(std::max<SInt64>(0, frame - restart)) * mRateRatio);
    mFramesToSkip = SInt32(std::min<SInt64>(std::max<SInt64>(0, skip), 0x7FFFFFFF));
    mFramePosition = frame;
    mClientPosition = RoundHalfUp(double(frame) * mRateRatio);
}

OSStatus ExtAudioFile::ReadInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* data,
                                     AudioStreamPacketDescription** outDescriptions, void* user)
{
    return static_cast<ExtAudioFile*>(user)->ReadInput(ioPackets, data, outDescriptions);
}

OSStatus ExtAudioFile::ReadInput(UInt32* ioPackets, AudioBufferList* data,
                                 AudioStreamPacketDescription** outDescriptions)
{
    UInt32 packets = *ioPackets;
    void* target;
    UInt32 bytes;
    if (mConverter != 0) {
        packets = std::min(packets, mIOBufferPackets);
        target = mCallerIOBuffer != nullptr ? mCallerIOBuffer : mOwnIOBuffer.data();
        bytes = mIOBufferSize;
    } else {
        if (mFileMaxPacketSize == 0)
            return kExtAudioFileError_InvalidDataFormat;
        packets = std::min(packets, data->mBuffers[0].mDataByteSize / mFileMaxPacketSize);
        target = data->mBuffers[0].mData;
        bytes = data->mBuffers[0].mDataByteSize;
    }
    if (mPacketBudget == 0 && packets != 0) {
        // This pull has read what it may; the file goes on. Answering 0
        // packets would tell the converter the input has ended for good.
        *ioPackets = 0;
        data->mBuffers[0].mDataByteSize = 0;
        return kBudgetSpent;
    }
    if (mPacketBudget > 0)
        packets = UInt32(std::min<SInt64>(packets, mPacketBudget));
    AudioStreamPacketDescription* descriptions = mPacketDescriptions.empty() ? nullptr : mPacketDescriptions.data();
    if (descriptions != nullptr)
        packets = std::min<UInt32>(packets, UInt32(mPacketDescriptions.size()));
    if (packets == 0) {
        *ioPackets = 0;
        data->mBuffers[0].mDataByteSize = 0;
        return 0;
    }
    const UInt64 start = mInstrumentation ? HostTimeBase::GetTheCurrentTime() : 0;
    OSStatus status = AudioFileReadPacketData(mFile, mUseCache, &bytes, descriptions, mPacketPosition, &packets, target);
    if (mInstrumentation)
        mIOTime += SInt64(HostTimeBase::GetTheCurrentTime() - start);
    if (status == kAudioFileEndOfFileError) {
        status = 0;
    }
    if (status != 0)
        return status;
    if (packets != 0 && descriptions != nullptr && mConverter != 0)
        packets = StopAtBreak(packets, descriptions, bytes);
    if (packets == 0 && mTailFramesLeft != 0 && mConverter != 0) {
        // Past a PCM file's last frame the rate converter gets silence
        // until the client frames up to the file's end are rendered; the
        // frames after that end are cut by the read.
        packets = std::min({*ioPackets, mIOBufferPackets, mTailFramesLeft});
        if (mPacketBudget >= 0)
            packets = UInt32(std::min<SInt64>(packets, mPacketBudget));
        bytes = packets * mFileFormat.mBytesPerPacket;
        std::memset(target, ResampledPCMSilence(), bytes);
        mTailFramesLeft -= packets;
        if (mPacketBudget >= 0)
            mPacketBudget -= packets;
        data->mBuffers[0].mData = target;
        data->mBuffers[0].mDataByteSize = bytes;
        if (outDescriptions != nullptr)
            *outDescriptions = nullptr;
        *ioPackets = packets;
        return 0;
    }
    if (mPacketBudget >= 0)
        mPacketBudget -= packets;
    data->mBuffers[0].mData = target;
    data->mBuffers[0].mDataByteSize = bytes;
    if (outDescriptions != nullptr)
        *outDescriptions = descriptions;
    *ioPackets = packets;
    mPacketPosition += packets;
    if (mClientFormat.mFramesPerPacket != 1) {
        if (mFileFormat.mFramesPerPacket != 0)
            mFramePosition += SInt64(mFileFormat.mFramesPerPacket) * packets;
        else if (descriptions != nullptr)
            for (UInt32 i = 0; i < packets; ++i)
                mFramePosition += descriptions[i].mVariableFramesInPacket;
    }
    return 0;
}

bool ExtAudioFile::PacketOffset(SInt64 packet, SInt64& offset)
{
    AudioBytePacketTranslation t{0, packet, 0, 0};
    UInt32 size = sizeof t;
    if (AudioFileGetProperty(mFile, kAudioFilePropertyPacketToByte, &size, &t) != 0 ||
        (t.mFlags & kBytePacketTranslationFlag_IsEstimate) != 0)
        return false;
    offset = t.mByte;
    return true;
}

UInt32 ExtAudioFile::StopAtBreak(UInt32 packets, const AudioStreamPacketDescription* d, UInt32& bytes)
{
    if (mFileType != kAudioFileMP1Type && mFileType != kAudioFileMP2Type && mFileType != kAudioFileMP3Type)
        return packets;
    SInt64 start = 0;
    if (!PacketOffset(mPacketPosition, start)) {
        mNextPacketOffset = -1;
        return packets;
    }
    if (mNextPacketOffset >= 0 && start != mNextPacketOffset) {
        AudioConverterNoteInputBreak(mConverter);
        NoteFramesLostBefore(mPacketPosition);
    }
    // Packets lie in the file in order: the last one where the sizes before
    // it put it means that none has a gap before it.
    SInt64 end = start;
    for (UInt32 i = 0; i + 1 < packets; ++i)
        end += d[i].mDataByteSize;
    SInt64 last = 0;
    UInt32 n = packets;
    if (packets > 1 && !(PacketOffset(mPacketPosition + packets - 1, last) && last == end)) {
        end = start + d[0].mDataByteSize;
        for (n = 1; n < packets; ++n) {
            SInt64 at = 0;
            if (!PacketOffset(mPacketPosition + n, at) || at != end)
                break;
            end += d[n].mDataByteSize;
        }
        mNextPacketOffset = end;
        bytes = UInt32(d[n - 1].mStartOffset) + d[n - 1].mDataByteSize;
        return n;
    }
    mNextPacketOffset = end + d[packets - 1].mDataByteSize;
    return n;
}

void ExtAudioFile::NoteFramesLostBefore(SInt64 packet)
{
    MPEGFramesLostBeforePacket q{packet, 0, 0};
    UInt32 size = sizeof q;
    if (AudioFileGetProperty(mFile, kMPEGPropertyFramesLostBeforePacket, &size, &q) != 0 || q.mFrames == 0)
        return;
    // The decoder gives a frame's audio out when the frame after it has
    // come: the read closes up over the loss after the last frame before it.
    const SInt64 fileFrame = std::max<SInt64>(0, packet - 1) * SInt64(mFileFormat.mFramesPerPacket) - mPrimingFrames;
    const ExtAudioFileLostFrames lost{std::max<SInt64>(0, RoundHalfUp(double(fileFrame) * mRateRatio)),
                                      RoundHalfUp(double(q.mFrames) * mRateRatio)};
    for (const ExtAudioFileLostFrames& l : mGapLosses)
        if (l.mStartFrame == lost.mStartFrame)
            return;
    mGapLosses.push_back(lost);
}

void ExtAudioFile::TakeGapLosses(SInt64 readStart, bool atEnd)
{
    // Those before the read's start were named by an earlier read, or lie
    // before a seek's target.
    std::vector<ExtAudioFileLostFrames> kept;
    bool added = false;
    for (const ExtAudioFileLostFrames& l : mGapLosses) {
        if (l.mStartFrame < readStart)
            continue;
        if (atEnd || l.mStartFrame < mClientPosition) {
            mLostFrames.push_back(l);
            added = true;
        } else {
            kept.push_back(l);
        }
    }
    mGapLosses.swap(kept);
    if (added)
        std::stable_sort(mLostFrames.begin(), mLostFrames.end(),
                         [](const ExtAudioFileLostFrames& a, const ExtAudioFileLostFrames& b) {
                             return a.mStartFrame < b.mStartFrame;
                         });
}

UInt32 ExtAudioFile::Pull(UInt32 frames, AudioBufferList* list, [[maybe_unused]] bool main, const char* what)
{
    UInt32 fpp = mFileFormat.mFramesPerPacket;
    if (mConverter == 0) {
        mPacketBudget = fpp == 1 ? SInt64(frames) : fpp != 0 ? SInt64((frames + fpp - 1) / fpp) + 1 : -1;
        UInt32 n = frames;
        OSStatus status = ReadInput(&n, list, nullptr);
        mPacketBudget = -1;
        if (status == kBudgetSpent)
            status = 0;
        ThrowIf(status, what);
        if (fpp > 1)
            n *= fpp;
        return n;
    }
    // Each round reads at most the packets the frames still wanted need,
    // and one more: a decoder may hold back what a packet decodes until the
    // next arrives (MPEG audio's overlap). A round whose packets are spent
    // before its frames are made goes on with the next round; only a fill
    // that ends without that status has reached the end of the file.
    const UInt32 bytesPerFrame = mClientFormat.mBytesPerFrame;
    std::vector<AudioBuffer> start(list->mBuffers, list->mBuffers + list->mNumberBuffers);
    UInt32 got = 0;
    OSStatus status = 0;
    while (got < frames) {
        const UInt32 wanted = frames - got;
        mPacketBudget = fpp != 0 ? SInt64((wanted + fpp - 1) / fpp) + 1 : -1;
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
            const UInt32 offset = std::min(start[i].mDataByteSize, got * bytesPerFrame);
            list->mBuffers[i].mNumberChannels = start[i].mNumberChannels;
            list->mBuffers[i].mData = static_cast<UInt8*>(start[i].mData) + offset;
            list->mBuffers[i].mDataByteSize = start[i].mDataByteSize - offset;
        }
        UInt32 n = wanted;
        // The decoder's count of delivered frames before the fill places
        // the packets it passes over in what the fill delivers.
        std::vector<ConverterPassedOverRun> stale;
        UInt64 decodedBase = 0;
        Float64 decodedRate = 0;
        const bool decodes = AudioConverterTakePassedOverPackets(mConverter, stale, decodedBase, decodedRate) == 0;
        status = AudioConverterFillComplexBuffer(mConverter, ReadInputProc, this, &n, list, nullptr);
        mPacketBudget = -1;
        if (decodes)
            TakePassedOver(decodedBase, main ? got : 0, main ? std::min(n, wanted) : 0);
        got += std::min(n, wanted);
        if (status == kBudgetSpent) {
            status = 0;
            continue;
        }
        if (status != 0 || n == 0)
            break;
    }
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
        list->mBuffers[i].mData = start[i].mData;
        list->mBuffers[i].mDataByteSize = std::min(start[i].mDataByteSize, got * bytesPerFrame);
    }
    ThrowIf(status, what);
    return got;
}

void ExtAudioFile::TakePassedOver(UInt64 decodedBase, UInt32 deliveredBefore, UInt32 deliveredInFill)
{
    std::vector<ConverterPassedOverRun> runs;
    UInt64 decoded = 0;
    Float64 rate = 0;
    if (AudioConverterTakePassedOverPackets(mConverter, runs, decoded, rate) != 0)
        return;
    const double ratio = rate > 0 && mClientFormat.mSampleRate > 0 ? mClientFormat.mSampleRate / rate : 1.0;
    for (const ConverterPassedOverRun& run : runs) {
        const double into = run.mDecodedFrame > decodedBase ? double(run.mDecodedFrame - decodedBase) * ratio : 0.0;
        const UInt32 before = deliveredBefore + UInt32(std::min<SInt64>(RoundHalfUp(into), deliveredInFill));
        const SInt64 frames = RoundHalfUp(double(run.mFrames) * ratio);
        if (!mPassedOver.empty() && mPassedOver.back().mDeliveredBefore == before)
            mPassedOver.back().mFrames += frames;
        else
            mPassedOver.push_back(PassedOver{before, frames});
    }
}

UInt32 ExtAudioFile::PlaceReadFrames(UInt32 got)
{
    // An empty stream ends at 0 whatever its packet table claims: what the
    // converter gives is its decoder's flush of no input.
    const SInt64 end = mEmptyStream ? 0 : mEndPosition;
    const bool bounded = end > 0 || mEmptyStream || mEndAtZero;
    SInt64 position = mClientPosition;
    UInt32 placed = 0;
    // Frames from the position on that fit before the end; at the end the
    // read stops there.
    bool cut = false;
    auto fit = [&](SInt64 frames) {
        if (!bounded || position + frames <= end)
            return frames;
        cut = true;
        return std::max<SInt64>(0, end - position);
    };
    for (const PassedOver& p : mPassedOver) {
        const UInt32 before = std::min(p.mDeliveredBefore, got);
        if (before > placed) {
            const SInt64 n = fit(before - placed);
            placed += UInt32(n);
            position += n;
        }
        if (cut)
            break;
        const SInt64 lost = fit(p.mFrames);
        if (lost > 0) {
            if (!mLostFrames.empty() && mLostFrames.back().mStartFrame + mLostFrames.back().mFrameCount == position)
                mLostFrames.back().mFrameCount += lost;
            else
                mLostFrames.push_back(ExtAudioFileLostFrames{position, lost});
        }
        position += lost;
        if (cut)
            break;
    }
    if (!cut) {
        const SInt64 n = fit(got - placed);
        placed += UInt32(n);
        position += n;
    }
    mClientPosition = cut ? end : position;
    mPassedOver.clear();
    return placed;
}

void ExtAudioFile::Read(UInt32* ioFrames, AudioBufferList* list)
{
    bool nonInterleaved = (mClientFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    UInt32 buffers = (mConverter != 0 && nonInterleaved) ? mClientFormat.mChannelsPerFrame : 1;
    if (list->mNumberBuffers != buffers)
        Throw("wrong number of buffers", kAudioFileParamError);
    if (mState != kReading)
        Throw("can't read from this file", kExtAudioFileError_InvalidOperationOrder);
    if (mClientMaxPacketSize == 0)
        Throw("client maximum packet size is 0", kExtAudioFileError_MaxPacketSizeUnknown);
    if (mOwnIOBuffer.empty() && mCallerIOBuffer == nullptr)
        SizeIOBuffer(false);
    // A read that fails (a damaged packet the decoder refuses, a file read
    // error) delivers nothing and leaves the positions where it found them:
    // the packets it consumed are read again from that frame on, and a
    // caller goes on past the damage by seeking.
    const SInt64 packetPosition = mPacketPosition, framePosition = mFramePosition,
                 clientPosition = mClientPosition;
    const SInt32 framesToSkip = mFramesToSkip;
    mPassedOver.clear();
    mLostFrames.clear();
    try {
        *ioFrames = ReadFrames(*ioFrames, list);
        TakeGapLosses(clientPosition, *ioFrames == 0);
    } catch (...) {
        mPassedOver.clear();
        mLostFrames.clear();
        if (mConverter != 0 && mClientFormat.mFormatID == kAudioFormatLinearPCM) {
            try {
                Reposition(framePosition);
            } catch (...) {
                // The read's own failure is the one reported.
                mPacketPosition = packetPosition;
                mFramesToSkip = framesToSkip;
            }
        } else {
            mPacketPosition = packetPosition;
            mFramesToSkip = framesToSkip;
        }
        mFramePosition = framePosition;
        mClientPosition = clientPosition;
        throw;
    }
}

UInt32 ExtAudioFile::ReadFrames(UInt32 requested, AudioBufferList* list)
{
    UInt32 frames = std::min(requested, list->mBuffers[0].mDataByteSize / mClientMaxPacketSize);
    std::vector<UInt32> sizes(list->mNumberBuffers);
    std::vector<void*> pointers(list->mNumberBuffers);
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
        sizes[i] = list->mBuffers[i].mDataByteSize;
        pointers[i] = list->mBuffers[i].mData;
    }
    auto restore = [&] {
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
            list->mBuffers[i].mDataByteSize = sizes[i];
            list->mBuffers[i].mData = pointers[i];
        }
    };
    bool onePerPacket = mClientFormat.mFramesPerPacket == 1;
    const UInt32 bytesPerFrame = mClientFormat.mBytesPerFrame;
    // The frames up to the one sought are skipped, those of the packets the
    // decoder refuses on the way included: they lie before it. A refused
    // stretch that reaches past it carries the skip past frames the pull
    // delivered after the stretch; those frames (moved to the front of the
    // list) and the stretch's frames past the one sought begin the read.
    UInt32 carried = 0;
    std::vector<PassedOver> carriedLost;
    while (onePerPacket && mFramesToSkip > 0) {
        UInt32 n = std::min<UInt32>(UInt32(mFramesToSkip), frames);
        UInt32 got = Pull(n, list, true, "convert audio packets (pcm read)");
        restore();
        SInt64 left = mFramesToSkip;
        UInt32 passed = 0; // delivered frames skipped
        bool reached = false;
        for (const PassedOver& p : mPassedOver) {
            const UInt32 before = std::min(p.mDeliveredBefore, got);
            if (!reached && before > passed) {
                const UInt32 d = UInt32(std::min<SInt64>(left, before - passed));
                passed += d;
                left -= d;
                reached = left == 0;
            }
            if (reached) {
                carriedLost.push_back(PassedOver{before - passed, p.mFrames});
                continue;
            }
            const SInt64 lost = std::min(left, p.mFrames);
            left -= lost;
            if (left == 0) {
                reached = true;
                if (p.mFrames > lost)
                    carriedLost.push_back(PassedOver{0, p.mFrames - lost});
            }
        }
        if (!reached) {
            const UInt32 d = UInt32(std::min<SInt64>(left, got - passed));
            passed += d;
            left -= d;
            reached = left == 0;
        }
        mPassedOver.clear();
        mFramesToSkip = SInt32(left);
        if (reached) {
            carried = got - passed;
            if (carried != 0 && passed != 0)
                for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
                    std::memmove(pointers[i], static_cast<UInt8*>(pointers[i]) + size_t(passed) * bytesPerFrame,
                                 size_t(carried) * bytesPerFrame);
            break;
        }
        // The end came before the frame sought.
        if (got == 0)
            return 0;
    }
    UInt32 got = 0;
    if (carried == 0) {
        got = frames == 0 ? 0 : Pull(frames, list, true, "convert audio packets (read)");
    } else {
        // The read goes on after the carried frames.
        got = carried;
        if (frames > carried) {
            for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
                const UInt32 offset = std::min(sizes[i], carried * bytesPerFrame);
                list->mBuffers[i].mData = static_cast<UInt8*>(pointers[i]) + offset;
                list->mBuffers[i].mDataByteSize = sizes[i] - offset;
            }
            got += Pull(frames - carried, list, true, "convert audio packets (read)");
            for (PassedOver& p : mPassedOver)
                p.mDeliveredBefore += carried;
        }
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
            list->mBuffers[i].mData = pointers[i];
            list->mBuffers[i].mDataByteSize = std::min(sizes[i], got * bytesPerFrame);
        }
    }
    mPassedOver.insert(mPassedOver.begin(), carriedLost.begin(), carriedLost.end());
    if (mConverter == 0) {
        // Without a converter the audio was read straight into the buffer.
        list->mBuffers[0].mData = pointers[0];
    }
    if (onePerPacket) {
        // The frames the decoder's refused packets cost come between the
        // delivered ones: the positions count them, and the end cuts what
        // would lie past it.
        const UInt32 keep = PlaceReadFrames(got);
        if (keep < got) {
            const UInt32 cut = got - keep;
            UInt32 perFrame = mClientFormat.mBytesPerFrame;
            for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
                list->mBuffers[i].mDataByteSize -= std::min(list->mBuffers[i].mDataByteSize, cut * perFrame);
            got = keep;
        }
        mFramePosition = RoundHalfUp(double(mClientPosition) / mRateRatio);
    }
    return got;
}

// ---------------------------------------------------------------------------
// Writing

OSStatus ExtAudioFile::WriteInputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* data,
                                      AudioStreamPacketDescription** outDescriptions, void* user)
{
    auto* self = static_cast<ExtAudioFile*>(user);
    if (outDescriptions != nullptr)
        *outDescriptions = nullptr;
    if (self->mClosing) {
        *ioPackets = 0;
        for (UInt32 i = 0; i < data->mNumberBuffers; ++i) {
            data->mBuffers[i].mDataByteSize = 0;
            data->mBuffers[i].mData = nullptr;
        }
        return 0;
    }
    if (self->mPendingFrames == 0) {
        *ioPackets = 0;
        return kNoMoreInput;
    }
    UInt32 n = self->mPendingFrames;
    UInt32 bytesPerFrame = self->mClientFormat.mBytesPerFrame;
    UInt32 count = std::min<UInt32>(data->mNumberBuffers, UInt32(self->mPendingBuffers.size()));
    for (UInt32 i = 0; i < count; ++i) {
        data->mBuffers[i].mData = self->mPendingBuffers[i].mData;
        data->mBuffers[i].mDataByteSize = n * bytesPerFrame;
        self->mPendingBuffers[i].mData = static_cast<UInt8*>(self->mPendingBuffers[i].mData) + n * bytesPerFrame;
    }
    *ioPackets = n;
    self->mPendingFrames = 0;
    self->mInputTaken = true;
    return 0;
}

void ExtAudioFile::ConvertAndWrite()
{
    void* buffer = mCallerIOBuffer != nullptr ? mCallerIOBuffer : mOwnIOBuffer.data();
    AudioStreamPacketDescription* descriptions = mPacketDescriptions.empty() ? nullptr : mPacketDescriptions.data();
    while (true) {
        AudioBufferList out;
        out.mNumberBuffers = 1;
        out.mBuffers[0] = AudioBuffer{mFileFormat.mChannelsPerFrame, mIOBufferSize, buffer};
        UInt32 packets = mIOBufferPackets;
        OSStatus status = AudioConverterFillComplexBuffer(mConverter, WriteInputProc, this, &packets, &out, descriptions);
        if (status != 0 && status != OSStatus(kNoMoreInput))
            Throw("convert audio packets (write)", status);
        if (packets != 0) {
            UInt32 n = packets;
            const UInt64 start = mInstrumentation ? HostTimeBase::GetTheCurrentTime() : 0;
            OSStatus w = AudioFileWritePackets(mFile, mUseCache, out.mBuffers[0].mDataByteSize, descriptions,
                                               mPacketPosition, &n, buffer);
            if (mInstrumentation)
                mIOTime += SInt64(HostTimeBase::GetTheCurrentTime() - start);
            if (w != 0) {
                AudioConverterReset(mConverter);
                Throw("write audio file", w);
            }
            mPacketPosition += n;
            if (mFileFormat.mFramesPerPacket != 0)
                mFramePosition += SInt64(mFileFormat.mFramesPerPacket) * n;
            else if (descriptions != nullptr)
                for (UInt32 i = 0; i < n; ++i)
                    mFramePosition += descriptions[i].mVariableFramesInPacket;
        }
        if (status == OSStatus(kNoMoreInput) || packets == 0)
            break;
    }
}

void ExtAudioFile::Write(UInt32 frames, const AudioBufferList* list)
{
    bool nonInterleaved = (mClientFormat.mFormatFlags & kAudioFormatFlagIsNonInterleaved) != 0;
    UInt32 buffers = (mConverter != 0 && nonInterleaved) ? mClientFormat.mChannelsPerFrame : 1;
    if (list->mNumberBuffers != buffers)
        Throw("wrong number of buffers", kAudioFileParamError);
    if (mOwnIOBuffer.empty() && mCallerIOBuffer == nullptr)
        SizeIOBuffer(true);
    if (mState == kCreated)
        mState = kWriting;
    if (mState != kWriting)
        Throw("can't write to this file", kExtAudioFileError_InvalidOperationOrder);
    if (mConverter == 0) {
        UInt32 n = frames;
        const UInt64 start = mInstrumentation ? HostTimeBase::GetTheCurrentTime() : 0;
        OSStatus w = AudioFileWritePackets(mFile, mUseCache, list->mBuffers[0].mDataByteSize, nullptr, mPacketPosition,
                                           &n, list->mBuffers[0].mData);
        if (mInstrumentation)
            mIOTime += SInt64(HostTimeBase::GetTheCurrentTime() - start);
        ThrowIf(w, "write audio file");
        mPacketPosition += n;
        if (mFileFormat.mFramesPerPacket != 0)
            mFramePosition += SInt64(mFileFormat.mFramesPerPacket) * n;
        return;
    }
    // The encoder never reads past the frames the caller gave.
    UInt32 bytesPerFrame = mClientFormat.mBytesPerFrame;
    for (UInt32 i = 0; i < list->mNumberBuffers; ++i)
        if (UInt64(frames) * bytesPerFrame > list->mBuffers[i].mDataByteSize)
            Throw("buffer list holds fewer frames than given", kAudioFileParamError);
    mPendingBuffers.assign(list->mBuffers, list->mBuffers + list->mNumberBuffers);
    mPendingFrames = frames;
    mInputTaken = false;
    ConvertAndWrite();
}

// ---------------------------------------------------------------------------
// Closing

OSStatus ExtAudioFile::Close()
{
    if (mState == kClosed)
        return 0;
    OSStatus result = 0;
    try {
        if (mAsync != nullptr)
            ExtAudioFileAsyncWriter::Detach(*this);
        if (mState == kWriting && mConverter != 0) {
            mClosing = true;
            try {
                ConvertAndWrite();
            } catch (...) {
                mClosing = false;
                throw;
            }
            mClosing = false;
            UInt32 size = 0, writable = 0;
            if (mFileFormat.mBitsPerChannel == 0 &&
                AudioFileGetPropertyInfo(mFile, kAudioFilePropertyPacketTableInfo, &size, &writable) == 0 && writable) {
                AudioConverterPrimeInfo prime{};
                UInt32 primeSize = sizeof prime;
                AudioFilePacketTableInfo info{};
                UInt32 infoSize = sizeof info;
                // A new file that states no packet table yet holds every
                // frame of its packets, counted in its base layer's frames:
                // the unit of the encoder's priming and of the packet table
                // a reader of the file reports (an HE-AAC file counts its
                // core's frames, half the output's).
                bool haveInfo = AudioFileGetProperty(mFile, kAudioFilePropertyPacketTableInfo, &infoSize, &info) == 0;
                const UInt32 baseFramesPerPacket = BaseLayerFramesPerPacket();
                if (!haveInfo && baseFramesPerPacket != 0) {
                    UInt64 packets = 0;
                    UInt32 n = sizeof packets;
                    haveInfo = AudioFileGetProperty(mFile, kAudioFilePropertyAudioDataPacketCount, &n, &packets) == 0;
                    info = AudioFilePacketTableInfo{SInt64(packets * baseFramesPerPacket), 0, 0};
                }
                if (AudioConverterGetProperty(mConverter, kAudioConverterPrimeInfo, &primeSize, &prime) == 0 &&
                    haveInfo) {
                    SInt64 total = info.mNumberValidFrames + SInt32(info.mPrimingFrames) + SInt32(info.mRemainderFrames);
                    info.mPrimingFrames = prime.leadingFrames;
                    info.mRemainderFrames = prime.trailingFrames;
                    info.mNumberValidFrames = total - prime.leadingFrames - prime.trailingFrames;
                    ThrowIf(AudioFileSetProperty(mFile, kAudioFilePropertyPacketTableInfo, sizeof info, &info),
                            "couldn't set packet table info on audio file");
                }
            }
            UpdateMagicCookie(true);
        }
    } catch (const OvXException& e) {
        result = e.Status();
    } catch (const OvException& e) {
        result = e.Status();
    }
    DisposeConverter();
    if (mOwnsFile && mFile != nullptr) {
        OSStatus status = AudioFileClose(mFile);
        if (result == 0)
            result = status;
    }
    mFile = nullptr;
    mOwnIOBuffer.clear();
    mPacketDescriptions.clear();
    mMagicCookie.clear();
    mState = kClosed;
    return result;
}

// ---------------------------------------------------------------------------
// Properties

SInt64 ExtAudioFile::FileDataOffset()
{
    if (mFileDataOffset < 0) {
        UInt32 size = 8;
        ThrowIf(AudioFileGetProperty(mFile, kAudioFilePropertyDataOffset, &size, &mFileDataOffset),
                "couldn't get file's data offset");
    }
    return mFileDataOffset;
}

void ExtAudioFile::GetPropertyInfo(UInt32 property, UInt32* outSize, Boolean* outWritable)
{
    UInt32 size = 0;
    bool writable = false;
    switch (property) {
    case kExtAudioFileProperty_FileDataFormat: size = sizeof(AudioStreamBasicDescription); break;
    case kExtAudioFileProperty_ClientDataFormat: size = sizeof(AudioStreamBasicDescription); writable = true; break;
    case kExtAudioFileProperty_FileChannelLayout: size = UInt32(mFileLayout.size()); writable = true; break;
    case kExtAudioFileProperty_ClientChannelLayout: size = UInt32(mClientLayout.size()); writable = true; break;
    case kExtAudioFileProperty_CodecManufacturer: size = 4; writable = true; break;
    case kExtAudioFileProperty_AudioConverter: size = sizeof(AudioConverterRef); break;
    case kExtAudioFileProperty_AudioFile: size = sizeof(AudioFileID); break;
    case kExtAudioFileProperty_FileMaxPacketSize:
    case kExtAudioFileProperty_ClientMaxPacketSize: size = 4; break;
    case kExtAudioFileProperty_FileLengthFrames: size = 8; writable = mFileFormat.mFramesPerPacket == 1; break;
    case kExtAudioFileProperty_IOBufferSizeBytes: size = 4; writable = true; break;
    case kExtAudioFileProperty_IOBuffer: size = sizeof(void*); writable = true; break;
    case kExtAudioFileProperty_PacketTable: size = sizeof(AudioFilePacketTableInfo); writable = true; break;
    case kExtAudioFileProperty_ConverterConfig: size = 8; break;
    case kExtAudioFileProperty_InstrumentationData: size = 8; break;
    case kExtAudioFileProperty_LostFrames: size = UInt32(mLostFrames.size() * sizeof(ExtAudioFileLostFrames)); break;
    default: Throw("unknown property", kExtAudioFileError_InvalidProperty);
    }
    if (outSize != nullptr)
        *outSize = size;
    if (outWritable != nullptr)
        *outWritable = writable;
}

void ExtAudioFile::GetProperty(UInt32 property, UInt32* ioSize, void* data)
{
    UInt32 size = 0;
    GetPropertyInfo(property, &size, nullptr);
    if (*ioSize < size)
        Throw("property value size too small", kExtAudioFileError_InvalidPropertySize);
    switch (property) {
    case kExtAudioFileProperty_FileDataFormat: std::memcpy(data, &mFileFormat, size); break;
    case kExtAudioFileProperty_ClientDataFormat: std::memcpy(data, &mClientFormat, size); break;
    case kExtAudioFileProperty_FileChannelLayout:
        if (size != 0)
            std::memcpy(data, mFileLayout.data(), size);
        break;
    case kExtAudioFileProperty_ClientChannelLayout:
        if (size != 0)
            std::memcpy(data, mClientLayout.data(), size);
        break;
    case kExtAudioFileProperty_CodecManufacturer: std::memcpy(data, &mCodecManufacturer, 4); break;
    case kExtAudioFileProperty_AudioConverter: std::memcpy(data, &mConverter, size); break;
    case kExtAudioFileProperty_AudioFile: std::memcpy(data, &mFile, size); break;
    case kExtAudioFileProperty_FileMaxPacketSize: std::memcpy(data, &mFileMaxPacketSize, 4); break;
    case kExtAudioFileProperty_ClientMaxPacketSize: std::memcpy(data, &mClientMaxPacketSize, 4); break;
    case kExtAudioFileProperty_IOBufferSizeBytes: std::memcpy(data, &mIOBufferSize, 4); break;
    case kExtAudioFileProperty_IOBuffer: {
        void* p = mCallerIOBuffer != nullptr ? mCallerIOBuffer : (mOwnIOBuffer.empty() ? nullptr : mOwnIOBuffer.data());
        std::memcpy(data, &p, sizeof p);
        break;
    }
    case kExtAudioFileProperty_FileLengthFrames: {
        AudioFilePacketTableInfo info{};
        SInt64 frames;
        UInt32 infoSize = sizeof info;
        if (AudioFileGetProperty(mFile, kAudioFilePropertyPacketTableInfo, &infoSize, &info) == 0 &&
            info.mNumberValidFrames >= 0) {
            frames = RoundHalfUp(double(info.mNumberValidFrames) * mLayerRateFactor);
        } else {
            SInt64 packets = 0;
            UInt32 n = 8;
            ThrowIf(AudioFileGetProperty(mFile, kAudioFilePropertyAudioDataPacketCount, &n, &packets),
                    "get audio file's packet count");
            frames = packets * mFileFormat.mFramesPerPacket - mPrimingFrames;
        }
        std::memcpy(data, &frames, 8);
        break;
    }
    case kExtAudioFileProperty_ConverterConfig: {
        PlTypeRef settings = nullptr;
        UInt32 n = sizeof settings;
        ThrowIf(AudioConverterGetProperty(mConverter, kAudioConverterPropertySettings, &n, &settings),
                "get converter property settings");
        std::memcpy(data, &settings, sizeof settings);
        break;
    }
    case kExtAudioFileProperty_InstrumentationData: {
        PlMutableDictionaryRef dictionary =
            PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
        SInt64 ms = SInt64(double(mIOTime) / HostTimeBase::GetFrequency() * 1000.0 + 0.5);
        PlNumberRef number = PlNumberCreate(nullptr, kPlNumberSInt64Type, &ms);
        PlDictionarySetValue(dictionary, PLSTR("ms in I/O"), number);
        PlRelease(number);
        PlTypeRef converterData = nullptr;
        UInt32 n = sizeof converterData;
        if (mConverter != 0 &&
            AudioConverterGetProperty(mConverter, kAudioConverterPropertyStatistics, &n, &converterData) == 0 &&
            converterData != nullptr) {
            PlDictionarySetValue(dictionary, PLSTR("converter"), converterData);
            PlRelease(converterData);
        }
        PlDictionaryRef out = dictionary;
        std::memcpy(data, &out, sizeof out);
        break;
    }
    case kExtAudioFileProperty_LostFrames:
        if (size != 0)
            std::memcpy(data, mLostFrames.data(), size);
        break;
    case kExtAudioFileProperty_PacketTable: {
        AudioFilePacketTableInfo info{};
        if (!ReadPacketTableInfo(info)) {
            UInt32 n = sizeof info;
            ThrowIf(AudioFileGetProperty(mFile, kAudioFilePropertyPacketTableInfo, &n, &info), "get packet table info");
        }
        std::memcpy(data, &info, sizeof info);
        break;
    }
    default: break;
    }
    *ioSize = size;
}

void ExtAudioFile::SetProperty(UInt32 property, UInt32 size, const void* data)
{
    if (property == kExtAudioFileProperty_InstrumentationOn) {
        if (size < 4)
            Throw("property value size too small", kExtAudioFileError_InvalidPropertySize);
        UInt32 on;
        std::memcpy(&on, data, 4);
        mInstrumentation = on != 0;
        if (mInstrumentation)
            mIOTime = 0;
        UInt32 flag = mInstrumentation ? 1 : 0;
        if (mConverter != 0)
            AudioConverterSetProperty(mConverter, kAudioConverterPropertyStatisticsEnable, 4, &flag);
        return;
    }
    if (property == kExtAudioFileProperty_ConverterConfig) {
        // Not listed as writable, but taken: the converter's settings.
        if (size < 8)
            Throw("property value size too small", kExtAudioFileError_InvalidPropertySize);
        PlTypeRef settings;
        std::memcpy(&settings, data, sizeof settings);
        if (settings != nullptr)
            ThrowIf(AudioConverterSetProperty(mConverter, kAudioConverterPropertySettings, sizeof settings, &settings),
                    "set converter property settings");
        UpdateClientMaxPacketSize();
        if (mState == kCreated)
            PrepareNewFile(nullptr, 0);
        return;
    }
    UInt32 needed = 0;
    Boolean writable = false;
    GetPropertyInfo(property, &needed, &writable);
    // The length's own check names why it cannot be set.
    if (!writable && property != kExtAudioFileProperty_FileLengthFrames)
        Throw("property not writable", kExtAudioFileError_InvalidProperty);
    switch (property) {
    case kExtAudioFileProperty_ClientDataFormat: {
        if (size < sizeof(AudioStreamBasicDescription))
            Throw("property value size too small", kExtAudioFileError_InvalidPropertySize);
        AudioStreamBasicDescription format;
        std::memcpy(&format, data, sizeof format);
        SetClientFormat(format, nullptr);
        break;
    }
    case kExtAudioFileProperty_ClientChannelLayout: {
        std::vector<UInt8> layout = LayoutBytes(static_cast<const AudioChannelLayout*>(data), size);
        SetClientFormat(mClientFormat, &layout);
        break;
    }
    case kExtAudioFileProperty_FileChannelLayout: {
        std::vector<UInt8> previous = mFileLayout;
        const bool previousGiven = mFileLayoutGiven;
        mFileLayout = LayoutBytes(static_cast<const AudioChannelLayout*>(data), size);
        mFileLayoutGiven = LayoutChannels(mFileLayout) != 0;
        if (mState == kCreated) {
            try {
                PrepareNewFile(nullptr, 0, true);
            } catch (...) {
                mFileLayout = previous;
                mFileLayoutGiven = previousGiven;
                throw;
            }
        }
        break;
    }
    case kExtAudioFileProperty_CodecManufacturer:
        if (size < 4)
            Throw("property value size too small", kExtAudioFileError_InvalidPropertySize);
        std::memcpy(&mCodecManufacturer, data, 4);
        break;
    case kExtAudioFileProperty_IOBufferSizeBytes:
        if (size < 4)
            Throw("property value size too small", kExtAudioFileError_InvalidPropertySize);
        std::memcpy(&mIOBufferSize, data, 4);
        break;
    case kExtAudioFileProperty_IOBuffer: {
        if (size < sizeof(void*))
            Throw("property value size too small", kExtAudioFileError_InvalidPropertySize);
        void* p;
        std::memcpy(&p, data, sizeof p);
        mOwnIOBuffer.clear();
        mCallerIOBuffer = p;
        if (p != nullptr)
            SizeIOBuffer(true);
        break;
    }
    case kExtAudioFileProperty_FileLengthFrames: {
        if (mFileFormat.mFramesPerPacket != 1)
            Throw("SetNumberFrames only supported for PCM", kExtAudioFileError_InvalidDataFormat);
        if (size < 8)
            Throw("property value size too small", kExtAudioFileError_InvalidPropertySize);
        SInt64 frames;
        std::memcpy(&frames, data, 8);
        ThrowIf(AudioFileSetProperty(mFile, kAudioFilePropertyAudioDataPacketCount, 8, &frames),
                "Couldn't set number of packets on audio file");
        break;
    }
    case kExtAudioFileProperty_PacketTable: {
        if (size < sizeof(AudioFilePacketTableInfo))
            Throw("property value size too small", kExtAudioFileError_InvalidPropertySize);
        AudioFilePacketTableInfo info;
        std::memcpy(&info, data, sizeof info);
        mOverridePriming = SInt32(info.mPrimingFrames);
        mOverrideRemainder = SInt32(info.mRemainderFrames);
        mOverridePacketTable = !(mOverridePriming == -1 && mOverrideRemainder == -1);
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------------------
// Exported functions

namespace {

ExtAudioFileRef ToRef(UInt32 id) { return reinterpret_cast<ExtAudioFileRef>(static_cast<uintptr_t>(id)); }

ExtAudioFile* Resolve(ExtAudioFileRef ref)
{
    UInt32 id = UInt32(reinterpret_cast<uintptr_t>(ref));
    if (id == 0)
        return nullptr;
    return static_cast<ExtAudioFile*>(OpaqueObject::ResolveOpaqueRef(&ExtAudioFile::sClassTag, id));
}

template <typename Fn>
OSStatus Edge(Fn&& fn) noexcept
{
    try {
        fn();
        return 0;
    } catch (const OvXException& e) {
        return e.Status();
    } catch (const OvException& e) {
        return e.Status();
    } catch (OSStatus status) {
        return status;
    } catch (...) {
        return -1;
    }
}

template <typename Fn>
OSStatus WithFile(ExtAudioFileRef ref, Fn&& fn) noexcept
{
    ExtAudioFile* file = Resolve(ref);
    if (file == nullptr)
        return kAudioFileParamError;
    return Edge([&] { fn(*file); });
}

template <typename Make>
OSStatus MakeFile(ExtAudioFileRef* out, Make&& make) noexcept
{
    *out = nullptr;
    ExtAudioFile* file = nullptr;
    OSStatus status = Edge([&] {
        file = new ExtAudioFile();
        make(*file);
    });
    if (status != 0) {
        delete file;
        return status;
    }
    *out = ToRef(file->GetOpaqueID());
    return 0;
}

} // namespace

OSStatus ExtAudioFileOpenURL(PlURLRef url, ExtAudioFileRef* out)
{
    if (url == nullptr || out == nullptr)
        return kAudioFileParamError;
    return MakeFile(out, [&](ExtAudioFile& f) { f.Open(url); });
}

OSStatus ExtAudioFileCreateWithURL(PlURLRef url, AudioFileTypeID type, const AudioStreamBasicDescription* format,
                                   const AudioChannelLayout* layout, UInt32 flags, ExtAudioFileRef* out)
{
    if (url == nullptr || format == nullptr || out == nullptr)
        return kAudioFileParamError;
    return MakeFile(out, [&](ExtAudioFile& f) { f.Create(url, type, *format, layout, flags); });
}

OSStatus ExtAudioFileWrapAudioFileID(AudioFileID file, Boolean forWriting, ExtAudioFileRef* out)
{
    if (file == nullptr || out == nullptr)
        return kAudioFileParamError;
    return MakeFile(out, [&](ExtAudioFile& f) { f.Wrap(file, forWriting != 0); });
}

OSStatus ExtAudioFileDispose(ExtAudioFileRef ref)
{
    ExtAudioFile* file = Resolve(ref);
    if (file == nullptr)
        return kAudioFileParamError;
    OSStatus status = file->Close();
    delete file;
    return status;
}

OSStatus ExtAudioFileRead(ExtAudioFileRef ref, UInt32* ioFrames, AudioBufferList* list)
{
    if (ioFrames == nullptr || list == nullptr)
        return kAudioFileParamError;
    return WithFile(ref, [&](ExtAudioFile& f) { f.Read(ioFrames, list); });
}

OSStatus ExtAudioFileWrite(ExtAudioFileRef ref, UInt32 frames, const AudioBufferList* list)
{
    if (list == nullptr)
        return kAudioFileParamError;
    return WithFile(ref, [&](ExtAudioFile& f) { f.Write(frames, list); });
}

OSStatus ExtAudioFileWriteAsync(ExtAudioFileRef ref, UInt32 frames, const AudioBufferList* list)
{
    if (list == nullptr && frames != 0)
        return kAudioFileParamError;
    return WithFile(ref, [&](ExtAudioFile& f) { f.WriteAsync(frames, list); });
}

OSStatus ExtAudioFileSeek(ExtAudioFileRef ref, SInt64 frame)
{
    return WithFile(ref, [&](ExtAudioFile& f) { f.Seek(frame); });
}

OSStatus RefExtAudioFileSeek(OSStatus* outStatus, ExtAudioFileRef* ref, SInt64* frame)
{
    OSStatus status = (ref == nullptr || frame == nullptr) ? OSStatus(kAudioFileParamError)
                                                           : ExtAudioFileSeek(*ref, *frame);
    if (outStatus != nullptr)
        *outStatus = status;
    return status;
}

OSStatus ExtAudioFileTell(ExtAudioFileRef ref, SInt64* outFrame)
{
    if (outFrame == nullptr)
        return kAudioFileParamError;
    return WithFile(ref, [&](ExtAudioFile& f) { *outFrame = f.Tell(); });
}

OSStatus ExtAudioFileGetPropertyInfo(ExtAudioFileRef ref, ExtAudioFilePropertyID property, UInt32* outSize,
                                     Boolean* outWritable)
{
    return WithFile(ref, [&](ExtAudioFile& f) { f.GetPropertyInfo(property, outSize, outWritable); });
}

OSStatus ExtAudioFileGetProperty(ExtAudioFileRef ref, ExtAudioFilePropertyID property, UInt32* ioSize, void* data)
{
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileParamError;
    return WithFile(ref, [&](ExtAudioFile& f) { f.GetProperty(property, ioSize, data); });
}

OSStatus ExtAudioFileSetProperty(ExtAudioFileRef ref, ExtAudioFilePropertyID property, UInt32 size, const void* data)
{
    if (data == nullptr)
        return kAudioFileParamError;
    return WithFile(ref, [&](ExtAudioFile& f) { f.SetProperty(property, size, data); });
}
