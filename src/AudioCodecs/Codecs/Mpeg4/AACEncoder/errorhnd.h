// Error chains of the AAC encoder core. A core function returns null for
// success or a chain of error records: the head names the place where the
// failure arose and carries its message, every further record is a trace
// appended by a caller on the way out. The outermost owner releases the
// chain with DeleteError.
#pragma once

#include <cstdarg>
#include <cstdint>

struct ErrorRecord {
    char* file;        // the reporting source file: the caller's path after its last backslash
    uint32_t line;     // line of the reporting statement
    char* function;    // function name; callers pass none
    char* message;     // formatted message; null in trace records
    ErrorRecord* next; // next record of the chain
};

// Room of the formatting buffer: a message keeps at most this many
// characters.
constexpr unsigned kErrorMessageCapacity = 207;

// The record handed out when the facility itself runs out of memory. It is
// never written and never freed.
const ErrorRecord* GetOutOfMemoryErrorRecord();

// A new one-record chain with the formatted message; the fallback record when
// the record or its message cannot be allocated.
ErrorRecord* CreateError(const char* file, uint32_t line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
ErrorRecord* CreateErrorV(const char* file, uint32_t line, const char* function, const char* format,
                          va_list args) __attribute__((format(printf, 4, 0)));

// Appends a trace record with the caller's position behind the last record of
// the chain and returns the chain's head. A null chain stays null; when the
// trace cannot be allocated, or the chain is the fallback record, the chain
// is returned as it was.
ErrorRecord* AppendErrorTrace(const char* file, uint32_t line, const char* function, ErrorRecord* error);

// Frees every record of the chain with its texts; null and the fallback
// record are ignored.
void DeleteError(ErrorRecord* error);

// The same operations under the names the encoder stages use.
ErrorRecord* CreateErrorRecord(const char* file, uint32_t line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
inline ErrorRecord* ChainErrorRecord(const char* file, uint32_t line, const char* function, ErrorRecord* error)
{
    return AppendErrorTrace(file, line, function, error);
}
inline void DeleteErrorRecord(ErrorRecord* error) { DeleteError(error); }
