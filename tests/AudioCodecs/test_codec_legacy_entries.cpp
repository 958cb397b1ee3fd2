// Every exported codec entry through the older component call form, as the
// legacy component services drive it: open with one of their instances,
// can-do, version and close. This program links stand-ins of the older
// architecture's core and audio-support libraries, whose instances are
// pointers: the open block carries the instance whole in its first
// pointer-wide slot.
#include "AudioCodecs/Codecs/Base/ACCodec.h"
#include "OvServices/AudioComponents/ComponentBase.h"
#include "OvServices/AudioComponents/legacy/FakeVidmoraAudioSupport.h"
#include "Utility/LegacyComponentBridge.h"

#include <Tonivex/AudioCodec.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

extern "C" int FakeVidmoraCore();

namespace {

constexpr uint32_t F(const char* s)
{
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kAdec = F("adec"), kAenc = F("aenc"), kAcdc = F("acdc");
constexpr OSStatus kStt = static_cast<OSStatus>(0x21737474); // '!stt'
constexpr OSStatus kDat = static_cast<OSStatus>(0x21646174); // '!dat'

struct EntryRow {
    const char* name;
    AudioCodecComponentEntryProc entry;
    uint32_t type;
    uint32_t subtype;
    OSStatus version;       // the codec's Version
    OSStatus initialize;    // Initialize with the codec's own formats
    // Open, then Initialize, when the services know no description: the
    // codecs that pick their formats by subtype cannot be made or set up.
    OSStatus openBare;
    OSStatus initializeBare;
};

// The versions are the registration list's, except for the AC-3
// pass-through codec, which keeps the base's answer of 1.
const EntryRow kEntries[] = {
    {"AC-3 pass-through", ACAC3DecoderEntry, kAcdc, F("ac-3"), 1, 0, kDat, kDat},
    {"AMR decoder", ACAMRDecoderEntry, kAdec, F("samr"), 0x10101, 0, 0, 0},
    {"IMA4 decoder", ACNorloIMA4DecoderEntry, kAdec, F("ima4"), 0x10101, 0, 0, 0},
    {"DVI decoder", ACNorloIMA4DecoderEntry, kAdec, F("dvi8"), 0x10101, 0, 0, 0},
    {"MS DVI decoder", ACNorloIMA4DecoderEntry, kAdec, 0x6D730011u, 0x10101, 0, 0, 0},
    {"IMA4 encoder", ACNorloIMA4EncoderEntry, kAenc, F("ima4"), 0x10101, 0, 0, 0},
    {"lossless decoder", ACNorloLosslessDecoderEntry, kAdec, F("nlls"), 0x10101, 0, 0, kStt},
    {"lossless encoder", ACNorloLosslessEncoderEntry, kAenc, F("nlls"), 0x10101, 0, 0, 0},
    {"GSM 06.10 decoder", ACGSMDecoderEntry, kAdec, 0x6D730031u, 0x10100, 0, kDat, kDat},
    {"iLBC decoder", ACILBCDecoderEntry, kAdec, F("ilbc"), 0x10101, 0, kDat, kDat},
    {"iLBC encoder", ACILBCEncoderEntry, kAenc, F("ilbc"), 0x10101, 0, kDat, kDat},
    {"MPEG Layer III decoder", ACMP3DecoderEntry, kAdec, F(".mp3"), 0x10101, 0, 0, 0},
    {"MPEG Layer I decoder", ACMPADecoderEntry, kAdec, F(".mp1"), 0x10101, 0, 0, 0},
    {"MPEG Layer II decoder", MPADecoderEntry, kAdec, F(".mp2"), 0x10101, 0, 0, 0},
    {"HE-AAC decoder", ACMP4AACHighEfficiencyDecoderEntry, kAdec, F("aach"), 0x10200, 0, 0, 0},
    {"AAC LC decoder", ACMP4AACLowComplexityDecoderEntry, kAdec, F("aac "), 0x10701, 0, 0, 0},
    {"HE-AAC encoder", ACMP4AACHighEfficiencyEncoderEntry, kAenc, F("aach"), 0x10200, 0, 0, 0},
    {"AAC LC encoder", ACMP4AACLowComplexityEncoderEntry, kAenc, F("aac "), 0x10701, 0, 0, 0},
    {"MS ADPCM decoder", ACMSADPCMDecoderEntry, kAdec, 0x6D730002u, 0x10100, 0, 0, 0},
    {"PureVoice decoder", ACPureVoiceDecoderEntry, kAdec, F("Qclp"), 0x10100, 0, 0, 0},
    {"PureVoice decoder (Qclq)", ACPureVoiceDecoderEntry, kAdec, F("Qclq"), 0x10100, 0, 0, 0},
    {"PureVoice encoder", ACPureVoiceEncoderEntry, kAenc, F("Qclp"), 0x10100, 0, 0, 0},
    {"QDesign decoder", ACQDesignDecoderEntry, kAdec, F("QDMC"), 0x10101, 0, 0, 0},
    {"QDesign Music 2 decoder", ACQDesignDecoderEntry, kAdec, F("QDM2"), 0x10101, 0, 0, 0},
};

// Initialize with the codec's current formats, then Uninitialize.
OSStatus InitializeAndBack(AudioCodecComponentEntryProc entry, ComponentBase* object)
{
    LegacyParamBlock block;
    block.mWhat = kAudioCodecInitializeSelect;
    const OSStatus status = entry(&block, object);
    block.mWhat = kAudioCodecUninitializeSelect;
    EXPECT_EQ(entry(&block, object), 0);
    return status;
}

OSStatus Call(AudioCodecComponentEntryProc entry, SInt16 selector, uintptr_t param, void* storage)
{
    LegacyParamBlock block;
    block.mParamSize = 4;
    block.mWhat = selector;
    block.mParams[0] = param;
    return entry(&block, storage);
}

// Opens an instance of the given description through the entry; answers the
// open status and, on success, the object the entry handed the services.
OSStatus Open(const EntryRow& row, const Description& description, void** instance, ComponentBase** object)
{
    *instance = FakeOpenInstanceOf(&description);
    *object = nullptr;
    const OSStatus status = Call(row.entry, kLegacyOpenSelect, reinterpret_cast<uintptr_t>(*instance), nullptr);
    if (status == 0)
        *object = static_cast<ComponentBase*>(LegacyGetComponentInstanceStorage(*instance));
    return status;
}

class LegacyCodecEntries : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(FakeVidmoraCore(), 1);
        LoadTavixProcAddresses();
        ASSERT_TRUE(LegacyServicesAvailable());
    }
};

} // namespace

TEST_F(LegacyCodecEntries, EveryEntryOpensAnswersAndCloses)
{
    for (const EntryRow& row : kEntries) {
        SCOPED_TRACE(row.name);
        void* instance = nullptr;
        ComponentBase* object = nullptr;
        const Description description{row.type, row.subtype, F("nrlo"), 0, 0};
        ASSERT_EQ(Open(row, description, &instance, &object), 0);
        ASSERT_NE(object, nullptr);
        // The object was made for this very instance, through the legacy
        // services (so it read its description from them).
        EXPECT_EQ(static_cast<void*>(object->GetComponentInstance()), instance);
        EXPECT_EQ(object->OpenMode(), 0u);
        EXPECT_EQ(object->GetComponentDescription().componentSubType, row.subtype);

        EXPECT_EQ(Call(row.entry, kLegacyCanDoSelect, 7, object), 1);
        EXPECT_EQ(Call(row.entry, kLegacyCanDoSelect, 1, object), 1);
        EXPECT_EQ(Call(row.entry, kLegacyCanDoSelect, 9, object), 0);
        EXPECT_EQ(Call(row.entry, kLegacyCanDoSelect, 10, object), 0);
        EXPECT_EQ(Call(row.entry, kLegacyCanDoSelect, uint16_t(kLegacyVersionSelect), object), 1);
        EXPECT_EQ(Call(row.entry, kLegacyVersionSelect, 0, object), row.version);
        // A codec call through the same form: the initialized flag, off.
        UInt32 initialized = 7, size = 4;
        LegacyParamBlock get;
        get.mWhat = kAudioCodecGetPropertySelect;
        get.mParams[0] = F("init");
        get.mParams[1] = reinterpret_cast<uintptr_t>(&size);
        get.mParams[2] = reinterpret_cast<uintptr_t>(&initialized);
        EXPECT_EQ(row.entry(&get, object), 0);
        EXPECT_EQ(initialized, 0u);
        EXPECT_EQ(Call(row.entry, 0, 0, object), static_cast<OSStatus>(0x80008002u));
        EXPECT_EQ(InitializeAndBack(row.entry, object), row.initialize);

        EXPECT_EQ(Call(row.entry, kLegacyCloseSelect, 0, object), 0);
        EXPECT_EQ(LegacyCloseComponentInstance(instance), 0);
    }
    EXPECT_EQ(FakeOpenInstances(), 0);
}

TEST_F(LegacyCodecEntries, OpensWithoutAComponentDescription)
{
    // Services that cannot describe the instance (as when the entry runs
    // without them) leave the codec without a subtype: the codecs whose
    // formats follow the subtype refuse to be made ('!dat': AC-3, GSM,
    // iLBC) or to be initialized (the lossless decoder, '!stt').
    for (const EntryRow& row : kEntries) {
        SCOPED_TRACE(row.name);
        void* instance = nullptr;
        ComponentBase* object = nullptr;
        const Description none{0, 0, 0, 0, 0};
        EXPECT_EQ(Open(row, none, &instance, &object), row.openBare);
        if (object != nullptr) {
            EXPECT_EQ(object->GetComponentDescription().componentSubType, 0u);
            EXPECT_EQ(InitializeAndBack(row.entry, object), row.initializeBare);
            EXPECT_EQ(Call(row.entry, kLegacyCloseSelect, 0, object), 0);
        } else {
            EXPECT_EQ(LegacyGetComponentInstanceStorage(instance), nullptr);
        }
        EXPECT_EQ(LegacyCloseComponentInstance(instance), 0);
    }
    EXPECT_EQ(FakeOpenInstances(), 0);
}

TEST_F(LegacyCodecEntries, TheEncoderWithoutAnEncoderRefusesEverything)
{
    const Description amr{kAenc, F("samr"), F("nrlo"), 0, 0};
    void* instance = FakeOpenInstanceOf(&amr);
    for (SInt16 selector : {SInt16(kLegacyOpenSelect), SInt16(kLegacyCanDoSelect), SInt16(kLegacyVersionSelect),
                            SInt16(kLegacyCloseSelect),
                            SInt16(kAudioCodecInitializeSelect)})
        EXPECT_EQ(Call(ACAMREncoderEntry, selector, reinterpret_cast<uintptr_t>(instance), nullptr), -4);
    EXPECT_EQ(LegacyGetComponentInstanceStorage(instance), nullptr);
    EXPECT_EQ(LegacyCloseComponentInstance(instance), 0);
}
