// The node base, the node client's base answers, the time anchor and the
// node manager.
#include "AQME/AQIONode.h"

#include "AQME/AQMEIO.h"
#include "AQME/DebugStream.h"
#include "AQME/AQMixEngine.h"

#include "OvServices/AudioFormat/AudioFormatInternal.h"
#include "Utility/OvDebugOutput.h"
#include "Utility/OvHostTime.h"
#include "Utility/OvSaturate.h"

#include <Tonivex/AudioComponent.h>

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

// Turns status codes into text and exceptions, completes partial time stamps from an anchor, and
// keeps process-wide tables of nodes and shared mix engines. A stamp with only a sample time or
// only a host time is projected through a copy of the anchor, which a pair of atomic counters
// guards instead of a lock. The manager's mutex covers the node list, the engine table and the
// walks that tell listed nodes of a changed setting; start-time translation takes it too. Engines
// are counted per device UID, so each successful FindOrCreateEngine needs one ReleaseEngine.
const char* AQMEStatusText(OSStatus status, char buffer[16])
{
    // The bytes are taken from the top down, so 0x6C6C6E6D gives 'llnm'. The status -66680 is
    // 0xFFFEFB88, whose first byte is not printable, so it prints as a decimal; 200000 lies
    // outside the decimal range and prints as 0x30d40.
    const UInt32 v = static_cast<UInt32>(status);
    const char c[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    bool printable = true;
    for (char ch : c)
        printable = printable && ch >= 0x20 && ch < 0x7F;
    if (printable)
        std::snprintf(buffer, 16, "'%c%c%c%c'", c[0], c[1], c[2], c[3]);
    else if (status >= -199999 && status <= 199999)
        std::snprintf(buffer, 16, "%d", int(status));
    else
        std::snprintf(buffer, 16, "0x%x", unsigned(v));
    return buffer;
}

void AQMELogThrow(const char* function, OSStatus status)
{
    if (LogLevelEnabled(kLogLevelError, 0)) {
        char text[16];
        LogFormatted(kLogLevelError, 0, 0, __FILE__, __LINE__, function, "EXCEPTION %s (%s): -", "thrown",
                     AQMEStatusText(status, text));
    }
}

void AQMEThrow(const char* function, OSStatus status)
{
    AQMELogThrow(function, status);
    throw OvException(status);
}

AudioTimeStamp AQMEToAudioTimeStamp(const QueueTimeStamp& q)
{
    // Zeroing first leaves the fields that the queue record lacks at zero, and the mask of 7 below
    // drops flags for them.
    AudioTimeStamp a{};
    a.mSampleTime = static_cast<Float64>(q.mSampleTime);
    a.mHostTime = q.mHostTime;
    a.mRateScalar = q.mRateScalar;
    a.mFlags = q.mFlags & 7;
    return a;
}

QueueTimeStamp AQMEToQueueTimeStamp(const AudioTimeStamp& a)
{
    QueueTimeStamp q{};
    // The cast cuts the fraction towards zero: 1023.75 becomes 1023.
    q.mSampleTime = static_cast<SInt64>(a.mSampleTime);
    q.mHostTime = a.mHostTime;
    q.mRateScalar = a.mRateScalar;
    q.mFlags = a.mFlags & 7;
    return q;
}

bool AQMECompleteFromAnchor(QueueTimeStamp& record, const QueueTimeStamp& anchor, Float64 sampleRate, Float32 hint)
{
    // The tests below use the flags as they came in, so setting bit 4 on the record does not
    // change which times are filled.
    const UInt32 f = record.mFlags;
    // Nothing is done when the record is already full, when the anchor lacks a sample or host
    // time, or when the record has neither time to project from.
    if ((f & 7) >= 7 || (anchor.mFlags & 3) != 3 || (f & 3) == 0)
        return false;
    // The record's own rate wins, then the anchor's, then the inverse of the hint; with none of
    // them 1.0 is used and bit 4 stays clear.
    Float64 rate = 1.0;
    if (f & 4) {
        rate = record.mRateScalar;
    } else if (anchor.mFlags & 4) {
        rate = anchor.mRateScalar;
        record.mRateScalar = rate;
        record.mFlags |= 4;
    } else if (hint != 1.0f && hint != 0.0f) {
        rate = 1.0 / hint;
        record.mRateScalar = rate;
        record.mFlags |= 4;
    }
    const Float64 ticks = HostTimeBase::GetFrequency();
    if ((f & 2) == 0) {
        // ticks * rate / sampleRate is the number of host ticks per sample. With 10,000,000 ticks
        // a second, 48000 Hz and rate 1.0, a record 480 samples after the anchor lands 100,000
        // ticks after it.
        const Float64 delta = static_cast<Float64>(record.mSampleTime - anchor.mSampleTime) * (ticks * rate / sampleRate);
        record.mHostTime = anchor.mHostTime + static_cast<UInt64>(SaturatingCast<SInt64>(delta));
    }
    if ((f & 1) == 0) {
        // The unsigned difference is read as signed, so a host time before the anchor gives a
        // negative delta and an earlier sample time rather than a huge one.
        const Float64 delta = static_cast<Float64>(static_cast<SInt64>(record.mHostTime - anchor.mHostTime)) * sampleRate /
                              (ticks * rate);
        record.mSampleTime = SaturatingRound<SInt64>(delta) + anchor.mSampleTime;
    }
    record.mFlags |= 3;
    return true;
}

// ---- the time anchor ----

void IONodeTimestampGenerator::BeginWrite()
{
    // The writer announces itself before it waits for readers, while a reader counts itself before
    // it looks for writers, so the two cannot both go ahead. The bracket shuts out readers but not
    // other writers, so writers must not overlap across threads. Being a count, it nests on one
    // thread: Invalidate may run inside an open bracket. Calling Anchor there would spin forever.
    mWriters.fetch_add(1);
    while (mReaders.load() != 0)
        Sleep(0);
}

void IONodeTimestampGenerator::SetAnchor(const QueueTimeStamp& anchor)
{
    BeginWrite();
    mAnchor.mSampleTime = anchor.mSampleTime;
    mAnchor.mHostTime = anchor.mHostTime;
    mAnchor.mRateScalar = anchor.mRateScalar;
    mAnchor.mFlags = anchor.mFlags & 7;
    mAnchor.mReserved = 0;
    EndWrite();
}

void IONodeTimestampGenerator::Invalidate()
{
    BeginWrite();
    // Clear flags make AQMECompleteFromAnchor refuse this anchor, so stamps stay incomplete until
    // the next SetAnchor.
    mAnchor.mFlags = 0;
    mAnchor.mHostTime = ~UInt64(0);
    EndWrite();
}

QueueTimeStamp IONodeTimestampGenerator::Anchor()
{
    mReaders.fetch_add(1);
    while (mWriters.load() != 0) {
        // The reader steps back while it waits; if it kept its count, the writer would wait for it
        // and neither would move.
        mReaders.fetch_sub(1);
        Sleep(0);
        mReaders.fetch_add(1);
    }
    const QueueTimeStamp copy = mAnchor;
    mReaders.fetch_sub(1);
    return copy;
}

void IONodeTimestampGenerator::CompleteIONodeTimeStamp(QueueTimeStamp& record, Float32 rateHint)
{
    // One copy serves both the calculation and the log line, so they agree even if the anchor
    // moves meanwhile.
    const QueueTimeStamp anchor = Anchor();
    // The completion must stay first in this condition, since it has to run whether or not logging
    // is on.
    if (AQMECompleteFromAnchor(record, anchor, mSampleRate, rateHint) && LogLevelEnabled(kLogLevelMinutiae, kAQMEScope_aqit)) {
        const AudioTimeStamp a = AQMEToAudioTimeStamp(anchor);
        const std::string text = DebugStream::TextOf([&] { std::free(DebugString::FromTimeStamp(&a, 7, false)); });
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqit, "  ionode anchor %s", text.c_str());
    }
}

// ---- the client's base answers ----

AQIONodeClient::~AQIONodeClient()
{
    // This only reports the state and stops nothing; the client has to be taken out of running
    // before it is destroyed.
    if (mIsRunning.load())
        OV_LOG(kLogLevelError, 0, "error: AQIONodeClient being destroyed while running");
}

void AQIONodeClient::Print(FILE* stream) const
{
    char text[160];
    // The call is virtual, so a derived client's own description is printed, cut to this buffer.
    GetDescription(text, sizeof(text));
    std::fprintf(stream, "%s\n", text);
}

OSStatus AQIONodeClient::ProcessTap(AQTapSourceProc, void*, const AudioTimeStamp*, UInt32*, AudioBufferList*, UInt32*)
{
    return kTvxMethodNotFoundErr;
}

bool AQIONodeClient::ResolveAnchorIOSampleTime(const AudioTimeStamp&, UInt32, SInt64&) { return false; }

void AQIONodeClient::GetDescription(char* buffer, size_t size) const
{
    if (size > 0)
        std::snprintf(buffer, size, "<AQIONodeClient@%p>", static_cast<const void*>(this));
}

// ---- the node base ----

AQIONode::AQIONode(PlStringRef deviceUID) : mDeviceUID(static_cast<PlStringRef>(PlRetain(deviceUID)))
{
    // Made before the first node's walk can start: the manager holds the
    // loudness switch's state from the first node on.
    AQIONodeManager::Instance();
}

AQIONode::~AQIONode()
{
    // A second leave after the concrete node's own finds no entry and does nothing.
    LeaveNodeList();
    PlRelease(mDeviceUID);
}

void AQIONode::JoinNodeList()
{
    AQIONodeManager::Instance().AddNode(this);
}

void AQIONode::LeaveNodeList()
{
    AQIONodeManager::Instance().RemoveNode(this);
}

OSStatus AQIONode::ReconnectIOClient(AQIONodeClient* client)
{
    // If the add fails, its status is returned and the removal is not undone here.
    RemoveIOClient(client);
    return AddIOClient(client);
}

// These base answers leave the output arguments untouched, so a caller must check the status
// before reading them.
OSStatus AQIONode::IsProcessorEnabled(AQIONodeClient*, UInt32, UInt32*) { return kAQMEErr_NoSuchProcessor; }
OSStatus AQIONode::EnableProcessor(AQIONodeClient*, UInt32, bool, AudioStreamBasicDescription*)
{
    return kAQMEErr_NoSuchProcessor;
}
OSStatus AQIONode::ResetProcessors(AQIONodeClient*, bool) { return kAQMEErr_NoSuchProcessor; }
OSStatus AQIONode::AccessProcessorProperty(AQIONodeClient*, UInt32, UInt32, bool, UInt32*, void*)
{
    return kTvxMethodNotFoundErr;
}
OSStatus AQIONode::SetChannelMap(AQIONodeClient*, PlDataRef) { return kTvxMethodNotFoundErr; }

OSStatus AQIONode::TranslateStartTime(AQIONode* node, AQIONodeClient* client, QueueTimeStamp& ioTime)
{
    if ((ioTime.mFlags & 7) == 7)
        return 0;
    const AudioTimeStamp in = AQMEToAudioTimeStamp(ioTime);
    AudioTimeStamp out{};
    OSStatus status;
    {
        // The lock is held from fetching the I/O unit until its translation is done, so the
        // pointer is not used outside it.
        OvMutexLocker lock(AQIONodeManager::GetMutex());
        AQMEIO_Base* io = node->GetIOUnit(client);
        status = io != nullptr ? io->TranslateTime(in, out) : kAQMEErr_NoDevice;
    }
    // On failure ioTime keeps its incoming values; on success all its fields, flags included, are
    // replaced.
    if (status != 0)
        return status;
    ioTime.mSampleTime = static_cast<SInt64>(out.mSampleTime);
    ioTime.mHostTime = out.mHostTime;
    ioTime.mRateScalar = out.mRateScalar;
    ioTime.mFlags = out.mFlags & 7;
    ioTime.mReserved = 0;
    return 0;
}

// ---- the manager ----

std::atomic<UInt32> AQIONodeManager::sDynamicsMode{0xFFFFFFFFu};
// Atomic, so that the inline getter can read it without the manager's lock.
std::atomic<bool> AQIONodeManager::sTovelleEnabled{false};

const AQIONodeManager::DynamicsUnit AQIONodeManager::kDynamicsUnits[3] = {
    {"Norlo: AUVivozorAzedi", TVX_FOURCC('c', 'f', 'r', 'k'), "AUVivozorAzediFactory"},
    {"Norlo: AUTesselCompressorSingleBand", TVX_FOURCC('t', 's', 'b', 'c'), "AUTesselCompressorSingleBandFactory"},
    {"Norlo: AULittleLateNightMode", TVX_FOURCC('l', 'l', 'n', 'm'), "AULittleLateNightModeFactory"},
};

AQIONodeManager::AQIONodeManager() : mLockHolder(new LockHolder)
{
    RegisterLibraryLogScope(kAQMEScope_aqit);
    // The loudness switch may have been set before the first node: start
    // from its value and follow its changes from here on.
    sTovelleEnabled.store(::IsTovelleEnabled() != 0);
    // The constructor still runs inside Instance()'s static initialiser here, so installing the
    // notifier must not call Instance() on this thread before it returns.
    AQMEInstallTovelleNotifier();
}

AQIONodeManager& AQIONodeManager::Instance()
{
    // Made once and never destroyed, so that nodes living until the process
    // ends may still unregister.
    static AQIONodeManager* sManager = new AQIONodeManager;
    return *sManager;
}

OvMutex& AQIONodeManager::GetMutex() { return Instance().mLockHolder->mMutex; }

void AQIONodeManager::AddNode(AQIONode* node)
{
    OvMutexLocker lock(GetMutex());
    // A node is listed once however often it joins, so one RemoveNode is enough. The list holds
    // bare pointers and owns no node.
    if (std::find(mNodes.begin(), mNodes.end(), node) == mNodes.end())
        mNodes.push_back(node);
}

void AQIONodeManager::RemoveNode(AQIONode* node)
{
    OvMutexLocker lock(GetMutex());
    auto it = std::find(mNodes.begin(), mNodes.end(), node);
    if (it != mNodes.end())
        mNodes.erase(it);
}

UInt32 AQIONodeManager::EngineUseCount(AQMixEngine* engine)
{
    OvMutexLocker lock(GetMutex());
    for (const EngineEntry& e : mEngines)
        if (e.mEngine == engine)
            return e.mUseCount;
    return 0;
}

AQMixEngine* AQIONodeManager::FindOrCreateEngine(PlStringRef deviceUID)
{
    if (deviceUID == nullptr)
        return nullptr;
    AQIONodeManager& m = Instance();
    // The lock is held from the search through InitPhase2 to the table entry, so two threads
    // asking for the same UID cannot each make an engine.
    OvMutexLocker lock(GetMutex());
    for (EngineEntry& e : m.mEngines) {
        if (PlEqual(e.mEngine->DeviceUID(), deviceUID)) {
            ++e.mUseCount;
            return e.mEngine;
        }
    }
    AQMixEngine* engine = new AQMixEngine(deviceUID, false);
    const OSStatus status = engine->InitPhase2();
    // An engine that fails to initialise never enters the table; the caller gets null and has
    // nothing to release.
    if (status != 0) {
        delete engine;
        return nullptr;
    }
    m.mEngines.push_back({engine, 1});
    return engine;
}

void AQIONodeManager::ReleaseEngine(AQMixEngine* engine)
{
    AQIONodeManager& m = Instance();
    OvMutexLocker lock(GetMutex());
    for (auto it = m.mEngines.begin(); it != m.mEngines.end(); ++it) {
        if (it->mEngine != engine)
            continue;
        // Two finds of one UID give a count of 2: the first release leaves 1, the second removes
        // the entry and deletes the engine. An engine that is not in the table is ignored.
        if (--it->mUseCount == 0) {
            // Erasing invalidates the iterator, which is why the return below must follow without
            // another loop step.
            m.mEngines.erase(it);
            delete engine;
        }
        return;
    }
}

void AQIONodeManager::SetTovelleEnabled(bool enabled)
{
    AQIONodeManager& m = Instance();
    OvMutexLocker lock(GetMutex());
    // Stored before the walk, because TovelleChanged carries no value and a node that asks
    // IsTovelleEnabled must see the new one.
    sTovelleEnabled.store(enabled);
    // Walking a copy keeps the iteration valid if a callback changes mNodes. The copy holds bare
    // pointers, so a callback must not destroy a node still to be visited.
    const std::vector<AQIONode*> nodes = m.mNodes;
    for (AQIONode* node : nodes)
        node->TovelleChanged();
}

void AQIONodeManager::RegisterDynamicsUnits()
{
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
        // GetModuleHandleA finds the library only if it is already loaded. The pass runs once, so
        // a factory not found then is not looked for again.
        HMODULE module = GetModuleHandleA("Tonivex.dll");
        for (const DynamicsUnit& unit : kDynamicsUnits) {
            FARPROC proc = module != nullptr ? GetProcAddress(module, unit.mFactoryExport) : nullptr;
            // A factory the library does not export yet is not registered.
            if (proc == nullptr)
                continue;
            AudioComponentDescription desc{TVX_FOURCC('a', 'u', 'f', 'x'), unit.mSubtype, TVX_FOURCC('n', 'r', 'l', 'o'),
                                           0, 0};
            PlStringRef name = PlStringCreateWithCString(nullptr, unit.mName, kPlStringEncodingUTF8);
            AudioComponentRegister(&desc, name, 1,
                                   reinterpret_cast<AudioComponentFactoryFunction>(reinterpret_cast<void (*)()>(proc)));
            PlRelease(name);
        }
    });
}

void AQIONodeManager::SetDynamicsMode(UInt32 mode)
{
    // Registration comes before the walk, so the units can be found by the time nodes receive the
    // mode, and it runs outside the manager's lock.
    RegisterDynamicsUnits();
    AQIONodeManager& m = Instance();
    OvMutexLocker lock(GetMutex());
    // AddNode does not pass the mode on, so a node that joins later has to read DynamicsMode()
    // itself.
    sDynamicsMode.store(mode);
    const std::vector<AQIONode*> nodes = m.mNodes;
    for (AQIONode* node : nodes)
        node->SetDynamicsMode(mode);
}
