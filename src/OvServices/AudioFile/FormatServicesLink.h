// The audio format services as the file classes and the extended audio file
// reach them. The format services are built on the file framework (they
// parse ID3 tags and metadata texts with it), so the file side cannot link
// them: the format services install their two property calls here when they
// are loaded, and until then every question answers 'prop' (the callers
// then keep their own answer, as they do for any failing query).
#pragma once

#include <Tonivex/TonivexBase.h>

typedef OSStatus (*FormatServicesGetPropertyInfoCall)(UInt32 propertyID, UInt32 specifierSize, const void* specifier,
                                                      UInt32* outSize);
typedef OSStatus (*FormatServicesGetPropertyCall)(UInt32 propertyID, UInt32 specifierSize, const void* specifier,
                                                  UInt32* ioSize, void* data);

struct FormatServicesCalls {
    FormatServicesGetPropertyInfoCall getPropertyInfo;
    FormatServicesGetPropertyCall getProperty;
};

// Installs the format services' calls (null removes them).
void SetFormatServicesCalls(const FormatServicesCalls* calls);
bool HaveFormatServices();

// AudioFormatGetPropertyInfo and AudioFormatGetProperty when installed, else
// 'prop'.
OSStatus FormatServicesGetPropertyInfo(UInt32 propertyID, UInt32 specifierSize, const void* specifier,
                                       UInt32* outSize);
OSStatus FormatServicesGetProperty(UInt32 propertyID, UInt32 specifierSize, const void* specifier, UInt32* ioSize,
                                   void* data);
