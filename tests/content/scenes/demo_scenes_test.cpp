// The demo's scenes: each reads back through the engine with its light maps
// and grid equal to the bake; builds are repeatable; a refused description
// leaves the previous content byte for byte.
#include "demo_scenes.h"

#include "anim/anim_set.h"
#include "anim/track.h"
#include "driver3d/driver_loader.h"
#include "driver3d/texture.h"
#include "engine/indirect_static_light.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/register_classes.h"
#include "engine/scene.h"
#include "program_run.h"
#include "util/bitmap.h"

#include "scene_read_back.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace SceneBuilder;

namespace
{
// A file that can't be opened yields an empty vector, not an error, so a missing file only shows
// up when the bytes are compared.
std::vector<uint8_t> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The map is keyed by bare file name and sorted, so two folders compare equal whatever order the
// directory iterator visits them in. It does not descend into subfolders.
std::map<std::string, std::vector<uint8_t>> readDir(const fs::path& dir)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

// Keeps a scene and the animation set read with it together. readScene allocates it on the heap,
// so the address of animation given to the reader stays valid after the function returns.
struct CReadScene
{
    std::unique_ptr<Engine::CScene> scene;
    Anim::CAnimSet animation;
};

std::unique_ptr<CReadScene> readScene(const std::vector<uint8_t>& bytes)
{
    std::unique_ptr<CReadScene> out(new CReadScene);
    out->scene = SceneTest::readScene(bytes, nullptr, &out->animation);
    return out;
}

// Owns a fresh, empty folder for as long as the object lives. The destructor deletes the folder
// with everything in it, so results must be read before the object goes out of scope.
class TempDir
{
public:
    TempDir()
    {
        // The process id keeps test programs running at the same time apart, and the counter keeps
        // folders within one process apart, as TwoBuildsWriteTheSameBytes needs for its two.
        path = fs::temp_directory_path() /
               ("demo_scenes_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // A killed run never reaches the destructor and process ids are reused, so an old folder
        // of this name may exist. Removing a path that isn't there is no error.
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
    static int counter;
};
int TempDir::counter = 0;

class DemoScenes : public ::testing::Test
{
protected:
    // Runs before each test of the fixture, so the three registrations have to bear being repeated
    // within one process.
    void SetUp() override
    {
        Driver3D::registerClasses();
        Engine::registerClasses();
        Anim::registerClasses();
    }
};

// Preview quality keeps the in-process builds short; the program test bakes
// at standard quality.
const Content::CBakeQuality Quality = Content::CBakeQuality::preview();
} // namespace

TEST_F(DemoScenes, LightMapsAndGridReadBackEqualToTheBake)
{
    TempDir dir;
    for (const std::string& name : demoSceneNames())
    {
        SCOPED_TRACE(name);
        const CDemoScene description = describeDemoScene(name);
        CBuiltScene built = buildDemoScene(description, Quality, 2);
        // Exactly the files the listing names.
        std::vector<std::string> listed = demoSceneFiles(description);
        // Equal counts plus each listed name being present make the two sets the same, provided
        // the listing names no file twice. The count alone would miss a renamed file.
        ASSERT_EQ(listed.size(), built.files.size());
        for (const std::string& file : listed)
            ASSERT_EQ(built.files.count(file), 1u) << file;

        std::unique_ptr<CReadScene> read = readScene(built.files.at(name + ".scn"));
        Engine::CScene& scene = *read->scene;
        // A baked part points back to its source by index: instance selects the object in the
        // description, part the submesh of that object's mesh.
        for (const Content::CBakedPart& baked : built.bake.parts)
        {
            const CDemoObject& object = description.objects.at(baked.instance);
            // The mesh is looked up by the object's name, which is why names within a scene must
            // be unique. A resource of another type gives null from the cast and stops the test
            // here.
            auto* mesh = dynamic_cast<Engine::CMesh*>(scene.modelBank->find(object.name));
            ASSERT_NE(mesh, nullptr) << object.name;
            ASSERT_EQ(mesh->vertexCount, object.mesh->vertexCount);
            ASSERT_EQ(mesh->vertices, object.mesh->vertices);
            Engine::CMaterialBase& material = *mesh->subMeshes.at(baked.part).material;
            EXPECT_EQ(material.getClassName(), "CLuaMaterial");
            EXPECT_EQ(material.lightMapSet, 2);
            for (uint32_t k = 0; k < baked.maps.size(); ++k)
            {
                Driver3D::CTexture* texture = material.lightMaps[k].get();
                ASSERT_NE(texture, nullptr) << object.name << " map " << k;
                // With linear filtering, a wrapping address mode would blend texels from the
                // opposite edge into the border of the light map.
                EXPECT_EQ(texture->addressU, Driver3D::TADDRESS_CLAMP);
                EXPECT_EQ(texture->addressV, Driver3D::TADDRESS_CLAMP);
                EXPECT_EQ(texture->minFilter, Driver3D::TFILTER_LINEAR);
                EXPECT_EQ(texture->magFilter, Driver3D::TFILTER_LINEAR);
                EXPECT_FALSE(texture->mipmaps);
                EXPECT_FALSE(texture->compressible);
                const std::string file = texture->getFileName();
                // The name must be bare and lower case: no folder part, so that it is also the key
                // into built.files, and no capitals that would matter on a case-sensitive file
                // system.
                EXPECT_EQ(file.find_first_of("/\\ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << file;
                ASSERT_EQ(built.files.count(file), 1u) << file;
                // The stored image decodes to the baker's bytes, exactly.
                const std::vector<uint8_t>& bytes = built.files.at(file);
                // The stream is a temporary, destroyed at the end of this statement. That flushes
                // and closes the file before the bitmap loader opens it.
                std::ofstream(dir.path / file, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
                Util::CBitmap bitmap;
                ASSERT_TRUE(bitmap.loadFromFile((dir.path / file).string())) << file;
                const Util::CBitmap& expected = baked.maps[k];
                ASSERT_EQ(bitmap.getWidth(), expected.getWidth());
                ASSERT_EQ(bitmap.getHeight(), expected.getHeight());
                // Four bytes a pixel with no padding between rows, so a 16 by 16 map compares 1024
                // bytes. The size checks above must come first, or the comparison could run past
                // the smaller image.
                EXPECT_EQ(0, std::memcmp(bitmap.getPixels(), expected.getPixels(),
                                         size_t(expected.getWidth()) * expected.getHeight() * 4))
                    << file;
            }
        }

        // The grid: one indirect light holding the baker's cells unchanged.
        std::vector<Engine::CInstance*> found;
        scene.findInstancesByName("indirect", found);
        // A grid size of 0 means the scene has no grid, and so no light of that name. The continue
        // skips the rest of the loop body, so checks meant for every scene belong above this
        // point.
        if (description.gridSize == 0)
        {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        auto* grid = dynamic_cast<Engine::CIndirectStaticLight*>(found[0]);
        ASSERT_NE(grid, nullptr);
        EXPECT_EQ(grid->gridSize, int32_t(description.gridSize));
        EXPECT_TRUE(grid->hasValidGrid());
        // The engine counts whole colours and the baker single bytes, hence the factor 4. A grid
        // of size 4 has 64 cells of 6 slots, which is 384 colours or 1536 bytes.
        ASSERT_EQ(grid->colors.size() * 4, built.bake.grid.colours.size());
        EXPECT_EQ(0, std::memcmp(grid->colors.data(), built.bake.grid.colours.data(),
                                 built.bake.grid.colours.size()));
        // A tolerance of zero makes EXPECT_NEAR demand exact equality.
        const float eps = 0.f; // stored as given
        EXPECT_NEAR(grid->bounds.min.x, description.roomMin.x, eps);
        EXPECT_NEAR(grid->bounds.max.y, description.roomMax.y, eps);
    }
}

TEST_F(DemoScenes, TheRoomsAreLitAndTheRedWallBleedsIntoTheGrid)
{
    const CDemoScene description = describeDemoScene("radiosity_scene1");
    CBuiltScene built = buildDemoScene(description, Quality, 2);
    // Some light reaches every light-mapped part (no black shell).
    for (const Content::CBakedPart& baked : built.bake.parts)
    {
        uint64_t sum = 0;
        const Util::CBitmap& map = baked.maps[0];
        const uint8_t* p = map.getPixels();
        // The fourth byte of each pixel is left out of the sum; otherwise a map with black colours
        // but a filled fourth byte would pass as lit.
        for (size_t i = 0; i < size_t(map.getWidth()) * map.getHeight(); ++i)
            sum += p[i * 4] + p[i * 4 + 1] + p[i * 4 + 2];
        EXPECT_GT(sum, 0u) << description.objects[baked.instance].name;
    }
    // A cell next to the red wall (x = -7.25): its slot for a surface facing
    // the wall (-X, stored in slot +X) is redder than its slot facing away.
    const Content::CLightGrid& grid = built.bake.grid;
    const uint32_t n = grid.gridSize;
    const uint32_t x = 0, y = n / 4, z = n * 5 / 8; // near the wall's middle
    // Cells run along x first, then y, then z, with 6 slots a cell and 4 bytes a slot. For n = 8
    // the cell is x 0, y 2, z 5, so its index is 8 * (2 + 8 * 5) = 336 and slot 0 starts at byte
    // 336 * 6 * 4 = 8064.
    auto slot = [&](uint32_t s) { return &grid.colours[((x + n * (y + n * z)) * 6 + s) * 4]; };
    const uint8_t* facingWall = slot(0); // B, G, R
    // Red is compared with green inside this one slot. The casts matter for the message, where a
    // uint8_t would print as a character.
    EXPECT_GT(int(facingWall[2]) - int(facingWall[1]), 0)
        << "R " << int(facingWall[2]) << " G " << int(facingWall[1]);
}

TEST_F(DemoScenes, TwoBuildsWriteTheSameBytes)
{
    TempDir a, b;
    std::vector<CDemoScene> scenes;
    for (const std::string& name : demoSceneNames())
        scenes.push_back(describeDemoScene(name));
    buildDemoContent(a.path.string(), Quality, 2, scenes);
    buildDemoContent(b.path.string(), Quality, 1, scenes); // the thread count changes nothing
    auto first = readDir(a.path), second = readDir(b.path);
    // Two empty folders would also compare equal, so this check gives the next one its meaning.
    EXPECT_FALSE(first.empty());
    EXPECT_TRUE(first == second);
    // Nothing but the listed files, and no staging folder left behind.
    size_t listed = 0;
    for (const CDemoScene& scene : scenes)
        listed += demoSceneFiles(scene).size();
    // The sum counts a file once per scene that lists it, while the folder holds it once, so
    // equality also requires that no two scenes share a file name.
    EXPECT_EQ(first.size(), listed);
}

TEST_F(DemoScenes, ARefusedDescriptionNamesSceneAndObjectAndLeavesTheContent)
{
    TempDir dir;
    std::vector<CDemoScene> good;
    for (const std::string& name : demoSceneNames())
        good.push_back(describeDemoScene(name));
    buildDemoContent(dir.path.string(), Quality, 2, good);
    const auto before = readDir(dir.path);

    struct Case
    {
        const char* what;
        void (*spoil)(CDemoScene&);
        const char* object;
    };
    // Each row breaks one thing and gives the name the message must contain. In the duplicate case
    // that is the name both objects now carry, as the overwritten one is gone from the
    // description. The last row spoils an emitter, not an object.
    const Case cases[] = {
        {"missing image", [](CDemoScene& s) { s.objects[1].images[0] = "nothere.tga"; }, "column1"},
        {"too many vertices",
         [](CDemoScene& s)
         {
             // Copying a description copies only the pointer to its mesh, so the mesh is cloned
             // before the change. Editing it in place would also spoil the good descriptions used
             // by later cases.
             auto big = std::make_shared<Content::CMeshData>(*s.objects[2].mesh);
             big->vertexCount = 70000;
             s.objects[2].mesh = big;
         },
         "column2"},
        {"a name twice", [](CDemoScene& s) { s.objects[3].name = s.objects[4].name; }, "column4"},
        {"the baker's refusal", [](CDemoScene& s) { s.emitters[1].radius = -1.f; }, "walllamp"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts again from the good descriptions, so each refusal comes from its own case and not
        // from one before it.
        std::vector<CDemoScene> scenes = good;
        // Spoil the first scene, changing the others so a partial write would show.
        c.spoil(scenes[0]);
        scenes[2].emitters[0].colour = Util::CVector(0.2f, 0.2f, 1.f);
        try
        {
            buildDemoContent(dir.path.string(), Quality, 2, scenes);
            // ADD_FAILURE does not end the test, so the folder is still compared below when a bad
            // description gets through.
            ADD_FAILURE() << "accepted";
        }
        catch (const std::exception& e)
        {
            const std::string message = e.what();
            EXPECT_NE(message.find("radiosity_scene1"), std::string::npos) << message;
            EXPECT_NE(message.find(c.object), std::string::npos) << message;
        }
        EXPECT_TRUE(readDir(dir.path) == before);
    }
    EXPECT_THROW(describeDemoScene("radiosity_scene4"), EBadDescription);
}

TEST_F(DemoScenes, TheProgramBuildsAtStandardQualityAndListsWhatItWrote)
{
    TempDir dir;
    CProgramRun run = runProgram(SCENE_BUILDER_PROGRAM, "--demo --threads 2 --out " + dir.path.string());
    ASSERT_EQ(run.status, 0) << run.output;
    CProgramRun list = runProgram(SCENE_BUILDER_PROGRAM, "--list");
    ASSERT_EQ(list.status, 0) << list.output;
    std::istringstream lines(list.output);
    std::map<std::string, std::vector<uint8_t>> written = readDir(dir.path);
    std::string line;
    size_t count = 0;
    // Every line of the listing must be exactly a written file's name. With the count check after
    // the loop, a written file missing from the listing is found too.
    while (std::getline(lines, line))
    {
        EXPECT_EQ(written.count(line), 1u) << line;
        ++count;
    }
    EXPECT_EQ(count, written.size());
    // Two names are checked outright, because an empty listing and an empty folder would agree
    // with each other.
    EXPECT_EQ(written.count("radiosity_scene1.scn"), 1u);
    EXPECT_EQ(written.count("sky.scn"), 1u);
}

// The whole usage on stdout for --help; a word it does not know is refused
// with the usage and 2 instead of being skipped.
TEST(SceneBuilderProgram, HelpPrintsTheWholeUsageAndUnknownArgumentsAreRefused)
{
    const CProgramRun help = runProgramStdout(SCENE_BUILDER_PROGRAM, "--help");
    EXPECT_EQ(help.status, 0) << help.output;
    for (const char* option : {"--out", "--demo", "--preview", "--threads", "--scene", "--omit",
                               "--no-effects", "--list", "--check-names", "--help"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option << "\n" << help.output;

    // Each row is refused with status 2, its own reason and the usage. The third shows that an
    // option lacking its value is refused even beside --list, which succeeds alone.
    const struct
    {
        const char* arguments;
        const char* says;
    } refused[] = {{"", "nothing to do"},
                   {"--demo --out /tmp/x --bogus", "unknown argument --bogus"},
                   {"--list --threads", "--threads needs a value"},
                   {"--demo --threads many --out /tmp/x", "not a thread count: many"}};
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.arguments);
        const CProgramRun run = runProgram(SCENE_BUILDER_PROGRAM, c.arguments);
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("usage: scene_builder"), std::string::npos) << run.output;
    }
}

TEST_F(DemoScenes, TheShippedMaterialScriptsUseTheBakersLightMapScale)
{
    for (const char* script : {"materials.lua", "light_materials.lua"})
    {
        // Reads the scripts in the source tree, so a change to either one is checked against the
        // constant compiled into the test.
        std::ifstream in(fs::path(LF_SOURCE_DIR) / "data" / script);
        ASSERT_TRUE(in) << script;
        std::string line;
        bool found = false;
        // Only a line beginning with exactly this text counts; indentation or other spacing around
        // the equals sign would not match.
        while (std::getline(in, line))
            if (line.rfind("LIGHTMAP_SCALE = ", 0) == 0)
            {
                found = true;
                const float eps = 0.f; // a literal in the script
                // The prefix is 17 characters long, so substr(17) starts at the number. std::stof
                // stops at the first character that can't belong to it, so text after the value
                // does no harm.
                EXPECT_NEAR(std::stof(line.substr(17)), DemoLightMapScale, eps) << script;
            }
        // Without this, a script whose assignment was renamed or reformatted would pass with
        // nothing compared.
        EXPECT_TRUE(found) << script;
    }
}
