// What the two parts of the fake audio-support library share: the legacy
// component instances, and the settings a decompressor component instance
// takes before it is asked for its format information.
#pragma once

#include "FakeVidmoraAudioSupport.h"

#include <cstdint>
#include <string>
#include <vector>

struct DecompressorSettings {
    uint32_t rate = 0;     // 16.16
    uint32_t channels = 0;
    std::vector<uint8_t> cookie;
};

struct FakeComponentRecord {
    Description desc;
    std::string name;       // length-prefixed text as stored
    int16_t resourceFile;   // 0: none
};

struct Instance {
    FakeComponentRecord* component;
    void* storage;
    DecompressorSettings settings;
};
