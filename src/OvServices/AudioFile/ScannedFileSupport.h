// Helpers of the file classes whose packets are found by walking frame
// headers (MPEG audio, ADTS, AMR, AC-3): the shared packet-table append, reads
// that accept a short count at the end of the data, and the file type name
// from the library's string tables.
#pragma once

#include "OvServices/AudioFile/CompressedPacketTable.h"
#include "OvServices/AudioFile/DataSource.h"

#include <Pellan/Pellan.h>

#include <functional>
#include <memory>

// A scanned file's packet reader: answers the bytes delivered in ioNumBytes;
// when bounded, the value on entry is the caller's buffer size and limits
// the packets taken.
using ScannedPacketReader = std::function<OSStatus(UInt32* ioNumBytes, bool bounded)>;

// The checks and answer of ReadPackets over a scanned file's reader: the
// reader is not bounded by a byte count, and outNumBytes (when given) gets
// the bytes delivered.
OSStatus ReadScannedPackets(UInt32* outNumBytes, const UInt32* ioNumPackets, const ScannedPacketReader& read);

// The checks of ReadPacketData over a scanned file's reader: packets are
// wanted, and a buffer comes with its size while no buffer needs
// descriptions. The reader is bounded by *ioNumBytes when there is a buffer.
OSStatus ReadScannedPacketData(UInt32* ioNumBytes, const AudioStreamPacketDescription* descriptions,
                               const UInt32* ioNumPackets, const void* buffer, const ScannedPacketReader& read);

// Appends a packet to the table (made when missing, with the format's frames
// per packet). The start frame is the previous entry's start frame plus that
// packet's frames (the format's frames per packet, or the packet's own
// variable frames when the format's is 0); the size raises maxPacketSize.
void AppendPacketToTable(std::unique_ptr<CompressedPacketTable>& table, UInt32 framesPerPacket,
                         const AudioStreamPacketDescription& packet, UInt32& maxPacketSize);

// How many of the count packets from startPacket (all in the table) fit
// capacity bytes read as one span, from the first one's start to the last
// one's end with whatever lies between; outSpan gets that span's size.
UInt32 PacketsInSpan(const CompressedPacketTable& table, SInt64 startPacket, UInt32 count, UInt32 capacity,
                     SInt64& outSpan);

// Reads up to *ioNumPackets packets from startPacket out of a scanned
// table whose offsets are absolute: as many as fit capacity bytes as one
// span (packets past the table are none, answered as 0 bytes and 0
// packets; none fitting is a parameter error). Descriptions (when given)
// are relative to the first packet when there is a buffer, else to
// descriptionBase; without a buffer nothing is read and *ioNumBytes is 0.
OSStatus ReadTablePackets(DataSource* source, UInt16 mode, const CompressedPacketTable* table, SInt64 startPacket,
                          UInt32 capacity, SInt64 descriptionBase, UInt32* ioNumBytes,
                          AudioStreamPacketDescription* descriptions, UInt32* ioNumPackets, void* buffer);

// Writes packets after the last one of the table (positions relative to
// dataOffset, the table's offsets relative to the same) and appends them to
// it: the described packets in order, up to the first whose description
// lies outside the caller's numBytes. onPacket (when set) is told each
// packet's size once it is written. None written is an invalid offset; a
// write failure answers the packets written before it.
OSStatus AppendScannedPackets(DataSource* source, UInt16 mode, SInt64 dataOffset,
                              std::unique_ptr<CompressedPacketTable>& table, UInt32 framesPerPacket,
                              UInt32& maxPacketSize, UInt32 numBytes, const AudioStreamPacketDescription* descriptions,
                              UInt32* ioNumPackets, const UInt8* bytes, const std::function<void(UInt32)>& onPacket);

// The start of a scan: the source it reads (the one given, else the file's
// own) and the size of the file's own source. Not open when either source
// is missing.
OSStatus ScanSourceAndSize(DataSource* given, const std::unique_ptr<DataSource>& own, DataSource*& outSource,
                           SInt64& outFileSize);

// Where a scan goes on: the end of the table's last packet (its offsets
// taken from tableBase), or dataOffset when the table is empty, which also
// sets maxPacketSize back to 0.
SInt64 ScanResumePosition(const CompressedPacketTable& table, SInt64 tableBase, SInt64 dataOffset,
                          UInt32& maxPacketSize);

// Answers a property value of size bytes: a missing size or buffer is a
// parameter error, a buffer smaller than the value a bad property size;
// otherwise the value is copied and *ioSize set to its size.
OSStatus CopyPropertyValue(UInt32* ioSize, void* data, const void* value, UInt32 size);

// Reads count bytes at an absolute position; an end-of-file answer with the
// bytes that were there is success (outRead tells how many).
OSStatus ReadSourceBytes(DataSource& source, SInt64 position, UInt32 count, void* buffer, UInt32& outRead);

// The localized name for key in "FileTypeNames", or fallback when the
// library's string tables are not available. A new string.
PlStringRef CopyFileTypeName(const char* key, const char* fallback);
