// The run-time lighting of the demo scenes, read back through the engine: each
// scene's lights, probes, flares and fog with their kinds, modes and links;
// the static wall lamp's render-block rows; the baker's inputs; the limits of
// lights and materials; the atrium's sky script; the shipped light and
// surface materials the scenes name.
#include "demo_lights.h"
#include "demo_scenes.h"

#include "anim/anim_set.h"
#include "anim/track.h"
#include "driver3d/cubic_texture_composite.h"
#include "driver3d/driver_loader.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_format.h"
#include "engine/cubic_probe.h"
#include "engine/cubic_probe_instance.h"
#include "engine/lens_flare.h"
#include "engine/lens_flare_instance.h"
#include "engine/light_map.h"
#include "engine/light_material.h"
#include "engine/lua_material.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/omni_light.h"
#include "engine/planar_probe.h"
#include "engine/planar_probe_instance.h"
#include "engine/register_classes.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "engine/scene_render_context.h"
#include "engine/volume_fog_light.h"
#include "util/lua_state.h"
#include "util/path.h"

#include "scene_read_back.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

using namespace SceneBuilder;
using Util::CVector;

namespace
{
struct CReadScene
{
    CDemoScene description;
    CBuiltScene built;
    std::unique_ptr<Engine::CScene> scene;
    Anim::CAnimSet animation;

    template <class T> T* find(const std::string& name) const
    {
        std::vector<Engine::CInstance*> found;
        scene->findInstancesByName(name, found);
        return found.size() == 1 ? dynamic_cast<T*>(found[0]) : nullptr;
    }
};

class DemoLights : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Driver3D::registerClasses();
        Engine::registerClasses();
        Anim::registerClasses();
    }

    // Builds the scene (preview bake) and reads its file back as the viewer does.
    static std::unique_ptr<CReadScene> build(const std::string& name)
    {
        std::unique_ptr<CReadScene> out(new CReadScene);
        out->description = describeDemoScene(name);
        out->built = buildDemoScene(out->description, Content::CBakeQuality::preview(), 2);
        out->scene = SceneTest::readScene(out->built.files.at(name + ".scn"), nullptr, &out->animation);
        return out;
    }
};

// What one light of a scene must be.
struct CLightCase
{
    const char* name;
    int32_t kind; // COmniLight::KindOmni or KindSpot
    int32_t mode;
    bool animated;
    const char* lightMaterial; // the Lua function, or null for none
};

void expectLights(const CReadScene& read, std::initializer_list<CLightCase> cases)
{
    for (const CLightCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* light = read.find<Engine::COmniLight>(c.name);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->kind, c.kind);
        EXPECT_EQ(light->lightingMode, c.mode);
        const std::string name = c.name;
        EXPECT_EQ(read.animation.hasPrefix(name), c.animated);
        if (c.animated)
        {
            EXPECT_EQ(name.back(), '.');
            EXPECT_NE(read.animation.getTrack(name + "Pos"), nullptr);
        }
        if (c.kind == Engine::COmniLight::KindSpot)
        {
            EXPECT_NE(light->frustum, nullptr);
            // A spot draws its cone through its cube: without one it lights
            // nothing. The plain spots' front face is the disc.
            auto* cube = dynamic_cast<Driver3D::CCubicTextureComposite*>(light->spotTexture.get());
            ASSERT_NE(cube, nullptr);
            std::string faces[6];
            cube->getFaceFileNames(faces);
            if (faces[4] != "cookie.tga")
                EXPECT_EQ(faces[4], "spot_disc.tga");
            for (int f = 0; f < 6; ++f)
                if (f != 4)
                    EXPECT_EQ(faces[f], "black.tga") << f;
        }
        if (!c.lightMaterial)
        {
            EXPECT_EQ(light->lightMaterial.get(), nullptr);
            continue;
        }
        auto* material = dynamic_cast<Engine::CLightMaterialLua*>(light->lightMaterial.get());
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->getScriptFile(), LightMaterialScript);
        EXPECT_EQ(material->getFunctionName(), c.lightMaterial);
    }
}

// The surface material of the named mesh instance's first part.
Engine::CMaterialBase* materialOf(const CReadScene& read, const std::string& instance)
{
    auto* mesh = read.find<Engine::CMeshInstance>(instance);
    if (!mesh || !mesh->model)
        return nullptr;
    auto* model = dynamic_cast<Engine::CMesh*>(mesh->model.get());
    return model && !model->subMeshes.empty() ? model->subMeshes[0].material.get() : nullptr;
}

// Every position of every "Pos" track lies strictly inside the grid.
void expectPathsInsideTheGrid(const CReadScene& read)
{
    const CDemoScene& d = read.description;
    for (const auto& entry : read.animation.getTracks())
    {
        const std::string& name = entry.first;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".Pos") != 0)
            continue;
        auto* track = dynamic_cast<Anim::ITrack<CVector>*>(entry.second);
        ASSERT_NE(track, nullptr) << name;
        float start = 0.f, end = 0.f;
        track->getTimeRange(start, end);
        // A constant track (a mover that only turns) spans no time.
        EXPECT_GE(end, start) << name;
        for (int i = 0; i <= 64; ++i)
        {
            const CVector p = track->getValue(start + (end - start) * float(i) / 64.f);
            EXPECT_TRUE(p.x > d.roomMin.x && p.y > d.roomMin.y && p.z > d.roomMin.z && p.x < d.roomMax.x &&
                        p.y < d.roomMax.y && p.z < d.roomMax.z)
                << name << " at step " << i;
        }
    }
}

// Lights a viewer counts against the four in view, and distinct materials.
void expectLimits(const CReadScene& read)
{
    size_t lights = 0;
    std::set<std::string> materials;
    for (Engine::CInstance* instance : read.scene->instances)
    {
        if (dynamic_cast<Engine::COmniLight*>(instance) || dynamic_cast<Engine::CVolumeFogLight*>(instance))
            ++lights;
        if (auto* light = dynamic_cast<Engine::COmniLight*>(instance))
            if (auto* m = dynamic_cast<Engine::CLightMaterialLua*>(light->lightMaterial.get()))
                materials.insert(m->getScriptFile() + ":" + m->getFunctionName());
    }
    std::vector<Engine::IModel*> models;
    read.scene->modelBank->enumerate(models);
    for (Engine::IModel* model : models)
        if (auto* mesh = dynamic_cast<Engine::CMesh*>(model))
            for (const Engine::CSubMesh& sub : mesh->subMeshes)
                if (auto* m = dynamic_cast<Engine::CLuaMaterial*>(sub.material.get()))
                    materials.insert(m->getScriptFile() + ":" + m->getFunctionName());
    EXPECT_LE(lights, 4u);
    std::string names;
    for (const std::string& m : materials)
        names += m + "\n";
    EXPECT_LE(materials.size(), 10u) << names;
}

// A static run-time light is a bounce-only point emitter at its place; a
// moving light is no emitter at all.
void expectBakerInputs(const CReadScene& read)
{
    for (Engine::CInstance* instance : read.scene->instances)
    {
        auto* light = dynamic_cast<Engine::COmniLight*>(instance);
        if (!light)
            continue;
        SCOPED_TRACE(light->name);
        const CVector at = light->getMatrix().t;
        const Content::CBakeEmitter* emitter = nullptr;
        for (const Content::CBakeEmitter& e : read.description.emitters)
        {
            const float eps = 1e-6f; // written and read as the same floats
            if (e.kind == Content::CBakeEmitter::POINT && std::fabs(e.position.x - at.x) <= eps &&
                std::fabs(e.position.y - at.y) <= eps && std::fabs(e.position.z - at.z) <= eps)
                emitter = &e;
        }
        if (read.animation.hasPrefix(light->name))
            EXPECT_EQ(emitter, nullptr);
        else
        {
            ASSERT_NE(emitter, nullptr);
            EXPECT_EQ(emitter->use, Content::CBakeEmitter::BOUNCE_ONLY);
        }
    }
    for (const Content::CBakeEmitter& e : read.description.emitters)
        if (e.kind == Content::CBakeEmitter::POINT)
        {
            EXPECT_EQ(e.use, Content::CBakeEmitter::BOUNCE_ONLY) << e.name;
        }
}

void expectCommon(const CReadScene& read)
{
    expectPathsInsideTheGrid(read);
    expectLimits(read);
    expectBakerInputs(read);
    for (const std::string& file : demoSceneFiles(read.description))
        EXPECT_EQ(read.built.files.count(file), 1u) << file;
}
} // namespace

TEST_F(DemoLights, TheAtriumHasItsLanternWallLampSpotFlareAndSkyScript)
{
    std::unique_ptr<CReadScene> read = build("radiosity_scene1");
    expectLights(*read, {{"lantern.", Engine::COmniLight::KindOmni, 1, true, nullptr},
                         {"walllamp", Engine::COmniLight::KindOmni, 0, false, nullptr},
                         {"columnspot", Engine::COmniLight::KindSpot, 7, false, nullptr}});
    expectCommon(*read);

    // The lantern carries its body, which casts no shadow of the lantern; the
    // columns do, and the room receives them.
    auto* lantern = read->find<Engine::COmniLight>("lantern.");
    auto* body = read->find<Engine::CMeshInstance>("lanternbody");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->parent, lantern);
    EXPECT_FALSE(body->castsShadows());
    auto* column = read->find<Engine::CMeshInstance>("column1");
    ASSERT_NE(column, nullptr);
    EXPECT_TRUE(column->castsShadows());
    auto* columnMesh = dynamic_cast<Engine::CMesh*>(column->model.get());
    ASSERT_NE(columnMesh, nullptr);
    ASSERT_TRUE(columnMesh->silhouette);
    EXPECT_FALSE(columnMesh->silhouette->edges.empty());
    EXPECT_TRUE(read->find<Engine::CMeshInstance>("atrium")->receivesShadows());

    // The wall lamp: a static light whose two light maps name row-2 and
    // row-3 blocks of the batched format, carrying its colour and position.
    auto* lamp = read->find<Engine::COmniLight>("walllamp");
    EXPECT_EQ(lamp->staticKind(), 1);
    ASSERT_EQ(lamp->lightMaps.size(), 2u);
    const Engine::CRenderBlockRows& rows = *read->scene->renderBlockRows;
    for (int row : {2, 3})
    {
        SCOPED_TRACE(row);
        const Engine::CLightMap* map = lamp->lightMaps[size_t(row - 2)].get();
        ASSERT_NE(map, nullptr);
        auto* instance = dynamic_cast<Engine::CMeshInstance*>(map->instance);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->name, row == 2 ? "lampplate" : "lampshelf");
        EXPECT_EQ(instance->kind, 1);
        EXPECT_EQ(instance->blockRefs[0].size(), 1u);                 // depth
        EXPECT_EQ(instance->blockRefs[1].size(), row == 3 ? 1u : 0u); // light map, the lamp added after
        ASSERT_EQ(map->partLists[row - 2].size(), 1u);
        EXPECT_TRUE(map->partLists[5 - row].empty());
        const auto [blockIndex, part] = map->partLists[row - 2][0];
        ASSERT_LT(size_t(blockIndex), rows.rows[row].size());
        const Engine::CRenderBlock& block = *rows.rows[row][size_t(blockIndex)];
        EXPECT_EQ(uint32_t(block.vertexFormat), LitBlockFormat);
        EXPECT_EQ(block.useLightMap, row == 2 ? 1 : 0);
        ASSERT_LT(size_t(part), block.parts.size());
        EXPECT_FALSE(block.parts[size_t(part)].indices.empty());
        // The batched vertices: the lamp's colour in the second vertex
        // colour, its position and 1 / radius in the last set.
        const std::vector<uint8_t>& bytes = block.vertexBuffer.getCopy();
        const uint32_t size = Driver3D::getVertexSize(LitBlockFormat);
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(bytes.size() % size, 0u);
        const int colour = Driver3D::getComponentOffset(Driver3D::VC_SPECULAR, LitBlockFormat);
        const int last = Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0 + 3, LitBlockFormat);
        const CVector at = lamp->getMatrix().t;
        for (size_t v = 0; v < bytes.size(); v += size)
        {
            Util::CRGBA c;
            std::memcpy(&c, bytes.data() + v + colour, 4);
            EXPECT_EQ(c.toUint32(), lamp->colour.toUint32());
            float light[4];
            std::memcpy(light, bytes.data() + v + last, sizeof light);
            const float eps = 0.f; // copied floats
            EXPECT_NEAR(light[0], at.x, eps);
            EXPECT_NEAR(light[1], at.y, eps);
            EXPECT_NEAR(light[2], at.z, eps);
            EXPECT_NEAR(light[3], 1.f / lamp->radius, eps);
        }
    }
    auto* flare = read->find<Engine::CLensFlareInstance>("lampflare");
    ASSERT_NE(flare, nullptr);
    ASSERT_NE(flare->getFlare(), nullptr);
    ASSERT_NE(flare->getFlare()->textures[0].get(), nullptr);
    EXPECT_EQ(flare->getFlare()->textures[0]->getFileName(), "flare_main.tga");

    // The scene script names the sky scene under the viewer's key.
    const std::vector<uint8_t>& script = read->built.files.at(AtriumScript);
    Util::CLuaState lua;
    lua.openLibraries();
    lua.executeChunk(std::string(script.begin(), script.end()), AtriumScript);
    lua_getglobal(lua.getState(), "skyScene");
    ASSERT_TRUE(lua_isstring(lua.getState(), -1));
    EXPECT_EQ(std::string(lua_tostring(lua.getState(), -1)), SkySceneFile);
    lua_pop(lua.getState(), 1);
    EXPECT_EQ(std::string(SkySceneFile), "sky.scn");
}

TEST_F(DemoLights, TheMachineHallHasItsFourLightModesCookieProbeAndFlare)
{
    std::unique_ptr<CReadScene> read = build("radiosity_scene2");
    expectLights(*read, {{"ceilinglamp", Engine::COmniLight::KindOmni, 0, false, "warm_light()"},
                         {"sidelight", Engine::COmniLight::KindOmni, 3, false, nullptr},
                         {"sweepspot.", Engine::COmniLight::KindSpot, 4, true, nullptr},
                         {"floorspot", Engine::COmniLight::KindSpot, 8, false, nullptr}});
    expectCommon(*read);
    EXPECT_NE(read->animation.getTrack("sweepspot.TargetPos"), nullptr);

    // The cookie: a cube whose front face (+Z, the spot's axis) is the
    // pattern, black elsewhere.
    auto* sweep = read->find<Engine::COmniLight>("sweepspot.");
    auto* cookie = dynamic_cast<Driver3D::CCubicTextureComposite*>(sweep->spotTexture.get());
    ASSERT_NE(cookie, nullptr);
    std::string faces[6];
    cookie->getFaceFileNames(faces);
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(faces[f], f == 4 ? "cookie.tga" : "black.tga") << f;

    // The chrome sphere reflects its own 64-texel cube probe.
    auto* probe = read->find<Engine::CCubicProbeInstance>("chromeprobe.");
    ASSERT_NE(probe, nullptr);
    ASSERT_NE(probe->getProbeModel(), nullptr);
    EXPECT_EQ(probe->getProbeModel()->size, 64);
    EXPECT_EQ(probe->getProbeModel()->pooled, 0);
    Engine::CMaterialBase* chrome = materialOf(*read, "chromeball");
    ASSERT_NE(chrome, nullptr);
    EXPECT_EQ(chrome->probeName, "chromeprobe");
    EXPECT_EQ(chrome->findProbe(read->scene.get()), probe);
    const float eps = 0.f; // the same floats
    EXPECT_NEAR(probe->getMatrix().t.y, read->find<Engine::CMeshInstance>("chromeball")->getMatrix().t.y,
                eps);

    EXPECT_NE(read->find<Engine::CLensFlareInstance>("hallflare"), nullptr);
}

TEST_F(DemoLights, TheCryptHasItsWaterFogTorchesSpotAndGlassOrb)
{
    std::unique_ptr<CReadScene> read = build("radiosity_scene3");
    expectLights(*read, {{"torch1", Engine::COmniLight::KindOmni, 2, false, "torch_light()"},
                         {"torch2", Engine::COmniLight::KindOmni, 2, false, "torch_light()"},
                         {"cryptspot", Engine::COmniLight::KindSpot, 5, false, nullptr}});
    expectCommon(*read);

    // The water faces up: the planar probe's local Y is the world's.
    auto* water = read->find<Engine::CPlanarProbeInstance>("waterprobe.");
    ASSERT_NE(water, nullptr);
    const float eps = 1e-6f;
    const CVector up = water->getMatrix().m.getJ();
    EXPECT_NEAR(up.x, 0.f, eps);
    EXPECT_NEAR(up.y, 1.f, eps);
    EXPECT_NEAR(up.z, 0.f, eps);
    ASSERT_EQ(water->polygon.size(), 4u);
    Engine::CMaterialBase* surface = materialOf(*read, "water");
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->probeName, "waterprobe");
    EXPECT_EQ(surface->findProbe(read->scene.get()), water);

    // The fog: a closed box volume standing over the pool, inside the room.
    auto* fog = read->find<Engine::CVolumeFogLight>("pitfog");
    ASSERT_NE(fog, nullptr);
    ASSERT_TRUE(fog->volume);
    Util::CAABBox box;
    fog->computeWorldBBox(box);
    EXPECT_GT(box.min.y, water->getMatrix().t.y - eps);
    EXPECT_LT(box.max.y, read->description.roomMax.y);
    EXPECT_LE(box.min.x, water->getMatrix().t.x);
    EXPECT_GE(box.max.x, water->getMatrix().t.x);

    // The glass orb: a pooled, blurred cube probe masked by the orb itself.
    auto* orbProbe = read->find<Engine::CCubicProbeInstance>("orbprobe.");
    ASSERT_NE(orbProbe, nullptr);
    ASSERT_NE(orbProbe->getProbeModel(), nullptr);
    EXPECT_EQ(orbProbe->getProbeModel()->pooled, 1);
    EXPECT_GT(orbProbe->getProbeModel()->blurPasses, 0);
    EXPECT_EQ(orbProbe->useReferenceMask, 1);
    auto* orb = read->find<Engine::CMeshInstance>("glassorb");
    ASSERT_NE(orb, nullptr);
    EXPECT_EQ(orbProbe->referenceInstance.get(), orb);
    EXPECT_EQ(materialOf(*read, "glassorb")->findProbe(read->scene.get()), orbProbe);
}

// A moving light whose path leaves the grid is refused, naming the scene and
// the light.
TEST_F(DemoLights, AMovingLightLeavingTheGridIsRefused)
{
    const struct
    {
        const char* scene;
        void (*spoil)(CDemoScene&);
        const char* object;
    } cases[] = {
        {"radiosity_scene1", [](CDemoScene& s) { s.roomMax.y = 1.f; }, "lantern."},
        {"radiosity_scene2", [](CDemoScene& s) { s.roomMin.x = -4.f; }, "sweepspot."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.scene);
        CDemoScene scene = describeDemoScene(c.scene);
        c.spoil(scene);
        try
        {
            buildDemoScene(scene, Content::CBakeQuality::preview(), 2);
            ADD_FAILURE() << "accepted";
        }
        catch (const EBadDescription& e)
        {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.scene), std::string::npos) << message;
            EXPECT_NE(message.find(c.object), std::string::npos) << message;
        }
    }
}

// The shipped scripts give what the scenes ask of them: the light materials
// load as light materials, the probe surfaces turn on their layers.
TEST_F(DemoLights, TheShippedScriptsGiveTheLightAndProbeMaterials)
{
    const std::string old = Util::getCurrentDirectory();
    ASSERT_TRUE(Util::setCurrentDirectory(std::string(LF_SOURCE_DIR) + "/data"));
    Util::CLuaState lua;
    lua.openLibraries();
    // The demo's slider nodes, as constants.
    lua.executeChunk("for _, name in ipairs({'static_ambient_level_slider', 'dynamic_ambient_level_slider',"
                     " 'bumpiness_slider', 'direct_lighting_level_slider'}) do"
                     " _G[name] = function() return color(1, 1, 1, 1) end end",
                     "sliders");
    Engine::CSceneRenderContext ctx;
    ctx.luaState = &lua;
    for (const char* function : {"warm_light()", "torch_light()"})
    {
        SCOPED_TRACE(function);
        Engine::CLightMaterialLua material(LightMaterialScript, function);
        EXPECT_TRUE(material.getShader(&ctx));
        EXPECT_TRUE(material.isLoaded());
    }
    const struct
    {
        const char* function;
        bool reflection, refraction, dudv, lighted;
    } surfaces[] = {
        {"chrome()", true, false, false, true},
        {"water()", true, true, true, true},
        {"glass()", true, true, false, true},
        {"sky()", false, false, false, false},
    };
    for (const auto& c : surfaces)
    {
        SCOPED_TRACE(c.function);
        Engine::CLuaMaterial material(SurfaceScript, c.function);
        const Engine::CMaterialDesc& d = material.getDescription(&ctx);
        EXPECT_EQ(d.reflection.on != 0, c.reflection);
        EXPECT_EQ(d.refraction.on != 0, c.refraction);
        EXPECT_EQ(bool(d.dudv), c.dudv);
        EXPECT_EQ(d.lighted != 0, c.lighted);
    }
    ctx.luaState = nullptr;
    Util::setCurrentDirectory(old);
}
