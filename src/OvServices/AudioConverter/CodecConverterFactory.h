// Factories for the codec components of the registry (one per decoder or
// encoder component), the PCM negotiation with a codec, and the answers the
// format services give from the factory list.
#pragma once

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include "OvServices/AudioConverter/ConverterFactory.h"

class CodecConverterFactory : public ConverterFactory {
public:
    CodecConverterFactory(UInt32 inputFormatID, UInt32 outputFormatID, AudioComponent component,
                          const AudioComponentDescription& description, PlStringRef name);
    ~CodecConverterFactory() override;

    PlStringRef GetFactoryName() override;
    OSStatus CreateConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                             ConverterSettings& settings, AudioConverterChain& chain,
                             PCMConverterFactory& pcmFactory) override;
    OSStatus HasVariablePacketSizes(bool& variable) override;
    OSStatus GetBitRatesInfo(UInt32& size) override;
    OSStatus GetSampleRatesInfo(UInt32& size) override;
    OSStatus GetChannelLayoutsInfo(const AudioStreamBasicDescription& format, UInt32& size) override;
    OSStatus GetChannelCountsInfo(const AudioStreamBasicDescription& format, UInt32& size) override;
    OSStatus GetBitRates(UInt32& size, void* values) override;
    OSStatus GetSampleRates(UInt32& size, void* values) override;
    OSStatus GetChannelLayouts(const AudioStreamBasicDescription& format, UInt32& size, void* tags) override;
    OSStatus GetChannelCounts(const AudioStreamBasicDescription& format, UInt32& size, void* value) override;

    virtual OSStatus CreateCodecConverter(const AudioStreamBasicDescription& input,
                                          const AudioStreamBasicDescription& output, ConverterSettings& settings,
                                          AudioConverterChain& chain, PCMConverterFactory& pcmFactory) = 0;
    // Initialises the codec with the candidate on its PCM side; false when
    // the codec refuses it.
    virtual bool InitializeCodec(AudioCodec codec, const AudioStreamBasicDescription& candidate,
                                 const AudioStreamBasicDescription& codedInput,
                                 const AudioStreamBasicDescription& codedOutput) = 0;

    AudioComponent Component() const { return mComponent; }
    const AudioComponentDescription& ComponentDescription() const { return mComponentDescription; }

protected:
    OSStatus AskTemporaryCodec(UInt32 id, bool sizeOnly, UInt32& size, void* value);

    AudioComponent mComponent;
    AudioComponentDescription mComponentDescription;
    PlStringRef mName;
    SInt32 mVariablePacketSizes; // '?nil' until asked
    bool mNameResolved = false;
};

class CodecDecoderFactory : public CodecConverterFactory {
public:
    using CodecConverterFactory::CodecConverterFactory;
    OSStatus CreateCodecConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                                  ConverterSettings& settings, AudioConverterChain& chain,
                                  PCMConverterFactory& pcmFactory) override;
    bool InitializeCodec(AudioCodec codec, const AudioStreamBasicDescription& candidate,
                         const AudioStreamBasicDescription& codedInput,
                         const AudioStreamBasicDescription& codedOutput) override;
};

class CodecEncoderFactory : public CodecConverterFactory {
public:
    using CodecConverterFactory::CodecConverterFactory;
    OSStatus CreateCodecConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                                  ConverterSettings& settings, AudioConverterChain& chain,
                                  PCMConverterFactory& pcmFactory) override;
    bool InitializeCodec(AudioCodec codec, const AudioStreamBasicDescription& candidate,
                         const AudioStreamBasicDescription& codedInput,
                         const AudioStreamBasicDescription& codedOutput) override;
};

// Picks the codec's PCM format nearest to wanted among the codec's
// candidates and initialises the codec with it; wanted becomes the result.
// bitDepth 0: none asked for.
OSStatus NegotiatePCMFormat(CodecConverterFactory& factory, AudioCodec codec,
                            const AudioStreamBasicDescription& codedInput,
                            const AudioStreamBasicDescription& codedOutput, AudioStreamBasicDescription& wanted,
                            bool decoding, UInt32 bitDepth);
// The score of one candidate against the wanted format (also rewrites the
// candidate's open fields as the negotiation does).
Float64 ScorePCMCandidate(AudioStreamBasicDescription& candidate, const AudioStreamBasicDescription& wanted,
                          const AudioStreamBasicDescription& coded, UInt32 bitDepth);
// Moves rate to the nearest end of the codec's input ('aisr') or output
// ('aosr') rate ranges unless it lies inside one.
OSStatus SnapSampleRate(AudioCodec codec, Float64& rate, bool inputSide);

// The registry walk that makes codec factories (installed as the list's
// codec factory provider).
bool AddCodecComponentFactories(ConverterFactoryList& list, const AudioClassDescription& pattern);

// Format-service answers.
OSStatus ListDecoders(UInt32 formatID, UInt32* size, AudioClassDescription* descriptions);
OSStatus ListDecodersInfo(UInt32 formatID, UInt32& size);
OSStatus ListEncoders(UInt32 formatID, UInt32* size, AudioClassDescription* descriptions);
OSStatus ListEncodersInfo(UInt32 formatID, UInt32& size);
ConverterFactory* FindEncoderFactoryForSpecifier(UInt32 size, const void* specifier);
OSStatus EncoderBitRatesInfo(UInt32 specifierSize, const void* specifier, UInt32& size);
OSStatus EncoderBitRates(UInt32 specifierSize, const void* specifier, UInt32& size, void* values);
OSStatus EncoderSampleRatesInfo(UInt32 specifierSize, const void* specifier, UInt32& size);
OSStatus EncoderSampleRates(UInt32 specifierSize, const void* specifier, UInt32& size, void* values);
OSStatus EncoderChannelLayoutsInfo(const AudioStreamBasicDescription& format, UInt32& size);
OSStatus EncoderChannelLayouts(const AudioStreamBasicDescription& format, UInt32& size, void* tags);
OSStatus EncoderChannelCountsInfo(const AudioStreamBasicDescription& format, UInt32& size);
OSStatus EncoderChannelCounts(const AudioStreamBasicDescription& format, UInt32& size, void* value);
// Completes a description through a converter: 'acid' of a decoding one or
// 'acod' of an encoding one, the cookie given as 'dmgc' or 'cmgc'.
OSStatus FillFormatInfoThroughConverter(UInt32 cookieSize, const void* cookie, AudioStreamBasicDescription& format);
