/* Interlocked operations of the stand-in: atomic read-modify-write operations
   with a full barrier, as on Windows. Include <windows.h>, not this file. */
#ifndef TVX_WIN32_WIN32INTERLOCKED_H
#define TVX_WIN32_WIN32INTERLOCKED_H

#include "Win32/Win32Types.h"

#define TVX_WIN32_SEQ __ATOMIC_SEQ_CST

static inline LONG InterlockedIncrement(LONG volatile* target)
{
    return __atomic_add_fetch(target, 1, TVX_WIN32_SEQ);
}

static inline LONG InterlockedDecrement(LONG volatile* target)
{
    return __atomic_sub_fetch(target, 1, TVX_WIN32_SEQ);
}

/* Returns the value before the addition. */
static inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value)
{
    return __atomic_fetch_add(target, value, TVX_WIN32_SEQ);
}

static inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, TVX_WIN32_SEQ);
}

/* Stores exchange when *target equals comparand; returns the value before. */
static inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, 0, TVX_WIN32_SEQ, TVX_WIN32_SEQ);
    return comparand;
}

static inline LONG InterlockedAnd(LONG volatile* target, LONG value)
{
    return __atomic_fetch_and(target, value, TVX_WIN32_SEQ);
}

static inline LONG InterlockedOr(LONG volatile* target, LONG value)
{
    return __atomic_fetch_or(target, value, TVX_WIN32_SEQ);
}

static inline LONG64 InterlockedIncrement64(LONG64 volatile* target)
{
    return __atomic_add_fetch(target, 1, TVX_WIN32_SEQ);
}

static inline LONG64 InterlockedDecrement64(LONG64 volatile* target)
{
    return __atomic_sub_fetch(target, 1, TVX_WIN32_SEQ);
}

static inline LONG64 InterlockedExchangeAdd64(LONG64 volatile* target, LONG64 value)
{
    return __atomic_fetch_add(target, value, TVX_WIN32_SEQ);
}

static inline LONG64 InterlockedExchange64(LONG64 volatile* target, LONG64 value)
{
    return __atomic_exchange_n(target, value, TVX_WIN32_SEQ);
}

static inline LONG64 InterlockedCompareExchange64(LONG64 volatile* target, LONG64 exchange, LONG64 comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, 0, TVX_WIN32_SEQ, TVX_WIN32_SEQ);
    return comparand;
}

static inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return __atomic_exchange_n(target, value, TVX_WIN32_SEQ);
}

static inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, 0, TVX_WIN32_SEQ, TVX_WIN32_SEQ);
    return comparand;
}

/* Sets bit (0-31) and returns its previous state. */
static inline BOOLEAN InterlockedBitTestAndSet(LONG volatile* target, LONG bit)
{
    LONG mask = (LONG)(1u << (bit & 31));
    return (BOOLEAN)((__atomic_fetch_or(target, mask, TVX_WIN32_SEQ) & mask) != 0);
}

/* Clears bit (0-31) and returns its previous state. */
static inline BOOLEAN InterlockedBitTestAndReset(LONG volatile* target, LONG bit)
{
    LONG mask = (LONG)(1u << (bit & 31));
    return (BOOLEAN)((__atomic_fetch_and(target, ~mask, TVX_WIN32_SEQ) & mask) != 0);
}

static inline void MemoryBarrier(void)
{
    __atomic_thread_fence(TVX_WIN32_SEQ);
}

#undef TVX_WIN32_SEQ

#endif /* TVX_WIN32_WIN32INTERLOCKED_H */
