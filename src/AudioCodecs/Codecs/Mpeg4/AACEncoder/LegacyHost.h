// Whether the host process is an older version of the media player, which
// relies on a few behaviours of the AAC encoder; answered once per process.
#pragma once

bool IsLegacyJukonHost();
// The media player's bundle identifier and the first version that no longer
// needs the old behaviours.
constexpr const char* kLegacyJukonBundleIdentifier = "com.norlo.jukon";
constexpr unsigned kLegacyJukonFixedVersion = 0x7500000;
