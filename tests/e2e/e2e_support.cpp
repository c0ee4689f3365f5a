/*
 * Prepares a folder with a runnable copy of the demo, runs it there with settings passed as
 * environment assignments, and judges the result by its log and its dumped frames. The runtime is
 * copied before setConfig() edits the configuration in that folder; runSettings() builds the text
 * that runDemo() puts in front of the program. Afterwards hygieneFindings() searches the output
 * and compareFrames() measures two loaded images against each other.
 */
#include "e2e_support.h"

#include "demo_shipped_files.h"

#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace E2E
{
bool loadPng(const std::string& path, CImage& image)
{
    image = CImage();
    int width = 0, height = 0, channels = 0;
    // The last argument asks for four channels whatever the file holds, so the size below uses 4
    // and not `channels`, which receives the file's own count.
    stbi_uc* pixels = stbi_load(path.c_str(), &width, &height, &channels, 4);
    if (!pixels)
        return false;
    image.width = width;
    image.height = height;
    image.rgba.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    stbi_image_free(pixels);
    return true;
}

bool savePng(const std::string& path, const CImage& image)
{
    // Rows are packed, so the stride in bytes is width * 4. stb returns 0 on failure.
    return stbi_write_png(path.c_str(), image.width, image.height, 4, image.rgba.data(), image.width * 4) !=
           0;
}

CFrameComparison compareFrames(const CImage& a, const CImage& b, int near)
{
    CFrameComparison result;
    if (a.width != b.width || a.height != b.height || a.rgba.empty())
    {
        // With withinFraction left at 0 and the largest difference at 255, images that cannot be
        // compared miss both golden limits. Leaving here for an empty image also avoids dividing
        // by zero pixels below.
        result.largest = 255;
        return result;
    }
    result.diff.width = a.width;
    result.diff.height = a.height;
    // Filling with 255 makes the picture opaque, as the loop writes only R, G and B.
    result.diff.rgba.assign(a.rgba.size(), 255);
    size_t within = 0;
    const size_t pixels = a.rgba.size() / 4;
    for (size_t i = 0; i < pixels; ++i)
    {
        // The worst channel decides for the whole pixel. With near = 6, differences of 2, 7 and 0
        // give worst = 7, so the pixel is not counted, and its diff bytes are 8, 28 and 0.
        int worst = 0;
        for (size_t c = 0; c < 3; ++c)
        {
            const int d = std::abs(int(a.rgba[i * 4 + c]) - int(b.rgba[i * 4 + c]));
            worst = std::max(worst, d);
            // Saturates from a difference of 64 upwards, where d * 4 no longer fits a byte.
            result.diff.rgba[i * 4 + c] = uint8_t(std::min(255, d * 4));
        }
        result.largest = std::max(result.largest, worst);
        if (worst <= near)
            ++within;
    }
    result.withinFraction = double(within) / double(pixels);
    return result;
}

const std::vector<std::string>& hygieneTexts()
{
    static const std::vector<std::string> texts = {"Can't find texture",
                                                   "Damaged texture",
                                                   "parse error",
                                                   "Bad fx format",
                                                   "not found, not added to file watch",
                                                   "all textures do not have the same size",
                                                   "Loading failed for sky scene",
                                                   "Unknown shader model",
                                                   "Shader program failed to compile",
                                                   "Shader pass drawn with the complex-shader tree",
                                                   "Shader pass drawn without programs"};
    return texts;
}

std::string hygieneFindings(const std::string& log)
{
    std::string found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        for (const std::string& text : hygieneTexts())
            if (line.find(text) != std::string::npos)
            {
                found += line + "\n";
                // One match is enough: a line holding several of the texts is listed once.
                break;
            }
    return found;
}

std::string outputDir(const std::string& name, bool fresh)
{
    const std::string dir = std::string(LF_E2E_OUT_DIR) + "/" + name;
    // A folder that does not exist yet is no error here. Without `fresh`, files of earlier runs
    // stay.
    if (fresh)
        fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

namespace
{
void copyOne(const fs::path& from, const fs::path& to)
{
    std::error_code error;
    // copy_file() refuses an existing target by default, so an older copy is removed first. The
    // removal's own error is not examined, because copy_file() sets `error` anew.
    fs::remove(to, error);
    fs::copy_file(from, to, error);
    // Does not stop the test, so one run reports every file that could not be copied.
    EXPECT_FALSE(error) << "copying " << from << ": " << error.message();
}
} // namespace

void copyRuntime(const std::string& dir)
{
    const fs::path bin(LF_DEMO_BIN_DIR);
    fs::create_directories(dir);
    // The demo, the libraries it loads from its own folder and its scripts.
    copyOne(bin / "lumenfold_demo", fs::path(dir) / "lumenfold_demo");
    for (const std::string& file : demoShippedFiles())
        copyOne(bin / file, fs::path(dir) / file);
    for (const fs::directory_entry& entry : fs::directory_iterator(bin))
    {
        const std::string name = entry.path().filename().string();
        // rfind() from position 0 tests only the start of the name. The extension must be exactly
        // ".so": "libx.so" is copied, while "libx.so.1" has the extension ".1" and is not.
        if (name.rfind("lib", 0) == 0 && entry.path().extension() == ".so")
            copyOne(entry.path(), fs::path(dir) / name);
    }
    // The content: every file the manifest names ("name size sha256").
    std::ifstream manifest(bin / "content.manifest");
    // A failed ASSERT returns from this function only; the calling test goes on unless it checks
    // for the failure itself.
    ASSERT_TRUE(manifest) << "no content.manifest in " << bin << ": build the content target";
    size_t files = 0;
    for (std::string line; std::getline(manifest, line);)
    {
        std::istringstream fields(line);
        std::string name;
        // Takes just the first field; the size and hash are not compared. A blank line yields no
        // name and is skipped.
        if (fields >> name)
        {
            copyOne(bin / name, fs::path(dir) / name);
            ++files;
        }
    }
    EXPECT_GT(files, 0u) << "content.manifest lists no file";
}

void setConfig(const std::string& dir, const std::map<std::string, std::string>& values)
{
    const std::string path = dir + "/tallowpane_config.lua";
    std::istringstream lines(readFile(path));
    // Keys are taken out as their lines are rewritten, so what remains after the loop is what the
    // file lacks and gets appended.
    std::map<std::string, std::string> pending = values;
    std::string text;
    for (std::string line; std::getline(lines, line);)
    {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
        {
            std::string key = line.substr(0, equals);
            // Cuts the blanks before the equals sign, so "width  = 5" gives "width". Leading
            // blanks stay, so an indented line does not match its key. If there are only blanks,
            // npos + 1 wraps to 0 and the key becomes empty.
            key.erase(key.find_last_not_of(" \t") + 1);
            const auto value = pending.find(key);
            if (value != pending.end())
            {
                line = key + " = " + value->second;
                pending.erase(value);
            }
        }
        text += line + "\n";
    }
    for (const auto& value : pending)
        text += value.first + " = " + value.second + "\n";
    // The old text was read completely before this truncates the file. The temporary stream closes
    // at the end of the statement, so the demo can read the result at once.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string runSettings(const std::string& dumpDir, unsigned frames, const std::string& inputScript,
                        const std::string& dumpFrames)
{
    // The part used by every run has no trailing space; each optional setting below brings its own
    // leading one.
    std::string settings = "SDL_VIDEODRIVER=offscreen LF_NO_MESSAGE_BOXES=1 LF_FIXED_FRAME_RATE=30 "
                           "LF_EXIT_AFTER_FRAMES=" +
                           std::to_string(frames);
    if (!dumpDir.empty())
        settings += " LF_FRAME_DUMP='" + dumpDir + "/frame_%d.png'";
    if (!dumpFrames.empty())
        settings += " LF_FRAME_DUMP_FRAMES=" + dumpFrames;
    if (!inputScript.empty())
        settings += " LF_INPUT_SCRIPT='" + inputScript + "'";
    return settings;
}

CProgramRun runDemo(const std::string& dir, const std::string& settings, const std::string& log)
{
    // The program path is relative, so it depends on the cd before it; `&&` keeps the demo from
    // starting if the folder cannot be entered.
    const CProgramRun run = runProgram("cd '" + dir + "' && env " + settings, "./lumenfold_demo");
    std::ofstream(log, std::ios::binary | std::ios::trunc) << run.output;
    return run;
}

std::string runInputScript()
{
    return std::string(LF_SOURCE_DIR) + "/scripts/run_input.txt";
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A missing file supplies no characters, so it gives the same empty string as an empty file;
    // setConfig() then writes a file of only the listed keys.
    text << in.rdbuf();
    return text.str();
}
} // namespace E2E
