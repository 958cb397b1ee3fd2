
TEST(MP4WriteLayout, InfoDictionaryItems)
{
    const std::string src = FixtureSet::Get().Path("aac.m4a");
    if (src.empty())
        GTEST_SKIP() << "no ffmpeg";
    const Source s = ReadSource(src);
    const std::string out = FixtureSet::Get().Dir() + "/info.m4a";
    AudioFileID id = Create(out, kAudioFileM4AType, s.format);
    ASSERT_NE(id, nullptr);
    ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyMagicCookieData, UInt32(s.cookie.size()), s.cookie.data()),
              0);
    PlMutableDictionaryRef info = PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks,
                                                            &kPlTypeDictionaryValueCallBacks);
    PlDictionarySetValue(info, PLSTR("title"), PLSTR("Written Title"));
    PlDictionarySetValue(info, PLSTR("artist"), PLSTR("Written Artist"));
    PlDictionaryRef value = info;
    ASSERT_EQ(AudioFileSetProperty(id, kAudioFilePropertyInfoDictionary, 8, &value), 0);
    PlRelease(info);
    ASSERT_EQ(WritePackets(id, s), 0);
    ASSERT_EQ(AudioFileClose(id), 0);
    const std::string tags = Shell("ffprobe -v error -show_entries format_tags=title,artist -of default=nw=1 '" + out + "'");
    EXPECT_NE(tags.find("title=Written Title"), std::string::npos) << tags;
    EXPECT_NE(tags.find("artist=Written Artist"), std::string::npos) << tags;
    OpenFile f(out);
    ASSERT_EQ(f.status, 0);
    PlDictionaryRef back = f.Get<PlDictionaryRef>(kAudioFilePropertyInfoDictionary);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(DictString(back, "title"), "Written Title");
    EXPECT_EQ(DictString(back, "artist"), "Written Artist");
    PlRelease(back);
}
