// An instance of a built-in effect unit held for a test, and the sequential
// input of a set of channels.
#pragma once

#include "TimePitchHarness.h"

namespace effecttest {

constexpr OSType kEffect = TVX_FOURCC('a', 'u', 'f', 'x');

struct Unit {
    explicit Unit(OSType subtype) : unit(unittest::OpenUnit(kEffect, subtype)) {}
    ~Unit()
    {
        if (unit != nullptr)
            AudioComponentInstanceDispose(unit);
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    operator AudioUnit() const { return unit; }
    AudioUnit unit;
};

struct Input : tptest::SequentialSource {
    Input(tptest::Channels c) { channels = std::move(c); }
};

} // namespace effecttest
