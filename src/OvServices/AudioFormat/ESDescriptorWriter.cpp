#include "OvServices/AudioFormat/ESDescriptorWriter.h"

#include <Tonivex/AudioFormat.h>

namespace {

class BitSink {
public:
    void Put(UInt32 value, UInt32 bits)
    {
        for (UInt32 i = bits; i-- > 0;) {
            mAcc = UInt8((mAcc << 1) | ((value >> i) & 1));
            if (++mCount == 8) {
                mBytes.push_back(mAcc);
                mAcc = 0;
                mCount = 0;
            }
        }
    }
    std::vector<UInt8> Finish()
    {
        if (mCount != 0)
            Put(0, 8 - mCount);
        return mBytes;
    }

private:
    std::vector<UInt8> mBytes;
    UInt8 mAcc = 0;
    UInt32 mCount = 0;
};

void PutRate(BitSink& s, const MP4SampleRate& rate)
{
    const UInt32 index = rate.GetIndex();
    s.Put(index, 4);
    if (index == 15)
        s.Put(rate.Get(), 24);
}

void PutObjectType(BitSink& s, UInt32 type)
{
    if (type < 31) {
        s.Put(type, 5);
    } else {
        s.Put(31, 5);
        s.Put(type - 32, 6);
    }
}

void PutDescriptor(std::vector<UInt8>& out, UInt8 tag, const std::vector<UInt8>& body, UInt32 sizeBytes)
{
    out.push_back(tag);
    const UInt32 n = UInt32(body.size());
    for (UInt32 i = sizeBytes; i-- > 0;)
        out.push_back(UInt8(((n >> (7 * i)) & 0x7F) | (i != 0 ? 0x80 : 0)));
    out.insert(out.end(), body.begin(), body.end());
}

} // namespace

void InitESDescriptorLayout(ESDescriptorLayout& layout) { layout.sizeFieldBytes = 4; }

OSStatus WriteAudioSpecificConfig(const ESDescriptorLayout& layout, std::vector<UInt8>& out,
                                  const MP4ESDescriptor& record)
{
    const MP4DecoderConfig& c = record.config;
    const UInt32 core = c.audioObjectType.Get();
    if ((core != 2 && core != 23) || c.channelConfiguration == 0 || c.channelConfiguration > 15)
        return kAudioFormatUnsupportedDataFormatError;
    const UInt32 sizeBytes = layout.sizeFieldBytes >= 1 && layout.sizeFieldBytes <= 4 ? layout.sizeFieldBytes : 4;

    BitSink asc;
    const UInt32 ext = c.extensionObjectType.Get();
    const bool hierarchical = (ext == 5 || ext == 29) && c.sbrPresent == 1;
    if (hierarchical) {
        PutObjectType(asc, ext);
        PutRate(asc, c.samplingFrequency);
        asc.Put(c.channelConfiguration, 4);
        PutRate(asc, c.extensionSamplingFrequency);
        PutObjectType(asc, core);
    } else {
        PutObjectType(asc, core);
        PutRate(asc, c.samplingFrequency);
        asc.Put(c.channelConfiguration, 4);
    }
    asc.Put(c.frameLengthFlag, 1);
    asc.Put(c.dependsOnCoreCoder, 1);
    if (c.dependsOnCoreCoder)
        asc.Put(c.coreCoderDelay, 14);
    asc.Put(0, 1); // extension flag
    if (core == 23)
        asc.Put(0, 2); // epConfig
    const std::vector<UInt8> ascBytes = asc.Finish();

    std::vector<UInt8> dcd = {UInt8(c.objectTypeIndication), UInt8((c.streamType << 2) | (c.upStream << 1) | 1),
                              UInt8(c.bufferSize >> 16), UInt8(c.bufferSize >> 8), UInt8(c.bufferSize)};
    for (UInt32 v : {c.maxBitRate, c.avgBitRate})
        for (int shift = 24; shift >= 0; shift -= 8)
            dcd.push_back(UInt8(v >> shift));
    PutDescriptor(dcd, 5, ascBytes, sizeBytes);

    std::vector<UInt8> es = {UInt8(record.esID >> 8), UInt8(record.esID), 0};
    PutDescriptor(es, 4, dcd, sizeBytes);
    PutDescriptor(es, 6, {0x02}, sizeBytes);
    out.clear();
    PutDescriptor(out, 3, es, sizeBytes);
    return 0;
}
