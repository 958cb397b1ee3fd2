// A stand-in for the older media architecture's audio-support library:
// three legacy components and two sound decompressors, their resource files
// and instances, and the procedure table the bridge takes from it (the
// decompression procedures are in FakeBrevoDecoder.cpp).
#include "FakeLegacyInternals.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>

namespace {

// Imitates a component manager, its handles and its resource files in memory, with fixed answers.
// GetTavixProcAddresses hands out the procedures as a table; its user finds a component, opens an
// Instance of it, sends parameter blocks through CallComponent and ends with Close. Component
// handles are the addresses of the records in gComponents and gMade, so those records must not
// move. The globals keep the last call, the current resource file and the open counts, which the
// exports at the end let a test read back.
struct Handle {
    unsigned char* data; // first: a handle points at its block's address
    int32_t size;
};

using Component = FakeComponentRecord;

// A: a well-formed component; B: a name whose length byte is wrong and no
// matching version resource; C: the same description as a registry
// component of the test. Then the sound decompressors of the two test
// formats (FakeBrevoDecoder.cpp).
Component gComponents[5] = {
    {{0x61756678, 0x6C677379, 0x66616B65, 0, 0}, std::string("\x06Legacy", 7), 1},
    {{0x61756678, 0x62616420, 0x66616B65, 0, 0}, std::string("\x09" "Bad", 4), 2},
    {{0x61756678, 0x64757065, 0x66616B65, 0, 0}, std::string("\x04" "Dupe", 5), 0},
    {{0x73646563, 0x74767863, 0x66616B65, 0, 0}, std::string("\x0A" "Fake fixed", 11), 0},
    {{0x73646563, 0x74767876, 0x66616B65, 0, 0}, std::string("\x0D" "Fake variable", 14), 0},
};

// Components made for one test instance each (FakeOpenInstanceOf).
std::deque<Component> gMade;

LegacyBlock gLastBlock;
void* gLastInstance = nullptr;
int16_t gCurrentFile = 7;
int gOpenResFiles = 0;
int gOpenInstances = 0;

// A zero field in want matches anything, and flags and mask are not compared: a want with only the
// manufacturer set accepts all five fixed components.
bool Matches(const Description& d, const Description* want)
{
    return (want->type == 0 || want->type == d.type) && (want->subtype == 0 || want->subtype == d.subtype) &&
           (want->manufacturer == 0 || want->manufacturer == d.manufacturer);
}

// Takes a component or an instance. Addresses are compared first, because only a pointer that is
// no component may be read as an Instance; such a pointer must be to a live one.
Component* AsComponent(void* p)
{
    for (Component& c : gComponents)
        if (p == &c)
            return &c;
    for (Component& c : gMade)
        if (p == &c)
            return &c;
    if (p != nullptr) {
        for (Component& c : gComponents)
            if (static_cast<Instance*>(p)->component == &c)
                return &c;
        for (Component& c : gMade)
            if (static_cast<Instance*>(p)->component == &c)
                return &c;
    }
    return nullptr;
}

// Copies the block, so it can be examined after the caller's own is gone, and returns a result
// that names the call: what 8 gives 7008.
int32_t CallComponent(void* instance, const LegacyBlock* block)
{
    gLastBlock = *block;
    gLastInstance = instance;
    return 7000 + block->what;
}
void SetStorage(void* instance, void* object)
{
    static_cast<Instance*>(instance)->storage = object;
}
void* GetStorage(void* instance)
{
    return static_cast<Instance*>(instance)->storage;
}
int16_t GetInfo(void* component, Description* desc, void* nameHandle, void*, void*)
{
    Component* c = AsComponent(component);
    if (c == nullptr)
        return -2;
    if (desc != nullptr)
        *desc = c->desc;
    if (nameHandle != nullptr) {
        auto* h = static_cast<Handle*>(nameHandle);
        std::free(h->data);
        // The size counts the length byte too: Legacy gives 7 with a first byte of 6, while Bad
        // gives 4 with a first byte of 9, more than the block holds.
        h->size = static_cast<int32_t>(c->name.size());
        h->data = static_cast<unsigned char*>(std::malloc(c->name.size()));
        std::memcpy(h->data, c->name.data(), c->name.size());
    }
    return 0;
}
int16_t Close(void* instance)
{
    delete static_cast<Instance*>(instance);
    --gOpenInstances;
    return 0;
}
int32_t HandleSize(void* handle)
{
    return static_cast<Handle*>(handle)->size;
}
void DisposeHandle(void* handle)
{
    std::free(static_cast<Handle*>(handle)->data);
    delete static_cast<Handle*>(handle);
}
// Searches gComponents only, from the record behind after; null or an unknown pointer starts at
// the first. After record 1 the search goes on at 2.
void* FindNext(void* after, const Description* want)
{
    const int count = static_cast<int>(std::size(gComponents));
    int start = 0;
    for (int i = 0; i < count; ++i)
        if (after == &gComponents[i])
            start = i + 1;
    for (int i = start; i < count; ++i)
        if (Matches(gComponents[i].desc, want))
            return &gComponents[i];
    return nullptr;
}
int16_t Open(void* component, void** out)
{
    Component* c = AsComponent(component);
    if (c == nullptr)
        return -3;
    *out = new Instance{c, nullptr, {}};
    ++gOpenInstances;
    return 0;
}
void* OpenDefault(uint32_t type, uint32_t subtype)
{
    for (Component& c : gComponents) {
        if (c.desc.type == type && c.desc.subtype == subtype) {
            ++gOpenInstances;
            return new Instance{&c, nullptr, {}};
        }
    }
    return nullptr;
}
int32_t Implemented(void*, int16_t selector)
{
    return selector == 8 ? 1 : 0;
}
void* NewHandle(int32_t size)
{
    // At least one byte is allocated, while size keeps the number asked for. The zero fill matters
    // to Get1IndResource, which writes only some of its bytes.
    return new Handle{static_cast<unsigned char*>(std::calloc(1, size > 0 ? size : 1)), size};
}
void LockHandle(void*) {}
int16_t CurResFile()
{
    return gCurrentFile;
}
// Returns 0 even for a component without a file; ref then stays untouched and the count is not
// raised. The current file does not change here, that takes UseResFile.
int16_t OpenResFile(void* component, int16_t* ref)
{
    Component* c = AsComponent(component);
    if (c != nullptr && c->resourceFile != 0) {
        *ref = c->resourceFile;
        ++gOpenResFiles;
    }
    return 0;
}
int16_t Count1Resources(uint32_t type)
{
    return type == 0x74686E67 && (gCurrentFile == 1 || gCurrentFile == 2) ? 1 : 0;
}
int16_t ResError()
{
    return 0;
}
void* Get1IndResource(uint32_t, int16_t)
{
    // An 84-byte 'thng' record: type, subtype, manufacturer, ..., version at 52.
    auto* h = static_cast<Handle*>(NewHandle(84));
    const Description& d = gComponents[0].desc;
    // File 1 describes component A, so its version can be found; file 2 gets a subtype that no
    // component here has, so a look-up for B meets a record that does not match.
    const uint32_t words[3] = {d.type, gCurrentFile == 1 ? d.subtype : 0x6E6F7065u, d.manufacturer};
    std::memcpy(h->data, words, sizeof(words));
    const uint32_t version = 0x00020003;
    std::memcpy(h->data + 52, &version, sizeof(version));
    return h;
}
void ReleaseResource(void* handle)
{
    DisposeHandle(handle);
}
int16_t CloseResFile(int16_t)
{
    --gOpenResFiles;
    return 0;
}
void UseResFile(int16_t ref)
{
    gCurrentFile = ref;
}

struct Entry {
    void* proc;
    void* padding;
};
Entry gTable[24];

template <typename F>
void* P(F f)
{
    return reinterpret_cast<void*>(f);
}

} // namespace

extern "C" {

FAKE_EXPORT void GetTavixProcAddresses(void** outTable)
{
    // The position is the contract: a procedure is known only by its index, FindNext by 10 for
    // example, so the null slots 7, 8 and 11 must stay.
    void* procs[24] = {P(CallComponent), P(SetStorage), P(GetStorage), P(GetInfo), P(OpenDefault), P(Close),
                       P(HandleSize), nullptr, nullptr, P(DisposeHandle), P(FindNext), nullptr,
                       P(Open), P(Implemented), P(NewHandle), P(LockHandle), P(CurResFile), P(OpenResFile),
                       P(Count1Resources), P(ResError), P(Get1IndResource), P(ReleaseResource),
                       P(CloseResFile), P(UseResFile)};
    for (int i = 0; i < 24; ++i)
        gTable[i] = Entry{procs[i], nullptr};
    *outTable = gTable;
}

FAKE_EXPORT int32_t GetLocalizedStringFromBundle(uint32_t id, uint16_t* buffer, int32_t capacity)
{
    // The text has 13 characters and is written without a terminator, so a capacity of 13 is
    // enough and the result tells the length.
    if (id != 12003 || capacity < 13)
        return 0;
    const char text[] = "AIFF (legacy)";
    for (int i = 0; i < 13; ++i)
        buffer[i] = static_cast<uint16_t>(text[i]);
    return 13;
}

FAKE_EXPORT const LegacyBlock* FakeLastBlock()
{
    return &gLastBlock;
}
FAKE_EXPORT void* FakeLastInstance()
{
    return gLastInstance;
}
FAKE_EXPORT void* FakeOpenInstanceOf(const Description* description)
{
    // A deque does not move its elements on push_back, so instances made earlier keep valid
    // component pointers. FindNext does not list these records.
    gMade.push_back(Component{*description, std::string("\x04" "Made", 5), 0});
    ++gOpenInstances;
    return new Instance{&gMade.back(), nullptr, {}};
}
FAKE_EXPORT void* FakeComponent(int index)
{
    return &gComponents[index];
}
FAKE_EXPORT int FakeOpenResFiles()
{
    return gOpenResFiles;
}
FAKE_EXPORT int FakeOpenInstances()
{
    return gOpenInstances;
}
FAKE_EXPORT int16_t FakeCurrentResFile()
{
    return gCurrentFile;
}
}
