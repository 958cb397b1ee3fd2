// The opaque object table: ID numbering, chunks, reuse, class checks and the
// wrapped counter.
#include "Utility/OpaqueObjectMgr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

class FileLike : public OpaqueObject {
public:
    static const char sClassTag;
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || OpaqueObject::IsKindOf(tag); }
    void Print(FILE* stream) const override { std::fprintf(stream, "FileLike %u\n", GetOpaqueID()); }
    void SetUseCount(SInt32 n) { mUseCount = n; }
};
const char FileLike::sClassTag = 0;

class SpecialFile : public FileLike {
public:
    static const char sClassTag;
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || FileLike::IsKindOf(tag); }
};
const char SpecialFile::sClassTag = 0;

class ConverterLike : public OpaqueObject {
public:
    static const char sClassTag;
    bool IsKindOf(const void* tag) const override { return tag == &sClassTag || OpaqueObject::IsKindOf(tag); }
    void Print(FILE*) const override {}
};
const char ConverterLike::sClassTag = 0;

OpaqueObject* Resolve(UInt32 id)
{
    return OpaqueObject::ResolveOpaqueRef(&OpaqueObject::sClassTag, id);
}

} // namespace

// Needs a process in which no object was made yet (ctest runs each case in a
// process of its own).
TEST(OpaqueObjectTable, NumbersChunksAndReuseFromAFreshTable)
{
    if (OpaqueObjectMgr::Get(false) != nullptr)
        GTEST_SKIP() << "the table was made earlier in this process";

    std::vector<std::unique_ptr<FileLike>> objects;
    for (int i = 0; i < 509; ++i) {
        objects.push_back(std::make_unique<FileLike>());
        if (i == 507) {
            EXPECT_EQ(OpaqueObjectMgr::Get(false)->ChunkCountForTesting(), 1u);
        }
    }
    EXPECT_EQ(objects[0]->GetOpaqueID(), 4096u);
    EXPECT_EQ(objects[1]->GetOpaqueID(), 4097u);
    EXPECT_EQ(objects[507]->GetOpaqueID(), 4603u);
    EXPECT_EQ(objects[508]->GetOpaqueID(), 4604u);
    EXPECT_EQ(OpaqueObjectMgr::Get(false)->ChunkCountForTesting(), 2u);
    for (UInt32 i = 0; i < 509; ++i)
        ASSERT_EQ(Resolve(4096 + i), objects[i].get());

    // Destroy the whole first chunk, then fill the second: the next range
    // takes the released chunk instead of a new one.
    objects.erase(objects.begin(), objects.begin() + 508);
    EXPECT_EQ(Resolve(4096), nullptr);
    EXPECT_EQ(Resolve(4603), nullptr);
    for (int i = 0; i < 507; ++i)
        objects.push_back(std::make_unique<FileLike>());
    EXPECT_EQ(objects.back()->GetOpaqueID(), 5111u);
    objects.push_back(std::make_unique<FileLike>());
    EXPECT_EQ(objects.back()->GetOpaqueID(), 5112u);
    EXPECT_EQ(OpaqueObjectMgr::Get(false)->ChunkCountForTesting(), 2u);
    EXPECT_EQ(Resolve(5112), objects.back().get());
    for (UInt32 id : {4096u, 4100u, 4603u})
        EXPECT_EQ(Resolve(id), nullptr) << id;
}

TEST(OpaqueObjectTable, DestroyedIDsAreNotReusedBeforeTheCounterWraps)
{
    std::set<UInt32> seen;
    for (int round = 0; round < 3; ++round) {
        std::vector<std::unique_ptr<FileLike>> batch;
        for (int i = 0; i < 600; ++i) {
            batch.push_back(std::make_unique<FileLike>());
            UInt32 id = batch.back()->GetOpaqueID();
            EXPECT_GE(id, 4096u);
            EXPECT_TRUE(seen.insert(id).second) << "ID " << id << " given twice";
        }
    }
}

TEST(OpaqueObjectTable, ResolveChecksTheIDAndTheClass)
{
    FileLike file;
    SpecialFile special;
    ConverterLike converter;
    auto gone = std::make_unique<FileLike>();
    const UInt32 goneID = gone->GetOpaqueID();
    gone.reset();

    struct Case {
        const char* name;
        const void* tag;
        UInt32 id;
        const OpaqueObject* expected;
    };
    const Case cases[] = {
        {"ID 0", &OpaqueObject::sClassTag, 0, nullptr},
        {"ID below 4096", &OpaqueObject::sClassTag, 4095, nullptr},
        {"ID above every chunk", &OpaqueObject::sClassTag, converter.GetOpaqueID() + 100000, nullptr},
        {"destroyed object", &OpaqueObject::sClassTag, goneID, nullptr},
        {"own class", &FileLike::sClassTag, file.GetOpaqueID(), &file},
        {"base tag", &OpaqueObject::sClassTag, file.GetOpaqueID(), &file},
        {"another class", &ConverterLike::sClassTag, file.GetOpaqueID(), nullptr},
        {"derived object, base class tag", &FileLike::sClassTag, special.GetOpaqueID(), &special},
        {"base object, derived class tag", &SpecialFile::sClassTag, file.GetOpaqueID(), nullptr},
        {"converter, file tag", &FileLike::sClassTag, converter.GetOpaqueID(), nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OpaqueObject::ResolveOpaqueRef(c.tag, c.id), c.expected) << c.name;
}

TEST(OpaqueObjectTable, DestroyOpaqueRefThenDestructorRemovesOnceQuietly)
{
    testing::internal::CaptureStderr();
    auto file = std::make_unique<FileLike>();
    const UInt32 id = file->GetOpaqueID();
    ASSERT_EQ(Resolve(id), file.get());
    file->DestroyOpaqueRef();
    EXPECT_EQ(file->GetOpaqueID(), 0u);
    EXPECT_EQ(Resolve(id), nullptr);
    file.reset();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(OpaqueObjectTable, ResolvingAnObjectInCountedUseIsReported)
{
    FileLike file;
    file.SetUseCount(1);
    // The default log goes to standard output (and the debugger's output,
    // which writes nothing without a debugger).
    testing::internal::CaptureStdout();
    EXPECT_EQ(OpaqueObject::ResolveOpaqueRef(&FileLike::sClassTag, file.GetOpaqueID()), &file);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("RefCountedOpaqueObject usage error"), std::string::npos) << log;
    EXPECT_NE(log.find("OpaqueObject::ResolveOpaqueRef"), std::string::npos) << log;
}

TEST(OpaqueObjectTable, AfterTheWrapLiveIDsAreSkipped)
{
    std::vector<std::unique_ptr<FileLike>> live;
    for (int i = 0; i < 20; ++i)
        live.push_back(std::make_unique<FileLike>());
    // Free a few slots in the middle: the wrapped counter may use them again.
    std::set<UInt32> freed;
    for (int i : {3, 4, 11}) {
        freed.insert(live[i]->GetOpaqueID());
        live[i].reset();
    }

    OpaqueObjectMgr::SetLastIDForTesting(0x7FFFFFFE);
    live.push_back(std::make_unique<FileLike>());
    EXPECT_EQ(live.back()->GetOpaqueID(), 0x7FFFFFFFu);

    std::set<UInt32> inUse;
    for (const auto& o : live)
        if (o)
            inUse.insert(o->GetOpaqueID());
    // Make objects until the freed IDs have been given again (free slots
    // that earlier objects of this process left come first).
    auto freedTaken = [&] {
        for (UInt32 id : freed)
            if (Resolve(id) == nullptr)
                return false;
        return true;
    };
    std::vector<std::unique_ptr<FileLike>> wrapped;
    auto makeOne = [&] {
        wrapped.push_back(std::make_unique<FileLike>());
        const UInt32 id = wrapped.back()->GetOpaqueID();
        EXPECT_GE(id, 4096u);
        EXPECT_LT(id, 0x80000000u);
        EXPECT_TRUE(inUse.insert(id).second) << "ID " << id << " given to two live objects";
        EXPECT_EQ(Resolve(id), wrapped.back().get());
    };
    while (!freedTaken() && wrapped.size() < 50000 && !HasFailure())
        makeOne();
    EXPECT_TRUE(freedTaken());
    // Further on, past the ranges that still have chunks: the IDs there get
    // new chunks.
    for (int i = 0; i < 1200 && !HasFailure(); ++i)
        makeOne();
    // Every earlier object still resolves.
    for (const auto& o : live) {
        if (o) {
            EXPECT_EQ(Resolve(o->GetOpaqueID()), o.get());
        }
    }
}

// Lookups take no lock: they run here while other threads add objects, make
// and reuse chunks and remove objects. Objects are only unregistered while
// lookups run (a caller's own lock keeps a resolved object alive).
TEST(OpaqueObjectTable, LockFreeLookupDuringChanges)
{
    constexpr int kObjects = 3000;
    std::vector<std::unique_ptr<FileLike>> objects(kObjects);
    std::vector<std::atomic<UInt32>> ids(kObjects);
    std::atomic<int> published{0};
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};

    std::thread writer([&] {
        for (int i = 0; i < kObjects; ++i) {
            objects[i] = std::make_unique<FileLike>();
            ids[i].store(objects[i]->GetOpaqueID(), std::memory_order_release);
            published.store(i + 1, std::memory_order_release);
            if (i >= 600)
                objects[i - 600]->DestroyOpaqueRef(); // whole chunks become free
        }
        done = true;
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r)
        readers.emplace_back([&, r] {
            unsigned k = static_cast<unsigned>(r) * 7919u;
            while (!done.load()) {
                int n = published.load(std::memory_order_acquire);
                if (n == 0)
                    continue;
                int i = static_cast<int>((k = k * 1103515245u + 12345u) % static_cast<unsigned>(n));
                UInt32 id = ids[i].load(std::memory_order_acquire);
                OpaqueObject* found = OpaqueObject::ResolveOpaqueRef(&FileLike::sClassTag, id);
                if (found != nullptr && found != objects[i].get())
                    ++wrong;
            }
        });
    writer.join();
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
}
