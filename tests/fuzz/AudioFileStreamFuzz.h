// Feeds arbitrary bytes to an AudioFileStream in pieces chosen from the bytes
// themselves, fetching every announced property, seeking and translating.
// Answers the number of packets delivered.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzAudioFileStream(const uint8_t* data, size_t size);
