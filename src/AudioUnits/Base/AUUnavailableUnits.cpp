// Factories of the built-in units that the library does not carry yet: their
// instances refuse to open with -4. Each unit replaces its line with its own
// factory when it is added.
#include "AudioUnits/Base/AUBuiltInUnits.h"
#include "AudioUnits/Base/AUDispatch.h"

#define AU_UNAVAILABLE_UNIT_FACTORY(name, lookup)                           \
    AudioComponentPlugInInterface* name(const AudioComponentDescription*)   \
    {                                                                       \
        return AUUnavailableUnitFactory(lookup);                            \
    }

