#include "test_scenes.h"

#include "driver3d/texture_2d_file.h"
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/light_material.h"
#include "engine/lua_material.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace SceneBuilder
{
Engine::CMesh* makeQuadMesh(const std::string& name, Engine::CMaterialBase* material)
{
    Engine::CMesh* mesh = new Engine::CMesh(name);
    Driver3D::TVertexFormat format = Driver3D::VF_POSITION;
    Driver3D::setNumTexCoordSets(format, 1);
    Driver3D::setTexCoordDim(0, 2, format);
    mesh->vertexFormat = format;
    mesh->stride = 20;
    mesh->vertexCount = 4;
    const float data[20] = {0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0};
    mesh->vertices.resize(sizeof data);
    std::memcpy(mesh->vertices.data(), data, sizeof data);
    mesh->bbox = Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(1, 1, 0));
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = material ? material : new Engine::CMaterial;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 2}};
    mesh->subMeshes[0].systemSet.indices = {0, 2, 1, 0, 3, 2};
    return mesh;
}

namespace
{
Engine::CInstance* named(Engine::CInstance* instance, const std::string& name)
{
    instance->name = name;
    return instance;
}

Engine::CMeshInstance* meshInstance(const std::string& name)
{
    return static_cast<Engine::CMeshInstance*>(named(new Engine::CMeshInstance, name));
}

void versionScene(CSceneWriter& w, uint8_t version)
{
    w.version = version;
    w.defaultStaticLightingMode = 2;
    w.defaultLightingMode = 5;
    w.addModel(makeQuadMesh("quad"));
    w.addInstanceByModel("quad", meshInstance("quad1"));
}

void duplicateModelScene(CSceneWriter& w)
{
    w.addModel(makeQuadMesh("box"));
    Engine::CMesh* second = makeQuadMesh("box");
    second->vertexCount = 3; // told apart from the first by its vertex count
    second->vertices.resize(60);
    w.addModel(second);
    w.addInstanceByModel("box", meshInstance("a"));
}

void renamedInstanceScene(CSceneWriter& w)
{
    w.addModel(makeQuadMesh("quad"));
    // Created under the model's instance name, renamed by its own data.
    w.addInstanceByModel("quad", meshInstance("renamed"));
}

void hierarchyScene(CSceneWriter& w)
{
    w.addModel(makeQuadMesh("quad"));
    size_t parent = w.addInstanceByModel("quad", meshInstance("parent"));
    size_t child = w.addInstanceByModel("quad", meshInstance("child"));
    size_t camera = w.addInstance(named(new Engine::CCamera, "camera"));
    w.addChild(parent, uint32_t(child));
    w.addChild(child, uint32_t(camera));
    // The child's box depends on the parent.
    w.instances[parent].instance->dependents.insert(w.instances[child].instance);
}

void allClassesScene(CSceneWriter& w)
{
    Engine::CMesh* mesh = makeQuadMesh("quad", new Engine::CLuaMaterial("scripts/none.lua", "none"));
    mesh->subMeshes.resize(3);
    mesh->subMeshes[1].material = new Engine::CMaterial;
    mesh->subMeshes[2].material = new Engine::CNullMaterial;
    w.addModel(mesh);
    w.addInstanceByModel("quad", meshInstance("byModel"));
    w.addInstance(meshInstance("byPointer"));
    w.addInstance(named(new Engine::CCamera, "camera"));
    w.addInstance(named(new Engine::CBone, "bone"));
    for (int k = 0; k < 2; ++k)
    {
        std::unique_ptr<Engine::CRenderBlock> block(new Engine::CRenderBlock);
        block->material = new Engine::CMaterial;
        if (k == 0)
            block->lightMaterial = new Engine::CLightMaterialLua("scripts/light.lua", "light");
        else
            block->lightMaterial = new Engine::CLightMaterial(nullptr, 1, 1);
        w.rows.rows[2].push_back(std::move(block));
    }
}

void badScene(CSceneWriter& w, const std::string& kind)
{
    w.addModel(makeQuadMesh("quad"));
    size_t first = w.addInstanceByModel("quad", meshInstance("first"));
    size_t second = w.addInstanceByModel("quad", meshInstance("second"));
    if (kind == "unknown_model")
        w.addInstanceByModel("missing", meshInstance("third"));
    else if (kind == "null_instance")
        w.addInstance(nullptr);
    else if (kind == "child_index")
        w.addChild(first, 7);
    else if (kind == "child_self")
        w.addChild(second, uint32_t(second));
    else if (kind == "child_ancestor")
    {
        w.addChild(first, uint32_t(second));
        w.addChild(second, uint32_t(first));
    }
}

Util::CMatrix34 placed(float scale, float x, float y, float z)
{
    Util::CMatrix34 m = Util::CMatrix34::Identity;
    m.m = m.m * scale;
    m.t = Util::CVector(x, y, z);
    return m;
}

// A material whose one light map (texture-coordinate set 0) is the file.
Engine::CMaterial* lightMapped(const char* file)
{
    Engine::CMaterial* material = new Engine::CMaterial;
    material->lightMapSet = 0;
    material->lightMaps[0] = new Driver3D::CTexture2DFile(file, Driver3D::CTexture2DFile::RGBA);
    material->lightMaps[0]->setPointFiltering();
    return material;
}

void endToEndScene(CSceneWriter& w)
{
    w.addModel(makeQuadMesh("wall", lightMapped(EndToEnd::WallMap)));
    w.addModel(makeQuadMesh("far", lightMapped(EndToEnd::FarMap)));
    // Left half of the view at depth 5; the top right quarter at depth 900.
    Engine::CMeshInstance* wall = meshInstance("wall1");
    wall->setMatrix(placed(3.f, -3.f, -1.5f, 5.f));
    w.addInstanceByModel("wall", wall);
    Engine::CMeshInstance* far = meshInstance("far1");
    far->setMatrix(placed(450.f, 0.f, 0.f, 900.f));
    w.addInstanceByModel("far", far);

    // A baked instance: its geometry is block 0 of rows 0 (depth, base pass)
    // and 1 (colour), a small black triangle in the bottom left corner.
    for (int row : {0, 1})
    {
        std::unique_ptr<Engine::CRenderBlock> block(new Engine::CRenderBlock);
        block->vertexFormat = Driver3D::VF_POSITION;
        const float corner[9] = {-2.f, -2.f, 4.f, -1.5f, -2.f, 4.f, -2.f, -1.5f, 4.f};
        block->rawVertices.resize(sizeof corner);
        std::memcpy(block->rawVertices.data(), corner, sizeof corner);
        block->material = new Engine::CMaterial;
        block->parts.resize(1);
        block->parts[0].indices = {0, 2, 1};
        w.rows.rows[row].push_back(std::move(block));
    }
    Engine::CMeshInstance* baked = meshInstance("baked");
    baked->kind = 1;
    baked->blockRefs[0] = {{0, 0}};
    baked->blockRefs[1] = {{0, 0}};
    baked->setMatrix(placed(0.5f, -2.f, -2.f, 4.f));
    baked->storedBox = Util::CAABBox(Util::CVector(-2.f, -2.f, 4.f), Util::CVector(-1.5f, -1.5f, 4.f));
    w.addInstanceByModel("wall", baked);
}

void endToEndSkyScene(CSceneWriter& w)
{
    w.addModel(makeQuadMesh("sky", lightMapped(EndToEnd::SkyMap)));
    Engine::CMeshInstance* sky = meshInstance("sky1");
    sky->setMatrix(placed(20.f, -10.f, -10.f, 5.f));
    w.addInstanceByModel("sky", sky);
}

const std::map<std::string, std::function<void(CSceneWriter&)>>& scenes()
{
    static const std::map<std::string, std::function<void(CSceneWriter&)>> table = {
        {"version0", [](CSceneWriter& w) { versionScene(w, 0); }},
        {"version1", [](CSceneWriter& w) { versionScene(w, 1); }},
        {"duplicate_model", duplicateModelScene},
        {"renamed_instance", renamedInstanceScene},
        {"hierarchy", hierarchyScene},
        {"all_classes", allClassesScene},
        {"bad_unknown_model", [](CSceneWriter& w) { badScene(w, "unknown_model"); }},
        {"bad_null_instance", [](CSceneWriter& w) { badScene(w, "null_instance"); }},
        {"bad_child_index", [](CSceneWriter& w) { badScene(w, "child_index"); }},
        {"bad_child_self", [](CSceneWriter& w) { badScene(w, "child_self"); }},
        {"bad_child_ancestor", [](CSceneWriter& w) { badScene(w, "child_ancestor"); }},
        {"end_to_end", endToEndScene},
        {"end_to_end_sky", endToEndSkyScene},
    };
    return table;
}
} // namespace

std::vector<std::string> testSceneNames()
{
    std::vector<std::string> names;
    for (const auto& entry : scenes())
        names.push_back(entry.first);
    return names;
}

bool buildTestScene(const std::string& name, CSceneWriter& out)
{
    auto found = scenes().find(name);
    if (found == scenes().end())
        return false;
    found->second(out);
    return true;
}
} // namespace SceneBuilder
