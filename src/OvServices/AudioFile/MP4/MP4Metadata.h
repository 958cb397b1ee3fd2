// Metadata items of 'moov'/'udta'/'meta'/'ilst': reading them into the info
// dictionary, the free-form '----' items (the player's gapless-playback
// text JuknSMPB and its normalisation text JuknNORM), the loudness of a
// track's 'udta' ('linf' or 'ludt'), and the writers that lay the same boxes
// out again.
#pragma once

#include "MP4BoxParsers.h"

#include <Pellan/Pellan.h>

enum : OSStatus {
    kMP4ItemMissingError = -1001,
    kMP4DictionaryValueMissingError = -1002,
    kMP4ItemDataTypeError = -1003,
};

// The 16-byte reverse-domain namespace written into the 'mean' box of
// free-form items; readers match free-form items by name only.
extern const char kMP4MeaningNamespace[17];

class MP4BoxParser_Meta : public MP4BoxParser_Full {
public:
    using MP4BoxParser_Full::MP4BoxParser_Full;
    OSStatus Init() override;
    bool IsContainer() const override { return true; }
    OSStatus Parse() override;
    UInt32 GetHandlerType() const { return mHandlerType; }
    MP4BoxList* GetBoxList() const { return mList.get(); }

protected:
    std::unique_ptr<MP4BoxList> mList{new MP4BoxList};
    UInt32 mHandlerType = 0;
};

class MP4BoxParser_JukonMeta : public MP4BoxParser_Meta {
public:
    using MP4BoxParser_Meta::MP4BoxParser_Meta;
    OSStatus Init() override;

    // A new string, number or data object (or null) for the first item of
    // the type.
    OSStatus GetItemValue(UInt32 itemType, PlTypeRef& outValue);
    OSStatus AddItemToInfoDictionary(UInt32 itemType, PlMutableDictionaryRef info);
    // Every item of the item table that has a key, into the dictionary.
    void AddItemsToInfoDictionary(PlMutableDictionaryRef info);
    PlTypeRef GetArtwork() { return ValueOrNull(MP4Type("covr")); }
    PlTypeRef GetPurchaseDate() { return ValueOrNull(MP4Type("purd")); }
    PlTypeRef GetContentID() { return ValueOrNull(MP4Type("cnID")); }
    UInt32 GetMediaKind();
    static PlStringRef FormatTrackNumber(PlDataRef data);

    UInt32 GetMeaningItemSize(const char* name, UInt32 nameLength);
    OSStatus ReadMeaningItem(const char* name, UInt32 nameLength, void* buffer, UInt32& ioSize);

protected:
    OSStatus CheckMetadataHandler();
    PlTypeRef ValueOrNull(UInt32 itemType);
};

class MP4BoxParser_JukonNORMMeta : public MP4BoxParser_JukonMeta {
public:
    MP4BoxParser_JukonNORMMeta(DataSource* source, UInt64 boxOffset, UInt32 channels)
        : MP4BoxParser_JukonMeta(source, boxOffset), mChannels(channels)
    {
    }
    MP4BoxParser_JukonNORMMeta(const void* block, UInt32 blockSize, UInt64 boxOffset, UInt32 channels)
        : MP4BoxParser_JukonMeta(block, blockSize, boxOffset), mChannels(channels)
    {
    }
    OSStatus Init() override;
    // The five normalisation texts, under their keys.
    void AddNormValues(PlMutableDictionaryRef dictionary);

private:
    UInt32 mItemSize = 0;
    UInt32 mChannels;
};

class MP4BoxParser_JukonSMPBMeta : public MP4BoxParser_JukonMeta {
public:
    using MP4BoxParser_JukonMeta::MP4BoxParser_JukonMeta;
    OSStatus Init() override;
    const AudioFilePacketTableInfo& GetPacketTableInfo() const { return mInfo; }

private:
    UInt32 mItemSize = 0;
    AudioFilePacketTableInfo mInfo{};
};

class MP4BoxParser_JukonDataItem : public MP4BoxParser {
public:
    using MP4BoxParser::MP4BoxParser;
    OSStatus Init() override;
    UInt32 GetDataSize() const { return mDataSize; }
    UInt32 GetTypeIndicator() const { return mTypeIndicator; }
    UInt32 GetLocale() const { return mLocale; }

private:
    UInt32 mDataSize = 0, mDataType = 0, mTypeIndicator = 0, mLocale = 0;
};

class MP4BoxParser_JukonMeaningDataItem : public MP4BoxParser {
public:
    using MP4BoxParser::MP4BoxParser;
    OSStatus Init() override;
    UInt32 GetNameLength() const { return UInt32(mName.size()); }
    const UInt8* GetName() const { return mName.data(); }
    UInt32 GetPayloadLength() const { return mPayloadLength; }
    UInt64 GetPayloadPosition() const { return mPayloadPosition; }
    bool NameBeginsWith(const char* name, UInt32 length) const;

private:
    std::vector<UInt8> mName;
    UInt32 mPayloadLength = 0;
    UInt64 mPayloadPosition = 0;
};

// The loudness dictionary of a track's 'udta' ('linf' first, else 'ludt');
// out is a new dictionary or null.
OSStatus GetLoudnessInfo(MP4BoxParser_Track& track, PlDictionaryRef& out);

// ---- writers ----
void MakeUserDataMetaHeader(void* buffer62, UInt32 itemBytes);
OSStatus MakeMetadataItem(void* buffer, UInt32 bufferSize, PlDictionaryRef info, UInt32 itemType,
                          UInt32& outItemSize);
OSStatus MakeMediaKindItem(void* buffer, UInt32 bufferSize, UInt8 value, UInt32 itemType, UInt32& outItemSize);
// Writes nameLength + 64 header bytes; the caller appends the data.
UInt32 MakeMeaningItemHeader(void* buffer, const char* name, UInt32 nameLength, UInt32 dataLength);
// The well-known type an item is written with (0 for unknown items).
UInt32 GetItemDataType(UInt32 itemType);
// The info dictionary key of an item, or null.
const char* GetItemInfoKey(UInt32 itemType);
