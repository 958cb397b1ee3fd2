// The stream clients of a device: one per stream usage in use. An output
// stream client feeds the device through its submix graph; it decides the
// formats exchanged with the output unit and the clients, counts running
// clients and starts and stops the device I/O with them.
#pragma once

#include "AQME/AQMEIO.h"
#include "AQME/MEInputManager.h"
#include "AQME/MESubmixGraph.h"

#include <memory>
#include <vector>

class AQMEDevice;

class MEDeviceStreamClient : public AQMEIO_IOClient {
public:
    MEDeviceStreamClient(AQMEDevice* device, UInt32 usage);
    ~MEDeviceStreamClient() override = default;

    void IO_PerformInput(UInt32, AudioBufferList*, const AudioTimeStamp*) override {}
    UInt32 IO_PerformOutput(UInt32, AudioBufferList*, const AudioTimeStamp*) override { return 0; }
    virtual void Print(FILE* stream) = 0;
    virtual void RefreshFormats_IO() = 0;
    virtual void DetermineClientIOFormat(AudioStreamBasicDescription& out, AQIONodeClient* client) = 0;
    virtual OSStatus AttachClient(AQIONodeClient* client, MEMixerChannel* savedConnector) = 0;
    virtual MEMixerChannel* DetachClient(AQIONodeClient* client) = 0;
    virtual void StartClient(AQIONodeClient*) {}
    virtual void StopClient(AQIONodeClient*, bool&) {}
    virtual void GetClients(std::vector<AQIONodeClient*>& out) = 0;
    virtual void DetachAll(std::vector<MEConnector*>& out, const MEChannelFilter& filter) = 0;
    virtual void AttachAll(const std::vector<MEConnector*>& connectors) = 0;

    OSStatus AddIOClient(AQIONodeClient* client, MEMixerChannel* savedConnector);
    OSStatus AddRunningClient(AQIONodeClient* client, bool waitForFirstPull);
    void RemoveRunningClient(AQIONodeClient* client, bool waitOneCycle, bool forced);
    void AttachConnectors(const std::vector<MEConnector*>& connectors);
    void DetachConnectors(std::vector<MEConnector*>& out, const MEChannelFilter& filter);
    void RefreshFormats(bool initial, UInt32 changeFlags, UInt32 generation);
    MEMixerChannel* DetachClientConnector(AQIONodeClient* client);
    // Stops the device I/O that the removal half of a reconnection left
    // running, when no client of this stream runs again.
    void ReleaseIOKeptForReconnection();

    UInt32 Usage() const { return mUsage; }
    SInt32 RunningClients() const { return mRunningClients; }
    const AudioStreamBasicDescription& HWFormat() const { return mHWFormat; }
    const AudioStreamBasicDescription& ClientFormat() const { return mClientFormat; }
    AQMEDevice* Device() const { return mDevice; }
    bool IsInput() const { return mUsage >= 64; }

    // The float format (flags 41) at a rate and channel count.
    static AudioStreamBasicDescription FloatFormat(Float64 rate, UInt32 channels);
    // The format in which input of a device format is taken.
    static AudioStreamBasicDescription CanonicalInputFormat(const AudioStreamBasicDescription& hw);

protected:
    AQMEDevice* mDevice;
    UInt32 mUsage;
    AudioStreamBasicDescription mHWFormat{};
    OvAudioChannelLayout mStreamLayout;
    AudioStreamBasicDescription mClientFormat{};
    UInt32 mFormatTag = 0;
    SInt32 mRunningClients = 0;
    // The last running client left only to be reconnected: the device I/O
    // goes on until it runs again.
    bool mIOKeptForReconnection = false;
};

class MEOutputStreamClient : public MEDeviceStreamClient {
public:
    MEOutputStreamClient(AQMEDevice* device, UInt32 usage, UInt32 dynamicsMode);
    ~MEOutputStreamClient() override;

    UInt32 IO_PerformOutput(UInt32 frames, AudioBufferList* data, const AudioTimeStamp* timeStamp) override;
    void Print(FILE* stream) override;
    void RefreshFormats_IO() override;
    void DetermineClientIOFormat(AudioStreamBasicDescription& out, AQIONodeClient* client) override;
    OSStatus AttachClient(AQIONodeClient* client, MEMixerChannel* savedConnector) override;
    MEMixerChannel* DetachClient(AQIONodeClient* client) override;
    void StartClient(AQIONodeClient* client) override;
    void StopClient(AQIONodeClient* client, bool& wait) override;
    void GetClients(std::vector<AQIONodeClient*>& out) override { mGraph->GetClients(out); }
    void DetachAll(std::vector<MEConnector*>& out, const MEChannelFilter& filter) override
    {
        mGraph->DetachChannels(out, filter);
    }
    void AttachAll(const std::vector<MEConnector*>& connectors) override { mGraph->ConnectInputChannels(connectors); }

    void InitOffline();
    void TovelleChanged() { mGraph->TovelleChanged(); }
    void SetDynamicsMode(UInt32 mode) { mGraph->SetDynamicsEnable(mode); }
    SubmixGraph& Graph() { return *mGraph; }

private:
    std::unique_ptr<SubmixGraph> mGraph;
};

// An input stream: its input manager keeps one dispatcher per recording
// client and hands every captured slice to them. The Windows I/O objects
// take no input, so there its clients never start; on Linux the default
// device's I/O records (AQMEIO_Win32Capture).
class MEInputStreamClient : public MEDeviceStreamClient {
public:
    MEInputStreamClient(AQMEDevice* device, UInt32 usage);

    void IO_PerformInput(UInt32 frames, AudioBufferList* data, const AudioTimeStamp* timeStamp) override
    {
        mInputManager.DeliverInput(timeStamp, frames, data);
    }
    MEInputManager& InputManager() { return mInputManager; }

    void Print(FILE* stream) override;
    // The dispatchers convert from the new device-side format.
    void RefreshFormats_IO() override { mInputManager.AdaptToIOFormat(true, &mClientFormat); }
    void DetermineClientIOFormat(AudioStreamBasicDescription& out, AQIONodeClient* client) override;
    OSStatus AttachClient(AQIONodeClient* client, MEMixerChannel*) override;
    MEMixerChannel* DetachClient(AQIONodeClient* client) override;
    void GetClients(std::vector<AQIONodeClient*>& out) override { out = mClients; }
    void DetachAll(std::vector<MEConnector*>&, const MEChannelFilter&) override {}
    void AttachAll(const std::vector<MEConnector*>&) override {}

private:
    std::vector<AQIONodeClient*> mClients;
    MEInputManager mInputManager{mDevice, this};
};
