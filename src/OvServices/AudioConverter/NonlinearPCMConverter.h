// The A-law and mu-law stage with its factory, and the block copy stage that
// a chain uses when a conversion needs no other stage.
#pragma once

#include "OvServices/AudioConverter/NonlinearPCMBlitter.h"
#include "OvServices/AudioConverter/PCMConverters.h"

#include <memory>

// Inherits the pull loop of CBRConverter::RenderOutput, so the per-block work goes into
// ConvertFrames. That loop moves the output pointers forward after each call, so ConvertFrames
// must write at the current mData and must not advance it itself.
class NonlinearPCMConverter : public CBRConverter {
public:
    // Takes ownership of the blitter.
    NonlinearPCMConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                          NonlinearPCMBlitter* blitter);
    ~NonlinearPCMConverter() override;
    const char* GetClassName() const override { return "NonlinearPCMConverter"; }
    PlStringRef GetName() const override;
    void ConvertFrames(UInt32 frames, const AudioBufferList& input, AudioBufferList& output) override;

private:
    // Sole owner of the blitter: it is destroyed with the stage, and the stage cannot be copied.
    std::unique_ptr<NonlinearPCMBlitter> mBlitter;
};

class NonlinearPCMConverterFactory : public ConverterFactory {
public:
    NonlinearPCMConverterFactory(UInt32 inputFormatID, UInt32 outputFormatID);
    OSStatus CreateConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output,
                             ConverterSettings& settings, AudioConverterChain& chain,
                             PCMConverterFactory& pcmFactory) override;
};

// Derives from BufferedAudioConverter directly, not from CBRConverter, so it supplies its own
// property calls and RenderOutput. The CBRConverter rule that refuses zero bytes per frame
// therefore does not apply through inheritance.
class BlockCopyConverter : public BufferedAudioConverter {
public:
    BlockCopyConverter(const AudioStreamBasicDescription& input, const AudioStreamBasicDescription& output);
    OSStatus GetPropertyInfo(UInt32 id, UInt32* size, bool* writable) override;
    OSStatus GetProperty(UInt32 id, UInt32& size, void* value) override;
    const char* GetClassName() const override { return "BlockCopyConverter"; }
    PlStringRef GetName() const override;
    OSStatus RenderOutput(AudioBufferList& output, UInt32 packetsWanted, UInt32& packetsProduced,
                          AudioStreamPacketDescription* descriptions) override;
    // Lets a caller that holds a base pointer recognise this stage without a cast.
    BlockCopyConverter* AsBlockCopyConverter() override { return this; }
};
