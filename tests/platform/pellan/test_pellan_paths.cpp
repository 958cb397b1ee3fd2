// File URLs from and to paths of both styles: Windows drive letters,
// backslashes, shares, rooted and drive-relative paths, and paths relative
// to the current directory; the file-system representations in the style of
// the system the test runs on. Built for Linux and Windows alike.
#include "PellanTestUtil.h"

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::string FsPath(PlURLRef url, bool resolve) {
  char buffer[1024];
  if (!PlURLGetFileSystemRepresentation(url, resolve, reinterpret_cast<uint8_t*>(buffer), sizeof buffer))
    return "<fail>";
  return buffer;
}

std::string StylePath(PlURLRef url, PlURLPathStyle style) {
  Owned<PlStringRef> path(PlURLCopyFileSystemPath(url, style));
  return Utf8(path);
}

PlURLRef WindowsURL(const char* path, bool isDirectory = false) {
  Owned<PlStringRef> s(Str(path));
  return PlURLCreateWithFileSystemPath(nullptr, s, kPlURLWindowsPathStyle, isDirectory);
}

PlURLRef NativeURL(const std::string& path) {
  return PlURLCreateFromFileSystemRepresentation(nullptr, reinterpret_cast<const uint8_t*>(path.data()),
                                                 static_cast<PlIndex>(path.size()), false);
}

// The current directory as the system names it, and its separator.
#if defined(_WIN32)
const char kSeparator = '\\';
std::string Cwd() {
  wchar_t wide[4096];
  const DWORD n = GetCurrentDirectoryW(4096, wide);
  char utf8[8192];
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), utf8, sizeof utf8, nullptr, nullptr);
  return std::string(utf8, static_cast<size_t>(bytes > 0 ? bytes : 0));
}
#else
const char kSeparator = '/';
std::string Cwd() {
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}
#endif

std::string InCwd(const std::string& relative) {
  std::string cwd = Cwd();
  if (cwd.empty() || cwd.back() != kSeparator) cwd += kSeparator;
  return cwd + relative;
}

}  // namespace

TEST(PellanWindowsPaths, AbsolutePathsToURLsAndBack) {
  struct Case {
    const char* path;
    bool isDirectory;
    const char* url;   // the absolute URL text
    const char* back;  // the path in Windows style again
  };
  const Case cases[] = {
      {"C:\\Sounds\\loop.oxf", false, "file:///C:/Sounds/loop.oxf", "C:\\Sounds\\loop.oxf"},
      {"c:/Mixed\\Separators/x.wav", false, "file:///c:/Mixed/Separators/x.wav", "c:\\Mixed\\Separators\\x.wav"},
      {"D:\\", false, "file:///D:/", "D:\\"},
      {"D:\\Music", true, "file:///D:/Music/", "D:\\Music"},
      {"E:\\a b\\t\xC3\xA9st.aif", false, "file:///E:/a%20b/t%C3%A9st.aif", "E:\\a b\\t\xC3\xA9st.aif"},
      {"E:\\100%#?.wav", false, "file:///E:/100%25%23%3F.wav", "E:\\100%#?.wav"},
      {"\\\\server\\share\\take 1.wav", false, "file://server/share/take%201.wav", "\\\\server\\share\\take 1.wav"},
      {"//server/share/dir", true, "file://server/share/dir/", "\\\\server\\share\\dir"},
      // A drive letter with no root: not the current directory's drive (no
      // test runs on drive Q:), so its root.
      {"Q:take.wav", false, "file:///Q:/take.wav", "Q:\\take.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Owned<PlURLRef> url(WindowsURL(c.path, c.isDirectory));
    ASSERT_TRUE(url);
    EXPECT_EQ(PlURLGetBaseURL(url), nullptr);
    EXPECT_EQ(Utf8(PlURLGetString(url)), c.url);
    EXPECT_EQ(StylePath(url, kPlURLWindowsPathStyle), c.back);
    EXPECT_EQ(PlURLHasDirectoryPath(url), c.isDirectory || std::string(c.path) == "D:\\");
  }
  Owned<PlURLRef> loop(WindowsURL("C:\\Sounds\\loop.oxf"));
  Owned<PlStringRef> ext(PlURLCopyPathExtension(loop));
  EXPECT_EQ(Utf8(ext), "oxf");
  // A share has no POSIX path; a drive's path in POSIX style keeps its
  // letter as the first component.
  Owned<PlURLRef> share(WindowsURL("\\\\server\\share\\x.wav"));
  EXPECT_EQ(PlURLCopyFileSystemPath(share, kPlURLPOSIXPathStyle), nullptr);
  EXPECT_EQ(StylePath(loop, kPlURLPOSIXPathStyle), "/C:/Sounds/loop.oxf");
  EXPECT_EQ(WindowsURL(""), nullptr);
  EXPECT_EQ(WindowsURL("\\\\"), nullptr);  // a share with no server
}

TEST(PellanWindowsPaths, RelativePathsAreOnTheCurrentDirectory) {
  // Relative to the current directory: the URL keeps the path relative, with
  // the current directory as its base.
  Owned<PlURLRef> rel(WindowsURL("sub\\..\\take.wav"));
  ASSERT_TRUE(rel);
  ASSERT_NE(PlURLGetBaseURL(rel), nullptr);
  EXPECT_TRUE(PlURLHasDirectoryPath(PlURLGetBaseURL(rel)));
  EXPECT_EQ(StylePath(rel, kPlURLWindowsPathStyle), "sub\\..\\take.wav");
  EXPECT_EQ(FsPath(rel, true), InCwd("take.wav"));
  EXPECT_EQ(FsPath(rel, false), std::string("sub") + kSeparator + ".." + kSeparator + "take.wav");

  // A colon in the first component is part of the name, not a URL scheme.
  Owned<PlURLRef> colon(WindowsURL("ab:c.wav"));
  ASSERT_TRUE(colon);
  EXPECT_EQ(FsPath(colon, true), InCwd("ab:c.wav"));
  Owned<PlStringRef> posix(Str("take:2.wav"));
  Owned<PlURLRef> posixColon(PlURLCreateWithFileSystemPath(nullptr, posix, kPlURLPOSIXPathStyle, false));
  EXPECT_EQ(FsPath(posixColon, true), InCwd("take:2.wav"));

  // Rooted on no drive: on the current directory's drive (POSIX systems have
  // none, so from the root).
  Owned<PlURLRef> rooted(WindowsURL("\\Music\\take.wav"));
  ASSERT_TRUE(rooted);
  EXPECT_EQ(PlURLGetBaseURL(rooted), nullptr);
#if defined(_WIN32)
  const std::string cwd = Cwd();
  ASSERT_TRUE(cwd.size() >= 2 && cwd[1] == ':') << cwd;
  EXPECT_EQ(FsPath(rooted, true), cwd.substr(0, 2) + "\\Music\\take.wav");
  // A drive letter with no root on the current directory's drive: relative
  // to the current directory.
  Owned<PlURLRef> onDrive(WindowsURL((cwd.substr(0, 2) + "take.wav").c_str()));
  ASSERT_TRUE(onDrive);
  EXPECT_EQ(FsPath(onDrive, true), InCwd("take.wav"));
  Owned<PlURLRef> driveOnly(WindowsURL(cwd.substr(0, 2).c_str(), true));
  EXPECT_EQ(FsPath(driveOnly, true), cwd);
#else
  EXPECT_EQ(FsPath(rooted, true), "/Music/take.wav");
#endif
}

// The file-system representation is the running system's path style: Windows
// paths on Windows, POSIX paths elsewhere.
TEST(PellanWindowsPaths, FileSystemRepresentationIsTheSystemsStyle) {
#if defined(_WIN32)
  struct Case {
    const char* path;
    const char* url;
    const char* back;
  };
  const Case cases[] = {
      {"C:\\Sounds\\loop.oxf", "file:///C:/Sounds/loop.oxf", "C:\\Sounds\\loop.oxf"},
      {"C:/Sounds/loop.oxf", "file:///C:/Sounds/loop.oxf", "C:\\Sounds\\loop.oxf"},
      {"\\\\server\\share\\loop.oxf", "file://server/share/loop.oxf", "\\\\server\\share\\loop.oxf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Owned<PlURLRef> url(NativeURL(c.path));
    ASSERT_TRUE(url);
    EXPECT_EQ(Utf8(PlURLGetString(url)), c.url);
    EXPECT_EQ(FsPath(url, true), c.back);
  }
  Owned<PlURLRef> inDir(NativeURL("dir\\take.wav"));
  EXPECT_EQ(FsPath(inDir, true), InCwd("dir\\take.wav"));
  // Wide paths come out in the same style.
  PlUniChar wide[64];
  Owned<PlURLRef> local(PlURLCreateWithString(nullptr, Owned<PlStringRef>(Str("file://localhost/D:/x%20y.wav")),
                                              nullptr));
  ASSERT_TRUE(PlURLGetWideFileSystemRepresentation(local, true, wide, 64));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(wide)), u"D:\\x y.wav");
  Owned<PlURLRef> share(PlURLCreateWithString(nullptr, Owned<PlStringRef>(Str("file://srv/pub/a.wav")), nullptr));
  EXPECT_EQ(FsPath(share, true), "\\\\srv\\pub\\a.wav");
#else
  Owned<PlURLRef> drive(WindowsURL("C:\\Sounds\\loop.oxf"));
  EXPECT_EQ(FsPath(drive, true), "/C:/Sounds/loop.oxf");
  Owned<PlURLRef> posix(NativeURL("/tmp/x\\y.wav"));  // a backslash is part of a POSIX name
  EXPECT_EQ(Utf8(PlURLGetString(posix)), "file:///tmp/x%5Cy.wav");
  EXPECT_EQ(FsPath(posix, true), "/tmp/x\\y.wav");
  // A share has no POSIX path.
  Owned<PlURLRef> share(PlURLCreateWithString(nullptr, Owned<PlStringRef>(Str("file://srv/pub/a.wav")), nullptr));
  EXPECT_EQ(FsPath(share, true), "<fail>");
#endif
  Owned<PlURLRef> rel(NativeURL("take.wav"));
  EXPECT_EQ(FsPath(rel, true), InCwd("take.wav"));
}
