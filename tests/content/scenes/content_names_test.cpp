// The check that every content file is named by a scene, a script or a fixed
// name, on a small folder.
#include "content_names.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// A string as the serial form stores it: uint32 length, then the bytes.
std::string stored(const std::string& text)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += char(uint8_t(uint32_t(text.size()) >> (8 * i)));
    return bytes + text;
}

TEST(ContentNames, OnlyFilesNamedByNothingAreReported)
{
    TempDir dir;
    // "wall.tga" inside a scene's string; "xwall.tga" only as a longer string's
    // tail; "bump.tga" as a literal of a material call the scene stores;
    // "glow.tga" in a script's literal; "dust.tga" only in a comment.
    dir.write("room.scn", "head" + stored("wall.tga") + "mid" + stored("pre_xwall.tga") +
                              stored("textured_surface('wall.tga', 'bump.tga')") + "tail");
    dir.write("materials.lua",
              "-- dust.tga is not used yet\nfunction glow() return texture(\"glow.tga\") end\n"
              "sky = 'sky.scn'\n");
    const std::vector<std::string> files = {"wall.tga", "xwall.tga", "bump.tga", "glow.tga",     "dust.tga",
                                            "sky.scn",  "nhk.tga",   "room.scn", "materials.lua"};
    // room.scn and materials.lua are named by nothing here either: neither is
    // a fixed name nor named in the folder.
    EXPECT_EQ((std::vector<std::string>{"xwall.tga", "dust.tga", "room.scn", "materials.lua"}),
              SceneBuilder::unnamedContentFiles(dir.path(), files));
}

TEST(ContentNames, FixedNamesNeedNoReference)
{
    TempDir dir;
    std::vector<std::string> files = SceneBuilder::fixedContentNames();
    EXPECT_TRUE(SceneBuilder::unnamedContentFiles(dir.path(), files).empty());
}
} // namespace
