// The interface, class and property identifiers of the Windows audio
// services the device engines use. The system's headers only declare them;
// this file defines each once for the library (the wave format subtypes come
// from the kernel-streaming import library).
#include <initguid.h>

#include <windows.h>

#include <audioclient.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>
