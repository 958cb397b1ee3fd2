// The debug stream: the debug file "vorm_log.txt" opened for appending and
// reading, so that texts the debug-text writers append to it can be taken
// back as text (for log lines).
#pragma once

#include <Tonivex/TonivexBase.h>

#include <cstdio>
#include <functional>
#include <string>

class DebugStream {
public:
    // Opens the debug file ("ab+"); nothing is collected when TMP is unset.
    DebugStream();
    ~DebugStream();
    DebugStream(const DebugStream&) = delete;
    DebugStream& operator=(const DebugStream&) = delete;

    FILE* Stream() const { return mFile; }
    // Flushes and reads the text collected since the stream was opened into
    // buffer (cut to size, terminated) and hands the buffer back; with no
    // buffer the caller receives no text.
    char* TakeText(char* buffer, size_t size);

    // The text that writer appends to the debug file.
    static std::string TextOf(const std::function<void()>& writer);

private:
    FILE* mFile = nullptr;
    long mStart = 0;
};

// A stream description as text, for prints and log lines.
std::string AQMEFormatText(const AudioStreamBasicDescription& format);

// A channel layout's tag and channel count, for prints.
std::string AQMELayoutSummary(const AudioChannelLayout& layout);
