// Converter factories: each builds the stages between one input format ID
// and one output format ID. One process-wide list holds them, made once and
// grown as formats are asked for; the PCM factory is its first entry.
#pragma once

#include "OvServices/AudioConverter/AudioConverterBase.h"

#include <vector>

class AudioConverterChain;
class PCMConverterFactory;

class ConverterFactory {
public:
    ConverterFactory(UInt32 inputFormatID, UInt32 outputFormatID, const AudioClassDescription& description);
    virtual ~ConverterFactory();
    ConverterFactory(const ConverterFactory&) = delete;
    ConverterFactory& operator=(const ConverterFactory&) = delete;

    virtual PlStringRef GetFactoryName() { return nullptr; }
    // Appends the stages for the pair to the chain.
    virtual OSStatus CreateConverter(const AudioStreamBasicDescription& input,
                                     const AudioStreamBasicDescription& output, ConverterSettings& settings,
                                     AudioConverterChain& chain, PCMConverterFactory& pcmFactory) = 0;
    virtual OSStatus HasVariablePacketSizes(bool& variable)
    {
        variable = false;
        return 0;
    }
    // Encoder property answers: sizes, then values.
    virtual OSStatus GetBitRatesInfo(UInt32& size);
    virtual OSStatus GetSampleRatesInfo(UInt32& size);
    virtual OSStatus GetChannelLayoutsInfo(const AudioStreamBasicDescription& format, UInt32& size);
    virtual OSStatus GetChannelCountsInfo(const AudioStreamBasicDescription& format, UInt32& size);
    virtual OSStatus GetBitRates(UInt32& size, void* values);
    virtual OSStatus GetSampleRates(UInt32& size, void* values);
    virtual OSStatus GetChannelLayouts(const AudioStreamBasicDescription& format, UInt32& size, void* tags);
    virtual OSStatus GetChannelCounts(const AudioStreamBasicDescription& format, UInt32& size, void* value);

    UInt32 InputFormatID() const { return mInputFormatID; }
    UInt32 OutputFormatID() const { return mOutputFormatID; }
    const AudioClassDescription& ClassDescription() const { return mClassDescription; }

private:
    UInt32 mInputFormatID;
    UInt32 mOutputFormatID;
    AudioClassDescription mClassDescription;
};

struct ConverterFactoryList {
    std::vector<ConverterFactory*> mFactories;
    PCMConverterFactory* mPCMFactory = nullptr;
    bool mAllDecodersAdded = false;
    bool mAllEncodersAdded = false;
};

// The list, made on first call with the PCM factory as its only entry.
ConverterFactoryList& GetConverterFactoryList();

// The factory for the format pair: with several candidates the one whose
// class description comes first among the preferences, else the first.
ConverterFactory* FindConverterFactories(ConverterFactoryList& list, UInt32 inputFormatID, UInt32 outputFormatID,
                                         UInt32 preferenceCount, const AudioClassDescription* preferences);

bool EnsureDecoderFactory(ConverterFactoryList& list, UInt32 formatID);
bool EnsureEncoderFactory(ConverterFactoryList& list, UInt32 formatID);
void AddAllDecoderFactories(ConverterFactoryList& list);
void AddAllEncoderFactories(ConverterFactoryList& list);

// Codec factories come from the component registry. The codec converter
// installs its provider here: given the list and a class-description
// pattern (0 fields match anything) it appends a factory for every matching
// codec component not yet in the list and answers whether it added one.
// Called with the list's search guard held.
typedef bool (*CodecFactoryProvider)(ConverterFactoryList& list, const AudioClassDescription& pattern);
void SetCodecFactoryProvider(CodecFactoryProvider provider);
// Without an installed provider the registry walk of the codec factories
// (AddCodecComponentFactories) serves.
bool AddCodecFactories(ConverterFactoryList& list, const AudioClassDescription& pattern);
// The guard of searches and growth of the list.
class OvGuard;
OvGuard& ConverterFactorySearchGuard();

// Format IDs that can be decoded to, or encoded from, linear PCM: ascending;
// the size must be exactly 4 x the count ('!siz').
OSStatus DecodableFormats(UInt32& size, UInt32* formatIDs);
OSStatus DecodableFormatsInfo(UInt32& size);
OSStatus EncodableFormats(UInt32& size, UInt32* formatIDs);
OSStatus EncodableFormatsInfo(UInt32& size);
