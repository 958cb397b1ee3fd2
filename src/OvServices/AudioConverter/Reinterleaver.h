// The channel stage: picks for every output channel one input channel or
// silence (the channel map) and converts between interleaved buffers and one
// buffer per channel. The sample format is the same on both sides.
#pragma once

#include "OvServices/AudioConverter/PCMConverters.h"

#include <memory>
#include <vector>

// Interleave planes into one buffer: destination[f x channels + c] =
// sources[c][f]; and the reverse. Samples of 2, 4 or 8 bytes.
void InterleaveChannels16(UInt32 channels, const void* const* sources, void* destination, UInt32 frames);
void InterleaveChannels32(UInt32 channels, const void* const* sources, void* destination, UInt32 frames);
void InterleaveChannels64(UInt32 channels, const void* const* sources, void* destination, UInt32 frames);
void DeinterleaveChannels16(UInt32 channels, const void* source, void* const* destinations, UInt32 frames);
void DeinterleaveChannels32(UInt32 channels, const void* source, void* const* destinations, UInt32 frames);
void DeinterleaveChannels64(UInt32 channels, const void* source, void* const* destinations, UInt32 frames);

class Reinterleaver : public CBRConverter {
public:
    static constexpr UInt32 kSharedBlockBytes = 8192;

    Reinterleaver(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output);
    ~Reinterleaver() override;

    // One entry per output channel: an input channel index or -1 (silence).
    void SetChannelMap(const SInt32* map, UInt32 count);
    // The map between two layouts, every speaker of the input on its own or
    // its nearest speaker of the output; *unplaced (when given) receives the
    // input speakers the output has no room for.
    OSStatus SetChannelLayouts(const OvAudioChannelLayout* input, const OvAudioChannelLayout* output,
                               UInt32* unplaced = nullptr);
    const std::vector<SInt32>& ChannelMap() const { return mChannelMap; }
    UInt32 Mode() const { return mMode; }

    OSStatus GetPropertyInfo(UInt32 id, UInt32* size, bool* writable) override;
    OSStatus GetProperty(UInt32 id, UInt32& size, void* value) override;
    OSStatus SetProperty(UInt32 id, UInt32 size, const void* value) override;
    void PrintInfo(FILE* stream, const char* indent) const override;
    const char* GetClassName() const override { return "Reinterleaver"; }
    PlStringRef GetName() const override;
    Reinterleaver* AsReinterleaver() override { return this; }
    void ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output) override;

private:
    void DeriveInverseMap();
    UInt32 SampleSize() const;
    void ConvertGeneral(UInt32 frames, const AudioBufferList& input, AudioBufferList& output);

    std::vector<SInt32> mChannelMap;
    std::vector<SInt32> mInverseMap;
    bool mInputsFeedOneOutput = true;
    UInt32 mMode = 0;
    std::unique_ptr<void*[]> mPointerTable;
};
