// What the small codec components of the tests share: their call table,
// their instances (whose first member is the plug-in interface), the
// registration of a decoder and an encoder, and the decoder's intake of
// whole packets.
#pragma once

#include <Tonivex/AudioCodec.h>
#include <Tonivex/AudioComponent.h>

#include <Pellan/Pellan.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace testcodec {

// The codec's calls by selector.
template <auto GetInfo, auto GetProp, auto SetProp, auto Initialize, auto Uninitialize, auto Append, auto Produce,
          auto Reset>
AudioComponentMethod LookUp(SInt16 selector)
{
    switch (selector) {
    case kAudioCodecGetPropertyInfoSelect: return reinterpret_cast<AudioComponentMethod>(GetInfo);
    case kAudioCodecGetPropertySelect: return reinterpret_cast<AudioComponentMethod>(GetProp);
    case kAudioCodecSetPropertySelect: return reinterpret_cast<AudioComponentMethod>(SetProp);
    case kAudioCodecInitializeSelect: return reinterpret_cast<AudioComponentMethod>(Initialize);
    case kAudioCodecUninitializeSelect: return reinterpret_cast<AudioComponentMethod>(Uninitialize);
    case kAudioCodecAppendInputDataSelect: return reinterpret_cast<AudioComponentMethod>(Append);
    case kAudioCodecProduceOutputDataSelect: return reinterpret_cast<AudioComponentMethod>(Produce);
    case kAudioCodecResetSelect: return reinterpret_cast<AudioComponentMethod>(Reset);
    default: return nullptr;
    }
}

// A new instance of a codec type with members mInterface and mDecoder; its
// Close deletes it.
template <class Codec>
AudioComponentPlugInInterface* NewInstance(bool decoder, AudioComponentMethod (*lookUp)(SInt16))
{
    auto* c = new Codec;
    c->mDecoder = decoder;
    c->mInterface.Open = [](void*, AudioComponentInstance) -> OSStatus { return 0; };
    c->mInterface.Close = [](void* self) -> OSStatus {
        delete static_cast<Codec*>(self);
        return 0;
    };
    c->mInterface.Lookup = lookUp;
    c->mInterface.reserved = nullptr;
    return &c->mInterface;
}

// Registers a decoder and an encoder of the format.
inline void RegisterPair(UInt32 format, UInt32 maker, PlStringRef decoderName, AudioComponentFactoryFunction decoder,
                         PlStringRef encoderName, AudioComponentFactoryFunction encoder)
{
    const AudioComponentDescription dec{kAudioDecoderComponentType, format, maker, 0, 0};
    const AudioComponentDescription enc{kAudioEncoderComponentType, format, maker, 0, 0};
    AudioComponentRegister(&dec, decoderName, 1, decoder);
    AudioComponentRegister(&enc, encoderName, 1, encoder);
}

// A decoder's intake: at most 8 packets per call, their bytes appended and
// their sizes queued; the counts become what was taken.
inline OSStatus AppendPackets(std::vector<UInt8>& bytes, std::deque<UInt32>& sizes, const UInt8* p, UInt32* ioBytes,
                              UInt32* ioPackets, const AudioStreamPacketDescription* descriptions)
{
    if (descriptions == nullptr)
        return '!dat';
    UInt32 n = std::min<UInt32>(*ioPackets, 8), taken = 0;
    for (UInt32 k = 0; k < n; ++k) {
        const AudioStreamPacketDescription& d = descriptions[k];
        bytes.insert(bytes.end(), p + d.mStartOffset, p + d.mStartOffset + d.mDataByteSize);
        sizes.push_back(d.mDataByteSize);
        taken = static_cast<UInt32>(d.mStartOffset + d.mDataByteSize);
    }
    *ioPackets = n;
    *ioBytes = taken;
    return 0;
}

} // namespace testcodec
