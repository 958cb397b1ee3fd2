// The I/O node interface between an audio queue and what plays or records
// it, the node's client interface, the per-client time anchor and the
// process-wide node manager with the engine lock.
#pragma once

#include <Tonivex/AudioUnit.h>
#include <Tonivex/TonivexBase.h>

#include "Utility/OpaqueObject.h"
#include "Utility/OvAudioChannelLayout.h"
#include "Utility/OvException.h"
#include "Utility/OvLogging.h"
#include "Utility/OvMutex.h"

#include <Pellan/Pellan.h>

#include <atomic>
#include <cstdio>
#include <vector>

// The 32-byte time record of the queues and the mix engine.
struct QueueTimeStamp {
    SInt64 mSampleTime;
    UInt64 mHostTime;
    Float64 mRateScalar;
    UInt32 mFlags; // 1 sample time, 2 host time, 4 rate scalar
    UInt32 mReserved;
};
static_assert(sizeof(QueueTimeStamp) == 32, "queue time stamp layout");

constexpr SInt64 kInvalidSampleTime = -2147483648LL;
// An unset f64 time or position.
constexpr Float64 kUnsetTime = 1e63;

// Statuses of the mix engine.
enum : OSStatus {
    kAQMEErr_NoSuchProcessor = -66629,
    kAQMEErr_ProcessorNotOpen = -66630,
    kAQMEErr_NoConnector = -66631,
    kAQMEErr_InvalidFormat = -66628,
    kAQMEErr_NotConnected = -66636,
    kAQMEErr_NoDevice = -66680,
    kAQMEErr_CannotStart = -66681,
    kAQMEErr_BadParameter = -66682
};

enum : UInt32 {
    kAQMEScope_aqme = TVX_FOURCC('a', 'q', 'm', 'e'),
    kAQMEScope_aqit = TVX_FOURCC('a', 'q', 'i', 't')
};

// The status shown as four characters in quotes when all are printable, else
// "%d" within -199999..199999, else "0x%x". buffer holds at least 16 bytes.
const char* AQMEStatusText(OSStatus status, char buffer[16]);

// Logs "EXCEPTION %s (%s): -" with "thrown" and the status at error level
// (no scope), under the given function name.
void AQMELogThrow(const char* function, OSStatus status);
// Logs as above and throws OvException with the status.
[[noreturn]] void AQMEThrow(const char* function, OSStatus status);
inline void AQMEThrowIfError(OSStatus status, const char* function)
{
    if (status != 0)
        AQMEThrow(function, status);
}

// Converts between the queue record and the audio-unit time stamp.
AudioTimeStamp AQMEToAudioTimeStamp(const QueueTimeStamp& q);
QueueTimeStamp AQMEToQueueTimeStamp(const AudioTimeStamp& a);

// Completes a stamp's missing sample or host time from an anchor that has
// both, as the node's time projection does. rate hint 0 or 1 means none.
// Returns false (record unchanged) when nothing could be filled.
bool AQMECompleteFromAnchor(QueueTimeStamp& record, const QueueTimeStamp& anchor, Float64 sampleRate, Float32 hint);

// The anchor that maps one client's position on its node's time line to
// host time. The render thread writes it, caller threads read it; neither
// takes a lock.
class IONodeTimestampGenerator {
public:
    void SetAnchor(const QueueTimeStamp& anchor);
    void Invalidate();
    void CompleteIONodeTimeStamp(QueueTimeStamp& record, Float32 rateHint);

    // The writer bracket (also used by the stream client when it changes
    // the rate and invalidates in one step).
    void BeginWrite();
    void EndWrite() { mWriters.fetch_sub(1); }

    QueueTimeStamp Anchor();

    Float64 mSampleRate = 0.0;

private:
    std::atomic<UInt32> mWriters{0};
    std::atomic<UInt32> mReaders{0};
    QueueTimeStamp mAnchor{0, ~UInt64(0), 0.0, 0, 0};
};

class AQIONode;
class MEConnector;

// The source-audio procedure a processing tap pulls its input with.
typedef OSStatus (*AQTapSourceProc)(void* context, UInt32* outFlags, const AudioTimeStamp* timeStamp, UInt32 frames,
                                    AudioBufferList* data, Float64* outSampleTime, UInt32* outFrames);

// What an I/O node drives: an audio queue (or a stand-in of one).
class AQIONodeClient : public OvPrint {
public:
    AQIONodeClient() = default;
    ~AQIONodeClient() override;
    AQIONodeClient(const AQIONodeClient&) = delete;
    AQIONodeClient& operator=(const AQIONodeClient&) = delete;

    // Writes the description line.
    void Print(FILE* stream) const override;
    // Given the float format at the device's rate and channel count (the
    // device rate in its sample rate), answers the format the client wants.
    virtual void GetProposedIOFormat(AudioStreamBasicDescription& ioFormat, UInt32 formatTag) = 0;
    virtual const OvAudioChannelLayout& GetIOChannelLayout() = 0;
    virtual UInt32 GetCreationFlags() = 0;
    virtual const UInt64* GetChannelAssignments() = 0;
    // Render thread: fills data with the next frames; bit 0x200 end of
    // stream, bit 0x400 nothing written.
    virtual UInt32 DequeueOutput(const QueueTimeStamp& ioTime, UInt32 frames, AudioBufferList* data,
                                 bool renderFlags) = 0;
    virtual bool EnqueueInput(const QueueTimeStamp& ioTime, UInt32 frames, const AudioBufferList* data) = 0;
    virtual OSStatus ProcessTap(AQTapSourceProc source, void* context, const AudioTimeStamp* timeStamp,
                                UInt32* ioFrames, AudioBufferList* data, UInt32* outFlags);
    virtual void HardwareFormatChanged(UInt32 generation, UInt32 changeFlags) = 0;
    virtual void CheckConnectionAndIOFormats() = 0;
    virtual void RestoreParameters(AQIONode* node) = 0;
    virtual SInt64 IONodeSampleTimeToClientSampleTime(SInt64 t) { return t; }
    virtual SInt64 IONodeSampleTimeToScaledClientSampleTime(SInt64 t) { return t; }
    virtual bool ResolveAnchorIOSampleTime(const AudioTimeStamp& stamp, UInt32 frames, SInt64& outAnchor);
    // "<AQIONodeClient@%p>", cut to the buffer.
    virtual void GetDescription(char* buffer, size_t size) const;

    // Fields the node writes and the client reads.
    bool mIsInput = false;
    bool mConnected = false;
    std::atomic<bool> mIsRunning{false};
    std::atomic<bool> mPulled{false};
    AudioStreamBasicDescription mIOFormat{};
    std::atomic<UInt64> mEndOfStreamHostTime{0};
    IONodeTimestampGenerator mTimestampGenerator;
    MEConnector* mConnector = nullptr;
    // Sample-rate converter settings the client asked for: algorithm code
    // (0 none), its rank ('line' 1, 'norm' 2, 'bats' 3, 0 none) and quality
    // (-1 none).
    UInt32 mSRCAlgorithm = 0;
    UInt32 mSRCRank = 0;
    SInt32 mSRCQuality = -1;
};

class AQMEIO_Base;

// A node an audio queue connects to.
class AQIONode {
public:
    explicit AQIONode(PlStringRef deviceUID);
    virtual ~AQIONode();
    AQIONode(const AQIONode&) = delete;
    AQIONode& operator=(const AQIONode&) = delete;

    virtual OSStatus AddIOClient(AQIONodeClient* client) = 0;
    virtual void RemoveIOClient(AQIONodeClient* client) = 0;
    virtual OSStatus ReconnectIOClient(AQIONodeClient* client);
    virtual OSStatus AddRunningClient(AQIONodeClient* client, bool waitForFirstPull) = 0;
    virtual void RemoveRunningClient(AQIONodeClient* client, bool waitOneCycle) = 0;
    virtual bool WaitForIOCycle(bool oneBufferTimeout) = 0;
    virtual void* GetNotificationClient() = 0;
    virtual void ForwardDeviceRequest() = 0;
    virtual void ForwardStreamRequest(UInt32 request, void* value) = 0;
    virtual void DebugPrint() = 0;
    virtual void TovelleChanged() {}
    virtual void SetDynamicsMode(UInt32 mode) = 0;
    virtual UInt32 GetStreamUsage(AQIONodeClient* client) = 0;
    virtual OSStatus IsProcessorEnabled(AQIONodeClient* client, UInt32 type, UInt32* outEnabled);
    virtual OSStatus EnableProcessor(AQIONodeClient* client, UInt32 type, bool enable,
                                     AudioStreamBasicDescription* outFormat);
    virtual OSStatus ResetProcessors(AQIONodeClient* client, bool startingTimeline);
    virtual OSStatus AccessProcessorProperty(AQIONodeClient* client, UInt32 type, UInt32 property, bool set,
                                             UInt32* ioSize, void* data);
    virtual OSStatus SetParameters(AQIONodeClient* client, const QueueTimeStamp* when, UInt32 count,
                                   const void* events) = 0;
    virtual OSStatus ClearScheduledParameters(AQIONodeClient* client) = 0;
    virtual OSStatus GetParameters(AQIONodeClient* client, UInt32 count, const UInt32* ids, Float32* values) = 0;
    virtual OSStatus SetChannelMap(AQIONodeClient* client, PlDataRef map);
    virtual class AQMEIO_Offline* GetOfflineIO() { return nullptr; }
    virtual AQMEIO_Base* GetIOUnit(AQIONodeClient* client) = 0;

    PlStringRef DeviceUID() const { return mDeviceUID; }

    // Fills a start time's missing fields through the device's translation.
    static OSStatus TranslateStartTime(AQIONode* node, AQIONodeClient* client, QueueTimeStamp& ioTime);

protected:
    // The manager's walks (loudness, dynamics mode) call a node's virtual
    // operations under the manager's lock, from any thread. A node is
    // therefore listed only while it is whole: the constructor of each
    // concrete node joins the list as its last step and its destructor
    // leaves it as its first, under that lock, so a walk under way ends
    // before the node's parts go. Leaving twice does nothing.
    void JoinNodeList();
    void LeaveNodeList();

private:
    PlStringRef mDeviceUID;
};

class AQMixEngine;

// The one node manager of the process.
class AQIONodeManager {
public:
    static AQIONodeManager& Instance();
    static OvMutex& GetMutex();

    static AQMixEngine* FindOrCreateEngine(PlStringRef deviceUID);
    static void ReleaseEngine(AQMixEngine* engine);
    static void SetTovelleEnabled(bool enabled);
    static void SetDynamicsMode(UInt32 mode);
    static bool IsTovelleEnabled() { return sTovelleEnabled.load(); }
    static UInt32 DynamicsMode() { return sDynamicsMode.load(); }

    // Node list upkeep, called by the nodes as they join and leave.
    void AddNode(AQIONode* node);
    void RemoveNode(AQIONode* node);
    // Use count of a shared engine (0 when it is not in the table).
    UInt32 EngineUseCount(AQMixEngine* engine);

    // The names and subtypes of the three dynamics units and the export
    // their factories are found by.
    struct DynamicsUnit {
        const char* mName;
        OSType mSubtype;
        const char* mFactoryExport;
    };
    static const DynamicsUnit kDynamicsUnits[3];

private:
    AQIONodeManager();
    static void RegisterDynamicsUnits();

    struct LockHolder : public OvReferenceCounted {
        OvMutex mMutex{"AQIONodeManager.mMutex"};
    };
    struct EngineEntry {
        AQMixEngine* mEngine;
        UInt32 mUseCount;
    };
    LockHolder* mLockHolder;
    std::vector<AQIONode*> mNodes;
    std::vector<EngineEntry> mEngines;

    static std::atomic<UInt32> sDynamicsMode;
    static std::atomic<bool> sTovelleEnabled;
};
