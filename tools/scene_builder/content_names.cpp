/*
 * Finds content files that nothing refers to, by searching raw bytes instead of parsing scenes or
 * Lua. The directory's scenes, effects and scripts are loaded whole into memory once, then each
 * candidate name is looked up in them in up to two spellings: length-prefixed string and quoted
 * literal. Fixed names skip the search.
 */
#include "content_names.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace SceneBuilder
{
namespace
{
std::string readAll(const fs::path& path)
{
    // A file that cannot be opened gives an empty string, which matches no name, and no error is
    // raised.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The name as the serial form stores a string: uint32 length (little endian),
// then its bytes.
std::string serialString(const std::string& name)
{
    std::string bytes;
    const uint32_t length = uint32_t(name.size());
    // Shifting puts the low byte first whatever the host's byte order: "brick.tga" has 9
    // characters, so its prefix is 09 00 00 00. The prefix also keeps it from matching the end of
    // "old_brick.tga", whose prefix is 0D 00 00 00.
    for (int i = 0; i < 4; ++i)
        bytes += char(uint8_t(length >> (8 * i)));
    return bytes + name;
}

// A Lua string literal holding the name: in a script, or in a Lua call a
// scene stores (a material's surface function and its arguments).
bool namedByLiteral(const std::string& script, const std::string& name)
{
    // Both quotes must touch the name, so a longer name or a path ending in it does not count.
    return script.find('"' + name + '"') != std::string::npos ||
           script.find('\'' + name + '\'') != std::string::npos;
}
} // namespace

const std::vector<std::string>& fixedContentNames()
{
    static const std::vector<std::string> names = {"radiosity_scene1.scn",
                                                   "radiosity_scene2.scn",
                                                   "radiosity_scene3.scn",
                                                   "radiosity_scene1.lua",
                                                   "radiosity_scene2.lua",
                                                   "radiosity_scene3.lua",
                                                   "tallowpane_config.lua",
                                                   "nhk.tga",
                                                   "ball.tga"};
    return names;
}

std::vector<std::string> unnamedContentFiles(const std::string& dir, const std::vector<std::string>& files)
{
    std::vector<std::string> scenes, scripts;
    // Subdirectories are not entered; a directory that cannot be opened throws.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
    {
        if (!entry.is_regular_file())
            continue;
        // The comparison is case-sensitive: ".SCN" would be skipped.
        const std::string extension = entry.path().extension().string();
        // Effect files store their texture names as scenes do.
        if (extension == ".scn" || extension == ".pfx")
            scenes.push_back(readAll(entry.path()));
        else if (extension == ".lua")
            scripts.push_back(readAll(entry.path()));
    }
    const std::vector<std::string>& fixed = fixedContentNames();
    std::vector<std::string> unnamed;
    for (const std::string& file : files)
    {
        if (std::find(fixed.begin(), fixed.end(), file) != fixed.end())
            continue;
        const std::string stored = serialString(file);
        const bool inScene =
            std::any_of(scenes.begin(), scenes.end(),
                        [&](const std::string& scene)
                        { return scene.find(stored) != std::string::npos || namedByLiteral(scene, file); });
        // Scripts are plain text, so only the quoted form is tried.
        const bool inScript =
            std::any_of(scripts.begin(), scripts.end(),
                        [&](const std::string& script) { return namedByLiteral(script, file); });
        if (!inScene && !inScript)
            unnamed.push_back(file);
    }
    return unnamed;
}
} // namespace SceneBuilder
