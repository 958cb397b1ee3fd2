// Single processor queries and floating-point control settings.

#include <cstring>
#include <x86intrin.h>

#include "DspLib/Core/DspCpu.h"

namespace {

uint16_t readX87ControlWaiting() {
    uint16_t cw;
    __asm__ volatile("fstcw %0" : "=m"(cw));
    return cw;
}

uint16_t readX87ControlNoWait() {
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    return cw;
}

void loadX87Control(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

uint16_t readX87StatusWaiting() {
    uint16_t sw;
    __asm__ volatile("fstsw %0" : "=m"(sw));
    return sw;
}

uint16_t readX87StatusNoWait() {
    uint16_t sw;
    __asm__ volatile("fnstsw %0" : "=m"(sw));
    return sw;
}

void clearX87Exceptions() { __asm__ volatile("fnclex"); }

// Exception bits: abstract value and x87 bit, in both words.
struct ExceptionBit {
    uint32_t abstract;
    int x87;
};
const ExceptionBit kExceptionBits[] = {
    {0x00001, 5}, {0x00002, 4}, {0x00004, 3}, {0x00008, 2}, {0x00010, 0}, {0x80000, 1},
};

uint32_t exceptionsToAbstract(uint32_t word) {
    uint32_t v = 0;
    for (const ExceptionBit& e : kExceptionBits)
        if (word & (1u << e.x87)) v |= e.abstract;
    return v;
}

uint32_t controlToAbstract(uint32_t cw) {
    uint32_t v = exceptionsToAbstract(cw);
    v |= ((cw >> 10) & 3) << 8;
    switch ((cw >> 8) & 3) {
    case 3: break;
    case 2: v |= 0x10000; break;
    case 0: v |= 0x20000; break;
    default: break;
    }
    if (cw & (1u << 12)) v |= 0x40000;
    return v;
}

uint16_t abstractToControl(uint32_t v) {
    uint32_t cw = 0;
    for (const ExceptionBit& e : kExceptionBits)
        if (v & e.abstract) cw |= 1u << e.x87;
    cw |= ((v >> 8) & 3) << 10;
    switch (v & 0x30000) {
    case 0: cw |= 3u << 8; break;
    case 0x10000: cw |= 2u << 8; break;
    default: break;
    }
    if (v & 0x40000) cw |= 1u << 12;
    return uint16_t(cw);
}

}  // namespace

extern "C" {

uint64_t dspReadTimeStamp(void) { return __rdtsc(); }

uint32_t dspGetMxcsr(void) { return _mm_getcsr(); }

void dspSetMxcsr(uint32_t value) { _mm_setcsr(value); }

uint32_t dspResetMxcsr(void) {
    uint32_t old = _mm_getcsr();
    _mm_setcsr(0x1F80);
    return old;
}

uint32_t dspSetMxcsrMasked(uint32_t value, uint32_t mask) {
    uint32_t old = _mm_getcsr();
    _mm_setcsr((old & ~mask) | (value & mask));
    return old;
}

uint32_t dspSetMxcsrRounding(uint32_t field) {
    uint32_t old = _mm_getcsr();
    if ((old & 0x6000) != (field & 0x6000)) _mm_setcsr((old & ~0x6000u) | (field & 0x6000));
    return old;
}

int32_t dspCpuHasDaz(void) {
    alignas(16) uint8_t area[512];
    std::memset(area, 0, sizeof area);
    __asm__ volatile("fxsave %0" : "=m"(area));
    uint32_t mxcsrMask;
    std::memcpy(&mxcsrMask, area + 28, 4);
    return (mxcsrMask != 0 && (mxcsrMask & (1u << 6))) ? 1 : 0;
}

uint32_t dspGetX87Control(void) { return readX87ControlNoWait(); }

void dspSetX87Control(uint32_t value) { loadX87Control(uint16_t(value)); }

uint32_t dspSetX87ControlMasked(uint32_t value, uint32_t mask) {
    uint16_t old = readX87ControlNoWait();
    loadX87Control(uint16_t((old & ~mask) | (value & mask)));
    return old;
}

uint32_t dspSetX87ControlIfDiffers(uint32_t value, uint32_t mask) {
    uint16_t old = readX87ControlNoWait();
    if ((old & mask) != value) loadX87Control(uint16_t(value | (old & ~mask)));
    return old;
}

uint32_t dspGetX87Status(void) { return readX87StatusNoWait(); }

uint32_t dspGetClearX87Status(void) {
    uint16_t sw = readX87StatusNoWait();
    clearX87Exceptions();
    return sw;
}

uint32_t dspControlFpX87(uint32_t value, uint32_t mask) {
    uint32_t current = controlToAbstract(readX87ControlWaiting());
    uint32_t updated = (value & mask) | (current & ~mask);
    loadX87Control(abstractToControl(updated));
    return updated;
}

uint32_t dspStatusFpX87(void) { return exceptionsToAbstract(readX87StatusWaiting() & 0x3F); }

uint32_t dspClearFpX87(void) {
    uint32_t flags = exceptionsToAbstract(readX87StatusNoWait() & 0x3F);
    clearX87Exceptions();
    return flags;
}

int32_t dspIsNan_f64(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return ((b & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (b & 0x000FFFFFFFFFFFFFull)) ? 1 : 0;
}

int32_t dspIsFinite_f64(double x) {
    uint64_t b;
    std::memcpy(&b, &x, 8);
    return (b & 0x7FF0000000000000ull) != 0x7FF0000000000000ull ? 1 : 0;
}

}  // extern "C"
