// Debug output: descriptions of objects, layouts, numbers and time stamps
// appended to the debug log file "vorm_log.txt" in the directory named by
// TMP, and short texts of stream and component descriptions.
#pragma once

#include <Tonivex/TonivexBase.h>

#include "Utility/OvLogging.h"

#include <string>

// The debug log file's path, or an empty text when TMP is unset or empty
// (nothing is then written).
std::string DebugLogFilePath();

// Prints the object named by the low 32 bits of the value (an opaque ID)
// into the debug log file; the out text, when given, is set to null. Values
// that are not live IDs are refused.
void PrintObjectToDebugLog(const void* object, char** outText);


// Supplies a channel label's name for the channel-layout text; without one
// the label's number is written.
typedef PlStringRef (*ChannelLabelNameProvider)(UInt32 label);
void SetChannelLabelNameProvider(ChannelLabelNameProvider provider);

// "%s/%s/%s" of three codes, each as four characters when all four are
// printable, else "0x%08x".
std::string ComponentDescriptionText(OSType type, OSType subtype, OSType manufacturer);

namespace DebugString {
// Texts the caller frees with free(); the operations that write the debug
// log file return null.
char* FromComponentDescription(OSType type, OSType subtype, OSType manufacturer);
char* FromFullComponentDescription(const AudioComponentDescription& desc);
char* FromStreamDescription(const AudioStreamBasicDescription& desc);
char* FromChannelLayout(const AudioChannelLayout* layout);
char* FromIntegers(const SInt32* values, UInt32 count);
char* FromFloatRows(const Float32* values, UInt32 perRow, UInt32 rows);
char* FromTimeStamp(const AudioTimeStamp* stamp, UInt32 fields, bool hex);
char* FromPrintable(const void* object, const char* label);
} // namespace DebugString

// The codec converter's debug messages go nowhere on this platform.
void DebugMessage(const char* format, ...);
