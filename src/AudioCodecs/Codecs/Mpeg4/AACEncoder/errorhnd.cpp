#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {

// Never written: every path that could change a record checks for it first.
char sFallbackFile[] = "errorhnd";
char sFallbackFunction[] = "error()";
char sFallbackMessage[] = "errorhnd: the error handler has run out of memory";
ErrorRecord sOutOfMemoryRecord = {sFallbackFile, 0, sFallbackFunction, sFallbackMessage, nullptr};

char* CopyText(const char* text)
{
    if (text == nullptr)
        return nullptr;
    size_t length = std::strlen(text);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// The part of a source path after its last backslash.
const char* BaseName(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const char* slash = std::strrchr(path, '\\');
    return slash != nullptr ? slash + 1 : path;
}

ErrorRecord* NewRecord(const char* file, uint32_t line, const char* function)
{
    ErrorRecord* record = new (std::nothrow) ErrorRecord();
    if (record == nullptr)
        return nullptr;
    record->file = CopyText(BaseName(file));
    record->line = line;
    record->function = CopyText(function);
    return record;
}

void FreeRecord(ErrorRecord* record)
{
    delete[] record->file;
    delete[] record->function;
    delete[] record->message;
    delete record;
}

} // namespace

const ErrorRecord* GetOutOfMemoryErrorRecord() { return &sOutOfMemoryRecord; }

ErrorRecord* CreateErrorV(const char* file, uint32_t line, const char* function, const char* format,
                          va_list args)
{
    char buffer[kErrorMessageCapacity + 1];
    if (format == nullptr)
        buffer[0] = '\0';
    else if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0)
        buffer[0] = '\0';
    ErrorRecord* record = NewRecord(file, line, function);
    if (record == nullptr)
        return &sOutOfMemoryRecord;
    record->message = CopyText(buffer);
    if (record->message == nullptr) {
        FreeRecord(record);
        return &sOutOfMemoryRecord;
    }
    return record;
}

ErrorRecord* CreateError(const char* file, uint32_t line, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ErrorRecord* record = CreateErrorV(file, line, function, format, args);
    va_end(args);
    return record;
}

ErrorRecord* CreateErrorRecord(const char* file, uint32_t line, const char* function, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    ErrorRecord* record = CreateErrorV(file, line, function, format, args);
    va_end(args);
    return record;
}

ErrorRecord* AppendErrorTrace(const char* file, uint32_t line, const char* function, ErrorRecord* error)
{
    if (error == nullptr || error == &sOutOfMemoryRecord)
        return error;
    ErrorRecord* trace = NewRecord(file, line, function);
    if (trace == nullptr)
        return error;
    ErrorRecord* last = error;
    while (last->next != nullptr)
        last = last->next;
    last->next = trace;
    return error;
}

void DeleteError(ErrorRecord* error)
{
    if (error == &sOutOfMemoryRecord)
        return;
    while (error != nullptr) {
        ErrorRecord* next = error->next;
        FreeRecord(error);
        error = next;
    }
}
