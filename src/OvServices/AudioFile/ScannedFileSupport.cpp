#include "OvServices/AudioFile/ScannedFileSupport.h"

#include "Utility/LocalizedStrings.h"

void AppendPacketToTable(std::unique_ptr<CompressedPacketTable>& table, UInt32 framesPerPacket,
                         const AudioStreamPacketDescription& packet, UInt32& maxPacketSize)
{
    if (!table)
        table = std::make_unique<CompressedPacketTable>(framesPerPacket);
    PacketTableEntry e{};
    e.mStartOffset = packet.mStartOffset;
    e.mVariableFramesInPacket = packet.mVariableFramesInPacket;
    e.mDataByteSize = packet.mDataByteSize;
    if (table->size() > 0) {
        PacketTableEntry previous = table->GetEntry(table->size() - 1);
        UInt32 frames = table->FramesPerPacket() != 0 ? table->FramesPerPacket() : previous.mVariableFramesInPacket;
        e.mStartFrame = previous.mStartFrame + frames;
    }
    table->Append(e);
    if (packet.mDataByteSize > maxPacketSize)
        maxPacketSize = packet.mDataByteSize;
}

OSStatus ReadSourceBytes(DataSource& source, SInt64 position, UInt32 count, void* buffer, UInt32& outRead)
{
    outRead = 0;
    if (count == 0)
        return 0;
    OSStatus status = source.ReadBytes(kPosFromStart, position, count, buffer, &outRead);
    if (status == kAudioFileEndOfFileError && outRead > 0)
        return 0;
    if (status == 0 && outRead > count)
        outRead = count;
    return status;
}

PlStringRef CopyFileTypeName(const char* key, const char* fallback)
{
    PlDictionaryRef tables = GetLocalizationTables();
    if (tables == nullptr)
        return PlStringCreateWithCString(nullptr, fallback, kPlStringEncodingUTF8);
    PlStringRef keyString = PlStringCreateWithCString(nullptr, key, kPlStringEncodingUTF8);
    PlStringRef name = CopyLocalizedStringFromTable(keyString, PLSTR("FileTypeNames"), tables,
                                                    PLSTR("A file type name."));
    PlRelease(keyString);
    return name;
}
