// The I/O node of an AC-3 pass-through queue: one device I/O of its own
// over the WASAPI output unit in exclusive pass-through mode, fed by exactly
// one client, the queue, which fills the device buffer itself on every
// device cycle.
#pragma once

#include "AQME/AQMEIO.h"

#include <memory>

class AQAC3IONode : public AQIONode, public AQMEIO_IOClient, public AQMEIO_NotificationClient {
public:
    // A non-zero outStatus leaves a node to delete.
    AQAC3IONode(PlStringRef deviceUID, OSStatus& outStatus, Float64 sampleRate);
    ~AQAC3IONode() override;

    // Selects the device by its UID and claims it for pass-through ('oink'),
    // at the rate when one is given. -66680 without a UID.
    OSStatus SelectAC3PassthroughDevice(PlStringRef deviceUID, Float64 sampleRate);

    // AQIONode.
    OSStatus AddIOClient(AQIONodeClient* client) override;
    void RemoveIOClient(AQIONodeClient* client) override;
    OSStatus AddRunningClient(AQIONodeClient* client, bool waitForFirstPull) override;
    void RemoveRunningClient(AQIONodeClient* client, bool waitOneCycle) override;
    bool WaitForIOCycle(bool oneBufferTimeout) override;
    void* GetNotificationClient() override { return static_cast<AQMEIO_NotificationClient*>(this); }
    void ForwardDeviceRequest() override {}
    void ForwardStreamRequest(UInt32, void*) override {}
    void DebugPrint() override;
    void SetDynamicsMode(UInt32) override {}
    UInt32 GetStreamUsage(AQIONodeClient*) override { return 4; }
    OSStatus IsProcessorEnabled(AQIONodeClient*, UInt32, UInt32*) override;
    OSStatus EnableProcessor(AQIONodeClient*, UInt32, bool, AudioStreamBasicDescription*) override;
    OSStatus ResetProcessors(AQIONodeClient*, bool) override;
    OSStatus AccessProcessorProperty(AQIONodeClient*, UInt32, UInt32, bool, UInt32*, void*) override;
    OSStatus SetParameters(AQIONodeClient*, const QueueTimeStamp*, UInt32, const void*) override;
    OSStatus ClearScheduledParameters(AQIONodeClient*) override { return 0; }
    OSStatus GetParameters(AQIONodeClient*, UInt32, const UInt32*, Float32*) override;
    OSStatus SetChannelMap(AQIONodeClient*, PlDataRef) override;
    AQMEIO_Base* GetIOUnit(AQIONodeClient*) override { return mDeviceIO.get(); }
    void RestartIOFollowingRouteChange();

    // AQMEIO_IOClient.
    void IO_PerformInput(UInt32, AudioBufferList*, const AudioTimeStamp*) override {}
    UInt32 IO_PerformOutput(UInt32 frames, AudioBufferList* data, const AudioTimeStamp* timeStamp) override;
    // AQMEIO_NotificationClient.
    void IO_AdaptToDevice(UInt32 generation) override;

    Float64 DeviceSampleRate() const { return mDeviceSampleRate; }

private:
    // The device I/O's format for the pass-through usage, or the AC-3
    // bursts that the output unit carries to the device.
    OSStatus ReadDeviceFormat(AudioStreamBasicDescription& format);

    std::unique_ptr<AQMEIO_Win32> mDeviceIO;
    AQIONodeClient* mClient = nullptr;
    Float64 mDeviceSampleRate = 0.0;
};

// The 'lpcm' form of an AC-3 burst format ('cac3'): the same bytes as
// packets of one frame. The not-mixable flag is cleared for both forms.
AudioStreamBasicDescription AC3PassthroughPCMForm(const AudioStreamBasicDescription& format);
// Whether no AC-3 decoder component ('acdc' of 'ac-3', 'pac3', 'zac3' or
// 'qac3') exists; looked up once per process.
bool AC3PassthroughDecoderMissing();
// Makes the next AC3PassthroughDecoderMissing look again (tests register
// components after the first look-up).
void AC3PassthroughForgetDecoderCheck();
