// The device stream clients: formats, running clients and the device I/O.
#include "AQME/MEDeviceStreamClient.h"

#include "AQME/AQMixEngine.h"
#include "AQME/DebugStream.h"

#include <Tonivex/AudioUnitProperties.h>

#include "Utility/OvDebugOutput.h"
#include "Utility/OvStreamDescription.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>

namespace {

std::string FormatText(const AudioStreamBasicDescription& f)
{
    return AQMEFormatText(f);
}

std::string Description(AQIONodeClient* client)
{
    char text[129];
    client->GetDescription(text, sizeof(text));
    return text;
}

// Builds a packed linear PCM format from a sample width in bytes. Without interleaving, a frame
// counts the bytes of one channel only: two channels of width 4 give 8 bytes a frame interleaved
// and 4 otherwise.
AudioStreamBasicDescription KindFormat(Float64 rate, UInt32 channels, UInt32 flags, UInt32 width, bool interleaved)
{
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = interleaved ? flags : (flags | kAudioFormatFlagIsNonInterleaved);
    f.mFramesPerPacket = 1;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = width * 8;
    f.mBytesPerFrame = f.mBytesPerPacket = interleaved ? width * channels : width;
    return f;
}

} // namespace

// The mixer side's format: 32-bit float with one buffer per channel. Output clients always get
// this kind; only rate and channel count vary.
AudioStreamBasicDescription MEDeviceStreamClient::FloatFormat(Float64 rate, UInt32 channels)
{
    return KindFormat(rate, channels, kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked, 4, false);
}

// Picks the format in which input clients get the device's audio. A known sample kind is kept, and
// other kinds go to the nearest one; interleaved audio is split by channel except for 16-bit
// integers. A format that is not linear PCM gives an empty one, which RefreshFormats does not pass
// to the device.
AudioStreamBasicDescription MEDeviceStreamClient::CanonicalInputFormat(const AudioStreamBasicDescription& h)
{
    if (h.mFormatID != kAudioFormatLinearPCM)
        return AudioStreamBasicDescription{};
    const bool interleaved = (h.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
    const bool isFloat = (h.mFormatFlags & kAudioFormatFlagIsFloat) != 0;
    const bool isSigned = (h.mFormatFlags & kAudioFormatFlagIsSignedInteger) != 0;
    // The number of fraction bits of a fixed-point sample sits in six bits of the flags, from bit
    // 7 up.
    const UInt32 fraction = (h.mFormatFlags >> 7) & 0x3F;
    enum Kind { kNone, kFloat32, kFloat64, k824, kInt32, kInt16 } kind = kNone;
    // Only a consistent layout is classified. The test for channels also protects the division by
    // mChannelsPerFrame below.
    if (h.mFramesPerPacket == 1 && h.mBytesPerPacket == h.mBytesPerFrame && h.mBitsPerChannel / 8 <= h.mBytesPerFrame &&
        h.mChannelsPerFrame != 0) {
        UInt32 width = 0;
        bool even = true;
        if (!interleaved)
            width = h.mBytesPerFrame;
        else if (h.mBytesPerFrame % h.mChannelsPerFrame == 0)
            width = h.mBytesPerFrame / h.mChannelsPerFrame;
        else
            even = false;
        // Samples must fill their bytes and be little-endian. 24 bits held in 4 bytes fail here,
        // since 32 is not 24, and stay kNone.
        if (even && (h.mFormatFlags & kAudioFormatFlagIsBigEndian) == 0 && width * 8 == h.mBitsPerChannel) {
            if (isFloat && !isSigned && fraction == 0)
                kind = width == 4 ? kFloat32 : width == 8 ? kFloat64 : kNone;
            else if (isSigned && width == 4 && fraction == 24)
                kind = k824;
            else if (isSigned && width == 4 && fraction == 0)
                kind = kInt32;
            else if (isSigned && width == 2 && fraction == 0)
                kind = kInt16;
        }
    }
    const Float64 rate = h.mSampleRate;
    const UInt32 ch = h.mChannelsPerFrame;
    // Rebuilds the format for a kind with the device's rate and channels. The flags 9 mean packed
    // float and 12 packed signed integer; 3084 is 12 plus 24 shifted left by 7, which marks 24
    // fraction bits.
    auto make = [&](Kind k, bool il) {
        switch (k) {
        case kFloat32: return KindFormat(rate, ch, 9, 4, il);
        case kFloat64: return KindFormat(rate, ch, 9, 8, il);
        case k824: return KindFormat(rate, ch, 3084, 4, il);
        case kInt32: return KindFormat(rate, ch, 12, 4, il);
        default: return KindFormat(rate, ch, 12, 2, il);
        }
    };
    // 16-bit integers pass unchanged, interleaved or not, and so does a known kind that is already
    // split by channel.
    if (kind != kNone)
        return (kind == kInt16 || !interleaved) ? h : make(kind, false);
    // An integer format without a kind is widened to one that holds it. Packed 24-bit samples of 3
    // bytes become 8.24 in 4 bytes, while 8-bit samples become interleaved 16-bit.
    if (!isFloat)
        return h.mBitsPerChannel < 17 ? make(kInt16, true) : make(k824, false);
    // A float format without a kind, such as a big-endian one, becomes 32-bit float.
    return make(kFloat32, false);
}

MEDeviceStreamClient::MEDeviceStreamClient(AQMEDevice* device, UInt32 usage) : mDevice(device), mUsage(usage) {}

// Settles the client's I/O format before attaching it, because the channel built or rebuilt by
// AttachClient works with that format. A saved connector lets an output client keep its mixer
// channel over a reconnection.
OSStatus MEDeviceStreamClient::AddIOClient(AQIONodeClient* client, MEMixerChannel* savedConnector)
{
    AudioStreamBasicDescription format{};
    DetermineClientIOFormat(format, client);
    client->mIOFormat = format;
    IONodeTimestampGenerator& g = client->mTimestampGenerator;
    // A new rate is written between BeginWrite and EndWrite, for readers on other threads. The
    // stamps made at the old rate are then dropped.
    if (format.mSampleRate != g.mSampleRate) {
        g.BeginWrite();
        g.mSampleRate = format.mSampleRate;
        g.EndWrite();
        g.Invalidate();
    }
    client->mConnector = nullptr;
    return AttachClient(client, savedConnector);
}

// Puts the client in the running state, starts the device I/O for the first one, and with wait
// holds until the device has really pulled the client. On failure the client is taken out again,
// so the running count matches the running clients.
OSStatus MEDeviceStreamClient::AddRunningClient(AQIONodeClient* client, bool wait)
{
    char text[16];
    if (!client->mConnected) {
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "not connected");
        return kAQMEErr_NotConnected;
    }
    if (client->mIOFormat.mSampleRate == 0.0 || client->mIOFormat.mChannelsPerFrame == 0) {
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "not connected due to invalid format:%s",
               FormatText(client->mIOFormat).c_str());
        return kAQMEErr_InvalidFormat;
    }
    // A second start succeeds without raising mRunningClients, since RemoveRunningClient lowers it
    // only once.
    if (client->mIsRunning.load()) {
        OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "already running");
        return 0;
    }
    // Set before anything can fail: RemoveRunningClient returns at once for a client that is not
    // running, so the failure paths below depend on it.
    client->mIsRunning.store(true);
    client->mTimestampGenerator.Invalidate();
    // Cleared before StartClient connects the channel. Cleared later, it could wipe out a pull
    // that had already happened, and the wait below would miss it.
    client->mPulled.store(false);
    StartClient(client);
    AQMEIO_Base* io = mDevice->IO();
    if (++mRunningClients == 1) {
        // After a reconnection the device I/O still runs: the client joins
        // it without a restart.
        mIOKeptForReconnection = false;
        OSStatus status = io->SetIOClient(this, mUsage);
        if (status == 0)
            status = io->AddRunningIOClient(this);
        if (status != 0) {
            RemoveRunningClient(client, false, true);
            OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "start failed %s", AQMEStatusText(status, text));
            return status;
        }
    }
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "%p", static_cast<void*>(client));
    // An offline device has no I/O cycle to wait for, so the start ends here.
    if (!mDevice->IsOffline()) {
        // With other clients running, the device is already cycling, and a single missed cycle
        // means that it has stalled. The first client skips this test, as its device may still be
        // starting up.
        if (mRunningClients != 1 && wait && !io->WaitForIOCycle(4)) {
            RemoveRunningClient(client, false, true);
            return kAQMEErr_CannotStart;
        }
        if (wait && !client->mPulled.load()) {
            // Gives the device up to 20 further waits to pull the client, but gives up at the
            // first wait that fails.
            for (int i = 0; i < 20 && !client->mPulled.load(); ++i) {
                OV_LOG(kLogLevelInfo, kAQMEScope_aqme, "Client(%p) was not pulled; waiting again",
                       static_cast<void*>(client));
                if (!io->WaitForIOCycle(4))
                    break;
            }
            if (!client->mPulled.load()) {
                RemoveRunningClient(client, false, true);
                return kAQMEErr_CannotStart;
            }
        }
    }
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "<-AQMEDevice(%p)::AddRunningClient %p", static_cast<void*>(mDevice),
           static_cast<void*>(client));
    return 0;
}

// Takes the client out of the running state. While others run, only its channel is disconnected;
// when it was the last, the device I/O stops too, unless the client is about to be reconnected. A
// forced removal does not wait for the device.
void MEDeviceStreamClient::RemoveRunningClient(AQIONodeClient* client, bool wait, bool forced)
{
    if (!client->mIsRunning.load())
        return;
    client->mIsRunning.store(false);
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "-> %p %s", static_cast<void*>(mDevice), Description(client).c_str());
    if (forced)
        wait = false;
    AQMEIO_Base* io = mDevice->IO();
    if (--mRunningClients > 0) {
        StopClient(client, wait);
        // StopClient takes wait by reference and clears it when the graph has already waited, so
        // this second wait is left to clients whose stop did not.
        if (wait && io != nullptr)
            io->WaitForIOCycle(8);
    } else if (client == mDevice->mReconnectingClient && !IsInput() && !mDevice->IsOffline() && io != nullptr) {
        // The last running client leaves only to be connected again: the
        // device goes on (rendering silence meanwhile). Stopping it here
        // would drop what the device still holds of the client's audio,
        // and starting it again would prime a new stream.
        mIOKeptForReconnection = true;
        StopClient(client, wait);
    } else {
        // The device stops calling before the client is cleared from it and its channel
        // disconnected. An offline device and a forced removal skip the stop.
        if (!mDevice->IsOffline() && !forced && io != nullptr)
            io->RemoveRunningIOClient(this);
        if (io != nullptr)
            io->ClearIOClient(this, IsInput());
        StopClient(client, wait);
    }
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "<- %p %p", static_cast<void*>(mDevice), static_cast<void*>(client));
}

// Takes over connectors whose clients may already be running, for instance from another stream
// client, and adds those clients to the count. The device I/O starts only if nothing was running
// here before.
void MEDeviceStreamClient::AttachConnectors(const std::vector<MEConnector*>& connectors)
{
    AttachAll(connectors);
    SInt32 n = 0;
    for (MEConnector* c : connectors)
        if (auto* ch = dynamic_cast<MEMixerChannel*>(c))
            n += ch->Client()->mIsRunning.load() ? 1 : 0;
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "%d running clients' connectors attached", int(n));
    const SInt32 before = mRunningClients;
    mRunningClients += n;
    if (n >= 1 && before == 0 && mDevice->IO() != nullptr && mDevice->IO()->SetIOClient(this, mUsage) == 0)
        mDevice->IO()->AddRunningIOClient(this);
}

// The counterpart of AttachConnectors: the filter picks the connectors that leave, their running
// clients are taken off the count, and the I/O stops when the count reaches 0.
void MEDeviceStreamClient::DetachConnectors(std::vector<MEConnector*>& out, const MEChannelFilter& filter)
{
    // out may already hold connectors from an earlier call. With 3 in it beforehand, counting
    // starts at index 3, so that those are not subtracted here.
    const size_t first = out.size();
    DetachAll(out, filter);
    SInt32 n = 0;
    for (size_t i = first; i < out.size(); ++i)
        if (auto* ch = dynamic_cast<MEMixerChannel*>(out[i]))
            n += ch->Client()->mIsRunning.load() ? 1 : 0;
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "%d running clients' connectors detached", int(n));
    mRunningClients -= n;
    if (n > 0 && mRunningClients == 0 && mDevice->IO() != nullptr) {
        if (!mDevice->IsOffline())
            mDevice->IO()->RemoveRunningIOClient(this);
        mDevice->IO()->ClearIOClient(this, IsInput());
    }
}

// Reads the device's format again, derives the client format from it, updates the graph and tells
// the clients what changed. The constructors pass initial as true, which leaves the clients out.
void MEDeviceStreamClient::RefreshFormats(bool initial, UInt32 changeFlags, UInt32 generation)
{
    const AudioStreamBasicDescription oldHW = mHWFormat;
    const UInt32 oldTag = mFormatTag;
    // Emptied before the query, so that a device which fills in nothing leaves a format with 0
    // channels and not the previous one.
    mHWFormat = AudioStreamBasicDescription{};
    mStreamLayout = OvAudioChannelLayout();
    AQMEIO_Base* io = mDevice->IO();
    io->GetIOFormat(mUsage, mHWFormat, mStreamLayout, mFormatTag);
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "  %-6.6s stream format: %s", IsInput() ? "Input" : "Output",
           FormatText(mHWFormat).c_str());
    if (mRunningClients > 0)
        io->SetIOClient(this, mUsage);
    // The caller's change bits are added to. An output going from 2 to 6 channels adds 8 for the
    // format and 2 for the channels; an input uses 16 and 4.
    UInt32 f = changeFlags;
    if (!OvStreamDescription::IsEqual(mHWFormat, oldHW, 0) || mFormatTag != oldTag) {
        f |= IsInput() ? 16 : 8;
        if (mHWFormat.mChannelsPerFrame != oldHW.mChannelsPerFrame)
            f |= IsInput() ? 4 : 2;
    }
    const AudioStreamBasicDescription oldClient = mClientFormat;
    mClientFormat = IsInput() ? CanonicalInputFormat(mHWFormat)
                              : FloatFormat(mHWFormat.mSampleRate, mHWFormat.mChannelsPerFrame);
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "  %6s client format: %s", IsInput() ? "Input" : "Output",
           FormatText(mClientFormat).c_str());
    if (!OvStreamDescription::IsEqual(mClientFormat, oldClient, 0))
        f |= IsInput() ? 16 : 8;
    // No channels means no usable stream: the device then gets no client format, and no error is
    // thrown.
    if (mClientFormat.mChannelsPerFrame != 0)
        AQMEThrowIfError(io->SetIOFormat(mUsage, mClientFormat), "MEDeviceStreamClient::RefreshFormats");
    // Done before the clients hear of the change, so that they find the graph already in the new
    // format when they react.
    RefreshFormats_IO();
    if (!initial && f != 0) {
        std::vector<AQIONodeClient*> clients;
        // The loop runs over a list of its own, so clients that attach or detach during a call do
        // not disturb it.
        GetClients(clients);
        for (AQIONodeClient* c : clients)
            c->HardwareFormatChanged(generation, f);
    }
}

// Carries out the stop that RemoveRunningClient put off, for when the client did not come back. If
// clients are running again the device is in use, and nothing is done.
void MEDeviceStreamClient::ReleaseIOKeptForReconnection()
{
    if (!mIOKeptForReconnection || mRunningClients > 0)
        return;
    mIOKeptForReconnection = false;
    if (AQMEIO_Base* io = mDevice->IO()) {
        io->RemoveRunningIOClient(this);
        io->ClearIOClient(this, IsInput());
    }
}

// Detaches the client and hands back its mixer channel, which AddIOClient accepts as the saved
// connector. An input client has none, so the result is null.
MEMixerChannel* MEDeviceStreamClient::DetachClientConnector(AQIONodeClient* client)
{
    MEMixerChannel* channel = DetachClient(client);
    client->mConnector = nullptr;
    return channel;
}

// ---- output ----

MEOutputStreamClient::MEOutputStreamClient(AQMEDevice* device, UInt32 usage, UInt32 dynamicsMode)
    : MEDeviceStreamClient(device, usage), mGraph(new SubmixGraph(device, this, usage))
{
    // Called here and not in the base constructor, where the overrides of this class would not yet
    // be reached; it also needs mGraph, which is built by then. An offline device gets its format
    // from InitOffline instead.
    if (!device->IsOffline())
        RefreshFormats(true, 0, 0);
    mGraph->SetDynamicsEnable(dynamicsMode);
}

MEOutputStreamClient::~MEOutputStreamClient() = default;

// Lets the client propose a format but takes only its rate and channel count. The sample kind
// stays deinterleaved 32-bit float whatever was proposed, because the graph mixes in that kind.
void MEOutputStreamClient::DetermineClientIOFormat(AudioStreamBasicDescription& out, AQIONodeClient* client)
{
    AudioStreamBasicDescription f = FloatFormat(mHWFormat.mSampleRate, mHWFormat.mChannelsPerFrame);
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "HW output:    %s", FormatText(mHWFormat).c_str());
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "ioFormat:     %s", FormatText(f).c_str());
    AudioStreamBasicDescription proposal = f;
    client->GetProposedIOFormat(proposal, mFormatTag);
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "output:       %s", FormatText(proposal).c_str());
    out = FloatFormat(proposal.mSampleRate, proposal.mChannelsPerFrame);
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "mixer format: %s", FormatText(out).c_str());
}

OSStatus MEOutputStreamClient::AttachClient(AQIONodeClient* client, MEMixerChannel* saved)
{
    if (saved == nullptr) {
        MEMixerChannel* channel = mGraph->AddChannel(client);
        client->mConnector = channel;
        return 0;
    }
    // A saved channel comes back with its old settings, so its volume is set on this graph's mixer
    // and its chain is rebuilt for the client's current format.
    mGraph->SetMixerInputVolume(saved);
    saved->RebuildMixerChannelChain(0);
    client->mConnector = saved;
    return 0;
}

MEMixerChannel* MEOutputStreamClient::DetachClient(AQIONodeClient* client)
{
    auto* channel = dynamic_cast<MEMixerChannel*>(client->mConnector);
    if (channel != nullptr)
        mGraph->RemoveChannel(channel);
    return channel;
}

// Clears what the last run left of the end of the stream, then connects the channel.
void MEOutputStreamClient::StartClient(AQIONodeClient* client)
{
    auto* channel = dynamic_cast<MEMixerChannel*>(client->mConnector);
    if (channel == nullptr)
        return;
    // These fields must be reset before the channel is connected, since the render may pull it at
    // once. An end left from the last run would make the time-pitch pass report the stream as
    // finished too early.
    channel->mTimePitchEndOfStreamSampleTime = kUnsetTime;
    channel->mTapEndSampleTime = kUnsetTime;
    channel->mEndOfStreamStage = 0;
    channel->mStartingTimeline = 1;
    client->mEndOfStreamHostTime.store(0);
    mGraph->ConnectInputChannel(true, channel, false);
}

void MEOutputStreamClient::StopClient(AQIONodeClient* client, bool& wait)
{
    auto* channel = dynamic_cast<MEMixerChannel*>(client->mConnector);
    if (channel == nullptr)
        return;
    // The graph does the waiting itself and wait is cleared, so that RemoveRunningClient does not
    // wait a second time. Without a wait, or offline, the channel is disconnected at once.
    if (wait && mDevice->IO() != nullptr && !mDevice->IsOffline()) {
        mGraph->ConnectInputChannel(false, channel, true);
        wait = false;
    } else {
        mGraph->ConnectInputChannel(false, channel, false);
    }
}

void MEOutputStreamClient::RefreshFormats_IO()
{
    if (OvAudioChannelLayout::NumberChannels(mStreamLayout.Layout()) != 0) {
        if (LogLevelEnabled(kLogLevelDetails, kAQMEScope_aqme)) {
            const std::string text =
                DebugStream::TextOf([&] { std::free(DebugString::FromChannelLayout(&mStreamLayout.Layout())); });
            OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "  stream channel layout: %s", text.c_str());
        }
        // A layout that disagrees with the stream's channel count is refused before the graph is
        // touched. A layout with 0 channels says nothing and is passed on as it is.
        if (OvAudioChannelLayout::NumberChannels(mStreamLayout.Layout()) != mHWFormat.mChannelsPerFrame)
            AQMEThrow("MEOutputStreamClient::RefreshFormats_IO", kTvxGenericErr);
    }
    mGraph->ChangeMixFormat(mClientFormat, mStreamLayout);
}

// The device's render call for output. It renders the last node of the graph's processing chain
// and answers 1 when there is sound in the buffers, and 0 for silence, an error or nothing to
// play.
UInt32 MEOutputStreamClient::IO_PerformOutput(UInt32 frames, AudioBufferList* data, const AudioTimeStamp* timeStamp)
{
    if (data == nullptr || data->mNumberBuffers == 0)
        return 0;
    SubmixGraph& g = *mGraph;
    // Raised before mSuspend is read. A thread that sets mSuspend and afterwards sees a count of 0
    // then knows that no render is still at work in the graph.
    g.mRenderCount.fetch_add(1);
    UInt32 result = 0;
    try {
        if (g.mSuspend.load() == 0 && g.ConnectedInputs() > 0 && !g.ProcessingChain().mNodes.empty()) {
            AudioUnitRenderActionFlags flags = 0;
            const OSStatus status = g.ProcessingChain().mNodes.back()->Render(&flags, timeStamp, 0, frames, data);
            // A render that succeeds but flags its output as silence counts as 0, the same as a
            // failed one.
            result = (status == 0 && (flags & kAudioUnitRenderAction_OutputIsSilence) == 0) ? 1 : 0;
        }
    } catch (...) {
        // The count has to fall on this way out too, or whoever waits for it to reach 0 would wait
        // for ever.
        g.mRenderCount.fetch_sub(1);
        throw;
    }
    g.mRenderCount.fetch_sub(1);
    OV_LOG(kLogLevelMinutiae, kAQMEScope_aqme, "PostMasterMixer %d", int(result));
    return result;
}

// Does for an offline device what RefreshFormats does for a real one, with the format and layout
// taken from the engine. The offline format must be set beforehand, as it is read without a test
// for null. Any error from the device is thrown.
void MEOutputStreamClient::InitOffline()
{
    const AudioStreamBasicDescription* render = mDevice->Engine()->GetOfflineFormat();
    mHWFormat = *render;
    mFormatTag = 1;
    AQMEIO_Base* io = mDevice->IO();
    AQMEThrowIfError(io->SetIOClient(this, 1), "MEOutputStreamClient::InitOffline");
    mClientFormat = FloatFormat(render->mSampleRate, render->mChannelsPerFrame);
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "%p: IO unit client: %s", static_cast<void*>(this),
           FormatText(mClientFormat).c_str());
    AQMEThrowIfError(io->SetIOFormat(1, mClientFormat), "MEOutputStreamClient::InitOffline");
    AQMEThrowIfError(io->AddRunningIOClient(this), "MEOutputStreamClient::InitOffline");
    const OvAudioChannelLayout* layout = mDevice->Engine()->GetOfflineChannelLayout();
    // Without a layout from the engine the graph gets an empty one and has only the channel count
    // to go by.
    mGraph->ChangeMixFormat(mClientFormat, layout != nullptr ? *layout : OvAudioChannelLayout());
}

void MEOutputStreamClient::Print(FILE* f)
{
    std::fprintf(f, "MEOutputStreamClient @ %p : %s : %d running clients\n", static_cast<void*>(this),
                 AQMEStreamUsageName(mUsage), int(mRunningClients));
    std::fprintf(f, "  HW format:     %s\n", FormatText(mHWFormat).c_str());
    std::fprintf(f, "  Client format: %s\n", FormatText(mClientFormat).c_str());
    mGraph->Print(f);
}

// ---- input ----

MEInputStreamClient::MEInputStreamClient(AQMEDevice* device, UInt32 usage) : MEDeviceStreamClient(device, usage)
{
    RefreshFormats(true, 0, 0);
}

// Starts from the stream's canonical input format and takes the rate and channel count from the
// client's proposal. The sample kind stays as it is, so only the byte counts have to be worked out
// again.
void MEInputStreamClient::DetermineClientIOFormat(AudioStreamBasicDescription& out, AQIONodeClient* client)
{
    out = mClientFormat;
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "inputA:       %s", FormatText(out).c_str());
    AudioStreamBasicDescription proposal = out;
    client->GetProposedIOFormat(proposal, mFormatTag);
    out.mSampleRate = proposal.mSampleRate;
    if (out.mFormatID == kAudioFormatLinearPCM && proposal.mChannelsPerFrame != 0) {
        const UInt32 channels = proposal.mChannelsPerFrame;
        const bool interleaved = (out.mFormatFlags & kAudioFormatFlagIsNonInterleaved) == 0;
        UInt32 width;
        // Finds the bytes of one sample from the old frame size, before the channel count is
        // replaced. Interleaved 16-bit stereo has 4 bytes a frame, so the width is 2, and a mono
        // proposal gives 2 bytes a frame. Without a frame size the bits are rounded up to bytes:
        // 20 bits make 3.
        if (out.mBytesPerFrame == 0)
            width = (out.mBitsPerChannel + 7) / 8;
        else if (interleaved)
            width = out.mChannelsPerFrame != 0 ? out.mBytesPerFrame / out.mChannelsPerFrame : 0;
        else
            width = out.mBytesPerFrame;
        // Catches a format with no channels, or with fewer bytes than channels, where the division
        // above gives 0.
        if (width == 0)
            width = (out.mBitsPerChannel + 7) / 8;
        out.mChannelsPerFrame = channels;
        out.mFramesPerPacket = 1;
        out.mBytesPerFrame = out.mBytesPerPacket = interleaved ? width * channels : width;
    }
    OV_LOG(kLogLevelDetails, kAQMEScope_aqme, "inputB:       %s", FormatText(out).c_str());
}

// Input has no mixer channel, so the saved connector is ignored and the client's mConnector stays
// null. The client is kept in the list and also registered with the input manager, whose status is
// returned.
OSStatus MEInputStreamClient::AttachClient(AQIONodeClient* client, MEMixerChannel*)
{
    mClients.push_back(client);
    return mInputManager.AddInputClient(client);
}

// Only a client found in the list is removed from the input manager, so a second detach does
// nothing. The loop must end after the erase, which makes the iterator invalid.
MEMixerChannel* MEInputStreamClient::DetachClient(AQIONodeClient* client)
{
    for (auto it = mClients.begin(); it != mClients.end(); ++it)
        if (*it == client) {
            mClients.erase(it);
            mInputManager.RemoveInputClient(client);
            break;
        }
    return nullptr;
}

void MEInputStreamClient::Print(FILE* f)
{
    std::fprintf(f, " MEInputStreamClient @ %p : %s : %d running clients\n", static_cast<void*>(this),
                 AQMEStreamUsageName(mUsage), int(mRunningClients));
    std::fprintf(f, "  HW format:     %s\n", FormatText(mHWFormat).c_str());
    std::fprintf(f, "  Client format: %s\n", FormatText(mClientFormat).c_str());
    mInputManager.Print(f);
}
