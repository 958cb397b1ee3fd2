// The submix graph: mixer buses, channel connection, layouts and mix maps,
// ducking, render quality, the dynamics unit and format changes.
#include "AQME/MESubmixGraph.h"

#include "AQME/AQMixEngine.h"
#include "AQME/DebugStream.h"

#include <Tonivex/AudioUnitProperties.h>

#include "AudioUnits/Mixers/AUMultiChannelMixer.h"
#include "Utility/OvDebugOutput.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>

namespace {

const OSType kNorlo = TVX_FOURCC('n', 'r', 'l', 'o');

std::string ClientName(AQIONodeClient* client)
{
    char text[129];
    client->GetDescription(text, sizeof(text));
    return text;
}

} // namespace

// ---- the mixer ----

void XAUMixer::MarkBus(UInt32 bus, bool withSource)
{
    if (bus < mBusFlags.size())
        mBusFlags[bus] = withSource ? 2 : 1;
}

OSStatus XAUMixer::ConnectInput(UInt32 bus, XProcessingBase* source, UInt32 sourceBus)
{
    const OSStatus status = XAudioUnit::ConnectInput(bus, source, sourceBus);
    if (status == 0)
        MarkBus(bus, source != nullptr);
    return status;
}

OSStatus XAUMixer::SetInputFormatAndCallback(UInt32 bus, AURenderCallback proc, void* context,
                                             const AudioStreamBasicDescription* format)
{
    const OSStatus status = XAudioUnit::SetInputFormatAndCallback(bus, proc, context, format);
    if (status == 0)
        MarkBus(bus, proc != nullptr);
    return status;
}

OSStatus XAUMixer::AllocateBus(UInt32& outBus)
{
    SInt64 firstFree = -1, highest = -1;
    for (size_t i = 0; i < mBusFlags.size(); ++i) {
        if (mBusFlags[i] == 0) {
            if (firstFree < 0)
                firstFree = static_cast<SInt64>(i);
        } else {
            highest = static_cast<SInt64>(i);
        }
    }
    if (firstFree < 0) {
        mBusFlags.push_back(0);
        firstFree = static_cast<SInt64>(mBusFlags.size()) - 1;
    }
    UInt32 count = static_cast<UInt32>(std::max(highest, firstFree) + 1);
    const OSStatus status = SetProperty(kAudioUnitProperty_ElementCount, kAudioUnitScope_Input, 0, &count, 4);
    if (status != 0) {
        char text[16];
        OV_LOG(kLogLevelError, kAQMEScope_aqme, "Error %s setting kAudioUnitProperty_ElementCount on mixer",
               AQMEStatusText(status, text));
        return status;
    }
    mBusFlags[static_cast<size_t>(firstFree)] = 1;
    ++mAllocated;
    outBus = static_cast<UInt32>(firstFree);
    return 0;
}

void XAUMixer::FreeBus(UInt32 bus)
{
    if (bus < mBusFlags.size() && mBusFlags[bus] != 0) {
        mBusFlags[bus] = 0;
        --mAllocated;
    }
}

// ---- the base ----

SubgraphBase::SubgraphBase(AQMEDevice* device, MEOutputStreamClient* stream) : mDevice(device), mStream(stream)
{
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "->SubgraphBase::SubgraphBase %p", static_cast<void*>(this));
    AQMEThrowIfError(mMixer.Open(OvComponent(TVX_FOURCC('a', 'u', 'm', 'x'), TVX_FOURCC('m', 'c', 'm', 'x'), kNorlo)),
                     "SubgraphBase::SubgraphBase");
    AQMEThrowIfError(mMixer.SetParameter(kMCMParam_Gain, kAudioUnitScope_Output, 0, 1.0f, 0), "SubgraphBase::SubgraphBase");
    mChain.mNodes.assign(1, &mMixer);
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "<-SubgraphBase::SubgraphBase");
}

SubgraphBase::~SubgraphBase() = default;

void SubgraphBase::SuspendRendering()
{
    mSuspend.store(1);
    while (mRenderCount.load() != 0)
        Sleep(0);
}

void SubgraphBase::SetMixerInputVolume(MEMixerChannel* channel)
{
    UInt32 bus = 0;
    if (mMixer.AllocateBus(bus) != 0)
        return;
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "%s %p mixer bus %d volume=%g", "SubgraphBase::SetMixerInputVolume",
           static_cast<void*>(this), int(bus), 1.0);
    AQMEThrowIfError(mMixer.SetParameter(kMCMParam_Gain, kAudioUnitScope_Input, bus, 1.0f, 0),
                     "SubgraphBase::SetMixerInputVolume");
    if (mChannels.size() <= bus)
        mChannels.resize(bus + 1, nullptr);
    mChannels[bus] = channel;
    channel->mMixerBus = bus;
    channel->mSubgraph = this;
}

void SubgraphBase::EnableInput(UInt32 bus, bool enable)
{
    AQMEThrowIfError(mMixer.SetParameter(kMCMParam_Enable, kAudioUnitScope_Input, bus, enable ? 1.0f : 0.0f, 0),
                     "SubgraphBase::EnableInput");
}

void SubgraphBase::RebuildChain()
{
    mChain.mNodes.clear();
    mChain.addNode(&mMixer);
    if (mDynamicsMode != 0xFFFFFFFFu)
        mChain.addNode(&mDynamics);
}

OSStatus SubgraphBase::SetDynamicsEnable(UInt32 mode)
{
    if (mode == mDynamicsMode)
        return 0;
    const UInt32 previous = mDynamicsMode;
    bool isNew = false;
    if (previous == 0xFFFFFFFFu) {
        AQMEThrowIfError(mDynamics.Open(OvComponent(TVX_FOURCC('a', 'u', 'f', 'x'), TVX_FOURCC('l', 'l', 'n', 'm'), kNorlo)),
                         "SubgraphBase::SetDynamicsEnable");
        // An offline graph gets its mix format only after its stream client
        // is made; the format change then sets every unit of the chain.
        if (mMixFormat.mChannelsPerFrame != 0)
            AQMEThrowIfError(mDynamics.SetStreamFormat(kAudioUnitScope_Output, 0, mMixFormat),
                             "SubgraphBase::SetDynamicsEnable");
        isNew = true;
    }
    SuspendRendering();
    try {
        if (mode == 0 || mode == 1) {
            const UInt32 bypass = mode == 0 ? 1 : 0;
            AQMEThrowIfError(mDynamics.SetProperty(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, &bypass, 4),
                             "SubgraphBase::SetDynamicsEnable");
        }
        mDynamicsMode = mode;
        if (mode == 0xFFFFFFFFu || isNew)
            RebuildChain();
        if (previous == 0xFFFFFFFFu && mMixer.IsInitialized() && mode != 0xFFFFFFFFu) {
            mDynamics.SetMaxFrames(static_cast<UInt32>(mDevice->IO()->GetMaxIOBufferFrameSize()));
            AQMEThrowIfError(mDynamics.Initialize(), "SubgraphBase::SetDynamicsEnable");
        }
    } catch (...) {
        mSuspend.store(0);
        throw;
    }
    mSuspend.store(0);
    if (mode == 0xFFFFFFFFu)
        mDynamics.Close();
    return 0;
}

void SubgraphBase::Initialize()
{
    const UInt32 max = static_cast<UInt32>(mDevice->IO()->GetMaxIOBufferFrameSize());
    for (XProcessingBase* node : mChain.mNodes) {
        node->SetMaxFrames(max);
        if (XAudioUnit* unit = node->AsAudioUnit())
            AQMEThrowIfError(unit->Initialize(), "SubgraphBase::Initialize");
    }
}

void SubgraphBase::Uninitialize()
{
    for (XProcessingBase* node : mChain.mNodes)
        if (XAudioUnit* unit = node->AsAudioUnit())
            AQMEThrowIfError(unit->Uninitialize(), "SubgraphBase::Uninitialize");
}

void SubgraphBase::SetMixerChannelLayout(AudioUnitScope scope, AudioUnitElement element,
                                         const OvAudioChannelLayout& layout)
{
    const OSStatus status = mMixer.SetProperty(kAudioUnitProperty_AudioChannelLayout, scope, element, &layout.Layout(),
                                               layout.ByteSize());
    if (status != 0)
        AQMELogThrow("SubgraphBase::SetMixerChannelLayout", status);
}

// ---- the graph ----

SubmixGraph::SubmixGraph(AQMEDevice* device, MEOutputStreamClient* stream, UInt32 usage)
    : SubgraphBase(device, stream), mUsage(usage)
{
}

SubmixGraph::~SubmixGraph()
{
    for (MEMixerChannel* c : mChannels) {
        if (c == nullptr)
            continue;
        // The client may be gone already: only the channel is touched.
        mDevice->AddOrRemoveDuckingChannel(c, false);
        delete c;
    }
    mChannels.clear();
}

MEMixerChannel* SubmixGraph::AddChannel(AQIONodeClient* client)
{
    auto* channel = new MEMixerChannel(client);
    SetMixerInputVolume(channel);
    if (channel->mSubgraph == nullptr) {
        delete channel;
        return nullptr;
    }
    return channel;
}

void SubmixGraph::ReleaseChannelSlot(MEMixerChannel* channel)
{
    if (channel->mSubgraph == this && channel->mMixerBus < mChannels.size() && mChannels[channel->mMixerBus] == channel) {
        mMixer.FreeBus(channel->mMixerBus);
        mChannels[channel->mMixerBus] = nullptr;
    }
    mDevice->AddOrRemoveDuckingChannel(channel, false);
    channel->mSubgraph = nullptr;
}

void SubmixGraph::RemoveChannel(MEMixerChannel* channel)
{
    if (channel->mConnected)
        ConnectInputChannel(false, channel, false);
    ReleaseChannelSlot(channel);
}

void SubmixGraph::ConnectInputChannel(bool connect, MEMixerChannel* channel, bool wait)
{
    if (channel == nullptr)
        AQMEThrow("SubmixGraph::ConnectInputChannel", kTvxParamErr);
    if ((channel->mConnected != 0) == connect)
        return;
    const UInt32 bus = channel->mMixerBus;
    if (connect) {
        channel->Initialize();
        XProcessingBase* head = channel->Chain().empty() ? nullptr : channel->Chain().back();
        OSStatus status = kTvxMethodNotFoundErr;
        if (head != nullptr) {
            if (XProcessingInsertBase* insert = head->AsInsert()) {
                const bool own = insert->RenderProc() != nullptr;
                status = mMixer.SetInputFormatAndCallback(bus, own ? insert->RenderProc() : XGenericRenderProc,
                                                          own ? insert->RenderContext() : static_cast<void*>(head),
                                                          insert->GetFormat(false));
            } else if (head->AsAudioUnit() != nullptr) {
                status = mMixer.ConnectInput(bus, head, 0);
            }
        }
        AQMEThrowIfError(status, "SubmixGraph::ConnectInputChannel");
        ApplyClientLayoutOrMixMap(channel, true);
        channel->Client()->RestoreParameters(mDevice->Engine());
        const MEParameterEntry reschedule{1000, 0.0f};
        channel->SetParameters(nullptr, 1, &reschedule);
        if (channel->mDuckOthers == 0.0f && !mDevice->DuckingChannels().empty())
            mDevice->ApplyDucking();
        EnableInput(bus, true);
        if (mConnectedInputs == 0)
            Initialize();
        ++mConnectedInputs;
    } else {
        EnableInput(bus, false);
        if (wait)
            mDevice->Engine()->WaitForIOCycle(true);
        AQMEThrowIfError(mMixer.ConnectInput(bus, nullptr, 0), "SubmixGraph::ConnectInputChannel");
        channel->Uninitialize();
        if (mConnectedInputs > 0 && --mConnectedInputs == 0) {
            SuspendRendering();
            try {
                Uninitialize();
            } catch (...) {
                mSuspend.store(0);
                throw;
            }
            mSuspend.store(0);
        }
    }
    channel->mConnected = connect ? 1 : 0;
    if (channel->mDuckOthers > 0.0f) {
        mDevice->AddOrRemoveDuckingChannel(channel, connect);
        mDevice->ApplyDucking();
    }
}

void SubmixGraph::ConnectInputChannels(const std::vector<MEConnector*>& connectors)
{
    for (MEConnector* c : connectors) {
        auto* channel = dynamic_cast<MEMixerChannel*>(c);
        if (channel == nullptr)
            AQMEThrow("SubmixGraph::ConnectInputChannels", kTvxParamErr);
        SetMixerInputVolume(channel);
        if (channel->Client()->mIsRunning.load() && !channel->mConnected)
            ConnectInputChannel(true, channel, false);
    }
}

void SubmixGraph::DetachChannels(std::vector<MEConnector*>& out, const MEChannelFilter& filter)
{
    const std::vector<MEMixerChannel*> channels = mChannels;
    for (MEMixerChannel* c : channels) {
        if (c == nullptr)
            continue;
        bool selected;
        if (filter.mKind == 0)
            selected = true;
        else if (filter.mKind == 1)
            selected = mDevice->Engine()->GetStreamUsage(c->Client()) == filter.mUsage;
        else
            selected = filter.mPredicate(c); // an empty predicate throws bad_function_call
        if (!selected)
            continue;
        ConnectInputChannel(false, c, false);
        ReleaseChannelSlot(c);
        out.push_back(c);
    }
}

void SubmixGraph::ApplyClientLayoutOrMixMap(MEMixerChannel* channel, bool applyLayout)
{
    AQIONodeClient* client = channel->Client();
    OvAudioChannelLayout layout = client->GetIOChannelLayout();
    const UInt32 clientChannels = client->mIOFormat.mChannelsPerFrame;
    if (OvAudioChannelLayout::NumberChannels(layout.Layout()) == 0) {
        if (clientChannels == 1)
            layout.SetWithTag(0x640001);
        else if (clientChannels == 2)
            layout.SetWithTag(0x650002);
    }
    if (OvAudioChannelLayout::NumberChannels(layout.Layout()) != 0) {
        if (!applyLayout)
            return;
        if (LogLevelEnabled(kLogLevelDetails, kAQMEScope_aqme)) {
            const std::string text = DebugStream::TextOf([&] { std::free(DebugString::FromChannelLayout(&layout.Layout())); });
            OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "client %s has a valid layout; setting: %s",
                   ClientName(client).c_str(), text.c_str());
        }
        SetMixerChannelLayout(kAudioUnitScope_Input, channel->mMixerBus, layout);
        return;
    }
    const UInt32 outChannels = mMixFormat.mChannelsPerFrame;
    std::vector<Float32> matrix(static_cast<size_t>(clientChannels) * outChannels, 0.0f);
    for (UInt32 i = 0; i < clientChannels && i < outChannels; ++i)
        matrix[static_cast<size_t>(i) * outChannels + i] = 1.0f;
    if (LogLevelEnabled(kLogLevelDetails, kAQMEScope_aqme)) {
        const std::string text =
            DebugStream::TextOf([&] { std::free(DebugString::FromFloatRows(matrix.data(), outChannels, clientChannels)); });
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "client %s is not mono; diagonal mixmap: %s", ClientName(client).c_str(),
               text.c_str());
    }
    if (!matrix.empty())
        mMixer.SetProperty(kMCMProperty_MatrixLevels, kAudioUnitScope_Input, channel->mMixerBus, matrix.data(),
                           static_cast<UInt32>(matrix.size() * sizeof(Float32)));
}

void SubmixGraph::ApplyDuck(Float32 factor)
{
    for (MEMixerChannel* c : mChannels) {
        if (c == nullptr)
            continue;
        const MEParameterEntry e{1001, c->mDuckOthers > 0.0f ? 1.0f : factor};
        c->SetParameters(nullptr, 1, &e);
    }
}

void SubmixGraph::ChangeMixFormat(const AudioStreamBasicDescription& format, const OvAudioChannelLayout& layout)
{
    if (format.mChannelsPerFrame == 0)
        return;
    const bool wasInitialized = mMixer.IsInitialized();
    Uninitialize();
    mMixFormat = format;
    if (LogLevelEnabled(kLogLevelDetails, kAQMEScope_aqme)) {
        char* text = DebugString::FromStreamDescription(format);
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "SubmixGraph::ChangeMixFormat mixer=%p, fmt=%s",
               static_cast<void*>(mMixer.AU()), text != nullptr ? text : "");
        std::free(text);
    }
    for (XProcessingBase* node : mChain.mNodes)
        if (XAudioUnit* unit = node->AsAudioUnit())
            AQMEThrowIfError(unit->SetStreamFormat(kAudioUnitScope_Output, 0, mMixFormat), "SubmixGraph::ChangeMixFormat");
    if (OvAudioChannelLayout::NumberChannels(layout.Layout()) != 0)
        SetMixerChannelLayout(kAudioUnitScope_Output, 0, layout);
    for (MEMixerChannel* c : mChannels) {
        if (c == nullptr)
            continue;
        ApplyClientLayoutOrMixMap(c, false);
        if (c->mConnected) {
            c->Uninitialize();
            c->Initialize();
        }
    }
    UpdateSRC();
    RebuildChain();
    if (wasInitialized)
        Initialize();
}

void SubmixGraph::UpdateSRC()
{
    UInt32 bestAlgorithm = 0, bestRank = 0;
    SInt32 quality = -1;
    for (MEMixerChannel* c : mChannels) {
        if (c == nullptr)
            continue;
        const AQIONodeClient* client = c->Client();
        if (client->mSRCRank < 1) {
            if (client->mSRCQuality > quality && bestRank < 3) {
                if (bestRank == 1) {
                    bestAlgorithm = TVX_FOURCC('n', 'o', 'r', 'm');
                    bestRank = 2;
                }
                quality = client->mSRCQuality;
            }
        } else if (client->mSRCRank > bestRank) {
            bestAlgorithm = client->mSRCAlgorithm;
            bestRank = client->mSRCRank;
            quality = client->mSRCQuality;
        } else if (client->mSRCRank == bestRank) {
            quality = std::max(quality, client->mSRCQuality);
        }
    }
    mSRCAlgorithm = bestAlgorithm;
    mSRCRank = bestRank;
    mSRCQuality = quality;
    UInt32 value;
    if (bestAlgorithm != 0)
        value = bestAlgorithm == TVX_FOURCC('b', 'a', 't', 's') ? 127u : static_cast<UInt32>(quality);
    else if (quality >= 0)
        value = static_cast<UInt32>(quality);
    else
        return;
    AQMEThrowIfError(mMixer.SetProperty(kAudioUnitProperty_RenderQuality, kAudioUnitScope_Global, 0, &value, 4),
                     "SubmixGraph::UpdateSRC");
}

void SubmixGraph::Reset()
{
    mMixer.Reset(kAudioUnitScope_Global, 0);
    for (MEMixerChannel* c : mChannels)
        if (c != nullptr)
            c->Reset();
}

void SubmixGraph::TovelleChanged()
{
    for (MEMixerChannel* c : mChannels)
        if (c != nullptr)
            c->ApplyLoudness(nullptr);
}

void SubmixGraph::GetClients(std::vector<AQIONodeClient*>& out)
{
    out.clear();
    for (MEMixerChannel* c : mChannels)
        if (c != nullptr)
            out.push_back(c->Client());
}

void SubmixGraph::PrintInput(FILE* stream, UInt32 bus)
{
    if (bus < mChannels.size() && mChannels[bus] != nullptr)
        mChannels[bus]->Print(stream);
}

void SubmixGraph::Print(FILE* f)
{
    std::fprintf(f, "  Mixer:         ");
    mMixer.PrintDescription(f);
    std::fprintf(f, "    inputs:\n");
    const UInt32 outChannels = mMixFormat.mChannelsPerFrame;
    for (UInt32 bus = 0; bus < mMixer.BusCount(); ++bus) {
        const UInt32 flag = mMixer.BusFlag(bus);
        if (flag == 0)
            continue;
        Float32 enabled = 0.0f, volume = 0.0f;
        AudioUnitGetParameter(mMixer.AU(), kMCMParam_Enable, kAudioUnitScope_Input, bus, &enabled);
        AudioUnitGetParameter(mMixer.AU(), kMCMParam_Gain, kAudioUnitScope_Input, bus, &volume);
        std::fprintf(f, "      %2d: %s   ", int(bus), flag == 2 ? (enabled != 0.0f ? " ON" : "off") : "---");
        UInt32 size = 0;
        Boolean writable = false;
        if (outChannels != 0 &&
            AudioUnitGetPropertyInfo(mMixer.AU(), kMCMProperty_MatrixLevels, kAudioUnitScope_Input, bus, &size,
                                     &writable) == 0 &&
            size >= sizeof(Float32)) {
            std::vector<Float32> levels(size / sizeof(Float32));
            if (mMixer.GetProperty(kMCMProperty_MatrixLevels, kAudioUnitScope_Input, bus, levels.data(), &size) == 0)
                for (size_t i = 0; i < levels.size(); ++i) {
                    std::fprintf(f, " %4.2f", double(levels[i]));
                    if ((i + 1) % outChannels == 0)
                        std::fprintf(f, " |");
                }
        }
        std::fprintf(f, "| %4.2f |", double(volume));
        mMixer.PrintFormatLine(f, kAudioUnitScope_Input, bus, "", "");
        PrintInput(f, bus);
    }
    mMixer.PrintFormatLine(f, kAudioUnitScope_Output, 0, "    ", "output              ");
    Float32 volume = 1.0f, balance = 0.0f, mono = 0.0f;
    AudioUnitGetParameter(mMixer.AU(), kMCMParam_Gain, kAudioUnitScope_Output, 0, &volume);
    AudioUnitGetParameter(mMixer.AU(), kMCMParam_Pan, kAudioUnitScope_Output, 0, &balance);
    AudioUnitGetParameter(mMixer.AU(), kMCMParam_MonoOutput, kAudioUnitScope_Output, 0, &mono);
    if (volume != 1.0f || balance != 0.0f || mono != 0.0f)
        std::fprintf(f, "      volume %.3f, balance %.3f, mono output %s\n", double(volume), double(balance),
                     mono != 0.0f ? "ON" : "off");
    if (mDynamics.IsOpen()) {
        std::fprintf(f, "  Dynamics:      ");
        mDynamics.PrintDescription(f);
    }
}
