/*
 * Builds small scenes in code, each by a function that fills the lists of a CSceneWriter it is
 * given. A static table maps scene names to these functions; one public function lists its keys
 * and another looks a name up and runs its builder. Builders share the mesh, material and matrix
 * helpers and keep no state of their own between calls. They append to the writer and refer to
 * models by name and to instances and render blocks by position, so the block references hold only
 * if the writer starts empty.
 */
#include "test_scenes.h"

#include "driver3d/texture_2d_file.h"
#include "driver3d/vertex_format.h"
#include "engine/camera.h"
#include "engine/light_material.h"
#include "engine/lua_material.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/light_map.h"
#include "engine/mesh_instance.h"
#include "engine/omni_light.h"
#include "engine/volume_fog_light.h"
#include "util/vector4.h"

#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace SceneBuilder
{
// Each vertex is x, y, z, u, v. The v coordinate runs against y: the corner (0, 0) has v = 1 and
// (0, 1) has v = 0, so a texture's top row lands on the upper edge.
Engine::CMesh* makeQuadMesh(const std::string& name, Engine::CMaterialBase* material)
{
    Engine::CMesh* mesh = new Engine::CMesh(name);
    Driver3D::TVertexFormat format = Driver3D::VF_POSITION;
    Driver3D::setNumTexCoordSets(format, 1);
    Driver3D::setTexCoordDim(0, 2, format);
    mesh->vertexFormat = format;
    // Five floats of 4 bytes. It has to agree with the format above, three position floats and one
    // 2D set, and with the 80 bytes copied below for four vertices.
    mesh->stride = 20;
    mesh->vertexCount = 4;
    const float data[20] = {0, 0, 0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 1, 0, 0, 1, 0, 0, 0};
    mesh->vertices.resize(sizeof data);
    std::memcpy(mesh->vertices.data(), data, sizeof data);
    mesh->bbox = Util::CAABBox(Util::CVector(0, 0, 0), Util::CVector(1, 1, 0));
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = material ? material : new Engine::CMaterial;
    // The second number counts triangles, not indices: 2 here for the six indices that follow.
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 2}};
    // Both triangles have their normal, cross(b - a, c - a), along -z, so the quad faces a viewer
    // who looks along +z.
    mesh->subMeshes[0].systemSet.indices = {0, 2, 1, 0, 3, 2};
    return mesh;
}

namespace
{
// Hands back the pointer it was given, so that an object can be created, named and passed on in
// one expression.
Engine::CInstance* named(Engine::CInstance* instance, const std::string& name)
{
    instance->name = name;
    return instance;
}

// The downcast holds because named() returns the very object created here.
Engine::CMeshInstance* meshInstance(const std::string& name)
{
    return static_cast<Engine::CMeshInstance*>(named(new Engine::CMeshInstance, name));
}

// Both lighting modes differ from the writer's default of 1, and from each other, so a swapped or
// ignored value shows. Version 0 does not write them.
void versionScene(CSceneWriter& w, uint8_t version)
{
    w.version = version;
    w.defaultStaticLightingMode = 2;
    w.defaultLightingMode = 5;
    w.addModel(makeQuadMesh("quad"));
    w.addInstanceByModel("quad", meshInstance("quad1"));
}

// Two models go into the list under one name, and the instance asks for that name, so which of
// them it gets is up to the reader.
void duplicateModelScene(CSceneWriter& w)
{
    w.addModel(makeQuadMesh("box"));
    Engine::CMesh* second = makeQuadMesh("box");
    second->vertexCount = 3; // told apart from the first by its vertex count
    // Three vertices of 20 bytes each, which keeps the buffer in step with the reduced vertex
    // count.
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

// Makes a chain three deep: instance 0 has child 1, which has child 2, the camera. Children are
// given as positions in the instance list, so the indices returned by the add calls are used, not
// model indices.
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
    // Sub-mesh 0 keeps its Lua material and its triangles; the two added here get a material but
    // no indices.
    mesh->subMeshes.resize(3);
    mesh->subMeshes[1].material = new Engine::CMaterial;
    mesh->subMeshes[2].material = new Engine::CNullMaterial;
    w.addModel(mesh);
    w.addInstanceByModel("quad", meshInstance("byModel"));
    w.addInstance(meshInstance("byPointer"));
    w.addInstance(named(new Engine::CCamera, "camera"));
    w.addInstance(named(new Engine::CBone, "bone"));
    // Both blocks go into row 2 and carry materials but no vertices or parts. They differ in the
    // class of their light material: the Lua one first, the stored tree second.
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

// Starts from a valid scene of one model and two instances, then spoils one thing chosen by
// `kind`. A kind that matches no branch leaves the valid scene, without any error.
void badScene(CSceneWriter& w, const std::string& kind)
{
    w.addModel(makeQuadMesh("quad"));
    size_t first = w.addInstanceByModel("quad", meshInstance("first"));
    size_t second = w.addInstanceByModel("quad", meshInstance("second"));
    // With instances 0 and 1 in the list, child index 7 lies outside it, while the self case makes
    // 1 its own child. The null case goes in as a pointer entry, since an entry by model would
    // need the instance's data.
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
        // Instance 0 gets child 1 and instance 1 gets child 0, which closes a loop: a walk down
        // the children that does not check for it would never end.
        w.addChild(first, uint32_t(second));
        w.addChild(second, uint32_t(first));
    }
}

// Scales about the origin first and then moves; the offset itself is not scaled. With scale 3 and
// offset (-3, -1.5, 5), the unit quad's corner (1, 1, 0) lands at (0, 1.5, 5).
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
    // Point filtering takes the nearest texel unblended, so a drawn pixel can be compared with an
    // exact texel colour.
    material->lightMaps[0]->setPointFiltering();
    return material;
}

void endToEndScene(CSceneWriter& w)
{
    w.addModel(makeQuadMesh("wall", lightMapped(EndToEnd::WallMap)));
    w.addModel(makeQuadMesh("far", lightMapped(EndToEnd::FarMap)));
    // Left half of the view at depth 5; the top right quarter at depth 900.
    Engine::CMeshInstance* wall = meshInstance("wall1");
    // The unit quad becomes x from -3 to 0 and y from -1.5 to 1.5.
    wall->setMatrix(placed(3.f, -3.f, -1.5f, 5.f));
    w.addInstanceByModel("wall", wall);
    Engine::CMeshInstance* far = meshInstance("far1");
    // Covers 0 to 450 in x and y. Seen from the origin that is a slope of 450 / 900 = 0.5, and the
    // depth is beyond FogEnd.
    far->setMatrix(placed(450.f, 0.f, 0.f, 900.f));
    w.addInstanceByModel("far", far);

    // A baked instance: its geometry is block 0 of rows 0 (depth, base pass)
    // and 1 (colour), a small black triangle in the bottom left corner.
    for (int row : {0, 1})
    {
        std::unique_ptr<Engine::CRenderBlock> block(new Engine::CRenderBlock);
        block->vertexFormat = Driver3D::VF_POSITION;
        // Three positions, already in their final place rather than in the unit quad's space; the
        // matrix set on the instance below describes the same spot.
        const float corner[9] = {-2.f, -2.f, 4.f, -1.5f, -2.f, 4.f, -2.f, -1.5f, 4.f};
        block->rawVertices.resize(sizeof corner);
        std::memcpy(block->rawVertices.data(), corner, sizeof corner);
        block->material = new Engine::CMaterial;
        block->parts.resize(1);
        block->parts[0].indices = {0, 2, 1};
        // The first block pushed to its row gets index 0, which is what the instance's blockRefs
        // name. A block pushed to row 0 or 1 before this one would shift that index.
        w.rows.rows[row].push_back(std::move(block));
    }
    Engine::CMeshInstance* baked = meshInstance("baked");
    baked->kind = 1;
    baked->blockRefs[0] = {{0, 0}};
    baked->blockRefs[1] = {{0, 0}};
    // Takes the unit quad to x and y from -2 to -1.5 at z = 4, the same extent as the stored box
    // and the triangle's corners. Change all three together.
    baked->setMatrix(placed(0.5f, -2.f, -2.f, 4.f));
    baked->storedBox = Util::CAABBox(Util::CVector(-2.f, -2.f, 4.f), Util::CVector(-1.5f, -1.5f, 4.f));
    w.addInstanceByModel("wall", baked);
}

void endToEndSkyScene(CSceneWriter& w)
{
    w.addModel(makeQuadMesh("sky", lightMapped(EndToEnd::SkyMap)));
    Engine::CMeshInstance* sky = meshInstance("sky1");
    // Spans -10 to 10 in x and y around the view axis, a slope of 10 / 5 = 2 from the origin to
    // each side.
    sky->setMatrix(placed(20.f, -10.f, -10.f, 5.f));
    w.addInstanceByModel("sky", sky);
}

// Raw vertices of one render block: each corner's floats in the order of the
// format's components, colours as 32-bit words.
struct CBlockVertex
{
    Util::CVector position, normal;
    Util::CRGBA colour1;
    float u = 0.f, v = 0.f;
    Util::CVector4 light; // position, 1 / radius
};

// Makes a rectangle of the floor from x0 to x1, with y from -2 to 2 at z = 4. One routine serves
// all the formats: every vertex value is worked out, and only those the format has room for are
// stored.
std::unique_ptr<Engine::CRenderBlock> floorBlock(Driver3D::TVertexFormat format, float x0, float x1,
                                                 Engine::CMaterialBase* material)
{
    namespace S = StaticLightBlocks;
    std::unique_ptr<Engine::CRenderBlock> block(new Engine::CRenderBlock);
    block->vertexFormat = int32_t(format);
    block->material = material;
    const uint32_t size = Driver3D::getVertexSize(format);
    const float corners[4][2] = {{x0, -2.f}, {x1, -2.f}, {x1, 2.f}, {x0, 2.f}};
    // Zeroed first, so any component that is not filled in below reads as 0.
    block->rawVertices.assign(size_t(size) * 4, 0);
    for (int c = 0; c < 4; ++c)
    {
        CBlockVertex v;
        v.position = Util::CVector(corners[c][0], corners[c][1], 4.f);
        v.normal = Util::CVector(0.f, 0.f, -1.f);
        v.colour1 = S::LightColour;
        // Coordinates are taken over the whole 4 x 4 floor, not over this block, so that the
        // halves share one map without a seam: x = 0 gives u = 0.5 and x = 2 gives u = 1, while y
        // = 2 gives v = 0.
        v.u = (corners[c][0] + 2.f) / 4.f;
        v.v = (2.f - corners[c][1]) / 4.f;
        v.light = Util::CVector4(S::LightX, S::LightY, S::LightZ, 1.f / S::LightRadius);
        uint8_t* out = block->rawVertices.data() + size_t(size) * size_t(c);
        auto put = [&](uint32_t component, const void* data, size_t bytes)
        {
            // A negative offset means the format lacks the component, and the value is dropped.
            // The byte count is not checked against the format, so it must equal the component's
            // size there.
            const int offset = Driver3D::getComponentOffset(component, format);
            if (offset >= 0)
                std::memcpy(out + offset, data, bytes);
        };
        put(Driver3D::VC_POSITION, &v.position, 12);
        put(Driver3D::VC_NORMAL, &v.normal, 12);
        const uint32_t colour = v.colour1.toUint32();
        put(Driver3D::VC_SPECULAR, &colour, 4);
        // Points along +x, the direction in which u grows across the floor.
        const float tangent[3] = {1.f, 0.f, 0.f};
        const float uv[2] = {v.u, v.v};
        // The number of sets picks the layout. Three sets must have dimensions 3, 2 and 4,
        // matching the 12, 8 and 16 bytes written here; otherwise the map coordinates go to set 0,
        // if there is one.
        if (Driver3D::getNumTexCoordSets(format) == 3)
        {
            put(Driver3D::VC_TEXCOORD0, tangent, 12);
            put(Driver3D::VC_TEXCOORD0 + 1, uv, 8);
            put(Driver3D::VC_TEXCOORD0 + 2, &v.light, 16);
        }
        else
            put(Driver3D::VC_TEXCOORD0, uv, 8);
    }
    block->parts.resize(1);
    block->parts[0].indices = {0, 2, 1, 0, 3, 2}; // clockwise seen from -z
    return block;
}

// Pushes exactly one block to each of rows 0 to 3, so every reference to a block below uses index
// 0. The light's position, radius and colour are both baked into the vertices and set on the light
// object, from the same constants, and must stay equal.
void staticLightBlocksScene(CSceneWriter& w)
{
    namespace S = StaticLightBlocks;
    Driver3D::TVertexFormat mapped = Driver3D::VF_POSITION;
    Driver3D::setNumTexCoordSets(mapped, 1);
    Driver3D::setTexCoordDim(0, 2, mapped);
    // Stream set 0 the tangent, 1 the light map's coordinates, 2 the light.
    Driver3D::TVertexFormat lit = Driver3D::VF_POSITION | Driver3D::VF_NORMAL | Driver3D::VF_SPECULAR;
    Driver3D::setNumTexCoordSets(lit, 3);
    Driver3D::setTexCoordDim(0, 3, lit);
    Driver3D::setTexCoordDim(1, 2, lit);
    Driver3D::setTexCoordDim(2, 4, lit);

    w.rows.rows[0].push_back(floorBlock(Driver3D::VF_POSITION, -2.f, 2.f, new Engine::CMaterial));
    w.rows.rows[1].push_back(floorBlock(mapped, 0.f, 2.f, lightMapped(S::FloorMap)));
    std::unique_ptr<Engine::CRenderBlock> left = floorBlock(lit, -2.f, 0.f, lightMapped(S::FloorMap));
    // Set only on the left block, the one that combines the map with the light; the right half
    // gets its map from row 1 and its light from row 3.
    left->useLightMap = 1;
    w.rows.rows[2].push_back(std::move(left));
    std::unique_ptr<Engine::CRenderBlock> right = floorBlock(lit, 0.f, 2.f, new Engine::CMaterial);
    w.rows.rows[3].push_back(std::move(right));

    // Gives the instance a model name to be written under. The floor's real extent is in the
    // blocks and the stored box, not in this unit quad.
    w.addModel(makeQuadMesh("floor"));
    Engine::CMeshInstance* floor = meshInstance("floor1");
    floor->kind = 1;
    floor->blockRefs[0] = {{0, 0}};
    floor->blockRefs[1] = {{0, 0}};
    floor->castsShadows() = 0;
    floor->storedBox = Util::CAABBox(Util::CVector(-2.f, -2.f, 4.f), Util::CVector(2.f, 2.f, 4.f));
    w.addInstanceByModel("floor", floor);

    auto* light = new Engine::COmniLight;
    light->name = "static light";
    light->staticKind() = 1;
    light->lightingMode = 0;
    light->staticCasterMode = 0;
    light->setMatrix(placed(1.f, S::LightX, S::LightY, S::LightZ));
    // Reaches the whole floor: the farthest corner, (2, -2, 4), is 2.5, 2.5 and 1.5 away along the
    // axes, about 3.84 in all, against a radius of 4.
    light->radius = S::LightRadius;
    light->colour = S::LightColour;
    light->clipBox = Util::CAABBox(Util::CVector(-2.f, -2.f, 3.f), Util::CVector(2.f, 2.f, 5.f));
    Util::CSmartPtr<Engine::CLightMap> map(new Engine::CLightMap);
    // Must be the same object that was added to the instance list, so that the record refers to
    // the floor of this scene and not to another copy.
    map->instance = floor;
    map->partLists[0] = {{0, 0}}; // row 2
    map->partLists[1] = {{0, 0}}; // row 3
    light->lightMaps.push_back(map);
    w.addInstance(light);
}

// A closed box [-1, 1]^3, position only, wound clockwise seen from outside.
Engine::CMesh* makeBoxMesh(const std::string& name)
{
    // The bits of a vertex number choose its corner: 4 for x, 2 for y, 1 for z, a set bit meaning
    // +1. Vertex 5 is therefore (1, -1, 1).
    Engine::CMesh* mesh = new Engine::CMesh(name);
    std::vector<float> xyz;
    for (int i = 0; i < 8; ++i)
        for (int axis : {4, 2, 1})
            xyz.push_back((i & axis) ? 1.f : -1.f);
    mesh->vertexFormat = Driver3D::VF_POSITION;
    mesh->stride = 12;
    mesh->vertexCount = 8;
    mesh->vertices.resize(xyz.size() * sizeof(float));
    std::memcpy(mesh->vertices.data(), xyz.data(), mesh->vertices.size());
    mesh->bbox = Util::CAABBox(Util::CVector(-1, -1, -1), Util::CVector(1, 1, 1));
    mesh->subMeshes.resize(1);
    mesh->subMeshes[0].material = new Engine::CMaterial;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 12}};
    // Two triangles for each of the six faces, 36 indices for the 12 triangles declared above. The
    // loop below settles the winding, so the order within a triangle need not be right here.
    std::vector<uint16_t> indices = {0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1,
                                     2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3};
    auto corner = [&](uint16_t i) { return Util::CVector(xyz[i * 3], xyz[i * 3 + 1], xyz[i * 3 + 2]); };
    for (size_t t = 0; t < indices.size(); t += 3)
    {
        // The corner sum points from the box's centre to the triangle, which works only because
        // the centre is the origin. For 0, 1, 3 the normal is (-4, 0, 0) and the sum (-3, -1, 1);
        // their product, 12, is positive, so the order stays.
        const Util::CVector a = corner(indices[t]), b = corner(indices[t + 1]), c = corner(indices[t + 2]);
        if (Util::dot(Util::cross(b - a, c - a), a + b + c) < 0.f) // normal towards the centre
            std::swap(indices[t + 1], indices[t + 2]);
    }
    // Copied only after the loop, since the swaps are made in the local list.
    mesh->subMeshes[0].systemSet.indices = indices;
    return mesh;
}

void volumeFogScene(CSceneWriter& w)
{
    w.addModel(makeQuadMesh("wall", lightMapped(EndToEnd::WallMap)));
    Engine::CMeshInstance* wall = meshInstance("wall1");
    wall->setMatrix(placed(4.f, -2.f, -2.f, 8.f));
    w.addInstanceByModel("wall", wall);
    auto* fog = new Engine::CVolumeFogLight;
    fog->name = "fog";
    fog->volume = makeBoxMesh("fog volume");
    fog->fogColor = Util::CRGBA(255, 0, 0, 255);
    fog->fogDepth = 2.f;
    // Puts the box at z from 4 to 6, before the wall at 8. From the origin its front face and the
    // wall reach the same slope, 1 / 4 and 2 / 8, so their outlines coincide.
    fog->setMatrix(placed(1.f, 0.f, 0.f, 5.f));
    w.addInstance(fog);
}

// The table is built on the first call and then shared. To add a scene, write its builder and give
// it an entry here; listing and lookup both follow from the table.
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
        {"static_light_blocks", staticLightBlocksScene},
        {"volume_fog", volumeFogScene},
    };
    return table;
}
} // namespace

// The names come out in alphabetical order, as the map sorts its keys, whatever the order of the
// entries in the table.
std::vector<std::string> testSceneNames()
{
    std::vector<std::string> names;
    for (const auto& entry : scenes())
        names.push_back(entry.first);
    return names;
}

// An unknown name leaves `out` untouched. A known one appends to whatever is already there, as
// nothing is cleared first.
bool buildTestScene(const std::string& name, CSceneWriter& out)
{
    auto found = scenes().find(name);
    if (found == scenes().end())
        return false;
    found->second(out);
    return true;
}
} // namespace SceneBuilder
