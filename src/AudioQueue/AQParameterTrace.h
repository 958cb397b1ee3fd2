// The client's parameter trace: the events of a parameter call appended to
// the debug log file, when the client's log scope is at the call's level.
#pragma once

#include <Tonivex/TonivexBase.h>

// "%d(%s):%.3f" per event, ", " between them, no line break.
void AQWriteParameterTrace(SInt32 level, const UInt32* ids, const Float32* values, UInt32 count);
// The same for 8-byte {ID, value} event records.
void AQWriteParameterEventTrace(SInt32 level, const void* events, UInt32 count);
