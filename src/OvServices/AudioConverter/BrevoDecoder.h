// The legacy decoder stage: formats that only the older media architecture's
// sound decompressors (components of type 'sdec') decode. The stage drives
// the decompression through that architecture's audio-support procedures;
// where the procedures are not present every operation fails with a status.
#pragma once

#include <Tonivex/AudioComponent.h>

#include "OvServices/AudioConverter/AudioConverterBase.h"
#include "OvServices/AudioConverter/ConverterFactory.h"

#include <vector>

// Whether the registry should look for legacy decompressors of the format.
bool BrevoFactoryMayServe(UInt32 formatID);
// Whether the stage takes the property ('dcfg' while a legacy converter is
// open).
bool BrevoAcceptsProperty(BufferedAudioConverter* stage, UInt32 id);
// Whether the audio-support procedures were found. They are looked up only
// in a library the architecture has already loaded, or loaded by full path
// from the architecture's own install directory; never by bare name.
bool BrevoProceduresAvailable();

class BrevoConverterFactory : public ConverterFactory {
public:
    BrevoConverterFactory(AudioComponent component, const AudioComponentDescription& description, PlStringRef name);
    ~BrevoConverterFactory() override;
    PlStringRef GetFactoryName() override { return mName; }

protected:
    AudioComponentDescription mComponentDescription;
    AudioComponent mComponent;
    PlStringRef mName;
    SInt32 mCachedVariable; // '?nil' until known
};

class BrevoDecoderFactory : public BrevoConverterFactory {
public:
    using BrevoConverterFactory::BrevoConverterFactory;
    OSStatus CreateConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                             ConverterSettings& settings, AudioConverterChain& chain,
                             PCMConverterFactory& pcmFactory) override;
    OSStatus HasVariablePacketSizes(bool& variable) override;
};

class BrevoConverter : public BufferedAudioConverter {
public:
    using BufferedAudioConverter::BufferedAudioConverter;
    ~BrevoConverter() override;
    OSStatus SetProperty(UInt32 id, UInt32 size, const void* value) override;
    BrevoConverter* AsBrevoConverter() override { return this; }
    virtual OSStatus ApplyCookie() { return 0; }
    virtual void SetCookie(const void* data, UInt32 size) = 0;
    void* ConverterHandle() const { return mConverter; }

protected:
    void* mConverter = nullptr;
};

class BrevoDecoder : public BrevoConverter {
public:
    BrevoDecoder(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output);
    // Opens the legacy converter; its status (nonzero: the stage is unusable).
    OSStatus Setup();

    OSStatus Reset() override;
    OSStatus GetPropertyInfo(UInt32 id, UInt32* size, bool* writable) override;
    OSStatus GetProperty(UInt32 id, UInt32& size, void* value) override;
    OSStatus SetProperty(UInt32 id, UInt32 size, const void* value) override;
    OSStatus RenderOutput(AudioBufferList& output, UInt32 packetsWanted, UInt32& packetsProduced,
                          AudioStreamPacketDescription* descriptions) override;
    const char* GetClassName() const override { return "BrevoDecoder"; }
    PlStringRef GetName() const override;
    OSStatus ApplyCookie() override;
    void SetCookie(const void* data, UInt32 size) override;

private:
    // The legacy converter's input callback: hands over the next input and
    // answers whether the current fill call's request is complete.
    static UInt8 InputCallback(void* context, void** record);
    bool SupplyInput();
    bool SupplyConstantSizeInput();
    bool SupplyVariableSizeInput();
    // Points the source record at the input of this read.
    void SetSourceData(UInt32 frames, const void* data, UInt32 bytes);
    // Asks the format's decompressor component for its packet sizes and
    // takes them into the input description.
    OSStatus RefreshInputDescription();
    void CopyInputDescriptionToChain();
    void DropPendingInput();

    std::vector<unsigned char> mCookie;
    bool mNeedsBegin = true;
    bool mStreamEnded = false;
    unsigned char mSourceRecord[80] = {};
    // Packets of the current fill call still to be supplied, and asked for.
    UInt32 mPacketsWanted = 0;
    UInt32 mPacketsAsked = 0;
    OSStatus mInputStatus = 0;
    // A short final read completed to the full request.
    UInt32 mFillerCount = 0;
    std::vector<unsigned char> mFillerBuffer;
    // Packets of a variable-size read beyond those wanted, kept for the next
    // read; their descriptions count from the start of the kept data.
    UInt32 mPendingCount = 0;
    UInt32 mPendingNext = 0;
    std::vector<AudioStreamPacketDescription> mPendingDescriptions;
    std::vector<unsigned char> mPendingData;
    // The packets of the current variable-size read, one after another.
    std::vector<unsigned char> mSuppliedData;
};
