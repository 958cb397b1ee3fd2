// Any file through ExtAudioFile: arbitrary bytes opened through the
// callbacks (the first byte chooses the type hint), a client format the
// second byte chooses (the file's rate or another, its channel count or
// another, integer or float samples, interleaved or not), reads of random
// sizes to the end, then random seeks, each followed by a few reads. Bytes
// three to six seed the draws; the rest is the file. A read may fail with a
// clear status; it must never deliver more frames than asked. Answers the
// frames delivered in all, or -1 when a read broke that rule.
#pragma once

#include <cstddef>
#include <cstdint>

long long FuzzExtAudioFile(const uint8_t* data, size_t size);

constexpr size_t kExtAudioFileFuzzControlBytes = 6;
