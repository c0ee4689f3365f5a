// Stands in for the viewer until it exists: the way it uses the foundation to
// load a scene file (objects by class name, a second block that refers back
// to them), images from the packed data, and to dump the accessed-file list.
#include "util/bitmap.h"
#include "util/class_registry.h"
#include "util/file_stream.h"

#include "log_capture.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

namespace
{
class CHarnessModel : public Util::IStreamable
{
public:
    std::string getClassName() const override { return "CHarnessModel"; }
    void serial(Util::IMStream& stream) override
    {
        stream.serialVersion(0);
        stream.serialString(texture);
    }
    std::string texture;
};

// The scene part: a tag, a version, then its models; the animation part that
// follows in the same file refers to a model by id only.
struct CHarnessScene
{
    std::vector<CHarnessModel*> models;
    CHarnessModel* animated = nullptr;
    void serial(Util::IMStream& stream)
    {
        stream.serialTag(0x73636E65);
        stream.serialVersion(1);
        stream.serialVector(models);
    }
    void serialAnimation(Util::IMStream& stream)
    {
        stream.serialTag(0x616E696D);
        stream.serialVersion(0);
        stream.serialPtr(animated);
    }
    ~CHarnessScene()
    {
        for (CHarnessModel* model : models)
            delete model;
    }
};

// A 1 x 1 uncompressed 24-bit Targa.
std::vector<uint8_t> tinyTga(uint8_t r, uint8_t g, uint8_t b)
{
    return {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, b, g, r};
}
} // namespace

TEST(ViewerHarness, LoadsASceneWithPackedTexturesAndDumpsTheFileList)
{
    Util::registerClass("CHarnessModel", [] { return static_cast<Util::IStreamable*>(new CHarnessModel); });
    Util::initImageLibrary();
    TempDir dir;
    const std::string sceneFile = dir.path() + "/harness_scene.scn";
    {
        CHarnessScene scene;
        scene.models = {new CHarnessModel, new CHarnessModel};
        scene.models[0]->texture = "Textures\\Harness_Wall.TGA";
        scene.models[1]->texture = "textures/harness_floor.tga";
        scene.animated = scene.models[1];
        Util::CFileStream out;
        out.open(sceneFile, true);
        scene.serial(out);
        scene.serialAnimation(out);
    }

    // The packed archive's members, mounted as memory files for the run.
    static const std::vector<uint8_t> wall = tinyTga(200, 10, 20);
    static const std::vector<uint8_t> floor = tinyTga(5, 6, 7);
    Util::addMemoryFile("data/textures/harness_wall.tga", &wall);
    Util::addMemoryFile("data/textures/harness_floor.tga", &floor);

    CHarnessScene scene;
    {
        Util::CFileStream in;
        in.open(sceneFile);
        scene.serial(in);
        scene.serialAnimation(in);
        EXPECT_EQ(in.getBytesLeft(), 0u);
    }
    ASSERT_EQ(scene.models.size(), 2u);
    EXPECT_EQ(scene.animated, scene.models[1]);
    std::vector<Util::CRGBA> colours;
    for (CHarnessModel* model : scene.models)
    {
        Util::CBitmap bitmap;
        ASSERT_TRUE(bitmap.loadFromFile(model->texture)) << model->texture;
        colours.push_back(Util::CRGBA::fromUint32(bitmap.getPixel(0, 0)));
    }
    EXPECT_EQ(colours[0], Util::CRGBA(200, 10, 20, 255));
    EXPECT_EQ(colours[1], Util::CRGBA(5, 6, 7, 255));

    // At shutdown: every accessed file, one name per line.
    std::vector<std::string> used;
    Util::getUsedFileNames(used);
    const std::string listFile = dir.path() + "/file_list.txt";
    {
        Util::CFileStream list;
        list.open(listFile.c_str(), true, true);
        for (std::string name : used)
        {
            name += "\n";
            list.serialBuffer(&name[0], static_cast<uint32_t>(name.size()));
        }
    }
    std::ifstream listed(listFile);
    std::stringstream text;
    text << listed.rdbuf();
    for (const char* expected : {"harness_scene.scn\n", "harness_wall.tga\n", "harness_floor.tga\n"})
        EXPECT_NE(text.str().find(expected), std::string::npos) << expected;
    Util::releaseImageLibrary();
}
