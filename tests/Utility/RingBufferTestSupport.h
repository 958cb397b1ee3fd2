// Buffer lists of 32-bit frames whose value tells channel and sample time,
// for the ring buffer tests.
#pragma once

#include "Utility/OvBufferList.h"

#include <cstring>
#include <vector>

namespace ringtest {

// Never 0, so that zero-filled gaps stand out.
inline UInt32 FrameValue(UInt32 channel, SInt64 t)
{
    return ((channel + 1) << 24) | static_cast<UInt32>(t & 0xFFFFFF);
}

// One buffer of frames x 4 bytes per channel.
class FrameList {
public:
    FrameList(UInt32 channels, UInt32 frames)
        : mStorage(AudioBufferListRecordSize(channels)), mData(channels, std::vector<UInt32>(frames))
    {
        List().mNumberBuffers = channels;
        for (UInt32 c = 0; c < channels; ++c)
            List().mBuffers[c] = {1, frames * 4, mData[c].data()};
    }

    AudioBufferListRecord& List() { return *reinterpret_cast<AudioBufferListRecord*>(mStorage.data()); }
    std::vector<UInt32>& Channel(UInt32 c) { return mData[c]; }

    // Fills each channel with the frame values from sample time start.
    FrameList& Fill(SInt64 start)
    {
        for (UInt32 c = 0; c < mData.size(); ++c)
            for (size_t i = 0; i < mData[c].size(); ++i)
                mData[c][i] = FrameValue(c, start + static_cast<SInt64>(i));
        return *this;
    }

private:
    std::vector<unsigned char> mStorage;
    std::vector<std::vector<UInt32>> mData;
};

} // namespace ringtest
