// File URLs, XML property lists (checked against Python's plistlib), bundles
// and time.
#include "PellanTestUtil.h"
#include "ToolSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

// Runs the conversion into a buffer of max bytes and returns the path, or the text "<fail>" when
// the call refuses, so callers can compare either outcome as a string. The limit counts the
// terminator. Returning c_str() cuts the result at the first zero byte, which drops the unused
// padding of the buffer.
std::string FsPath(PlURLRef url, bool resolve, PlIndex max = 1024) {
  std::string buffer(static_cast<size_t>(max), '\0');
  if (!PlURLGetFileSystemRepresentation(url, resolve, reinterpret_cast<uint8_t*>(&buffer[0]), max)) return "<fail>";
  return buffer.c_str();
}

// Returns an empty string when getcwd fails. The characters are copied into the returned string
// before the local buffer goes away.
std::string Cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

TEST(PellanURL, PathsToURLsAndBack) {
  struct Case {
    const char* path;
    PlURLPathStyle style;
    bool isDirectory;
    const char* absolute;  // the absolute URL text
    const char* fsPath;    // resolved file-system path
    const char* extension; // null for none
  };
  // Taken once up front because relative paths further down are expected to resolve against this
  // directory.
  const std::string cwd = Cwd();
  const Case cases[] = {
      {"/tmp/a b/t\xC3\xA9st.aif", kPlURLPOSIXPathStyle, false, "file:///tmp/a%20b/t%C3%A9st.aif", "/tmp/a b/t\xC3\xA9st.aif", "aif"},
      {"/music/100%#?.wav", kPlURLPOSIXPathStyle, false, "file:///music/100%25%23%3F.wav", "/music/100%#?.wav", "wav"},
      {"/data/dir", kPlURLPOSIXPathStyle, true, "file:///data/dir/", "/data/dir", nullptr},
      {"/x/archive.tar.gz", kPlURLPOSIXPathStyle, false, "file:///x/archive.tar.gz", "/x/archive.tar.gz", "gz"},
      {"/x/.hidden", kPlURLPOSIXPathStyle, false, "file:///x/.hidden", "/x/.hidden", nullptr},
      {"/x/trailing.", kPlURLPOSIXPathStyle, false, "file:///x/trailing.", "/x/trailing.", nullptr},
      {"C:\\Sounds\\loop.oxf", kPlURLWindowsPathStyle, false, "file:///C:/Sounds/loop.oxf", "/C:/Sounds/loop.oxf", "oxf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Owned<PlStringRef> path(Str(c.path));
    Owned<PlURLRef> url(PlURLCreateWithFileSystemPath(nullptr, path, c.style, c.isDirectory));
    // Stops the test here, since the checks below would otherwise work on a null URL.
    ASSERT_TRUE(url);
    Owned<PlURLRef> abs(PlURLCopyAbsoluteURL(url));
    EXPECT_EQ(Utf8(PlURLGetString(abs)), c.absolute);
    EXPECT_EQ(FsPath(url, true), c.fsPath);
    Owned<PlStringRef> ext(PlURLCopyPathExtension(url));
    EXPECT_EQ(ext ? Utf8(ext) : "<none>", c.extension ? c.extension : "<none>");
    EXPECT_EQ(PlURLHasDirectoryPath(url), c.isDirectory);
  }
  // The table shows the drive path coming out as "/C:/Sounds/loop.oxf" when read as a
  // representation. Asking for the Windows style instead must restore the drive letter without the
  // leading slash and with backslashes.
  Owned<PlURLRef> win(PlURLCreateWithFileSystemPath(nullptr, PLSTR("C:\\Sounds\\loop.oxf"), kPlURLWindowsPathStyle, false));
  Owned<PlStringRef> back(PlURLCopyFileSystemPath(win, kPlURLWindowsPathStyle));
  EXPECT_EQ(Utf8(back), "C:\\Sounds\\loop.oxf");

  // A relative path is relative to the current directory.
  Owned<PlURLRef> rel(PlURLCreateWithFileSystemPath(nullptr, PLSTR("sub/../take.wav"), kPlURLPOSIXPathStyle, false));
  // The URL keeps its own text and the directory apart, which is what makes the resolved and
  // unresolved readings below differ.
  ASSERT_TRUE(PlURLGetBaseURL(rel));
  // Resolving joins the base and removes dot segments: with a current directory of /w,
  // "sub/../take.wav" becomes "/w/take.wav". Without resolving, the text stays exactly as given,
  // ".." included.
  EXPECT_EQ(FsPath(rel, true), cwd + "/take.wav");
  EXPECT_EQ(FsPath(rel, false), "sub/../take.wav");
  Owned<PlStringRef> relPath(PlURLCopyFileSystemPath(rel, kPlURLPOSIXPathStyle));
  EXPECT_EQ(Utf8(relPath), "sub/../take.wav");

  // An empty path yields null rather than a URL for the current directory. Nothing is created, so
  // there is nothing to own.
  EXPECT_EQ(PlURLCreateWithFileSystemPath(nullptr, PLSTR(""), kPlURLPOSIXPathStyle, false), nullptr);
  const uint8_t bytes[] = "/tmp/raw";
  // The length is 8 and leaves out the terminator that the array also holds.
  Owned<PlURLRef> raw(PlURLCreateFromFileSystemRepresentation(nullptr, bytes, 8, false));
  EXPECT_EQ(FsPath(raw, false), "/tmp/raw");
}

TEST(PellanURL, RepresentationLimitsAndRefusals) {
  // 259 characters and the terminator fit in 260; one more does not.
  std::string path = "/" + std::string(258, 'a');
  Owned<PlStringRef> p(Str(path.c_str()));
  Owned<PlURLRef> url(PlURLCreateWithFileSystemPath(nullptr, p, kPlURLPOSIXPathStyle, false));
  // The path has 1 + 258 = 259 bytes. With the terminator it fills a 260-byte buffer exactly, and
  // at 259 the call must fail as a whole instead of returning a shortened path.
  EXPECT_EQ(FsPath(url, true, 260), path);
  EXPECT_EQ(FsPath(url, true, 259), "<fail>");
  PlUniChar wide[260];
  // Here the limit counts UTF-16 units, not bytes, and again includes the terminator, which
  // therefore lands at index 259 after characters 0 to 258.
  EXPECT_TRUE(PlURLGetWideFileSystemRepresentation(url, true, wide, 260));
  EXPECT_EQ(wide[0], '/');
  EXPECT_EQ(wide[259], 0);
  EXPECT_FALSE(PlURLGetWideFileSystemRepresentation(url, true, wide, 259));

  Owned<PlStringRef> accented(Str("/t\xC3\xA9st"));
  Owned<PlURLRef> u2(PlURLCreateWithFileSystemPath(nullptr, accented, kPlURLPOSIXPathStyle, false));
  // The accented path is 5 UTF-16 units but 6 UTF-8 bytes, because the accented letter takes two
  // bytes. With terminators that is 6 units against 7 bytes, so the same limit of 6 succeeds here
  // and fails for the byte form below.
  ASSERT_TRUE(PlURLGetWideFileSystemRepresentation(u2, true, wide, 6));
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(wide)), u"/t\u00E9st");
  EXPECT_EQ(FsPath(u2, true, 6), "<fail>");  // 6 bytes and the terminator need 7

  // Not file URLs, and an encoded zero byte that would cut the path short.
  for (const char* text : {"http://host/x.wav", "file://server/share/x.wav", "file:///tmp/a%00b", "file:///bad%2"}) {
    Owned<PlStringRef> s(Str(text));
    Owned<PlURLRef> u(PlURLCreateWithString(nullptr, s, nullptr));
    // Each text is still accepted as a URL. The refusal comes later, when it is turned into a file
    // path, so the two steps are checked apart.
    ASSERT_TRUE(u);
    EXPECT_EQ(FsPath(u, true), "<fail>") << text;
  }
}

TEST(PellanURL, AppendingAndAbsolute) {
  Owned<PlURLRef> dir(PlURLCreateWithFileSystemPath(nullptr, PLSTR("/bundles/Units"), kPlURLPOSIXPathStyle, true));
  // The component is given unescaped. The space is written as %20 in the URL text and decoded
  // again when the last component is copied out below.
  Owned<PlURLRef> child(PlURLCreateCopyAppendingPathComponent(nullptr, dir, PLSTR("View UI.bundle"), false));
  EXPECT_EQ(Utf8(PlURLGetString(child)), "file:///bundles/Units/View%20UI.bundle");
  Owned<PlStringRef> last(PlURLCopyLastPathComponent(child));
  EXPECT_EQ(Utf8(last), "View UI.bundle");
  Owned<PlURLRef> up(PlURLCreateCopyDeletingLastPathComponent(nullptr, child));
  EXPECT_TRUE(PlEqual(up, dir));
  Owned<PlURLRef> abs(PlURLCopyAbsoluteURL(child));
  EXPECT_EQ(abs.get(), child.get());  // already absolute: the same object
  // The copy must carry a reference of its own even though it is the same object. Dropping one
  // here leaves the object alive through the other, and the retain that follows restores the count
  // so that both owners can release once at the end of the test.
  PlRelease(abs.get());
  PlRetain(abs.get());

  // The base has no trailing slash, so its last segment "c" is replaced rather than extended:
  // "d.wav" gives "/a/b/d.wav". Going up further than the root stops at the root, as "../../../up"
  // shows, and a reference with its own scheme ignores the base.
  Owned<PlURLRef> base(PlURLCreateWithString(nullptr, PLSTR("file:///a/b/c"), nullptr));
  struct Case {
    const char* ref;
    const char* absolute;
  } cases[] = {{"d.wav", "file:///a/b/d.wav"}, {"../d", "file:///a/d"}, {"./x/", "file:///a/b/x/"},
               {"/root", "file:///root"},      {"../../../up", "file:///up"}, {"http://h/p", "http://h/p"}};
  for (const auto& c : cases) {
    Owned<PlStringRef> s(Str(c.ref));
    Owned<PlURLRef> rel(PlURLCreateWithString(nullptr, s, base));
    Owned<PlURLRef> a(PlURLCopyAbsoluteURL(rel));
    EXPECT_EQ(Utf8(PlURLGetString(a)), c.absolute) << c.ref;
  }
  const uint8_t latin[] = {'h', 't', 't', 'p', ':', '/', '/', 'x', '/', 0xE9};
  // The tenth byte, 0xE9, is an accented e in Latin-1. It is decoded with the given encoding, so
  // the URL string holds the character and reads back as the two UTF-8 bytes C3 A9. Reading the
  // bytes as UTF-8 would not work, as a lone 0xE9 is invalid there.
  Owned<PlURLRef> fromBytes(PlURLCreateWithBytes(nullptr, latin, 10, kPlStringEncodingISOLatin1, nullptr));
  EXPECT_EQ(Utf8(PlURLGetString(fromBytes)), "http://x/\xC3\xA9");
}

// ---- property lists ----

PlTypeRef Sample() {
  // Builds the dictionary shared by the round-trip and Python tests. The caller receives the one
  // reference made here and has to release it. The pieces below are held by local owners, and the
  // collections retain what they are given, so the values outlive this function.
  PlMutableDictionaryRef d =
      PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks);
  // Holds each character that XML markup treats specially plus one outside ASCII, so a missing
  // escape or a wrong encoding changes the value.
  Owned<PlStringRef> text(Str("a < b & c > d \xE2\x82\xAC \"q\" 'a'"));
  // Too large for 32 bits, so a reader that narrows integers is caught. The lambda supplies a
  // variable whose address can be passed, and the number has taken the value before that variable
  // disappears.
  Owned<PlNumberRef> big([] { int64_t v = -9000000000LL; return PlNumberCreate(nullptr, kPlNumberSInt64Type, &v); }());
  Owned<PlNumberRef> real([] { double v = 0.1; return PlNumberCreate(nullptr, kPlNumberFloat64Type, &v); }());
  Owned<PlNumberRef> f32([] { float v = 0.3f; return PlNumberCreate(nullptr, kPlNumberFloat32Type, &v); }());
  std::vector<uint8_t> bytes(100);
  // The multiplication wraps at 256, for instance 7 * 37 = 259 is stored as 3, which spreads the
  // bytes over the whole range. The Python script recomputes the same formula, so the two must be
  // changed together.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37);
  Owned<PlDataRef> data(PlDataCreate(nullptr, bytes.data(), static_cast<PlIndex>(bytes.size())));
  Owned<PlDataRef> empty(PlDataCreate(nullptr, nullptr, 0));
  Owned<PlMutableArrayRef> list(PlArrayCreateMutable(nullptr, 0, &kPlTypeArrayCallBacks));
  Owned<PlMutableDictionaryRef> inner(
      PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks));
  Owned<PlArrayRef> none(PlArrayCreate(nullptr, nullptr, 0, &kPlTypeArrayCallBacks));
  PlDictionarySetValue(inner, PLSTR("aa version"), real);
  PlDictionarySetValue(inner, PLSTR("nested empty"), none);
  // The list ends up with three entries: the inner dictionary, false and an empty string. The
  // round-trip test relies on that count and the Python script on that order.
  PlArrayAppendValue(list, inner);
  PlArrayAppendValue(list, kPlBooleanFalse);
  PlArrayAppendValue(list, PLSTR(""));
  // The key needs escaping as well, which checks that keys go through the same treatment as string
  // values.
  PlDictionarySetValue(d, PLSTR("text & <key>"), text);
  PlDictionarySetValue(d, PLSTR("big"), big);
  PlDictionarySetValue(d, PLSTR("float32"), f32);
  PlDictionarySetValue(d, PLSTR("data"), data);
  PlDictionarySetValue(d, PLSTR("empty data"), empty);
  PlDictionarySetValue(d, PLSTR("yes"), kPlBooleanTrue);
  PlDictionarySetValue(d, PLSTR("list"), list);
  return d;
}

// Returns whatever the command printed to its standard output, or an empty string if it could not
// be started. The exit status is dropped, so a caller has to recognise success from the text.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}


TEST(PellanPropertyList, RoundTripKeepsEveryValue) {
  Owned<PlTypeRef> original(Sample());
  Owned<PlDataRef> xml(PlPropertyListCreateXMLData(nullptr, original));
  ASSERT_TRUE(xml);
  for (PlOptionFlags option : {kPlPropertyListImmutable, kPlPropertyListMutableContainers,
                               kPlPropertyListMutableContainersAndLeaves}) {
    // Reset for each option, so the check for null after a successful read cannot pass or fail on
    // a value left by an earlier round.
    PlStringRef error = nullptr;
    Owned<PlTypeRef> back(PlPropertyListCreateFromXMLData(nullptr, xml, option, &error));
    ASSERT_TRUE(back) << Utf8(error);
    EXPECT_EQ(error, nullptr);
    // Has to come before the edits below, which change the mutable results and would make them
    // differ from the original.
    EXPECT_TRUE(PlEqual(back, original)) << Describe(back);
    // Containers are mutable exactly when asked for.
    auto dict = static_cast<PlMutableDictionaryRef>(const_cast<void*>(back.get()));
    // The casts let the mutating calls run on an immutable result too. The test relies on such
    // calls being ignored, so the outcome reveals whether the container is mutable.
    PlDictionarySetValue(dict, PLSTR("added"), kPlBooleanTrue);
    EXPECT_EQ(PlDictionaryContainsKey(dict, PLSTR("added")), option != kPlPropertyListImmutable);
    auto list = static_cast<PlMutableArrayRef>(const_cast<void*>(PlDictionaryGetValue(dict, PLSTR("list"))));
    PlArrayAppendValue(list, kPlBooleanTrue);
    // The nested list follows the same option as the outer dictionary: three entries from Sample,
    // and a fourth only when containers are mutable.
    EXPECT_EQ(PlArrayGetCount(list), option != kPlPropertyListImmutable ? 4 : 3);
    auto data = static_cast<PlMutableDataRef>(const_cast<void*>(PlDictionaryGetValue(dict, PLSTR("data"))));
    // Data counts as a leaf, so a writable pointer is expected just for the option that names
    // leaves. With mutable containers alone it stays null.
    EXPECT_EQ(PlDataGetMutableBytePtr(data) != nullptr, option == kPlPropertyListMutableContainersAndLeaves);
  }
  Owned<PlTypeRef> copy(PlPropertyListCreateDeepCopy(nullptr, original, kPlPropertyListImmutable));
  EXPECT_TRUE(PlEqual(copy, original));
  // Comparing addresses shows that a new top-level object was made, even though an immutable copy
  // was requested.
  EXPECT_NE(copy.get(), original.get());
}

TEST(PellanPropertyList, PythonReadsWhatWeWriteAndWeReadWhatItWrites) {
  TVX_SKIP_UNLESS_TOOLS("python3:plistlib");
  Owned<PlTypeRef> original(Sample());
  Owned<PlDataRef> xml(PlPropertyListCreateXMLData(nullptr, original));
  // mkstemp overwrites the X characters in place with the real name, so this must be a writable
  // array and not a pointer to a literal.
  char name[] = "/tmp/pellan_plist_XXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, PlDataGetBytePtr(xml), static_cast<size_t>(PlDataGetLength(xml))), PlDataGetLength(xml));
  // Closed before Python starts, because the script reads this file and then writes its own
  // property list over it.
  close(fd);
  std::string py =
      "import plistlib,sys\n"
      "d=plistlib.load(open(sys.argv[1],'rb'))\n"
      "assert d['text & <key>']=='a < b & c > d \\u20ac \"q\" \\'a\\'', d\n"
      "assert d['big']==-9000000000 and d['yes'] is True\n"
      "assert d['data']==bytes((i*37)%256 for i in range(100)) and d['empty data']==b''\n"
      "assert abs(d['float32']-0.3)<1e-7 and d['list'][0]['aa version']==0.1\n"
      "assert d['list'][0]['nested empty']==[] and d['list'][1] is False and d['list'][2]==''\n"
      "out={'name':'caf\\u00e9 & <co>','n':[1,-2,3.5,True],'blob':b'\\x00\\xff'*40,'sub':{'k':{}}}\n"
      "plistlib.dump(out,open(sys.argv[1],'wb'))\n"
      "print('ok')\n";
  std::string script = std::string(name) + ".py";
  std::ofstream(script) << py;
  // Standard error is merged into the output, so a failing script shows its traceback in the test
  // message.
  EXPECT_EQ(RunCommand("python3 " + script + " " + name + " 2>&1"), "ok\n");
  std::ifstream in(name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Both files are removed once their content is in memory and before the next assertion that
  // could leave the test early.
  unlink(name);
  unlink(script.c_str());
  Owned<PlDataRef> theirs(PlDataCreate(nullptr, reinterpret_cast<const uint8_t*>(bytes.data()),
                                       static_cast<PlIndex>(bytes.size())));
  Owned<PlTypeRef> read(PlPropertyListCreateFromXMLData(nullptr, theirs, kPlPropertyListImmutable, nullptr));
  ASSERT_TRUE(read) << bytes;
  EXPECT_EQ(Describe(PlDictionaryGetValue(static_cast<PlDictionaryRef>(read.get()), PLSTR("name"))),
            "caf\xC3\xA9 & <co>");
  // The last entry has to come back as a boolean and not as the number 1, and 3.5 has to stay a
  // real.
  EXPECT_EQ(Describe(PlDictionaryGetValue(static_cast<PlDictionaryRef>(read.get()), PLSTR("n"))),
            "(\n    1,\n    -2,\n    3.5,\n    true\n)");
  // Borrowed from the dictionary that read owns, so it is not released here. The script wrote the
  // pair 00 FF forty times, giving 80 bytes with FF at index 1.
  auto blob = static_cast<PlDataRef>(PlDictionaryGetValue(static_cast<PlDictionaryRef>(read.get()), PLSTR("blob")));
  ASSERT_EQ(PlDataGetLength(blob), 80);
  EXPECT_EQ(PlDataGetBytePtr(blob)[1], 0xFF);
}

TEST(PellanPropertyList, RefusesWhatIsNoPropertyList) {
  const char* bad[] = {
      "",
      "<plist version=\"1.0\"><dict><key>a</key></dict></plist>",       // key without value
      "<plist><array><string>x</array></plist>",                          // mismatched
      "<plist><integer>12x</integer></plist>",
      "<plist><integer>99999999999999999999</integer></plist>",
      "<plist><data>@@@@</data></plist>",
      "<plist><string>&bogus;</string></plist>",
      "<plist><string>a</string><string>b</string></plist>",             // two values
      "<plist><unknown/></plist>",
      "<plist><string>\xC3</string></plist>",                             // not UTF-8
  };
  for (const char* text : bad) {
    Owned<PlDataRef> d(PlDataCreate(nullptr, reinterpret_cast<const uint8_t*>(text), static_cast<PlIndex>(strlen(text))));
    PlStringRef error = nullptr;
    // Each text must give null and also an error string. The error belongs to the caller, hence
    // the release at the end of each pass.
    EXPECT_EQ(PlPropertyListCreateFromXMLData(nullptr, d, 0, &error), nullptr) << text;
    EXPECT_NE(error, nullptr) << text;
    PlRelease(error);
  }
  // Deep nesting is refused rather than followed.
  std::string deep = "<plist>";
  for (int i = 0; i < 2000; ++i) deep += "<array>";
  // A std::string carries its own length here, so no terminator is needed. The call that follows
  // also shows that the error argument may be null.
  Owned<PlDataRef> d(PlDataCreate(nullptr, reinterpret_cast<const uint8_t*>(deep.data()), static_cast<PlIndex>(deep.size())));
  EXPECT_EQ(PlPropertyListCreateFromXMLData(nullptr, d, 0, nullptr), nullptr);

  // Accepted forms: a document type, comments, CDATA, character references,
  // a bare value without the plist element.
  const char* good = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist SYSTEM \"x.dtd\">\n<!-- c --><plist version=\"1.0\">"
                     "<dict><key>k</key><string><![CDATA[<raw>]]>&#233;&#x20AC;</string><key>e</key><string/>"
                     "<key>h</key><integer>0x10</integer></dict></plist>";
  Owned<PlDataRef> g(PlDataCreate(nullptr, reinterpret_cast<const uint8_t*>(good), static_cast<PlIndex>(strlen(good))));
  Owned<PlTypeRef> v(PlPropertyListCreateFromXMLData(nullptr, g, 0, nullptr));
  ASSERT_TRUE(v);
  // CDATA content is taken literally, so "<raw>" is text and not an element. It joins the decimal
  // reference 233 (C3 A9 in UTF-8) and the hexadecimal 20AC (E2 82 AC) into a single string.
  EXPECT_EQ(Describe(PlDictionaryGetValue(static_cast<PlDictionaryRef>(v.get()), PLSTR("k"))),
            "<raw>\xC3\xA9\xE2\x82\xAC");
  // Integers may be written in hexadecimal: 0x10 is read as 16.
  EXPECT_EQ(Describe(PlDictionaryGetValue(static_cast<PlDictionaryRef>(v.get()), PLSTR("h"))), "16");
  const char* bare = "<array><true/></array>";
  Owned<PlDataRef> b(PlDataCreate(nullptr, reinterpret_cast<const uint8_t*>(bare), static_cast<PlIndex>(strlen(bare))));
  Owned<PlTypeRef> bv(PlPropertyListCreateFromXMLData(nullptr, b, 0, nullptr));
  EXPECT_TRUE(bv);

  // Writing refuses what a property list cannot hold.
  Owned<PlMutableDictionaryRef> withNumberKey(
      PlDictionaryCreateMutable(nullptr, 0, &kPlTypeDictionaryKeyCallBacks, &kPlTypeDictionaryValueCallBacks));
  Owned<PlNumberRef> one(Int32(1));
  // The dictionary itself takes a number as a key, since its callbacks are not limited to strings.
  // The refusal therefore has to come from the writer, with an error the caller releases.
  PlDictionarySetValue(withNumberKey, one, one);
  PlStringRef error = nullptr;
  EXPECT_EQ(PlPropertyListCreateData(nullptr, withNumberKey, kPlPropertyListXMLFormat_v1_0, 0, &error), nullptr);
  EXPECT_EQ(Utf8(error), "dictionary key is not a string");
  PlRelease(error);
  // A run loop is an object of the library but not one of the value types a property list can
  // contain.
  EXPECT_FALSE(PlPropertyListIsValid(PlRunLoopGetCurrent(), kPlPropertyListXMLFormat_v1_0));
}

// ---- bundles and time ----

TEST(PellanBundle, MainBundleAndLookups) {
  EXPECT_EQ(PlBundleGetBundleWithIdentifier(PLSTR("com.tonivex.audiounits")), nullptr);
  // Obtained with a Get call, so the reference is borrowed and not wrapped in an owner.
  PlBundleRef main = PlBundleGetMainBundle();
  ASSERT_TRUE(main);
  // This expects that no identity has been set yet. The identity is shared by the whole process,
  // so a test that sets one and leaves it would break this line.
  EXPECT_EQ(PlBundleGetIdentifier(main), nullptr);
  EXPECT_EQ(PlBundleGetVersionNumber(main), 0u);
  PlBundleSetMainBundleIdentity(PLSTR("com.example.player"), 0x7400000);
  EXPECT_TRUE(PlEqual(PlBundleGetIdentifier(main), PLSTR("com.example.player")));
  EXPECT_EQ(PlBundleGetVersionNumber(main), 0x7400000u);
  EXPECT_EQ(PlBundleGetBundleWithIdentifier(PLSTR("com.example.player")), main);
  // Clears the identity again for later tests. The lookup below confirms that the old identifier
  // stops matching at once.
  PlBundleSetMainBundleIdentity(nullptr, 0);
  EXPECT_EQ(PlBundleGetBundleWithIdentifier(PLSTR("com.example.player")), nullptr);

  // Resources: the test program itself lies in the bundle's folder.
  char exe[4096];
  // readlink adds no terminator, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  std::string self(exe, static_cast<size_t>(n));
  std::string base = self.substr(self.rfind('/') + 1);
  Owned<PlStringRef> name(Str(base.c_str()));
  Owned<PlURLRef> found(PlBundleCopyResourceURL(main, name, nullptr, nullptr));
  ASSERT_TRUE(found);
  EXPECT_EQ(FsPath(found, true), self);
  EXPECT_EQ(PlBundleCopyResourceURL(main, PLSTR("ZanzoView"), PLSTR("bundle"), nullptr), nullptr);
  // A name that climbs out of the bundle's folder finds nothing, whether or not such a file
  // exists.
  EXPECT_EQ(PlBundleCopyResourceURL(main, PLSTR("../etc/passwd"), nullptr, nullptr), nullptr);
  Owned<PlURLRef> plugins(PlBundleCopyBuiltInPlugInsURL(main));
  EXPECT_TRUE(PlURLHasDirectoryPath(plugins));

  // With no translation found, the supplied default "Gain" is returned, and without a default the
  // key "gain" itself. The caller gets a string in both cases.
  Owned<PlStringRef> localized(PlBundleCopyLocalizedString(main, PLSTR("gain"), PLSTR("Gain"), PLSTR("AudioUnits")));
  EXPECT_EQ(Utf8(localized), "Gain");
  Owned<PlStringRef> keyOnly(PlBundleCopyLocalizedString(main, PLSTR("gain"), nullptr, PLSTR("AudioUnits")));
  EXPECT_EQ(Utf8(keyOnly), "gain");
}

TEST(PellanTime, AbsoluteTimeAndCalendar) {
  double now = PlAbsoluteTimeGetCurrent();
  double unixNow = static_cast<double>(time(nullptr));
  // time() counts whole seconds, so up to one second of difference is normal. The rest of the
  // tolerance covers the delay between the two readings.
  EXPECT_NEAR(now + kPlAbsoluteTimeIntervalSince1970, unixNow, 2.0);

  const char* savedTz = getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. Afterwards savedTz is used
  // merely to tell whether the variable existed.
  std::string saved = savedTz ? savedTz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // Made once while the zone is UTC and reused after the switch to EST5. The result expected there
  // means that the zone is looked up when a time is composed, not fixed when the calendar is
  // copied.
  Owned<PlCalendarRef> calendar(PlCalendarCopyCurrent(nullptr));
  PlAbsoluteTime at = -1;
  // Each letter of the description takes one integer argument, in order. The result starts at -1
  // so that the expected 0.0, the first instant of 2001, proves that something was stored.
  ASSERT_TRUE(PlCalendarComposeAbsoluteTime(calendar, &at, "yMdHms", 2001, 1, 1, 0, 0, 0));
  EXPECT_EQ(at, 0.0);
  ASSERT_TRUE(PlCalendarComposeAbsoluteTime(calendar, &at, "yMdHms", 2024, 2, 29, 13, 45, 30));
  EXPECT_EQ(at, 1709214330.0 - kPlAbsoluteTimeIntervalSince1970);
  // Month 13 of 2023 is read as January 2024. Fields left out of the description count as zero
  // time, so the result is midnight.
  ASSERT_TRUE(PlCalendarComposeAbsoluteTime(calendar, &at, "yMd", 2023, 13, 1));  // carries into 2024
  EXPECT_EQ(at, 1704067200.0 - kPlAbsoluteTimeIntervalSince1970);
  // A letter the function does not know makes it fail instead of being skipped.
  EXPECT_FALSE(PlCalendarComposeAbsoluteTime(calendar, &at, "yQ", 2023, 1));
  // In this notation a positive number lies west of Greenwich, so local midnight is 05:00 UTC, or
  // 18000 seconds after the reference date.
  setenv("TZ", "EST5", 1);
  tzset();
  ASSERT_TRUE(PlCalendarComposeAbsoluteTime(calendar, &at, "yMdHms", 2001, 1, 1, 0, 0, 0));
  EXPECT_EQ(at, 5 * 3600.0);  // midnight in a zone five hours behind UTC
  // An unset TZ and an empty one mean different things to the C library, so the variable is
  // removed if it was absent before.
  if (savedTz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();

  Owned<PlDateRef> date(PlDateCreate(nullptr, 1.5));
  EXPECT_EQ(PlDateGetAbsoluteTime(date), 1.5);
  // The description drops the fraction: 1.5 seconds prints as second 01. The XML form below also
  // holds whole seconds, so 1.5 comes back as 1.0.
  EXPECT_EQ(Describe(date), "2001-01-01 00:00:01 +0000");
  // Dates survive a property list.
  const void* values[] = {date.get()};
  Owned<PlArrayRef> list(PlArrayCreate(nullptr, values, 1, &kPlTypeArrayCallBacks));
  Owned<PlDataRef> xml(PlPropertyListCreateXMLData(nullptr, list));
  Owned<PlTypeRef> back(PlPropertyListCreateFromXMLData(nullptr, xml, 0, nullptr));
  ASSERT_TRUE(back);
  EXPECT_EQ(PlDateGetAbsoluteTime(static_cast<PlDateRef>(PlArrayGetValueAtIndex(static_cast<PlArrayRef>(back.get()), 0))),
            1.0);  // whole seconds
}

}  // namespace
