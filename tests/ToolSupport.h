// Running the independent reference tools (ffmpeg, ffprobe, sox, python3)
// from the tests through the shell, and reading back the files they write.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <string>
#include <utility>
#include <vector>

namespace tvxtools {

// Whether the program is on the PATH.
inline bool HaveTool(const std::string& name)
{
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HaveFFmpeg() { return HaveTool("ffmpeg") && HaveTool("ffprobe"); }

// Runs a command; its standard output as bytes, and whether it exited with 0.
inline bool RunTool(const std::string& command, std::vector<uint8_t>* out = nullptr)
{
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    int rc = pclose(p);
    if (out != nullptr)
        *out = std::move(bytes);
    return rc == 0;
}

// A command's standard output as text, whatever its exit status (empty
// when it cannot be run).
inline std::string Output(const std::string& command)
{
    std::vector<uint8_t> out;
    RunTool(command, &out);
    return std::string(out.begin(), out.end());
}

// The bytes of a file (none when it cannot be read).
inline std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

#ifdef TVX_TEST_DATA_DIR
// The path of a file of the repository's own test data (tests/data), which
// every test target is told where to find; a test that needs one fails when
// it is missing.
inline std::string TestDataPath(const std::string& name) { return std::string(TVX_TEST_DATA_DIR) + "/" + name; }
#endif

// A scratch directory of its own for this test process, made under /tmp on
// construction and removed with its contents on destruction: ctest runs the
// cases of one executable as processes side by side, so fixtures written to
// a fixed path would be overwritten by a neighbour while in use.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& stem)
    {
        std::string pattern = "/tmp/" + stem + "_XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) != nullptr)
            mPath = name.data();
    }
    ~ScratchDir()
    {
        if (!mPath.empty())
            std::system(("rm -rf '" + mPath + "'").c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

} // namespace tvxtools
