// The mix engine and its device part.
#include "AQME/AQMixEngine.h"

#include "OvServices/AudioFormat/AudioFormatInternal.h"
#include "Utility/OvDebugOutput.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// SetChannelMap hands an output map to the device's audio unit under this property id, with the
// map's raw bytes as the value.
const UInt32 kChannelMapProperty = 2002;

// Turns a UID into text for logs and prints. A null UID gives "(null)", and one that cannot be
// converted into the 256-byte buffer gives "?", so callers need no check of their own.
std::string UIDText(PlStringRef uid)
{
    if (uid == nullptr)
        return "(null)";
    char text[256];
    if (!PlStringGetCString(uid, text, sizeof(text), kPlStringEncodingUTF8))
        return "?";
    return text;
}

// The text is returned as a string by value, so a c_str() taken inside a log call stays valid
// until that whole statement ends.
std::string Description(AQIONodeClient* client)
{
    char text[129];
    client->GetDescription(text, sizeof(text));
    return text;
}

} // namespace

// Codes below 64 are output streams and codes from 64 up are input streams, the same split
// AddIOClient uses to pick a stream list. The result is a string literal, so callers must not free
// it.
const char* AQMEStreamUsageName(UInt32 usage)
{
    switch (usage) {
    case 0: return "Unused output";
    case 1: return "Default output";
    case 2: return "VP priority";
    case 4: return "AC-3";
    case 5: return "VIO client other";
    case 6: return "Mix to uplink";
    case 15: return "VIO downlink";
    case 16: return "BB uplink";
    case 64: return "Unused input";
    case 65: return "Default input";
    case 66: return "Quillon input";
    case 80: return "BB downlink";
    case 81: return "Speaker telemetry";
    default: return "?";
    }
}

void AQMEInstallTovelleNotifier()
{
    // Each engine constructor calls this, but the notifier is process-wide, so the once flag makes
    // later calls do nothing.
    static std::once_flag sOnce;
    std::call_once(sOnce, [] {
        SetTovelleChangeNotifier([](UInt8 enabled) { AQIONodeManager::SetTovelleEnabled(enabled != 0); });
    });
}

// ---- the engine ----

void AQMixEngine_Base::DebugPrint(const char* title)
{
    // An empty path means there is no debug file to write to, and the print is silently dropped.
    // The same goes for a file that cannot be opened.
    const std::string path = DebugLogFilePath();
    if (path.empty())
        return;
    FILE* f = std::fopen(path.c_str(), "ab+");
    if (f == nullptr)
        return;
    std::fprintf(f, "============================ AQMixEngine(%p) %s ============================\n",
                 static_cast<void*>(this), title != nullptr ? title : "");
    // The base class has no device part. A node that is not an AQMixEngine_Single gets just the
    // header and footer lines.
    if (auto* single = dynamic_cast<AQMixEngine_Single*>(this))
        single->RunWithDevice([f](AQMEDevice& d) { d.Print(f); });
    std::fprintf(f, "============================\n");
    std::fflush(f);
    std::fclose(f);
}

// Builds the engine without any device I/O: mDevice has no I/O unit until InitPhase2 succeeds in
// getting one, so code that can run earlier must cope with a null IO().
AQMixEngine_Single::AQMixEngine_Single(PlStringRef deviceUID, bool isPrivate, bool offline)
    : AQMixEngine_Base(deviceUID), mDevice(this, isPrivate, offline)
{
    static std::once_flag sOnce;
    std::call_once(sOnce, [] { RegisterLibraryLogScope(kAQMEScope_aqme); });
    AQMEInstallTovelleNotifier();
}

AQMixEngine_Single::~AQMixEngine_Single() = default;

// Takes the client off its stream and adds it again, while trying to carry its mixer channel
// across. RemoveIOClient parks the detached channel in mSavedConnector instead of deleting it, and
// AddIOClient offers that channel to the stream it picks. The lock is held over both halves, and
// the calls inside take the same mutex again, so it has to allow nested locking by one thread.
OSStatus AQMixEngine_Single::ReconnectIOClient(AQIONodeClient* client)
{
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    if (client->mConnected) {
        // Must be set before the removal, because RemoveIOClient compares against it to decide
        // between parking and deleting the channel. A client that was not connected skips this and
        // is simply added.
        mDevice.mReconnectingClient = client;
        mDevice.RemoveIOClient(client);
    }
    const OSStatus status = mDevice.AddIOClient(client);
    // Both reconnection fields are cleared before the lock is released, so a later plain add or
    // remove is not mistaken for part of this reconnection.
    mDevice.mReconnectingClient = nullptr;
    // A saved channel that the add did not take is deleted.
    if (mDevice.mSavedConnector != nullptr && client->mConnector != mDevice.mSavedConnector)
        delete mDevice.mSavedConnector;
    mDevice.mSavedConnector = nullptr;
    return status;
}

// Does nothing for a client that is not connected or has no connector. RemoveIOClient relies on
// this when it calls here before its own connection test.
void AQMixEngine_Single::RemoveRunningClient(AQIONodeClient* client, bool waitOneCycle)
{
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    if (client->mConnected && client->mConnector != nullptr)
        if (MEDeviceStreamClient* stream = client->mConnector->GetStreamClient())
            stream->RemoveRunningClient(client, waitOneCycle, false);
}

// Returns false without waiting when there is no I/O unit yet. The engine lock is held for the
// length of the wait.
bool AQMixEngine_Single::WaitForIOCycle(bool oneBufferTimeout)
{
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    return mDevice.IO() != nullptr && mDevice.IO()->WaitForIOCycle(oneBufferTimeout ? 8 : 4);
}

void AQMixEngine_Single::SetDynamicsMode(UInt32 mode)
{
    RunWithDevice([mode](AQMEDevice& d) {
        for (MEOutputStreamClient* s : d.OutputStreams())
            s->SetDynamicsMode(mode);
    });
}

// Maps a client's direction and creation flags to a stream usage code. Flags are tested in a fixed
// order and the first match wins: an output client with flags 2 and 256 both set gets 6, not 16,
// and one with 8 set gets 15 whatever else is set. Without a matching flag the result is the
// default stream, 65 for input and 1 for output.
UInt32 AQMixEngine_Single::GetStreamUsage(AQIONodeClient* client)
{
    const UInt32 f = client->GetCreationFlags();
    if (client->mIsInput)
        return (f & 2) ? 80 : (f & 128) ? 66 : 65;
    return (f & 8) ? 15 : (f & 256) ? 6 : (f & 2) ? 16 : 1;
}

// Shared path for the processor and parameter calls below. The lock is held while fn runs, so the
// connector cannot be detached by RemoveIOClient on another thread in the middle of the operation.
// The status of fn is returned unchanged.
template <typename Fn>
OSStatus AQMixEngine_Single::Forward(AQIONodeClient* client, Fn&& fn)
{
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    if (client->mConnector == nullptr)
        return kAQMEErr_NoConnector;
    return fn(*client->mConnector);
}

OSStatus AQMixEngine_Single::IsProcessorEnabled(AQIONodeClient* client, UInt32 type, UInt32* outEnabled)
{
    // Cleared before forwarding, so a caller that ignores the status still reads 0 when the client
    // has no connector.
    if (outEnabled != nullptr)
        *outEnabled = 0;
    return Forward(client, [&](MEConnector& c) { return c.IsProcessorEnabled(type, outEnabled); });
}

OSStatus AQMixEngine_Single::EnableProcessor(AQIONodeClient* client, UInt32 type, bool enable,
                                             AudioStreamBasicDescription* outFormat)
{
    return Forward(client, [&](MEConnector& c) { return c.EnableProcessor(type, enable, outFormat); });
}

OSStatus AQMixEngine_Single::ResetProcessors(AQIONodeClient* client, bool startingTimeline)
{
    return Forward(client, [&](MEConnector& c) { return c.ResetProcessors(startingTimeline); });
}

OSStatus AQMixEngine_Single::AccessProcessorProperty(AQIONodeClient* client, UInt32 type, UInt32 property, bool set,
                                                     UInt32* ioSize, void* data)
{
    return Forward(client, [&](MEConnector& c) { return c.AccessProcessorProperty(type, property, set, ioSize, data); });
}

OSStatus AQMixEngine_Single::SetParameters(AQIONodeClient* client, const QueueTimeStamp* when, UInt32 count,
                                           const void* events)
{
    return Forward(client, [&](MEConnector& c) { return c.SetParameters(when, static_cast<SInt32>(count), events); });
}

OSStatus AQMixEngine_Single::ClearScheduledParameters(AQIONodeClient* client)
{
    return Forward(client, [&](MEConnector& c) { return c.ClearScheduledParameters(); });
}

OSStatus AQMixEngine_Single::GetParameters(AQIONodeClient* client, UInt32 count, const UInt32* ids, Float32* values)
{
    return Forward(client, [&](MEConnector& c) { return c.GetParameters(static_cast<SInt32>(count), ids, values); });
}

// Second construction step, to be called once the engine object is complete: the device part asks
// for the offline format through a virtual method, which would not reach AQMixEngine_Offline from
// within the base constructor. An OvException thrown inside becomes the returned status.
OSStatus AQMixEngine_Single::InitPhase2()
{
    // The streams it makes are walked by the manager under its lock.
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    try {
        return mDevice.InitPhase2(DeviceUID());
    } catch (const OvException& e) {
        return e.Status();
    }
}

// Runs fn before returning, so a callback may capture locals by reference. It takes no lock
// itself.
void AQMixEngine_Single::RunWithDevice(const std::function<void(AQMEDevice&)>& fn) { fn(mDevice); }

AQMixEngine_Offline::AQMixEngine_Offline(const AudioStreamBasicDescription& renderFormat,
                                         const OvAudioChannelLayout& renderLayout)
    : AQMixEngine_Single(PlStringCreateWithCString(nullptr, "AQOfflineRender", kPlStringEncodingUTF8), false, true),
      mRenderFormat(renderFormat), mRenderLayout(renderLayout)
{
    // The node retained the UID it was given; drop the reference made here.
    PlRelease(DeviceUID());
    // Joined last, in the most derived constructor, and left in the matching destructor. The node
    // is therefore listed only while its render format and device part exist.
    JoinNodeList();
}

// ---- the device part ----

AQMEDevice::AQMEDevice(AQMixEngine_Single* engine, bool isPrivate, bool offline)
    : mEngine(engine), mPrivate(isPrivate), mOffline(offline)
{
    // Room for 64 entries is set aside here, so filling the scratch lists up to that size during
    // rendering does not allocate.
    mParameterRecords.reserve(64);
    mParameterEvents.reserve(64);
}

// Deletes the streams first, while the I/O unit still exists, and then gives up the unit. The unit
// may be null if InitPhase2 failed or never ran.
AQMEDevice::~AQMEDevice()
{
    for (MEInputStreamClient* s : mInputStreams)
        delete s;
    mInputStreams.clear();
    for (MEOutputStreamClient* s : mOutputStreams)
        delete s;
    mOutputStreams.clear();
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "Destroyed AQMEDevice %p for AudioDevice UID %s", static_cast<void*>(this),
           UIDText(mIO != nullptr ? mIO->GetDeviceUID() : nullptr).c_str());
    if (mIO != nullptr) {
        // The unit holds a pointer to this device as its notification client, so that is withdrawn
        // before the unit is given up.
        mIO->RemoveNotificationClient(this);
        // An offline unit was created with new in InitPhase2 and belongs to this device alone.
        // Other units came from AQMEIOManager::_FindIOUnit and must go back through the manager;
        // the cast rests on mOffline telling the two apart.
        if (mOffline)
            delete mIO;
        else
            AQMEIOManager::_ReleaseIOUnit(static_cast<AQMEIO_Win32*>(mIO));
        mIO = nullptr;
    }
}

// Finds the stream for an output usage or creates it on first use. The device owns the result and
// deletes it in IO_AdaptToDevice or its destructor, so callers must not delete it.
MEOutputStreamClient* AQMEDevice::GetOutputStream(UInt32 usage)
{
    // A usage the I/O unit does not support falls back to the default output: an unsupported 6
    // becomes 1 and shares that stream. Usage 1 skips the question because 1 & 63 is 1. Without an
    // I/O unit the requested usage is kept.
    if ((usage & 63) != 1 && mIO != nullptr && !mIO->SupportsStreamUsage(usage))
        usage = 1;
    for (MEOutputStreamClient* s : mOutputStreams)
        if (s->Usage() == usage)
            return s;
    auto* s = new MEOutputStreamClient(this, usage, AQIONodeManager::DynamicsMode());
    mOutputStreams.push_back(s);
    return s;
}

OSStatus AQMEDevice::AddIOClient(AQIONodeClient* client)
{
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "->AQMEDevice(%p)::AddIOClient %s", static_cast<void*>(this),
           Description(client).c_str());
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    // Adding a connected client again succeeds and changes nothing. Moving it to another stream
    // takes ReconnectIOClient.
    if (client->mConnected)
        return 0;
    // Set before the stream is chosen, so that if the add fails, RemoveIOClient below does not
    // return early and undoes whatever was attached.
    client->mConnected = true;
    UInt32 usage = mEngine->GetStreamUsage(client);
    OSStatus status;
    try {
        MEDeviceStreamClient* stream = nullptr;
        if (usage < 64) {
            stream = GetOutputStream(usage);
        } else {
            // The input counterpart of the fallback in GetOutputStream: an unsupported 80 or 66
            // becomes 65, while 65 itself passes because 65 & 63 is 1.
            if ((usage & 63) != 1 && mIO != nullptr && !mIO->SupportsStreamUsage(usage))
                usage = 65;
            for (MEInputStreamClient* s : mInputStreams)
                if (s->Usage() == usage)
                    stream = s;
            if (stream == nullptr) {
                auto* s = new MEInputStreamClient(this, usage);
                mInputStreams.push_back(s);
                stream = s;
            }
        }
        // The parked channel is offered only to the client it was taken from. For other clients,
        // and for a first connection, this is null.
        MEMixerChannel* saved = client == mReconnectingClient ? mSavedConnector : nullptr;
        status = stream->AddIOClient(client, saved);
    } catch (const OvException& e) {
        status = e.Status();
    }
    char text[16];
    if (status == 0) {
        OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "<-AQMEDevice(%p)::AddIOClient %p", static_cast<void*>(this),
               static_cast<void*>(client));
        return 0;
    }
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "<-AQMEDevice(%p)::AddIOClient %p err %s", static_cast<void*>(this),
           static_cast<void*>(client), AQMEStatusText(status, text));
    // The reconnection is over at this point, so the removal below counts as the client leaving
    // for good, including the release of I/O kept running for it.
    mReconnectingClient = nullptr;
    RemoveIOClient(client);
    return status;
}

void AQMEDevice::RemoveIOClient(AQIONodeClient* client)
{
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    // Has to come before mConnected is cleared: RemoveRunningClient ignores clients that are not
    // connected, and the client would otherwise stay among the stream's running clients.
    mEngine->RemoveRunningClient(client, false);
    if (!client->mConnected)
        return;
    client->mConnected = false;
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "->AQMEDevice(%p)::RemoveIOClient %s", static_cast<void*>(this),
           Description(client).c_str());
    if (client->mConnector != nullptr) {
        MEDeviceStreamClient* stream = client->mConnector->GetStreamClient();
        // The stream gives up the channel here and ownership passes to this method, which either
        // parks it for the reconnection or deletes it. Without a stream the channel is null, and
        // deleting null does nothing.
        MEMixerChannel* channel = stream != nullptr ? stream->DetachClientConnector(client) : nullptr;
        client->mConnector = nullptr;
        if (client == mReconnectingClient)
            mSavedConnector = channel;
        else
            delete channel;
    } else if (client->mIsInput) {
        // Input clients have no connector here; their stream still lists them.
        for (MEInputStreamClient* s : mInputStreams)
            s->DetachClient(client);
    }
    // A client that leaves for good after its reconnection (its queue could
    // not adapt) lets go of the device it kept running.
    if (client != mReconnectingClient)
        for (MEOutputStreamClient* s : mOutputStreams)
            s->ReleaseIOKeptForReconnection();
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "<-AQMEDevice(%p)::RemoveIOClient %p", static_cast<void*>(this),
           static_cast<void*>(client));
}

// Starts a client that AddIOClient has already connected. A client without a connection, connector
// or stream gets kAQMEErr_NotConnected, and an OvException thrown while starting is turned into
// its status.
OSStatus AQMEDevice::AddRunningClient(AQIONodeClient* client, bool waitForFirstPull)
{
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    if (!client->mConnected) {
        OV_LOG(kLogLevelError, kAQMEScope_aqme, "Trying to start a client without connecting it");
        return kAQMEErr_NotConnected;
    }
    // Runs before mConnector is read, so the lookup below works with whatever connector this check
    // leaves in place.
    client->CheckConnectionAndIOFormats();
    if (client->mConnector == nullptr)
        return kAQMEErr_NotConnected;
    MEDeviceStreamClient* stream = client->mConnector->GetStreamClient();
    if (stream == nullptr)
        return kAQMEErr_NotConnected;
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "->AQMEDevice(%p)::AddRunningClient %s count %d",
           static_cast<void*>(this), Description(client).c_str(), int(stream->RunningClients()));
    try {
        return stream->AddRunningClient(client, waitForFirstPull);
    } catch (const OvException& e) {
        return e.Status();
    }
}

OSStatus AQMEDevice::SetChannelMap(PlDataRef map, AQIONodeClient* recorder)
{
    // Maps are accepted for private devices only; otherwise the call fails before its arguments
    // are looked at.
    if (!mPrivate)
        return kTvxGenericErr;
    if (mIO == nullptr || map == nullptr)
        return kTvxParamErr;
    // The length is in bytes and an entry takes 4 of them, so a 16-byte map is logged as 4
    // entries. The audio unit is given the byte count.
    const UInt32 length = static_cast<UInt32>(PlDataGetLength(map));
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "AQMEDevice(%p)::SetChannelMap %u entries", static_cast<void*>(this),
           unsigned(length / 4));
    if (recorder != nullptr)
        return SetInputChannelMap(map, *recorder);
    return mIO->GetXAudioUnit()->SetProperty(kChannelMapProperty, kAudioUnitScope_Global, 0, PlDataGetBytePtr(map),
                                             length);
}

// What a recording client records is the device's input taken through its
// dispatcher's converter: the map becomes that converter's channel map
// (client channel i takes device channel map[i], -1 silence), and the
// dispatchers are adapted again to take it. The map must name a source for
// every client channel, each one the device has.
OSStatus AQMEDevice::SetInputChannelMap(PlDataRef map, AQIONodeClient& recorder)
{
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    // Searches the input streams for the one that lists the recorder. A client that has not been
    // added to this device is refused with kTvxParamErr.
    MEInputStreamClient* stream = nullptr;
    for (MEInputStreamClient* s : mInputStreams) {
        std::vector<AQIONodeClient*> clients;
        s->GetClients(clients);
        if (std::find(clients.begin(), clients.end(), &recorder) != clients.end())
            stream = s;
    }
    if (stream == nullptr)
        return kTvxParamErr;
    // Whole entries only. Entries beyond the recorder's channel count are ignored: a 12-byte map
    // has 3 entries, and a 2-channel recorder uses the first 2.
    const size_t entries = size_t(PlDataGetLength(map)) / sizeof(SInt32);
    const UInt32 channels = recorder.mIOFormat.mChannelsPerFrame;
    const UInt32 deviceChannels = stream->ClientFormat().mChannelsPerFrame;
    if (channels == 0 || entries < channels)
        return kTvxParamErr;
    std::vector<SInt32> taken(channels);
    std::memcpy(taken.data(), PlDataGetBytePtr(map), channels * sizeof(SInt32));
    // With 4 device channels, the entries 3 and -1 pass while 4 and -2 are refused. The check runs
    // on a copy, so a refused map leaves the earlier one in force.
    for (SInt32 entry : taken)
        if (entry < -1 || (entry >= 0 && UInt32(entry) >= deviceChannels))
            return kTvxParamErr;
    // There is one input map per device, so a new one replaces the map set before it. It is stored
    // before the refresh, which has to find it in place.
    mInputChannelMap = std::move(taken);
    stream->RefreshFormats_IO();
    return 0;
}

// Obtains the I/O unit, registers for its notifications, initializes it and sets up the streams.
// Failure comes back either as a status or as an OvException from AQMEThrowIfError, which the
// engine's InitPhase2 converts. The unit is already stored in mIO by then, so the destructor gives
// it up.
OSStatus AQMEDevice::InitPhase2(PlStringRef deviceUID)
{
    if (mOffline) {
        OvComponent component(TVX_FOURCC('a', 'u', 'o', 'u'), TVX_FOURCC('g', 'e', 'n', 'r'),
                              TVX_FOURCC('n', 'r', 'l', 'o'));
        OSStatus status = 0;
        // The base engine answers null here and the format is dereferenced below, so an offline
        // device needs an engine that overrides GetOfflineFormat.
        const AudioStreamBasicDescription* format = mEngine->GetOfflineFormat();
        AQMEIO_Offline* io = nullptr;
        try {
            io = new AQMEIO_Offline(component, *format, status);
        } catch (const OvException& e) {
            status = e.Status();
        }
        // The constructor can report failure through status as well as by throwing. After a throw
        // io is still null, so the delete covers both cases.
        if (status != 0) {
            delete io;
            return status;
        }
        mIO = io;
    } else {
        mIO = AQMEIOManager::_FindIOUnit(deviceUID);
        if (mIO == nullptr)
            return kAQMEErr_NoDevice;
    }
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "New AQMEDevice %p for AudioDevice UID %s", static_cast<void*>(this),
           UIDText(deviceUID).c_str());
    mIO->AddNotificationClient(this);
    // Starting from 0 makes the first IO_AdaptToDevice see any real device rate as a change and
    // refresh the streams accordingly.
    mDeviceSampleRate = 0.0;
    AQMEThrowIfError(mIO->GetXAudioUnit()->Initialize(), "AQMEDevice::InitDevice");
    // Offline rendering has no device to adapt to: the rate comes from the render format, and just
    // the default output stream is made.
    if (mOffline) {
        mDeviceSampleRate = mEngine->GetOfflineFormat()->mSampleRate;
        GetOutputStream(1)->InitOffline();
    } else {
        IO_AdaptToDevice(0);
    }
    return 0;
}

void AQMEDevice::ResetOutputGraphs()
{
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    for (MEOutputStreamClient* s : mOutputStreams)
        s->Graph().Reset();
}

void AQMEDevice::Print(FILE* f)
{
    // A single client on any input or output stream makes the device active and gives the full
    // print. With none, one line with the UID is written.
    bool active = false;
    std::vector<AQIONodeClient*> clients;
    for (MEOutputStreamClient* s : mOutputStreams) {
        s->GetClients(clients);
        active = active || !clients.empty();
    }
    for (MEInputStreamClient* s : mInputStreams) {
        s->GetClients(clients);
        active = active || !clients.empty();
    }
    if (!active) {
        std::fprintf(f, "+++ AQMEDevice @ %p, uid %s - inactive\n", static_cast<void*>(this),
                     UIDText(mEngine->DeviceUID()).c_str());
        return;
    }
    std::fprintf(f, "+++ AQMEDevice @ %p:\n", static_cast<void*>(this));
    for (MEOutputStreamClient* s : mOutputStreams)
        s->Print(f);
    for (MEInputStreamClient* s : mInputStreams)
        s->Print(f);
    if (mIO != nullptr)
        mIO->Print(f);
}

// ---- adaptation, route changes, ducking and loudness ----

void AQMEDevice::IO_AdaptToDevice(UInt32 generation)
{
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    const Float64 rate = mIO->GetDeviceSampleRate();
    // Compared before the stored rate is overwritten. Going from 48000 to 44100 passes 1 to the
    // refreshes below; an unchanged rate passes 0.
    const bool rateChanged = rate != mDeviceSampleRate;
    mDeviceSampleRate = rate;
    OV_LOG(kLogLevelInfo, kAQMEScope_aqme, "* * * * * AdaptToDevice %s: mDeviceSampleRate=%g * * * * *",
           UIDText(mIO->GetDeviceUID()).c_str(), rate);
    // Fetched before the loop, because GetOutputStream may append to mOutputStreams, which would
    // invalidate the iteration.
    MEOutputStreamClient* defaultStream = GetOutputStream(1);
    // Survivors are collected in a separate list, so nothing is erased from mOutputStreams while
    // it is being walked.
    std::vector<MEOutputStreamClient*> kept;
    for (MEOutputStreamClient* s : mOutputStreams) {
        if (s == defaultStream || s->Usage() == 1 || mIO->SupportsStreamUsage(s->Usage())) {
            kept.push_back(s);
            continue;
        }
        std::vector<MEConnector*> moved;
        // Connectors have to leave the stream before it is deleted below; the default stream takes
        // them over.
        s->DetachConnectors(moved, MEChannelFilter{});
        if (!moved.empty()) {
            OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "Moving %d mixer channels from %s to %s", int(moved.size()),
                   AQMEStreamUsageName(s->Usage()), "Default output");
            defaultStream->AttachConnectors(moved);
        }
        delete s;
    }
    mOutputStreams = kept;
    std::vector<UInt32> usages;
    mIO->GetStreamUsages(usages);
    for (UInt32 u : usages) {
        // Input usages are skipped because this pass moves output channels, and usage 1 because
        // its stream is the one being searched.
        if (u >= 64 || (u & 63) == 1)
            continue;
        std::vector<MEConnector*> moved;
        MEChannelFilter filter;
        filter.mKind = 1;
        filter.mUsage = u;
        defaultStream->DetachConnectors(moved, filter);
        if (!moved.empty()) {
            OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "Moving %d mixer channels from %s to %s", int(moved.size()),
                   "Default output", AQMEStreamUsageName(u));
            // The stream is created only when there are channels to move. A usage without any is
            // just logged, and its stream is made when a client first asks for it.
            GetOutputStream(u)->AttachConnectors(moved);
        } else {
            OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "New output stream with no clients: %s", AQMEStreamUsageName(u));
        }
    }
    // Comes after both moves, so the channels are refreshed on the stream they ended up on.
    for (MEOutputStreamClient* s : mOutputStreams)
        s->RefreshFormats(false, rateChanged ? 1 : 0, generation);
    for (MEInputStreamClient* s : mInputStreams)
        s->RefreshFormats(false, rateChanged ? 1 : 0, generation);
}

void AQMEDevice::RestartIOFollowingRouteChange()
{
    // An offline device has no route to follow. For other devices InitPhase2 must have succeeded,
    // since mIO is used without a test. A failed restart is logged and not reported to the caller.
    if (mOffline)
        return;
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "AQMEDevice(%p)::RestartIOFollowingRouteChange", static_cast<void*>(this));
    const OSStatus status = mIO->RestartIO();
    if (status != 0)
        OV_LOG(kLogLevelError, kAQMEScope_aqme, "AQMEDevice(%p)::RestartIOFollowingRouteChange: error %d",
               static_cast<void*>(this), int(status));
}

// Keeps mDuckingChannels free of duplicates: adding a listed channel or removing an unlisted one
// does nothing. The list does not own the channels, so a channel has to be taken out before it is
// deleted. Gains change only when ApplyDucking runs.
void AQMEDevice::AddOrRemoveDuckingChannel(MEMixerChannel* channel, bool add)
{
    auto it = std::find(mDuckingChannels.begin(), mDuckingChannels.end(), channel);
    if (it != mDuckingChannels.end()) {
        if (add)
            return;
        mDuckingChannels.erase(it);
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "AQMEDevice(%p): removing ducking channel - subgraph %p bus %d",
               static_cast<void*>(this), static_cast<void*>(channel->mSubgraph), int(channel->mMixerBus));
        return;
    }
    if (!add)
        return;
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "AQMEDevice(%p): adding ducking channel - subgraph %p bus %d",
           static_cast<void*>(this), static_cast<void*>(channel->mSubgraph), int(channel->mMixerBus));
    mDuckingChannels.push_back(channel);
}

void AQMEDevice::ApplyDucking()
{
    Float32 m = 0.0f;
    for (MEMixerChannel* c : mDuckingChannels)
        if (c->mConnected)
            m = std::max(m, c->mDuckOthers);
    // Clamped to 0 through 1, so a request of 1.4 gives silence and not a negative gain.
    const Float32 factor = std::min(1.0f, std::max(0.0f, 1.0f - m));
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "AQMEDevice(%p): applying duck factor %.3f", static_cast<void*>(this),
           double(factor));
    for (MEOutputStreamClient* s : mOutputStreams)
        s->Graph().ApplyDuck(factor);
}

void AQMEDevice::TovelleChanged()
{
    if (LogLevelEnabled(kLogLevelDetails, kAQMEScope_aqme))
        LogFormatted(kLogLevelDetails, kAQMEScope_aqme, 0, __FILE__, __LINE__, "AQMEDevice::TovelleChanged", "%p",
                     static_cast<void*>(this));
    OvMutexLocker lock(AQIONodeManager::GetMutex());
    // Offline rendering ignores the switch; otherwise each output stream is told, and input
    // streams are not involved.
    if (mOffline)
        return;
    for (MEOutputStreamClient* s : mOutputStreams)
        s->TovelleChanged();
}
