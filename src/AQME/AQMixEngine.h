// The mix engine of one device (or of the offline render target): the node
// queues connect to, its device part with the streams and the device I/O,
// and the device-wide reactions (adaptation, route-change restart, ducking,
// loudness).
#pragma once

#include "AQME/AQIONode.h"
#include "AQME/AQMEIO.h"
#include "AQME/MEDeviceStreamClient.h"

#include "Utility/OvAudioChannelLayout.h"

#include <functional>
#include <vector>

class AQMixEngine_Single;

class AQMEDevice : public AQMEIO_NotificationClient {
public:
    AQMEDevice(AQMixEngine_Single* engine, bool isPrivate, bool offline);
    ~AQMEDevice() override;

    OSStatus AddIOClient(AQIONodeClient* client);
    void RemoveIOClient(AQIONodeClient* client);
    OSStatus AddRunningClient(AQIONodeClient* client, bool waitForFirstPull);
    // A private device's channel map: for a recording client the device
    // channel each of its channels takes (kept for its input converter),
    // else the output unit's map.
    OSStatus SetChannelMap(PlDataRef map, AQIONodeClient* recorder = nullptr);
    const std::vector<SInt32>& InputChannelMap() const { return mInputChannelMap; }
    OSStatus InitPhase2(PlStringRef deviceUID);
    MEOutputStreamClient* GetOutputStream(UInt32 usage);
    void ResetOutputGraphs();
    void Print(FILE* stream);

    void IO_AdaptToDevice(UInt32 generation) override;
    void TovelleChanged();
    void RestartIOFollowingRouteChange();
    void AddOrRemoveDuckingChannel(MEMixerChannel* channel, bool add);
    void ApplyDucking();

    AQMixEngine_Single* Engine() const { return mEngine; }
    AQMEIO_Base* IO() const { return mIO; }
    bool IsOffline() const { return mOffline; }
    bool IsPrivate() const { return mPrivate; }
    Float64 DeviceSampleRate() const { return mDeviceSampleRate; }
    const std::vector<MEOutputStreamClient*>& OutputStreams() const { return mOutputStreams; }
    const std::vector<MEInputStreamClient*>& InputStreams() const { return mInputStreams; }
    const std::vector<MEMixerChannel*>& DuckingChannels() const { return mDuckingChannels; }

    // Render-side scratch shared by the channels of this device, which
    // render one after the other on one thread.
    std::vector<MixerParameterRecord> mParameterRecords;
    std::vector<AudioUnitParameterEvent> mParameterEvents;

    // Set only while a client is being reconnected.
    AQIONodeClient* mReconnectingClient = nullptr;
    MEMixerChannel* mSavedConnector = nullptr;

private:
    AQMixEngine_Single* mEngine;
    std::vector<MEInputStreamClient*> mInputStreams;
    std::vector<MEOutputStreamClient*> mOutputStreams;
    bool mPrivate;
    bool mOffline;
    Float64 mDeviceSampleRate = 0.0;
    AQMEIO_Base* mIO = nullptr;
    std::vector<MEMixerChannel*> mDuckingChannels;
    std::vector<SInt32> mInputChannelMap;

    OSStatus SetInputChannelMap(PlDataRef map, AQIONodeClient& recorder);
};

// The name of a stream usage code ("?" for unknown codes).
const char* AQMEStreamUsageName(UInt32 usage);

class AQMixEngine_Base : public AQIONode {
public:
    using AQIONode::AQIONode;
    using AQIONode::DebugPrint;
    // Appends the device's print to the debug file.
    void DebugPrint(const char* title);
};

class AQMixEngine_Single : public AQMixEngine_Base {
public:
    AQMixEngine_Single(PlStringRef deviceUID, bool isPrivate, bool offline);
    ~AQMixEngine_Single() override;

    OSStatus AddIOClient(AQIONodeClient* client) override { return mDevice.AddIOClient(client); }
    void RemoveIOClient(AQIONodeClient* client) override { mDevice.RemoveIOClient(client); }
    OSStatus ReconnectIOClient(AQIONodeClient* client) override;
    OSStatus AddRunningClient(AQIONodeClient* client, bool waitForFirstPull) override
    {
        return mDevice.AddRunningClient(client, waitForFirstPull);
    }
    void RemoveRunningClient(AQIONodeClient* client, bool waitOneCycle) override;
    bool WaitForIOCycle(bool oneBufferTimeout) override;
    void* GetNotificationClient() override { return &mDevice; }
    void ForwardDeviceRequest() override {}
    void ForwardStreamRequest(UInt32, void*) override {}
    void DebugPrint() override { AQMixEngine_Base::DebugPrint(nullptr); }
    void TovelleChanged() override { mDevice.TovelleChanged(); }
    void SetDynamicsMode(UInt32 mode) override;
    UInt32 GetStreamUsage(AQIONodeClient* client) override;
    OSStatus IsProcessorEnabled(AQIONodeClient* client, UInt32 type, UInt32* outEnabled) override;
    OSStatus EnableProcessor(AQIONodeClient* client, UInt32 type, bool enable,
                             AudioStreamBasicDescription* outFormat) override;
    OSStatus ResetProcessors(AQIONodeClient* client, bool startingTimeline) override;
    OSStatus AccessProcessorProperty(AQIONodeClient* client, UInt32 type, UInt32 property, bool set, UInt32* ioSize,
                                     void* data) override;
    OSStatus SetParameters(AQIONodeClient* client, const QueueTimeStamp* when, UInt32 count,
                           const void* events) override;
    OSStatus ClearScheduledParameters(AQIONodeClient* client) override;
    OSStatus GetParameters(AQIONodeClient* client, UInt32 count, const UInt32* ids, Float32* values) override;
    OSStatus SetChannelMap(AQIONodeClient* client, PlDataRef map) override
    {
        return mDevice.SetChannelMap(map, client != nullptr && client->mIsInput ? client : nullptr);
    }
    AQMEIO_Offline* GetOfflineIO() override { return mDevice.IO() != nullptr ? mDevice.IO()->AsOfflineIO() : nullptr; }
    AQMEIO_Base* GetIOUnit(AQIONodeClient*) override { return mDevice.IO(); }

    virtual void RestartIOFollowingRouteChange() { mDevice.RestartIOFollowingRouteChange(); }
    virtual const AudioStreamBasicDescription* GetOfflineFormat() { return nullptr; }
    virtual const OvAudioChannelLayout* GetOfflineChannelLayout() { return nullptr; }
    void RunWithDevice(const std::function<void(AQMEDevice&)>& fn);
    AQMEDevice& GetDevice() { return mDevice; }
    // A failure (returned or thrown inside) is answered as a status; the
    // engine must then be deleted.
    OSStatus InitPhase2();

private:
    // Runs one connector operation under the engine lock; -66631 without a
    // connector.
    template <typename Fn>
    OSStatus Forward(AQIONodeClient* client, Fn&& fn);

    AQMEDevice mDevice;
};

class AQMixEngine : public AQMixEngine_Single {
public:
    AQMixEngine(PlStringRef deviceUID, bool isPrivate) : AQMixEngine_Single(deviceUID, isPrivate, false)
    {
        JoinNodeList();
    }
    ~AQMixEngine() override { LeaveNodeList(); }
};

class AQMixEngine_Offline : public AQMixEngine_Single {
public:
    AQMixEngine_Offline(const AudioStreamBasicDescription& renderFormat, const OvAudioChannelLayout& renderLayout);
    ~AQMixEngine_Offline() override { LeaveNodeList(); }

    const AudioStreamBasicDescription* GetOfflineFormat() override { return &mRenderFormat; }
    const OvAudioChannelLayout* GetOfflineChannelLayout() override { return &mRenderLayout; }
    virtual bool OfflineQuery() { return false; }

private:
    AudioStreamBasicDescription mRenderFormat;
    OvAudioChannelLayout mRenderLayout;
};

// Installs the loudness switch's change notifier (once).
void AQMEInstallTovelleNotifier();
