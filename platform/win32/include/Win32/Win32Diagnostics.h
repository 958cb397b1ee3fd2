// Diagnostics of the stand-in itself, with no Windows counterpart: what its
// own tests check about its bookkeeping.
#pragma once

#include "Win32/Win32Types.h"

namespace tvxwin32 {

// Whether the thread of that ID has its per-thread record listed now: made
// by its first call that needs one (GetCurrentThreadId, a wait, a mutex
// taken) or at the start of a CreateThread thread, and freed, no longer
// listed, when the thread ends.
bool ThreadRecordIsListed(DWORD threadId);

} // namespace tvxwin32
