#include "OracleTools.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace oracle {
namespace {

// A private scratch directory, removed with everything in it.
class ScratchDir {
public:
    ScratchDir()
    {
        char tmpl[] = "/tmp/tvx_oracle_XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            mPath = tmpl;
    }
    ~ScratchDir()
    {
        if (!mPath.empty())
            std::system(("rm -rf '" + mPath + "'").c_str());
    }
    bool Valid() const { return !mPath.empty(); }
    std::string File(const char* name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

bool WriteAll(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return bool(f);
}

bool ReadAll(const std::string& path, Bytes& data)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

bool RunThrough(const std::string& commandTemplateIn, const std::string& commandTail, const Bytes& in,
                Bytes& out)
{
    ScratchDir dir;
    if (!dir.Valid())
        return false;
    const std::string inPath = dir.File("in.raw");
    const std::string outPath = dir.File("out.raw");
    if (!WriteAll(inPath, in))
        return false;
    const std::string cmd = commandTemplateIn + " '" + inPath + "' " + commandTail + " '" + outPath + "'";
    if (std::system(cmd.c_str()) != 0)
        return false;
    return ReadAll(outPath, out);
}

}  // namespace

bool Sox(const Bytes& in, const std::string& inArgs, const std::string& outArgs, Bytes& out, int channels,
         const std::string& outChannelsAndEffects)
{
    if (!HaveTool("sox"))
        return false;
    const std::string ch = std::to_string(channels);
    std::string tail = "-t raw " + outArgs;
    const std::string head = "sox -D -V1 -t raw -r 8000 -c " + ch + " " + inArgs;
    // Effects follow the output file name.
    ScratchDir dir;
    if (!dir.Valid())
        return false;
    const std::string inPath = dir.File("in.raw");
    const std::string outPath = dir.File("out.raw");
    if (!WriteAll(inPath, in))
        return false;
    const std::string cmd = head + " '" + inPath + "' " + tail + " '" + outPath + "' " + outChannelsAndEffects +
                            " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return false;
    return ReadAll(outPath, out);
}

bool Ffmpeg(const Bytes& in, const std::string& inFormat, const std::string& outFormat, Bytes& out, int channels)
{
    if (!HaveTool("ffmpeg"))
        return false;
    const std::string ch = std::to_string(channels);
    return RunThrough("ffmpeg -nostdin -v error -y -f " + inFormat + " -ar 8000 -ac " + ch + " -i",
                      "-f " + outFormat, in, out);
}

bool Python(const std::string& script, const Bytes& in, Bytes& out)
{
    if (access("/usr/bin/python3", X_OK) != 0)
        return false;
    ScratchDir dir;
    if (!dir.Valid())
        return false;
    const std::string scriptPath = dir.File("script.py");
    const std::string inPath = dir.File("in.raw");
    const std::string outPath = dir.File("out.raw");
    if (!WriteAll(scriptPath, Bytes(script.begin(), script.end())) || !WriteAll(inPath, in))
        return false;
    const std::string cmd = "/usr/bin/python3 -W ignore '" + scriptPath + "' < '" + inPath + "' > '" + outPath +
                            "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0)
        return false;
    return ReadAll(outPath, out);
}

}  // namespace oracle
