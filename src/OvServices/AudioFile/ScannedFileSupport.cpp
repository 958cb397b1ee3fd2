/*
 * Gives scanned file classes their common packet handling, built around a packet table that grows
 * in file order. A scan picks its source, resumes at the end of the table's last packet and
 * appends what it finds; writing packets extends the same table, and reads use it to turn packet
 * numbers into byte spans. The functions keep no state of their own: the table and the largest
 * packet size belong to the caller and are updated through references. Small helpers for property
 * values, short reads and type names complete the set.
 */
#include "OvServices/AudioFile/ScannedFileSupport.h"

#include "Utility/LocalizedStrings.h"

#include <algorithm>
#include <cstring>

void AppendPacketToTable(std::unique_ptr<CompressedPacketTable>& table, UInt32 framesPerPacket,
                         const AudioStreamPacketDescription& packet, UInt32& maxPacketSize)
{
    if (!table)
        table = std::make_unique<CompressedPacketTable>(framesPerPacket);
    PacketTableEntry e{};
    e.mStartOffset = packet.mStartOffset;
    e.mVariableFramesInPacket = packet.mVariableFramesInPacket;
    e.mDataByteSize = packet.mDataByteSize;
    // The first entry keeps start frame 0 from its initialization. With 1024 frames per packet the
    // following ones get 1024, 2048 and so on. The table's own frames per packet counts here, not
    // the argument, which matters just when the table is created.
    if (table->size() > 0) {
        PacketTableEntry previous = table->GetEntry(table->size() - 1);
        UInt32 frames = table->FramesPerPacket() != 0 ? table->FramesPerPacket() : previous.mVariableFramesInPacket;
        e.mStartFrame = previous.mStartFrame + frames;
    }
    table->Append(e);
    if (packet.mDataByteSize > maxPacketSize)
        maxPacketSize = packet.mDataByteSize;
}

OSStatus ReadScannedPackets(UInt32* outNumBytes, const UInt32* ioNumPackets, const ScannedPacketReader& read)
{
    if (ioNumPackets == nullptr)
        return kAudioFileParamError;
    // The count is handed over even when the reader fails, so the caller sees whatever number the
    // reader left, or 0.
    UInt32 bytes = 0;
    OSStatus status = read(&bytes, false);
    if (outNumBytes != nullptr)
        *outNumBytes = bytes;
    return status;
}

OSStatus ReadScannedPacketData(UInt32* ioNumBytes, const AudioStreamPacketDescription* descriptions,
                               const UInt32* ioNumPackets, const void* buffer, const ScannedPacketReader& read)
{
    if (ioNumPackets == nullptr || *ioNumPackets == 0)
        return kAudioFileParamError;
    if ((buffer != nullptr && ioNumBytes == nullptr) || (buffer == nullptr && descriptions == nullptr))
        return kAudioFileParamError;
    UInt32 unused = 0;
    // Without a buffer the reader runs unbounded, and the local variable takes the byte count if
    // the caller did not ask for it.
    return read(ioNumBytes != nullptr ? ioNumBytes : &unused, buffer != nullptr);
}

UInt32 PacketsInSpan(const CompressedPacketTable& table, SInt64 startPacket, UInt32 count, UInt32 capacity,
                     SInt64& outSpan)
{
    outSpan = 0;
    if (count == 0)
        return 0;
    const PacketTableEntry first = table.GetEntry(startPacket);
    UInt32 taken = 0;
    for (; taken < count; ++taken) {
        PacketTableEntry e = table.GetEntry(startPacket + taken);
        // The end is measured from the first packet's start, so gaps count. With packets at 100
        // (50 bytes) and 160 (40 bytes) the ends are 50 and 100; a capacity of 90 takes one packet
        // and leaves outSpan at 50, because it is set after the check.
        SInt64 end = e.mStartOffset + e.mDataByteSize - first.mStartOffset;
        if (end > SInt64(capacity))
            break;
        outSpan = end;
    }
    return taken;
}

OSStatus AppendScannedPackets(DataSource* source, UInt16 mode, SInt64 dataOffset,
                              std::unique_ptr<CompressedPacketTable>& table, UInt32 framesPerPacket,
                              UInt32& maxPacketSize, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                              UInt32* ioNumPackets, const UInt8* bytes, const std::function<void(UInt32)>& onPacket)
{
    const SInt64 known = table ? table->size() : 0;
    SInt64 position = 0;
    if (known > 0) {
        PacketTableEntry last = table->GetEntry(known - 1);
        position = last.mStartOffset + last.mDataByteSize;
    }
    UInt32 done = 0;
    for (; done < *ioNumPackets; ++done) {
        const AudioStreamPacketDescription& p = descriptions[done];
        // Compared by subtraction in signed 64 bits, so a huge offset cannot overflow: with 100
        // bytes given, offset 90 and size 20, 20 exceeds the 10 left and the loop ends.
        if (p.mStartOffset < 0 || SInt64(p.mDataByteSize) > SInt64(numBytes) - p.mStartOffset)
            break; // the description points outside the caller's bytes
        UInt32 written = 0;
        OSStatus status =
            source->WriteBytes(mode, dataOffset + position, p.mDataByteSize, bytes + p.mStartOffset, &written);
        // The failed packet is not in the table, so the table describes just the packets whose
        // write succeeded.
        if (status != 0) {
            *ioNumPackets = done;
            return status;
        }
        if (onPacket)
            onPacket(p.mDataByteSize);
        // The table gets the position in the data area, not the offset in the caller's buffer; the
        // next packet follows without a gap.
        AudioStreamPacketDescription entry{position, 0, p.mDataByteSize};
        AppendPacketToTable(table, framesPerPacket, entry, maxPacketSize);
        position += p.mDataByteSize;
    }
    if (done == 0)
        return kAudioFileInvalidPacketOffsetError;
    *ioNumPackets = done;
    return 0;
}

OSStatus ReadTablePackets(DataSource* source, UInt16 mode, const CompressedPacketTable* table, SInt64 startPacket,
                          UInt32 capacity, SInt64 descriptionBase, UInt32* ioNumBytes,
                          AudioStreamPacketDescription* descriptions, UInt32* ioNumPackets, void* buffer)
{
    // The minimum is taken in 64 bits before narrowing. Since it is no larger than *ioNumPackets,
    // the cast loses nothing.
    const UInt32 count = table != nullptr && startPacket < table->size()
                             ? UInt32(std::min<SInt64>(*ioNumPackets, table->size() - startPacket))
                             : 0;
    if (count == 0) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return 0;
    }
    // The span from the first packet to the last one's end (whatever lies
    // between included) must fit the caller's buffer.
    SInt64 span = 0;
    const UInt32 taken = PacketsInSpan(*table, startPacket, count, capacity, span);
    // count is at least 1 here, so this means the first packet alone is larger than capacity. The
    // capacity applies even when there is no buffer.
    if (taken == 0) {
        *ioNumBytes = 0;
        *ioNumPackets = 0;
        return kAudioFileParamError;
    }
    const PacketTableEntry first = table->GetEntry(startPacket);
    if (descriptions != nullptr)
        for (UInt32 i = 0; i < taken; ++i) {
            const PacketTableEntry e = table->GetEntry(startPacket + i);
            // For a packet at 160 in a read that starts at 100, the description says 60 with a
            // buffer, which is its place in that buffer.
            descriptions[i] = AudioStreamPacketDescription{
                e.mStartOffset - (buffer != nullptr ? first.mStartOffset : descriptionBase), 0, e.mDataByteSize};
        }
    *ioNumPackets = taken;
    if (buffer == nullptr) {
        *ioNumBytes = 0;
        return 0;
    }
    UInt32 got = 0;
    const OSStatus status = source->ReadBytes(mode, first.mStartOffset, UInt32(span), buffer, &got);
    *ioNumBytes = UInt32(span);
    // End of file is not treated as an error; other failures are passed on.
    return status != 0 && status != kAudioFileEndOfFileError ? status : 0;
}

OSStatus ScanSourceAndSize(DataSource* given, const std::unique_ptr<DataSource>& own, DataSource*& outSource,
                           SInt64& outFileSize)
{
    outSource = given != nullptr ? given : own.get();
    // The file's own source is required even when another one is given, because the size is asked
    // of it.
    if (outSource == nullptr || own == nullptr)
        return kAudioFileNotOpenError;
    outFileSize = 0;
    return own->GetSize(outFileSize);
}

SInt64 ScanResumePosition(const CompressedPacketTable& table, SInt64 tableBase, SInt64 dataOffset,
                          UInt32& maxPacketSize)
{
    if (table.size() == 0) {
        maxPacketSize = 0;
        return dataOffset;
    }
    const PacketTableEntry last = table.GetEntry(table.size() - 1);
    // The sum is 64-bit, and the table's last entry must be the one furthest along for the scan to
    // go on in the right place.
    return tableBase + last.mStartOffset + last.mDataByteSize;
}

OSStatus CopyPropertyValue(UInt32* ioSize, void* data, const void* value, UInt32 size)
{
    if (ioSize == nullptr || data == nullptr)
        return kAudioFileParamError;
    // The size is checked before anything is copied, so on failure both the buffer and *ioSize
    // stay as they were.
    if (*ioSize < size)
        return kAudioFileBadPropertySizeError;
    std::memcpy(data, value, size);
    *ioSize = size;
    return 0;
}

OSStatus ReadSourceBytes(DataSource& source, SInt64 position, UInt32 count, void* buffer, UInt32& outRead)
{
    outRead = 0;
    if (count == 0)
        return 0;
    OSStatus status = source.ReadBytes(kPosFromStart, position, count, buffer, &outRead);
    // End of file with no bytes at all is still returned as such, which lets a caller tell a short
    // read from having nothing left.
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
    // The key string was created here and is released here; the returned name is the caller's to
    // release.
    PlRelease(keyString);
    return name;
}
