// What the tests see of the fake audio-support library.
#pragma once

#include <cstdint>

#define FAKE_EXPORT __attribute__((visibility("default")))

struct Description {
    uint32_t type, subtype, manufacturer, flags, mask;
};

// The layout of the bridge's parameter block.
struct LegacyBlock {
    uint8_t flags;
    uint8_t paramSize;
    int16_t what;
    uintptr_t params[6];
};

extern "C" {
FAKE_EXPORT const LegacyBlock* FakeLastBlock();
FAKE_EXPORT void* FakeLastInstance();
FAKE_EXPORT void* FakeComponent(int index);
// A new legacy instance of a component with this description (closed by
// the services' close procedure).
FAKE_EXPORT void* FakeOpenInstanceOf(const Description* description);
FAKE_EXPORT int FakeOpenResFiles();
FAKE_EXPORT int FakeOpenInstances();
FAKE_EXPORT int16_t FakeCurrentResFile();
}
