/* The part of <sys/mman.h> the tests use (anonymous private mappings with
   guard pages), over the Windows virtual memory functions, for the Windows
   build of the tests. */
#ifndef TVX_TESTS_WINDOWS_SYS_MMAN_H
#define TVX_TESTS_WINDOWS_SYS_MMAN_H

#include <windows.h>
/* <windows.h> defines near and far as empty words; the tests use them as
   names. */
#undef near
#undef far

#include <stddef.h>
#include <sys/types.h>

#define PROT_NONE 0
#define PROT_READ 1
#define PROT_WRITE 2
#define MAP_PRIVATE 0x02
#define MAP_ANONYMOUS 0x20
#define MAP_NORESERVE 0x4000
#define MAP_FAILED ((void*)-1)

static inline DWORD TvxPageProtection(int prot)
{
    if (prot & PROT_WRITE)
        return PAGE_READWRITE;
    if (prot & PROT_READ)
        return PAGE_READONLY;
    return PAGE_NOACCESS;
}

/* Only anonymous mappings: the whole range is reserved and committed with
   the asked protection (MAP_NORESERVE reserves only, committing nothing
   until mprotect asks for access). */
static inline void* mmap(void* addr, size_t length, int prot, int flags, int fd, off_t offset)
{
    (void)addr;
    (void)fd;
    (void)offset;
    if (!(flags & MAP_ANONYMOUS) || length == 0)
        return MAP_FAILED;
    void* p;
    if ((flags & MAP_NORESERVE) && prot == PROT_NONE)
        p = VirtualAlloc(NULL, length, MEM_RESERVE, PAGE_NOACCESS);
    else
        p = VirtualAlloc(NULL, length, MEM_RESERVE | MEM_COMMIT, TvxPageProtection(prot));
    return p != NULL ? p : MAP_FAILED;
}

static inline int munmap(void* addr, size_t length)
{
    (void)length;
    return VirtualFree(addr, 0, MEM_RELEASE) ? 0 : -1;
}

static inline int mprotect(void* addr, size_t length, int prot)
{
    DWORD old;
    if (prot != PROT_NONE && VirtualAlloc(addr, length, MEM_COMMIT, TvxPageProtection(prot)) == NULL)
        return -1;
    return VirtualProtect(addr, length, TvxPageProtection(prot), &old) ? 0 : -1;
}

/* Advice only: nothing to do. */
#define MADV_HUGEPAGE 14
static inline int madvise(void* addr, size_t length, int advice)
{
    (void)addr;
    (void)length;
    (void)advice;
    return 0;
}

#endif
