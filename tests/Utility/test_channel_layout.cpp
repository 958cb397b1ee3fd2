/*
 * Checks reference counting and the channel layout holder built on it. A holder made from a plain
 * layout owns a copy, while holders copied from one another share one counted layout. Giving a
 * holder a new layout must leave the others on the old one. The expected sizes follow from a
 * header of 12 bytes and 20 bytes for each channel description.
 */
#include "Utility/OvAudioChannelLayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A plain layout with n descriptions, labelled 1..n.
std::vector<unsigned char> PlainLayout(UInt32 tag, UInt32 bitmap, UInt32 n)
{
    // Without descriptions the layout takes just the 12 header bytes, which can be less than the
    // struct, so the storage is never made smaller than the struct itself.
    std::vector<unsigned char> bytes(AudioChannelLayoutByteSize(n) < sizeof(AudioChannelLayout)
                                         ? sizeof(AudioChannelLayout)
                                         : AudioChannelLayoutByteSize(n));
    auto* layout = reinterpret_cast<AudioChannelLayout*>(bytes.data());
    layout->mChannelLayoutTag = tag;
    layout->mChannelBitmap = bitmap;
    layout->mNumberChannelDescriptions = n;
    for (UInt32 i = 0; i < n; ++i) {
        AudioChannelDescription d{i + 1, 0, {0.5f * i, 0, 0}};
        // Description i begins where a layout with i descriptions would end: for i = 2 that is 12
        // + 2 x 20 = 52.
        std::memcpy(bytes.data() + AudioChannelLayoutByteSize(i), &d, sizeof(d));
    }
    return bytes;
}

const AudioChannelLayout* AsLayout(const std::vector<unsigned char>& bytes)
{
    return reinterpret_cast<const AudioChannelLayout*>(bytes.data());
}

// Reports its own destruction through an int outside the object, which can still be read once the
// object is gone. The protected destructor keeps tests from deleting it directly, so they have to
// go through Release.
class Counted : public OvReferenceCounted {
public:
    explicit Counted(int& deleted) : mDeleted(deleted) {}

protected:
    ~Counted() override { ++mDeleted; }

private:
    // A reference, so the int has to outlive the object.
    int& mDeleted;
};

} // namespace

TEST(OvReferenceCounted, LastReleaseDeletes)
{
    int deleted = 0;
    Counted* object = new Counted(deleted);
    // A new object already carries its creator's reference, so one Retain needs two Releases
    // before it is deleted.
    EXPECT_EQ(object->RefCount(), 1);
    object->Retain();
    object->Release();
    EXPECT_EQ(deleted, 0);
    object->Release();
    EXPECT_EQ(deleted, 1);
}

TEST(OvAudioChannelLayout, NumberChannels)
{
    struct Case {
        const char* name;
        UInt32 tag, bitmap, descriptions, expected;
    };
    // Several cases fill fields that must be ignored. In the third, the bitmap would give 8
    // channels and the descriptions 5, but the low 16 bits of the tag decide, giving 2; in the
    // fourth, the 3 descriptions win over the bitmap.
    const Case cases[] = {
        {"bitmap", kOvChannelLayoutTagUseBitmap, 0x3F, 0, 6},
        {"tag with 6 in its low bits", (121u << 16) | 6, 0, 0, 6},
        {"tag with 2 in its low bits", (101u << 16) | 2, 0xFF, 5, 2},
        {"descriptions", kOvChannelLayoutTagUseDescriptions, 0xFF, 3, 3},
        {"empty", kOvChannelLayoutTagUseDescriptions, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const std::vector<unsigned char> layout = PlainLayout(c.tag, c.bitmap, c.descriptions);
        EXPECT_EQ(OvAudioChannelLayout::NumberChannels(*AsLayout(layout)), c.expected) << c.name;
    }
}

TEST(OvAudioChannelLayout, CopiesPlainLayoutsAndShares)
{
    std::vector<unsigned char> plain = PlainLayout(0, 0, 3);
    OvAudioChannelLayout a(AsLayout(plain));
    OvAudioChannelLayout b(AsLayout(plain));
    EXPECT_EQ(a.ByteSize(), 12u + 20u * 3);
    EXPECT_EQ(std::memcmp(&a.Layout(), plain.data(), 72), 0);
    // The two holders compare equal by content although each has its own copy.
    EXPECT_NE(&a.Layout(), &b.Layout());
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    // The holder owns its copy: a change to the plain layout does not reach it.
    reinterpret_cast<AudioChannelLayout*>(plain.data())->mChannelBitmap = 9;
    EXPECT_EQ(a.Layout().mChannelBitmap, 0u);
    EXPECT_TRUE(a == b);

    // Replaces the whole layout, so the three descriptions go as well.
    b.SetWithTag((100u << 16) | 1);
    EXPECT_TRUE(a != b);
    EXPECT_EQ(b.Tag(), (100u << 16) | 1);
    EXPECT_EQ(b.Layout().mNumberChannelDescriptions, 0u);

    // Copies share one layout.
    OvAudioChannelLayout c(a);
    EXPECT_EQ(&c.Layout(), &a.Layout());
    b = a;
    EXPECT_EQ(&b.Layout(), &a.Layout());
    const OvAudioChannelLayout& alias = b;
    b = alias; // keeps the shared layout alive
    EXPECT_EQ(b.Layout().mNumberChannelDescriptions, 3u);

    // Assigning the holder's own layout changes nothing; another one is copied.
    const AudioChannelLayout* own = &b.Layout();
    b = own;
    EXPECT_EQ(&b.Layout(), own);
    const std::vector<unsigned char> two = PlainLayout(0, 0, 2);
    b = AsLayout(two);
    EXPECT_EQ(b.ByteSize(), 52u);
    // Only b moved to the new layout of 12 + 2 x 20 = 52 bytes; a still holds the shared one of
    // 72.
    EXPECT_EQ(&a.Layout(), own);
    EXPECT_EQ(a.ByteSize(), 72u);
}

TEST(OvAudioChannelLayout, EmptyTaggedAndSizedForms)
{
    OvAudioChannelLayout empty;
    // A null pointer gives the same empty layout as the default constructor: a header with no
    // descriptions.
    OvAudioChannelLayout fromNull(static_cast<const AudioChannelLayout*>(nullptr));
    EXPECT_EQ(empty.ByteSize(), 12u);
    EXPECT_TRUE(empty == fromNull);
    OvAudioChannelLayout stereo((101u << 16) | 2);
    EXPECT_EQ(stereo.Tag(), (101u << 16) | 2);
    EXPECT_EQ(OvAudioChannelLayout::NumberChannels(stereo.Layout()), 2u);

    const std::vector<unsigned char> plain = PlainLayout(0, 0, 4);
    OvAudioChannelLayout sized(AsLayout(plain), static_cast<UInt32>(plain.size()));
    EXPECT_EQ(sized.ByteSize(), 92u);
    // A size too small for the descriptions the layout claims is refused.
    for (UInt32 size : {0u, 11u, 91u}) {
        try {
            OvAudioChannelLayout bad(AsLayout(plain), size);
            ADD_FAILURE() << "size " << size << " accepted";
        } catch (OSStatus status) {
            EXPECT_EQ(status, kTvxParamErr);
        }
    }

    const std::vector<unsigned char> a = PlainLayout(0, 0, 2), b = PlainLayout(0, 0, 3);
    EXPECT_TRUE(AudioChannelLayoutsEqual(*AsLayout(a), *AsLayout(a)));
    EXPECT_FALSE(AudioChannelLayoutsEqual(*AsLayout(a), *AsLayout(b)));
}

TEST(OvAudioChannelLayout, CreatesZeroFilledLayouts)
{
    // Returns a bare pointer whose one reference belongs to the caller, hence the Release at the
    // end.
    auto* layout = OvAudioChannelLayout::RefCountedLayout::CreateWithNumberChannelDescriptions(5);
    EXPECT_EQ(layout->ByteSize(), 112u);
    EXPECT_EQ(layout->RefCount(), 1);
    const std::vector<unsigned char> zeros(112, 0);
    EXPECT_EQ(std::memcmp(&layout->Layout(), zeros.data(), 112), 0);
    layout->Release();
}
