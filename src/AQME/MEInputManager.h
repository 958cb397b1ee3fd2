// The recording side of a device's input stream: one dispatcher per
// recording client. On the device's I/O thread the input stream client hands
// every captured slice to the manager, which gives it to each dispatcher; a
// dispatcher converts the slice to its client's format when they differ and
// enqueues it in the client. Writers of the dispatcher table announce
// themselves in a busy count and wait for the I/O pass to leave; the I/O
// pass backs off a bounded number of times and otherwise skips the slice.
#pragma once

#include "AQME/AQIONode.h"
#include "AQME/XAudioUnit.h"

#include "Utility/OvBufferList.h"

#include <Tonivex/AudioConverter.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

class AQMEDevice;
class MEDeviceStreamClient;
class MEInputManager;

// Converts captured slices from the device-side format to a client format,
// keeping the output time line continuous across slices.
class InputConverter {
public:
    InputConverter(const AudioStreamBasicDescription& from, const AudioStreamBasicDescription& to,
                   UInt32 maximumFrames);
    ~InputConverter();
    InputConverter(const InputConverter&) = delete;
    InputConverter& operator=(const InputConverter&) = delete;

    // -50 without a converter.
    OSStatus Convert(const AudioTimeStamp* time, UInt32 frames, AudioBufferList* data);

    AudioConverterRef Converter() const { return mConverter; }
    UInt32 OutputCapacity() const { return mOutputCapacity; }
    const AudioTimeStamp& OutputTimeStamp() const { return mOutputTimeStamp; }
    UInt32 OutputFrames() const { return mOutputFrames; }
    AudioBufferList* OutputBuffers() { return mOutputBuffers ? &mOutputBuffers->List() : nullptr; }

private:
    static OSStatus InputProc(AudioConverterRef, UInt32* ioPackets, AudioBufferList* ioData,
                              AudioStreamPacketDescription** outDescriptions, void* context);

    AudioConverterRef mConverter = 0;
    Float64 mInputRate;
    Float64 mOutputRate;
    UInt32 mOutputCapacity = 0;
    UInt32 mBytesPerBuffer = 0;
    std::unique_ptr<OvBufferList2> mOutputBuffers;
    UInt32 mOutputFrames = 0;
    UInt32 mInputGiven = 0;
    AudioBufferList* mInputList = nullptr;
    UInt32 mInputFrames = 0;
    AudioTimeStamp mOutputTimeStamp{};
    Float64 mExpectedNextInputSampleTime = 0.0;
    Float64 mNextOutputSampleTime = 0.0;
};

class InputDispatcher : public MEConnector {
public:
    InputDispatcher(AQIONodeClient* client, MEInputManager* manager);
    ~InputDispatcher() override;

    // MEConnector: a recording client has no mixer-channel processing.
    OSStatus SetParameters(const QueueTimeStamp*, SInt32, const void*) override { return 0; }
    OSStatus ClearScheduledParameters() override { return 0; }
    OSStatus GetParameters(SInt32, const UInt32*, Float32*) override { return kAQMEErr_NoConnector; }
    OSStatus IsProcessorEnabled(UInt32, UInt32*) override { return kAQMEErr_NoSuchProcessor; }
    OSStatus EnableProcessor(UInt32, bool, AudioStreamBasicDescription*) override { return kAQMEErr_NoSuchProcessor; }
    OSStatus AccessProcessorProperty(UInt32, UInt32, bool, UInt32*, void*) override
    {
        return kAQMEErr_NoSuchProcessor;
    }
    OSStatus ResetProcessors(bool) override { return 0; }
    MEDeviceStreamClient* GetStreamClient() override;

    virtual void DeliverInput(const AudioTimeStamp* time, UInt32 frames, AudioBufferList* data);
    virtual void Print(FILE* stream, int index);
    virtual void AdaptToIOFormat(bool apply, const AudioStreamBasicDescription* format);

    AQIONodeClient* Client() const { return mClient; }
    MEInputManager* Manager() const { return mManager; }
    void SetManager(MEInputManager* manager) { mManager = manager; }
    InputConverter* Converter() const { return mConverter.get(); }
    bool IsActive() const { return mActive != 0; }

private:
    AQIONodeClient* mClient;
    MEInputManager* mManager;
    UInt8 mActive = 0;
    std::unique_ptr<InputConverter> mConverter;
};

// Which dispatchers DetachDispatchers takes: mode 0 all, 1 those whose
// client has the given stream usage, otherwise those the predicate takes.
struct MEInputFilter {
    UInt32 mMode = 0;
    UInt32 mUsage = 0;
    std::function<bool(AQIONodeClient*)> mPredicate;
};

class MEInputManager {
public:
    MEInputManager(AQMEDevice* device, MEDeviceStreamClient* streamClient);
    virtual ~MEInputManager();
    MEInputManager(const MEInputManager&) = delete;
    MEInputManager& operator=(const MEInputManager&) = delete;

    OSStatus AddInputClient(AQIONodeClient* client);
    void RemoveInputClient(AQIONodeClient* client);
    virtual void AdaptToIOFormat(bool apply, const AudioStreamBasicDescription* format);
    void AdoptDispatchers(const std::vector<InputDispatcher*>& dispatchers);
    void DetachDispatchers(std::vector<InputDispatcher*>& out, const MEInputFilter& filter);
    // I/O thread.
    void DeliverInput(const AudioTimeStamp* time, UInt32 frames, AudioBufferList* data);
    std::vector<AQIONodeClient*> GetClients() const;
    void Print(FILE* stream);

    AQMEDevice* Device() const { return mDevice; }
    MEDeviceStreamClient* StreamClient() const { return mStreamClient; }
    // The table as it stands (null entries are free places).
    const std::vector<InputDispatcher*>& Dispatchers() const { return mDispatchers; }
    // For tests: the busy count a writer holds.
    std::atomic<UInt32>& BusyCount() { return mBusyCount; }

private:
    // Runs the change with the busy count held, once no I/O pass is under way.
    template <typename Fn>
    void Write(Fn&& change);
    void Place(InputDispatcher* dispatcher);

    AQMEDevice* mDevice;
    MEDeviceStreamClient* mStreamClient;
    std::atomic<UInt32> mBusyCount{0};
    std::atomic<UInt32> mIOPasses{0};
    std::vector<InputDispatcher*> mDispatchers;
};
