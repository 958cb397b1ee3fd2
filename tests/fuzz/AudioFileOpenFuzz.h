// Opens arbitrary bytes through the callback form of the AudioFile API and
// uses whatever opens: properties, translations, byte and packet reads.
// Answers how many of its attempts opened the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzAudioFileOpen(const uint8_t* data, size_t size);
