// The debug stream and the layout summary of the prints.
#include "AQME/DebugStream.h"

#include "Utility/OvAudioChannelLayout.h"
#include "Utility/OvDebugOutput.h"

#include <cstdlib>
#include <vector>

DebugStream::DebugStream()
{
    const std::string path = DebugLogFilePath();
    if (path.empty())
        return;
    mFile = std::fopen(path.c_str(), "ab+");
    if (mFile == nullptr)
        return;
    // Append mode leaves the first read position to the C library, so the seek makes mStart the
    // file's length before this stream's text.
    std::fseek(mFile, 0, SEEK_END);
    mStart = std::ftell(mFile);
}

DebugStream::~DebugStream()
{
    if (mFile != nullptr)
        std::fclose(mFile);
}

char* DebugStream::TakeText(char* buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return nullptr;
    buffer[0] = '\0';
    if (mFile == nullptr || mStart < 0)
        return buffer;
    std::fflush(mFile);
    std::fseek(mFile, mStart, SEEK_SET);
    // One byte stays free for the terminator: a size of 512 reads at most 511 bytes.
    const size_t n = std::fread(buffer, 1, size - 1, mFile);
    buffer[n] = '\0';
    // C requires a reposition between a read and the next write; mStart stays put, so a later call
    // returns the same text again.
    std::fseek(mFile, 0, SEEK_END);
    return buffer;
}

std::string DebugStream::TextOf(const std::function<void()>& writer)
{
    // Opened before writer runs, so that mStart precedes its output, which must have reached the
    // file when writer returns.
    DebugStream stream;
    writer();
    std::vector<char> text(1024);
    stream.TakeText(text.data(), text.size());
    return text.data();
}

std::string AQMELayoutSummary(const AudioChannelLayout& layout)
{
    char text[64];
    // At most 30 characters with 32-bit values, so 64 bytes suffice.
    std::snprintf(text, sizeof(text), "tag=0x%x (%u ch)", unsigned(layout.mChannelLayoutTag),
                  unsigned(OvAudioChannelLayout::NumberChannels(layout)));
    return text;
}

std::string AQMEFormatText(const AudioStreamBasicDescription& format)
{
    char* text = DebugString::FromStreamDescription(format);
    // Copied before the free; null gives an empty string.
    std::string s = text != nullptr ? text : "";
    std::free(text);
    return s;
}
