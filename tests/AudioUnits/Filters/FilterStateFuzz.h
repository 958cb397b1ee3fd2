// Arbitrary bytes as a class-info state restored into the graphic equaliser
// or the late-night unit. The first byte chooses the unit (bit 0), whether
// the unit is initialised before the restore (bit 1), and the road (bit 2):
// clear, the remaining bytes are parsed as a property list and whatever
// parses is set as the state; set, the unit's own saved state gets its
// parameter block from the bytes and a band count or chain entry from the
// byte after the first. A render, the response and the parameters are read
// afterwards. Answers 1 when the unit took the state.
#pragma once

#include <cstddef>
#include <cstdint>

int FuzzFilterUnitState(const uint8_t* data, size_t size);
