// The submix graph of one output stream: a multichannel mixer with one input
// bus per connected client, optionally followed by a dynamics unit.
#pragma once

#include "AQME/MEMixerChannel.h"
#include "AQME/XAudioUnit.h"

#include <atomic>
#include <functional>
#include <vector>

class AQMEDevice;
class MEOutputStreamClient;

// The mixer unit with its bus bookkeeping.
class XAUMixer : public XAudioUnit {
public:
    OSStatus ConnectInput(UInt32 bus, XProcessingBase* source, UInt32 sourceBus) override;
    OSStatus SetInputFormatAndCallback(UInt32 bus, AURenderCallback proc, void* context,
                                       const AudioStreamBasicDescription* format) override;
    OSStatus AllocateBus(UInt32& outBus);
    void FreeBus(UInt32 bus);
    UInt32 BusFlag(UInt32 bus) const { return bus < mBusFlags.size() ? mBusFlags[bus] : 0; }
    size_t BusCount() const { return mBusFlags.size(); }

private:
    void MarkBus(UInt32 bus, bool withSource);
    std::vector<UInt32> mBusFlags;
    UInt32 mAllocated = 0;
};

// Which channels a detach selects.
struct MEChannelFilter {
    UInt32 mKind = 0; // 0 every channel, 1 by stream usage, 2 or more by predicate
    UInt32 mUsage = 0;
    std::function<bool(MEMixerChannel*)> mPredicate;
};

class SubgraphBase {
public:
    SubgraphBase(AQMEDevice* device, MEOutputStreamClient* stream);
    virtual ~SubgraphBase();
    virtual void PrintInput(FILE*, UInt32) {}

    void SetMixerInputVolume(MEMixerChannel* channel);
    void EnableInput(UInt32 bus, bool enable);
    OSStatus SetDynamicsEnable(UInt32 mode);
    void Initialize();
    void Uninitialize();
    void SetMixerChannelLayout(AudioUnitScope scope, AudioUnitElement element, const OvAudioChannelLayout& layout);
    void RebuildChain();

    XAUMixer& Mixer() { return mMixer; }
    XAudioUnit& DynamicsUnit() { return mDynamics; }
    XProcessingChain& ProcessingChain() { return mChain; }
    AQMEDevice* Device() const { return mDevice; }
    MEOutputStreamClient* Stream() const { return mStream; }
    const AudioStreamBasicDescription& MixFormat() const { return mMixFormat; }
    UInt32 DynamicsMode() const { return mDynamicsMode; }
    UInt32 ConnectedInputs() const { return mConnectedInputs.load(); }

    std::atomic<UInt32> mSuspend{0};
    std::atomic<UInt32> mRenderCount{0};
    UInt32 mSRCAlgorithm = 0;
    UInt32 mSRCRank = 0;
    SInt32 mSRCQuality = -1;

protected:
    void SuspendRendering();
    AQMEDevice* mDevice;
    MEOutputStreamClient* mStream;
    AudioStreamBasicDescription mMixFormat{};
    UInt32 mDynamicsMode = 0xFFFFFFFFu;
    XAUMixer mMixer;
    XAudioUnit mDynamics;
    XProcessingChain mChain;
    std::atomic<UInt32> mConnectedInputs{0};
    std::vector<MEMixerChannel*> mChannels;
};

class SubmixGraph : public SubgraphBase {
public:
    SubmixGraph(AQMEDevice* device, MEOutputStreamClient* stream, UInt32 usage);
    ~SubmixGraph() override;
    void PrintInput(FILE* stream, UInt32 bus) override;

    MEMixerChannel* AddChannel(AQIONodeClient* client);
    void RemoveChannel(MEMixerChannel* channel);
    void ConnectInputChannel(bool connect, MEMixerChannel* channel, bool waitOneCycle);
    void ConnectInputChannels(const std::vector<MEConnector*>& connectors);
    void DetachChannels(std::vector<MEConnector*>& out, const MEChannelFilter& filter);
    void ApplyClientLayoutOrMixMap(MEMixerChannel* channel, bool applyLayout);
    void ApplyDuck(Float32 factor);
    void ChangeMixFormat(const AudioStreamBasicDescription& format, const OvAudioChannelLayout& layout);
    void UpdateSRC();
    void Reset();
    void TovelleChanged();
    void GetClients(std::vector<AQIONodeClient*>& out);
    void Print(FILE* stream);

    const std::vector<MEMixerChannel*>& Channels() const { return mChannels; }
    OvMutex& RateMutex() { return mRateMutex; }
    UInt32 Usage() const { return mUsage; }

private:
    void ReleaseChannelSlot(MEMixerChannel* channel);
    UInt32 mUsage;
    OvMutex mRateMutex{""};
};
