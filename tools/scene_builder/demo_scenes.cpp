/*
 * Describes the demo's four scenes as data and turns such descriptions into finished scene files.
 * A description gathers baked objects, emitters and run-time parts. Building it checks the data,
 * bakes the light, fills a scene writer with models and instances, and reads the resulting bytes
 * back through the engine before returning them. Object order ties the steps together, because the
 * bake reports its results by index into the scene's object list. The content builder runs this
 * for several scenes, and moves files into the output directory only once the whole set has been
 * built and checked.
 */
#include "demo_scenes.h"

#include "demo_effects.h"
#include "demo_lights.h"
#include "demo_movers.h"
#include "scene_rewrite.h"
#include "scene_writer.h"

#include "anim/anim_set.h"
#include "content/bake/baker.h"
#include "content/geom/conventions.h"
#include "content/geom/mesh_builder.h"
#include "content/image/catalogue.h"
#include "content/image/image_writer.h"
#include "driver3d/texture.h"
#include "driver3d/texture_2d_file.h"
#include "engine/fx_model.h"
#include "engine/indirect_static_light.h"
#include "engine/layout.h"
#include "engine/lua_material.h"
#include "engine/material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/scene.h"
#include "util/bitmap.h"
#include "util/file_stream.h"
#include "util/memory_stream.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <set>

namespace fs = std::filesystem;

namespace SceneBuilder
{
namespace
{
using Content::CBakePart;
using Content::CMeshBuilder;
using Content::CPartFlags;
using Util::CVector;

// A pure translation: the rotation part is taken from the identity matrix, so what is placed with
// it keeps the axes of its own frame.
Util::CMatrix34 at(float x, float y, float z)
{
    return Util::CMatrix34(Util::CMatrix34::Identity.m, CVector(x, y, z));
}

CBakePart part(const CVector& albedo, const CVector& emissive = CVector())
{
    CBakePart p;
    p.albedo = albedo;
    p.emissive = emissive;
    return p;
}

// The object's mesh is finished in its own frame, placed by `world`.
void addObject(CDemoScene& scene, const std::string& name, const CMeshBuilder& builder,
               const Util::CMatrix34& world, std::vector<CBakePart> parts, std::vector<std::string> images)
{
    CDemoObject object;
    object.name = name;
    object.world = world;
    // Parts and images are matched to the mesh's parts by index. checkDemoScene insists on one
    // bake setting per part, but images may be fewer: a part without one is drawn with the plain
    // surface.
    object.parts = std::move(parts);
    object.images = std::move(images);
    try
    {
        object.mesh = std::make_shared<Content::CMeshData>(
            builder.finish(Content::FORMAT_STATIC_LIGHTMAPPED, Content::CFinishOptions()));
    }
    catch (const std::invalid_argument& e)
    {
        // The mesh builder reports a bad shape as invalid_argument. It is rethrown with the scene
        // and object name in front, so scene.name must be set before any object is added.
        throw EBadDescription(scene.name + ": " + name + ": " + e.what());
    }
    scene.objects.push_back(std::move(object));
}

// The first flag is normal mapping, the second light mapping. A part with only the second gets one
// light map, a part with both gets three, as demoSceneFiles counts them.
const CPartFlags LightMapped{false, true};
const CPartFlags BumpLightMapped{true, true};

// A room of w x h x d metres, floor at y = -2, centred on the origin in X and
// Z, with the faces in `faces`.
void addRoom(CDemoScene& scene, const std::string& name, const CVector& size, uint32_t faces,
             const CPartFlags& flags, const CVector& albedo, const std::string& image)
{
    CMeshBuilder b(name);
    b.addPart("shell", flags);
    // The room is placed by its centre, so half the height is added to the floor level. The atrium
    // is 8 high: its centre is at -2 + 4 = 2 and it reaches from -2 to 6.
    b.addRoom(at(0.f, -2.f + size.y * 0.5f, 0.f), size, faces);
    addObject(scene, name, b, Util::CMatrix34::Identity, {part(albedo)}, {image});
    // These bounds later become the bounds of the indirect-light grid. For the atrium they are
    // (-8, -2, -12) to (8, 6, 12). A second room in the same scene would replace them, not extend
    // them.
    scene.roomMin = CVector(-size.x * 0.5f, -2.f, -size.z * 0.5f);
    scene.roomMax = CVector(size.x * 0.5f, -2.f + size.y, size.z * 0.5f);
}

void addColumn(CDemoScene& scene, const std::string& name, float x, float z, float height,
               const CVector& albedo, const std::string& image)
{
    CMeshBuilder b(name);
    b.addPart("stone", LightMapped);
    b.addCylinder(Util::CMatrix34::Identity, 0.35f, height, 16, true);
    b.setCastsShadows(true);
    addObject(scene, name, b, at(x, -2.f, z), {part(albedo)}, {image});
}

// The position is the box's centre, so a crate standing on the floor needs y = -2 plus half its
// height: a 2 m crate goes to -1, a 1.5 m crate to -1.25.
void addCrate(CDemoScene& scene, const std::string& name, const CVector& centre, const CVector& size,
              const CVector& albedo, const std::string& image)
{
    CMeshBuilder b(name);
    b.addPart("box", LightMapped);
    b.addBox(Util::CMatrix34::Identity, size);
    addObject(scene, name, b, at(centre.x, centre.y, centre.z), {part(albedo)}, {image});
}

void addPanel(CDemoScene& scene, const std::string& name, const Util::CMatrix34& world, float w, float h,
              const CVector& emissive)
{
    CMeshBuilder b(name);
    b.addPart("panel", BumpLightMapped);
    b.addQuad(Util::CMatrix34::Identity, w, h);
    // The hall's own normal-mapped panel surface: the hall stays within its
    // ten materials.
    addObject(scene, name, b, world, {part(CVector(0.8f, 0.8f, 0.8f), emissive)}, {"metal_panel.tga"});
}

Content::CBakeEmitter pointEmitter(const std::string& name, const CVector& position, const CVector& colour,
                                   float radius, Content::CBakeEmitter::EUse use)
{
    Content::CBakeEmitter e;
    e.name = name;
    e.kind = Content::CBakeEmitter::POINT;
    e.use = use;
    e.position = position;
    e.colour = colour;
    e.radius = radius;
    return e;
}

// Every room reaches past z = -10, where the demo puts its camera.
// The atrium: brick shell open to the sky, columns, a red wall for bleeding.
void atrium(CDemoScene& s)
{
    addRoom(s, "atrium", CVector(16.f, 8.f, 24.f), Content::ROOM_ALL & ~Content::ROOM_POS_Y, BumpLightMapped,
            CVector(0.6f, 0.55f, 0.5f), "brick.tga");
    // The first two columns stand at x = -4 and the last two at x = 4, alternating between z = -2
    // and z = 4. So column1 is at (-4, -2), column2 at (-4, 4), column3 at (4, -2) and column4 at
    // (4, 4).
    for (int i = 0; i < 4; ++i)
        addColumn(s, "column" + std::to_string(i + 1), i < 2 ? -4.f : 4.f, i % 2 ? 4.f : -2.f, 8.f,
                  CVector(0.7f, 0.7f, 0.68f), "marble.jpg");
    addCrate(s, "redwall", CVector(-7.5f, 0.5f, 3.f), CVector(0.5f, 5.f, 6.f), CVector(0.8f, 0.1f, 0.08f),
             "plaster_red.tga");
    Content::CBakeEmitter sun;
    sun.name = "sun";
    sun.kind = Content::CBakeEmitter::DIRECTIONAL;
    sun.direction = CVector(0.3f, -1.f, 0.4f);
    sun.colour = CVector(1.f, 0.95f, 0.85f);
    s.emitters.push_back(sun);
    s.emitters.push_back(pointEmitter("walllamp", CVector(6.5f, 1.5f, 6.f), CVector(1.f, 0.7f, 0.4f), 8.f,
                                      Content::CBakeEmitter::BOUNCE_ONLY));
    s.skyAbove = CVector(0.35f, 0.45f, 0.6f);
    s.skyBelow = CVector(0.1f, 0.1f, 0.1f);
    s.gridSize = 8;
    addAtriumLights(s);
    // Run-time parts are executed in the order they stand in this list, so the movers are queued
    // before the effects are added to the scene.
    s.runtime.push_back(atriumMovers());
    addAtriumEffects(s);
}

// The machine hall: closed metal-panel room, emissive strips, crates.
void machineHall(CDemoScene& s)
{
    addRoom(s, "hall", CVector(18.f, 7.f, 24.f), Content::ROOM_ALL, BumpLightMapped,
            CVector(0.5f, 0.52f, 0.55f), "metal_panel.tga");
    addCrate(s, "crate1", CVector(-4.f, -1.f, 4.f), CVector(2.f, 2.f, 2.f), CVector(0.6f, 0.45f, 0.3f),
             "wood.tga");
    addCrate(s, "crate2", CVector(4.f, -1.25f, 2.f), CVector(1.5f, 1.5f, 1.5f), CVector(0.6f, 0.45f, 0.3f),
             "wood.tga");
    addCrate(s, "bluewall", CVector(8.7f, 1.5f, 0.f), CVector(0.4f, 6.f, 8.f), CVector(0.1f, 0.2f, 0.8f),
             "plaster_blue.tga");
    addPanel(s, "strip1", at(-6.f, 4.9f, 8.9f), 4.f, 0.3f, CVector(4.f, 3.6f, 3.f));
    addPanel(s, "strip2", at(2.f, 4.9f, 8.9f), 4.f, 0.3f, CVector(4.f, 3.6f, 3.f));
    s.emitters.push_back(pointEmitter("omni", CVector(0.f, 3.f, 0.f), CVector(0.9f, 0.85f, 0.8f), 14.f,
                                      Content::CBakeEmitter::BOUNCE_ONLY));
    s.gridSize = 8;
    addMachineHallLights(s);
    s.runtime.push_back(machineHallMovers());
    addMachineHallEffects(s);
}

// The flooded crypt: stone vault, a pit rim, torches.
void crypt(CDemoScene& s)
{
    addRoom(s, "crypt", CVector(14.f, 6.f, 24.f), Content::ROOM_ALL, BumpLightMapped,
            CVector(0.45f, 0.43f, 0.4f), "stone.tga");
    addCrate(s, "pitrim", CVector(0.f, -1.8f, 3.f), CVector(4.f, 0.4f, 4.f), CVector(0.4f, 0.4f, 0.38f),
             "tiles.bmp");
    addColumn(s, "pillar1", -4.f, 4.f, 6.f, CVector(0.5f, 0.5f, 0.48f), "stone.tga");
    addColumn(s, "pillar2", 4.f, 4.f, 6.f, CVector(0.5f, 0.5f, 0.48f), "stone.tga");
    s.emitters.push_back(pointEmitter("torch1", CVector(-6.5f, 1.f, 2.f), CVector(1.f, 0.6f, 0.3f), 7.f,
                                      Content::CBakeEmitter::BAKE_DIRECT));
    s.emitters.push_back(pointEmitter("torch2", CVector(6.5f, 1.f, 2.f), CVector(1.f, 0.6f, 0.3f), 7.f,
                                      Content::CBakeEmitter::BAKE_DIRECT));
    s.gridSize = 6;
    addCryptLights(s);
    s.runtime.push_back(cryptMovers());
    addCryptEffects(s);
}

// What is seen through the atrium's open roof: a sky dome, emissive.
void sky(CDemoScene& s)
{
    // The scene has no room call and no run-time part, and its only mesh part takes no light map,
    // so the scene file is the only file demoSceneFiles lists for it.
    CMeshBuilder b("skydome");
    b.addPart("dome", CPartFlags{false, false}); // emissive: no light map
    b.addSphere(Util::CMatrix34::Identity, 60.f, 24, 12);
    addObject(s, "skydome", b, Util::CMatrix34::Identity, {part(CVector(), CVector(0.5f, 0.6f, 0.8f))},
              {"sky_grad.tga"});
    s.skyAbove = CVector(0.35f, 0.45f, 0.6f);
}

// The height image whose normal map goes with an albedo image ("" for none).
std::string heightImageOf(const std::string& albedo)
{
    // An image missing from this table gets no normal map, even on a part flagged as
    // normal-mapped; surfaceFunction then names the albedo image alone.
    static const std::pair<const char*, const char*> pairs[] = {
        {"brick.tga", "brick_h.tga"}, {"stone.tga", "stone_h.tga"}, {"metal_panel.tga", "panel_h.tga"}};
    for (const auto& pair : pairs)
        if (albedo == pair.first)
            return pair.second;
    return "";
}

// The shipped surface function drawing a part of the given albedo image. Only
// parts whose UVs follow the kit's orientation rule get the normal map.
std::string surfaceFunction(const std::string& image, bool normalMapped)
{
    // The result is a Lua call stored in the material. A normal-mapped part with "brick.tga" gives
    // textured_surface('brick.tga', 'brick_h.tga'); the same image on a part without normal
    // mapping gives textured_surface('brick.tga').
    if (image.empty())
        return "plaster()";
    if (image == "sky_grad.tga")
        return "sky()";
    const std::string height = normalMapped ? heightImageOf(image) : "";
    return "textured_surface('" + image + "'" + (height.empty() ? "" : ", '" + height + "'") + ")";
}

// The one place where light map names are formed. The file list, the written files and the
// textures in the materials all use it, so they agree. Map 2 of part 0 of the atrium shell is
// "radiosity_scene1_atrium_0_2.tga".
std::string lightMapName(const std::string& scene, const std::string& object, uint32_t part, uint32_t k)
{
    return scene + "_" + object + "_" + std::to_string(part) + "_" + std::to_string(k) + ".tga";
}

Content::CBakeScene bakeInput(const CDemoScene& scene)
{
    Content::CBakeScene in;
    // Instances go in exactly in object order, one per object. buildDemoScene uses the instance
    // index of each baked part to look up both the object and its mesh, so skipping or sorting
    // objects here would put light maps on the wrong ones.
    for (const CDemoObject& object : scene.objects)
        in.instances.push_back({object.name, object.mesh, object.world, object.parts});
    in.emitters = scene.emitters;
    in.skyAbove = scene.skyAbove;
    in.skyBelow = scene.skyBelow;
    // The grid spans the room as addRoom left it, not the box around all objects.
    in.gridMin = scene.roomMin;
    in.gridMax = scene.roomMax;
    in.gridSize = scene.gridSize;
    return in;
}

Driver3D::CTexture2DFile* lightMapTexture(const std::string& file)
{
    auto* texture = new Driver3D::CTexture2DFile(file, Driver3D::CTexture2DFile::RGBA);
    // Clamping keeps linear filtering at the border from blending in texels of the opposite edge,
    // which belong to other surfaces.
    texture->addressU = Driver3D::TADDRESS_CLAMP;
    texture->addressV = Driver3D::TADDRESS_CLAMP;
    texture->minFilter = Driver3D::TFILTER_LINEAR;
    texture->magFilter = Driver3D::TFILTER_LINEAR;
    texture->mipFilter = Driver3D::TFILTER_NONE;
    // Neither smaller levels nor compression are wanted: both would mix or alter neighbouring
    // texels of the baked light.
    texture->mipmaps = false;
    texture->setCompressible(false);
    return texture;
}

std::vector<uint8_t> readFile(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector and no exception, so callers notice a
    // failure only by comparing the contents.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads a scene file through the engine as the viewer does; throws on any fault.
void checkSceneReadsBack(const std::string& name, const std::vector<uint8_t>& bytes, size_t models,
                         size_t instances)
{
    Engine::registerFXClasses(); // effects (once per process)
    Engine::CScene scene;
    // The layouts and the model bank are put in place before the scene is read.
    scene.setInstanceLayout(new Engine::CLinearLayout);
    scene.setLightLayout(new Engine::CLinearLayout);
    scene.modelBank = new Engine::CModelBank;
    Anim::CAnimSet animation;
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    // The animation follows the scene in the same stream, so the two must be read in this order.
    scene.serial(in, nullptr);
    animation.serial(in);
    if (scene.instances.size() != instances)
        throw std::runtime_error(name + ": read back " + std::to_string(scene.instances.size()) +
                                 " instances instead of " + std::to_string(instances));
    for (const auto& object : scene.instances)
        if (!object)
            throw std::runtime_error(name + ": a null instance was read back");
    (void)models;
    // Writing the scene again must give identical bytes. This finds data that is lost or changed
    // on reading even though the instance count is right.
    if (rewriteScene(bytes) != bytes)
        throw std::runtime_error(name + ": the scene read back does not write the same bytes again");
    std::vector<Engine::CInstance*> grid;
    scene.findInstancesByName("indirect", grid);
    // A scene without the light gives null here, and the animation rules then allow no moving
    // object. The pointer passed on refers into the scene, which outlives the call.
    auto* light = grid.empty() ? nullptr : dynamic_cast<Engine::CIndirectStaticLight*>(grid.front());
    checkAnimationRules(name, scene, animation, light ? &light->bounds : nullptr);
}
} // namespace

// Copies the builder's mesh into a newly allocated engine mesh and leaves the source untouched, so
// one description can be built repeatedly. Materials are not set here; buildDemoScene gives one to
// each submesh.
Engine::CMesh* engineMesh(const Content::CMeshData& data)
{
    Engine::CMesh* mesh = new Engine::CMesh(data.name);
    mesh->vertexFormat = data.format;
    mesh->stride = data.stride;
    mesh->vertexCount = data.vertexCount;
    mesh->vertices = data.vertices;
    mesh->bbox = data.box;
    mesh->subMeshes.resize(data.parts.size());
    for (size_t i = 0; i < data.parts.size(); ++i)
        mesh->subMeshes[i].systemSet = data.parts[i].primitives;
    mesh->skinned = data.skinned ? 1 : 0;
    for (const Content::CBoneGroup& group : data.boneGroups)
    {
        Engine::CBoneGroup out;
        out.boneCount = group.count;
        // Each bone group has exactly four bone slots, and all four are copied whatever the
        // group's count is.
        std::copy(group.bones, group.bones + 4, out.bones);
        out.spare = group.spare;
        out.weights = group.weights;
        mesh->boneGroups.push_back(std::move(out));
    }
    mesh->boneNames = data.boneNames;
    // Silhouette data is optional. Without it the engine mesh's pointer is left as its constructor
    // set it.
    if (data.silhouette)
    {
        const Content::CSilhouetteData& in = *data.silhouette;
        auto* s = new Engine::CSilhouetteData;
        for (const Content::CSilhouetteFace& face : in.faces)
        {
            Engine::CSilhouetteFace f;
            std::copy(face.positions, face.positions + 3, f.positions);
            std::copy(face.vertices, face.vertices + 3, f.vertices);
            std::copy(face.edges, face.edges + 3, f.edges);
            s->faces.push_back(f);
        }
        for (const Content::CSilhouetteEdge& edge : in.edges)
        {
            Engine::CSilhouetteEdge e;
            e.start = edge.start;
            e.end = edge.end;
            e.firstFace = edge.firstFace;
            s->edges.push_back(e);
        }
        for (const Content::CFacePlane& plane : in.planes)
            s->planes.emplace_back(plane.a, plane.b, plane.c, plane.d);
        s->positions = in.positions;
        mesh->silhouette = s;
    }
    return mesh;
}

// Each name listed here needs its branch in describeDemoScene, which throws for a name it doesn't
// know.
std::vector<std::string> demoSceneNames()
{
    return {"radiosity_scene1", "radiosity_scene2", "radiosity_scene3", "sky"};
}

CDemoScene describeDemoScene(const std::string& name)
{
    CDemoScene scene;
    scene.name = name;
    if (name == "radiosity_scene1")
        atrium(scene);
    else if (name == "radiosity_scene2")
        machineHall(scene);
    else if (name == "radiosity_scene3")
        crypt(scene);
    else if (name == "sky")
        sky(scene);
    else
        throw EBadDescription("no scene is named \"" + name + "\"");
    return scene;
}

// Throws on the first broken rule and changes nothing. buildDemoScene calls it before the bake, so
// a faulty description fails before the long work starts.
void checkDemoScene(const CDemoScene& scene)
{
    std::set<std::string> names;
    for (const CDemoObject& object : scene.objects)
    {
        const std::string where = scene.name + ": " + object.name + ": ";
        if (!names.insert(object.name).second)
            throw EBadDescription(where + "the object name is used twice");
        // This must come before the checks below, which read through the mesh pointer.
        if (!object.mesh)
            throw EBadDescription(where + "no mesh");
        // A mesh of exactly 65535 vertices still passes; 65536 is refused.
        if (object.mesh->vertexCount > 65535)
            throw EBadDescription(where + "the mesh has " + std::to_string(object.mesh->vertexCount) +
                                  " vertices, over 65535");
        if (object.parts.size() != object.mesh->parts.size())
            throw EBadDescription(where + "bake settings for " + std::to_string(object.parts.size()) +
                                  " parts, the mesh has " + std::to_string(object.mesh->parts.size()));
        // An empty image name is allowed and means the plain surface, so only names that are given
        // are looked up.
        for (const std::string& image : object.images)
            if (!image.empty() && !Content::findImage(image))
                throw EBadDescription(where + "the image \"" + image + "\" is in no catalogue");
        // Object names become part of the light map file names, where a slash would point into
        // another directory. The cast is needed because isupper is undefined for negative char
        // values.
        for (char c : object.name)
            if (std::isupper(static_cast<unsigned char>(c)) || c == '/' || c == '\\')
                throw EBadDescription(where + "names must be lower case and flat");
    }
}

// Works out the names from the description alone, without baking. Every object must already have
// its mesh, as addObject ensures.
std::vector<std::string> demoSceneFiles(const CDemoScene& scene)
{
    std::vector<std::string> files = {scene.name + ".scn"};
    for (const CDemoObject& object : scene.objects)
        for (uint32_t p = 0; p < object.mesh->parts.size(); ++p)
        {
            const Content::CPartData& part = object.mesh->parts[p];
            if (!part.flags.lightMapped)
                continue;
            // The number of maps comes from the part's flags here, but from the bake's result in
            // buildDemoScene. Both must keep to three maps for a normal-mapped part and one
            // otherwise, or the list won't match the files.
            for (uint32_t k = 0; k < (part.flags.normalMapped ? 3u : 1u); ++k)
                files.push_back(lightMapName(scene.name, object.name, p, k));
        }
    for (const CRuntimePart& part : scene.runtime)
        files.insert(files.end(), part.files.begin(), part.files.end());
    return files;
}

namespace
{
// Removes the instance entry named `name`; children indices above it move
// down by one.
void omitInstance(const std::string& sceneName, CSceneWriter& writer, const std::string& name)
{
    // Entries without an instance are skipped, and the first entry with the name is taken. All the
    // checks below come before the first change, so a refusal leaves the writer as it was.
    auto named = std::find_if(writer.instances.begin(), writer.instances.end(),
                              [&](const CInstanceEntry& entry)
                              { return entry.instance && entry.instance->name == name; });
    if (named == writer.instances.end())
        throw EBadDescription(sceneName + ": " + name + ": no such instance to leave out");
    if (!named->children.empty())
        throw EBadDescription(sceneName + ": " + name + ": an instance with children cannot be left out");
    // The index is taken now because erasing the entry invalidates the iterator, while the
    // renumbering below still needs the position.
    const uint32_t index = uint32_t(named - writer.instances.begin());
    for (const CInstanceEntry& entry : writer.instances)
        for (uint32_t child : entry.children)
            if (child == index)
                throw EBadDescription(sceneName + ": " + name + ": a child instance cannot be left out");
    // The entry holds a plain pointer, so erasing it would not free the instance.
    delete named->instance;
    writer.instances.erase(named);
    // Children are stored as indices into the instance list. After entry 2 is removed, a child
    // index 5 becomes 4 and a child index 1 stays. No index can equal the removed one, as that
    // case was refused above.
    for (CInstanceEntry& entry : writer.instances)
        for (uint32_t& child : entry.children)
            if (child > index)
                --child;
}
} // namespace

CBuiltScene buildDemoScene(const CDemoScene& scene, const Content::CBakeQuality& quality, uint32_t threads)
{
    checkDemoScene(scene);
    CBuiltScene built;
    Content::CBakeOptions options;
    options.quality = quality;
    options.lightMapScale = DemoLightMapScale;
    // A fixed seed keeps the bake's random choices from differing between runs.
    options.seed = 1;
    options.threads = threads;
    try
    {
        built.bake = Content::bake(bakeInput(scene), options);
    }
    catch (const std::invalid_argument& e)
    {
        throw EBadDescription(scene.name + ": " + e.what());
    }

    CSceneWriter writer;
    // Kept in object order beside the writer's models, so that baked parts can find their mesh by
    // instance index once the bake results are handed out.
    std::vector<Engine::CMesh*> meshes;
    for (const CDemoObject& object : scene.objects)
    {
        Engine::CMesh* mesh = engineMesh(*object.mesh);
        // A part beyond the end of the image list gets an empty name, which surfaceFunction turns
        // into "plaster()".
        for (size_t i = 0; i < mesh->subMeshes.size(); ++i)
            mesh->subMeshes[i].material = new Engine::CLuaMaterial(
                "materials.lua", surfaceFunction(i < object.images.size() ? object.images[i] : "",
                                                 object.mesh->parts.at(i).flags.normalMapped));
        meshes.push_back(mesh);
        writer.addModel(mesh, object.name);
        Engine::CMeshInstance* instance = new Engine::CMeshInstance;
        instance->name = object.name;
        instance->setMatrix(object.world);
        writer.addInstanceByModel(object.name, instance);
    }
    for (const Content::CBakedPart& baked : built.bake.parts)
    {
        const CDemoObject& object = scene.objects.at(baked.instance);
        Engine::CMaterialBase* material = meshes[baked.instance]->subMeshes.at(baked.part).material.get();
        material->lightMapSet = 2;
        for (uint32_t k = 0; k < baked.maps.size(); ++k)
        {
            const std::string file = lightMapName(scene.name, object.name, baked.part, k);
            material->lightMaps[k] = lightMapTexture(file);
            // The image writer works on paths, so each map passes through a temporary file to
            // become bytes. The process id in the name keeps builders running at the same time
            // from overwriting each other's files.
            fs::path tmp =
                fs::temp_directory_path() / ("scene_builder_" + std::to_string(::getpid()) + "_" + file);
            Content::writeImage(baked.maps[k], tmp.string());
            built.files[file] = readFile(tmp);
            fs::remove(tmp);
        }
    }
    // A grid size of zero means the scene has no indirect light.
    if (scene.gridSize)
    {
        const Content::CLightGrid& grid = built.bake.grid;
        auto* light = new Engine::CIndirectStaticLight;
        light->name = "indirect";
        light->gridSize = int32_t(grid.gridSize);
        light->factor = grid.factor;
        light->bounds = Util::CAABBox(grid.min, grid.max);
        // The baked colours are a flat array of bytes, four to each entry of the light's array:
        // 4096 bytes fill 1024 entries. The copy below relies on the entries being four bytes in
        // size.
        light->colors.resize(grid.colours.size() / 4);
        std::memcpy(light->colors.data(), grid.colours.data(), grid.colours.size());
        writer.addInstance(light);
    }
    for (const CRuntimePart& part : scene.runtime)
    {
        // The assembly gives the part access to the writer, the bake result and the file map, so
        // it can add instances and files after the baked objects and the light are in place.
        CSceneAssembly assembly{scene, writer, built.bake, built.files};
        try
        {
            if (part.add)
                part.add(assembly);
        }
        catch (const EBadDescription&)
        {
            // An error that already has the description form passes unchanged. Other exceptions
            // get the scene and part name put in front by the next handler.
            throw;
        }
        catch (const std::exception& e)
        {
            throw EBadDescription(scene.name + ": " + part.name + ": " + e.what());
        }
        // The names a part declares are what demoSceneFiles reports, so each one must have been
        // produced by now.
        for (const std::string& file : part.files)
            if (!built.files.count(file))
                throw EBadDescription(scene.name + ": " + part.name + ": \"" + file +
                                      "\" was named but not written");
    }
    // Instances are left out only after all run-time parts have run, since removal shifts the
    // indices of later instances. The object's model and light map files remain.
    for (const std::string& name : scene.omitted)
        omitInstance(scene.name, writer, name);
    // Counted after the removals, because the scene read back must have exactly this many
    // instances.
    const size_t instances = writer.instances.size();
    const size_t models = writer.models.size();
    std::vector<uint8_t> bytes = writer.toBytes();
    // Models that read files of their own (effects) find the scene's extra
    // files as memory files while the scene is read back.
    for (const auto& file : built.files)
        Util::addMemoryFile(file.first, &file.second);
    // Created only if the scene brings a .pfx file, and declared outside the try block so that it
    // lives through the whole check.
    std::unique_ptr<CParticleImageFiles> images;
    if (std::any_of(built.files.begin(), built.files.end(),
                    [](const auto& file) { return fs::path(file.first).extension() == ".pfx"; }))
        images = std::make_unique<CParticleImageFiles>();
    try
    {
        checkSceneReadsBack(scene.name, bytes, models, instances);
    }
    catch (...)
    {
        // The registered pointers refer to vectors inside the local result, which is destroyed
        // when the exception leaves. Registering null withdraws each of them first.
        for (const auto& file : built.files)
            Util::addMemoryFile(file.first, nullptr);
        throw;
    }
    for (const auto& file : built.files)
        Util::addMemoryFile(file.first, nullptr);
    // Added last, so the scene file itself is never registered as a memory file, and its bytes are
    // moved only when the check no longer needs them.
    built.files[scene.name + ".scn"] = std::move(bytes);
    return built;
}

void buildDemoContent(const std::string& dir, const Content::CBakeQuality& quality, uint32_t threads,
                      const std::vector<CDemoScene>& scenes)
{
    // Everything is built and checked in memory first, then staged.
    std::map<std::string, std::vector<uint8_t>> files;
    for (const CDemoScene& scene : scenes)
    {
        CBuiltScene built = buildDemoScene(scene, quality, threads);
        // The files of all scenes share one flat map. If two scenes produce the same name, the
        // later one replaces the earlier.
        for (auto& file : built.files)
            files[file.first] = std::move(file.second);
    }
    // Staging lies inside the target directory so that the final renames stay within one file
    // system, where a file can be moved without copying. Leftovers of an interrupted run are
    // cleared first.
    const fs::path staging = fs::path(dir) / ".scene_builder.tmp";
    fs::remove_all(staging);
    fs::create_directories(staging);
    try
    {
        for (const auto& file : files)
        {
            const fs::path path = staging / file.first;
            {
                // The inner block closes the stream, and so flushes it, before the file is read
                // back for comparison.
                std::ofstream out(path, std::ios::binary);
                out.write(reinterpret_cast<const char*>(file.second.data()),
                          std::streamsize(file.second.size()));
                if (!out)
                    throw std::runtime_error("cannot write " + path.string());
            }
            if (readFile(path) != file.second)
                throw std::runtime_error(path.string() + " did not read back equal");
            if (path.extension() == ".tga")
            {
                // Equal bytes only show that the disk copy is right; loading the image also shows
                // that the engine's bitmap reader accepts it.
                Util::CBitmap bitmap;
                if (!bitmap.loadFromFile(path.string()))
                    throw std::runtime_error(path.string() + " does not load as an image");
            }
        }
        // The moves begin only when every file has been written and checked. A rename replaces an
        // older file of the same name; if one fails, those already moved stay in place.
        for (const auto& file : files)
            fs::rename(staging / file.first, fs::path(dir) / file.first);
    }
    catch (...)
    {
        // The form with an error code doesn't throw, so a failed cleanup can't hide the error that
        // led here.
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    fs::remove_all(staging);
}
} // namespace SceneBuilder
