// The new time-pitch unit opened through the registry for a test, and
// disposed of when the test is done with it.
#pragma once

#include "TimePitchHarness.h"

#include "AudioUnits/NewTimePitch/AUNewTimePitch.h"

namespace tptest {

constexpr OSType kNewTimePitchSubtype = TVX_FOURCC('n', 'u', 't', 'p');

struct NewTimePitchUnit {
    NewTimePitchUnit() : unit(unittest::OpenUnit(kConverterType, kNewTimePitchSubtype)) {}
    ~NewTimePitchUnit()
    {
        if (unit != nullptr)
            AudioComponentInstanceDispose(unit);
    }
    NewTimePitchUnit(const NewTimePitchUnit&) = delete;
    NewTimePitchUnit& operator=(const NewTimePitchUnit&) = delete;
    AUNewTimePitch* Object() { return unittest::UnitObject<AUNewTimePitch>(unit); }
    AudioUnit unit = nullptr;
};

} // namespace tptest
