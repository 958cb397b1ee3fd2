#include "AudioCodecs/Codecs/Mpeg4/AACEncoder/errorhnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

// Counts the allocations of this executable while armed, and can fail the
// n-th one, so that the facility's out-of-memory paths can be driven.
namespace {
std::atomic<bool> sCounting{false};
std::atomic<int> sAllocations{0};
std::atomic<int> sFailAt{-1}; // 0-based index of the armed allocation to fail

void* CountedAlloc(size_t size)
{
    if (sCounting.load()) {
        int index = sAllocations.fetch_add(1);
        if (index == sFailAt.load())
            return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

struct AllocationWatch {
    explicit AllocationWatch(int failAt = -1)
    {
        sAllocations = 0;
        sFailAt = failAt;
        sCounting = true;
    }
    ~AllocationWatch() { sCounting = false; }
    int count() const { return sAllocations.load(); }
};
} // namespace

void* operator new(size_t size)
{
    void* p = CountedAlloc(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

size_t ChainLength(const ErrorRecord* e)
{
    size_t n = 0;
    for (; e != nullptr; e = e->next)
        ++n;
    return n;
}

TEST(AACErrorRecords, CreatedAndTracedTwiceReadsFromFailureOutwards)
{
    ErrorRecord* e = CreateError("AudioCodecs\\Codecs\\MPEG4\\AACEncoder\\psyparam", 120, nullptr, "%s",
                                 "out of memory");
    ASSERT_NE(e, GetOutOfMemoryErrorRecord());
    ErrorRecord* head = AppendErrorTrace("C:\\src\\psymain", 33, nullptr, e);
    EXPECT_EQ(head, e);
    head = AppendErrorTrace("aacencifc", 7, nullptr, e);
    EXPECT_EQ(head, e);
    ASSERT_EQ(ChainLength(e), 3u);
    EXPECT_STREQ(e->file, "psyparam");
    EXPECT_EQ(e->line, 120u);
    EXPECT_STREQ(e->message, "out of memory");
    EXPECT_EQ(e->function, nullptr);
    EXPECT_STREQ(e->next->file, "psymain");
    EXPECT_EQ(e->next->line, 33u);
    EXPECT_EQ(e->next->message, nullptr);
    EXPECT_STREQ(e->next->next->file, "aacencifc");
    EXPECT_EQ(e->next->next->line, 7u);
    EXPECT_EQ(e->next->next->message, nullptr);
    DeleteError(e);
}

TEST(AACErrorRecords, FileNameKeepsTheLastBackslashComponent)
{
    struct Case {
        const char* path;
        const char* file; // null: expect a null file
    } cases[] = {
        {"a\\b\\c\\bit_enc", "bit_enc"},
        {"src/AudioCodecs/bit_aac", "src/AudioCodecs/bit_aac"}, // only backslashes separate
        {"noslashes", "noslashes"},
        {"trailing\\", ""},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        ErrorRecord* e = CreateError(c.path, 1, "fn", "x");
        ASSERT_NE(e, GetOutOfMemoryErrorRecord());
        if (c.file == nullptr)
            EXPECT_EQ(e->file, nullptr);
        else
            EXPECT_STREQ(e->file, c.file) << c.path;
        EXPECT_STREQ(e->function, "fn");
        ErrorRecord* t = AppendErrorTrace(c.path, 2, nullptr, e);
        ASSERT_EQ(ChainLength(t), 2u);
        if (c.file == nullptr)
            EXPECT_EQ(e->next->file, nullptr);
        else
            EXPECT_STREQ(e->next->file, c.file);
        DeleteError(e);
    }
}

TEST(AACErrorRecords, MessagesAreFormattedAndKeptUpTo207Characters)
{
    ErrorRecord* e = CreateError("f", 1, nullptr, "%s <= %d", " threshold", 0);
    EXPECT_STREQ(e->message, " threshold <= 0");
    DeleteError(e);

    std::string exact(207, 'm');
    exact[0] = 'A';
    exact[206] = 'Z';
    e = CreateError("f", 1, nullptr, "%s", exact.c_str());
    EXPECT_EQ(std::string(e->message), exact);
    DeleteError(e);

    // A longer message is cut to the buffer's 207 characters.
    std::string longer(300, 'q');
    e = CreateError("f", 1, nullptr, "%s", longer.c_str());
    EXPECT_EQ(std::string(e->message), longer.substr(0, 207));
    DeleteError(e);
}

TEST(AACErrorRecords, TraceOntoNullAllocatesNothing)
{
    ErrorRecord* result;
    int count;
    {
        AllocationWatch watch;
        result = AppendErrorTrace("a\\b", 5, nullptr, nullptr);
        count = watch.count();
    }
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(count, 0);
    ChainErrorRecord("x", 1, nullptr, nullptr);
}

TEST(AACErrorRecords, FallbackRecordOnExhaustedMemoryAndNeverFreed)
{
    // The record itself (allocation 0) or its message copy (the last of
    // record, file, function, message) cannot be made: the fallback record.
    for (int failAt : {0, 3}) {
        ErrorRecord* e;
        {
            AllocationWatch watch(failAt);
            e = CreateError("dir\\psyparam", 9, "fn", "out of memory");
        }
        ASSERT_EQ(e, GetOutOfMemoryErrorRecord()) << failAt;
        EXPECT_STREQ(e->file, "errorhnd");
        EXPECT_EQ(e->line, 0u);
        EXPECT_STREQ(e->function, "error()");
        EXPECT_STREQ(e->message, "errorhnd: the error handler has run out of memory");
        EXPECT_EQ(e->next, nullptr);
        // Tracing leaves it as it is, deleting ignores it.
        EXPECT_EQ(AppendErrorTrace("x", 1, nullptr, e), e);
        EXPECT_EQ(e->next, nullptr);
        DeleteError(e);
        DeleteError(e);
        EXPECT_STREQ(GetOutOfMemoryErrorRecord()->message,
                     "errorhnd: the error handler has run out of memory");
    }
    DeleteError(nullptr);
}

TEST(AACErrorRecords, PartialCopiesAndDroppedTraces)
{
    // The file copy (allocation 1) fails: the record stands with a null file.
    ErrorRecord* e;
    {
        AllocationWatch watch(1);
        e = CreateError("dir\\psyparam", 9, "fn", "msg");
    }
    ASSERT_NE(e, GetOutOfMemoryErrorRecord());
    EXPECT_EQ(e->file, nullptr);
    EXPECT_STREQ(e->function, "fn");
    EXPECT_STREQ(e->message, "msg");

    // The trace record cannot be made: the chain is returned unchanged.
    ErrorRecord* head;
    {
        AllocationWatch watch(0);
        head = AppendErrorTrace("t", 2, nullptr, e);
    }
    EXPECT_EQ(head, e);
    EXPECT_EQ(ChainLength(e), 1u);
    DeleteError(e);
}

} // namespace
