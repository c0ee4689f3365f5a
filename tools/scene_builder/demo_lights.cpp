#include "demo_lights.h"

#include "scene_writer.h"

#include "anim/track_linear.h"
#include "content/geom/conventions.h"
#include "content/geom/mesh_builder.h"
#include "content/image/catalogue.h"
#include "driver3d/cubic_texture_composite.h"
#include "driver3d/texture.h"
#include "driver3d/texture_2d_file.h"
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
#include "engine/render_block_rows.h"
#include "engine/volume_fog_light.h"
#include "util/rgba.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace SceneBuilder
{
namespace
{
using Content::CMeshBuilder;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CRGBA;
using Util::CVector;

const float Pi = 3.14159265358979f;
const Content::CPartFlags Unmapped{false, false};
const Content::CPartFlags LightMapped{false, true};

CMatrix34 placedAt(const CVector& position)
{
    return CMatrix34(CMatrix34::Identity.m, position);
}

// A frame at `from` whose Z axis looks at `to` (Y up, X right).
CMatrix34 lookAt(const CVector& from, const CVector& to)
{
    CVector forward = to - from;
    forward.normalize();
    CVector up(0.f, 1.f, 0.f);
    if (std::fabs(Util::dot(forward, up)) > 0.99f)
        up = CVector(0.f, 0.f, 1.f);
    CVector right = Util::cross(up, forward);
    right.normalize();
    return CMatrix34(CMatrix3(right, Util::cross(forward, right), forward), from);
}

// Local -Z (the kit's quad front) turned to +Y.
CMatrix34 facingUp(const CVector& position)
{
    return CMatrix34(CMatrix3(CVector(1.f, 0.f, 0.f), CVector(0.f, 0.f, 1.f), CVector(0.f, -1.f, 0.f)),
                     position);
}

size_t objectIndex(const CDemoScene& scene, const std::string& name)
{
    for (size_t i = 0; i < scene.objects.size(); ++i)
        if (scene.objects[i].name == name)
            return i;
    throw EBadDescription(scene.name + ": " + name + ": no object of that name");
}

Content::CBakeEmitter* findEmitter(CDemoScene& scene, const std::string& name)
{
    for (Content::CBakeEmitter& emitter : scene.emitters)
        if (emitter.name == name)
            return &emitter;
    return nullptr;
}

// A static run-time light seen by the baker: its bounces only. A spot lights
// a cone, so its point emitter carries the cone's share of the colour.
void addBounceEmitter(CDemoScene& scene, const std::string& name, const CVector& position,
                      const CVector& colour, float radius)
{
    Content::CBakeEmitter* e = findEmitter(scene, name);
    if (!e)
    {
        scene.emitters.emplace_back();
        e = &scene.emitters.back();
        e->name = name;
    }
    e->kind = Content::CBakeEmitter::POINT;
    e->use = Content::CBakeEmitter::BOUNCE_ONLY;
    e->position = position;
    e->colour = colour;
    e->radius = radius;
}

CVector toVector(const CRGBA& c)
{
    return CVector(c.R / 255.f, c.G / 255.f, c.B / 255.f);
}

Content::CMeshData finishMesh(const CDemoScene& scene, const CMeshBuilder& builder,
                              Driver3D::TVertexFormat format)
{
    try
    {
        return builder.finish(format, Content::CFinishOptions());
    }
    catch (const std::invalid_argument& e)
    {
        throw EBadDescription(scene.name + ": " + builder.getName() + ": " + e.what());
    }
}

// The engine's mesh of the kit's mesh, every part drawn with `material`.
Engine::CMesh* engineCopy(const Content::CMeshData& data, Engine::CMaterialBase* material)
{
    Engine::CMesh* mesh = engineMesh(data);
    for (auto& part : mesh->subMeshes)
        part.material = material;
    return mesh;
}

// A material finds its probe as the instance named after the probe with a
// final ".".
std::string probeInstanceName(const std::string& probe)
{
    return probe + ".";
}

Engine::CLuaMaterial* surface(const char* script, const std::string& function, const std::string& probe = "")
{
    auto* material = new Engine::CLuaMaterial(script, function);
    material->probeName = probe;
    return material;
}

// A moving or unbaked mesh object: its model (the mesh's name) and one
// instance of it.
size_t addMeshObject(CSceneAssembly& a, const Content::CMeshData& data, Engine::CMaterialBase* material,
                     const std::string& instanceName, const CMatrix34& place, bool castsShadows = false)
{
    a.writer.addModel(engineCopy(data, material), data.name);
    auto* instance = new Engine::CMeshInstance;
    instance->name = instanceName;
    instance->setMatrix(place);
    instance->castsShadows() = castsShadows ? 1 : 0;
    instance->receivesShadows() = 1;
    return a.writer.addInstanceByModel(data.name, instance);
}

// A glowing bulb of light_bulb(), seen from outside only.
Content::CMeshData bulbMesh(const CDemoScene& scene, const std::string& name, float radius)
{
    CMeshBuilder b(name);
    b.addPart("glass", Unmapped);
    b.addSphere(CMatrix34::Identity, radius, 12, 6);
    return finishMesh(scene, b, Content::FORMAT_MOVING_RIGID);
}

Engine::COmniLight* omniLight(const std::string& name, const CMatrix34& place, CRGBA colour, float radius,
                              int mode)
{
    auto* light = new Engine::COmniLight;
    light->name = name;
    light->colour = colour;
    light->radius = radius;
    light->sourceRadius = 0.1f;
    light->lightingMode = mode;
    light->setMatrix(place);
    return light;
}

// A spot of the given half-angle tangent, looking along its local Z axis.
Engine::COmniLight* spotLight(const std::string& name, const CMatrix34& place, CRGBA colour, float radius,
                              int mode, float halfTangent)
{
    Engine::COmniLight* light = omniLight(name, place, colour, radius, mode);
    light->kind = Engine::COmniLight::KindSpot;
    Engine::CFrustumValues& f = light->frustumValues;
    f.near = 0.1f;
    f.far = radius;
    f.left = -halfTangent * f.near;
    f.right = halfTangent * f.near;
    f.bottom = -halfTangent * f.near;
    f.top = halfTangent * f.near;
    light->rebuildFrustum();
    return light;
}

// A clamped texture of a catalogue image; refuses an image no catalogue makes.
Driver3D::CTexture2DFile* spriteTexture(const CDemoScene& scene, const std::string& object,
                                        const std::string& file)
{
    if (!Content::findImage(file))
        throw EBadDescription(scene.name + ": " + object + ": the image \"" + file + "\" is in no catalogue");
    auto* texture = new Driver3D::CTexture2DFile(file, Driver3D::CTexture2DFile::RGBA);
    texture->addressU = Driver3D::TADDRESS_CLAMP;
    texture->addressV = Driver3D::TADDRESS_CLAMP;
    return texture;
}

// A spot's cube: the image `front` in front of the spot (+Z), black behind
// it. A spot draws its cone through this texture, so a spot without one
// lights nothing.
Driver3D::CCubicTextureComposite* spotCube(const CDemoScene& scene, const std::string& object,
                                           const std::string& front)
{
    auto* cube = new Driver3D::CCubicTextureComposite;
    for (int face = 0; face < 6; ++face)
        cube->setFace(face, spriteTexture(scene, object, face == 4 ? front : "black.tga"));
    return cube;
}

// The window gobo and the plain disc of the demo's spots.
Driver3D::CCubicTextureComposite* cookieCube(const CDemoScene& scene, const std::string& object)
{
    return spotCube(scene, object, "cookie.tga");
}

Driver3D::CCubicTextureComposite* discCube(const CDemoScene& scene, const std::string& object)
{
    return spotCube(scene, object, "spot_disc.tga");
}

// A flare model: the main glow and four secondary elements towards the
// screen centre.
Engine::CLensFlare* lensFlare(const CDemoScene& scene, const std::string& name, CRGBA colour, float mainSize)
{
    auto* flare = new Engine::CLensFlare(name);
    flare->color = colour;
    flare->fadeTime = 0.25f;
    const struct
    {
        const char* file;
        float size, position;
    } elements[] = {{"flare_main.tga", mainSize, 0.f},
                    {"flare_glow.tga", 0.04f, 0.35f},
                    {"flare_ring.tga", 0.03f, 0.7f},
                    {"flare_hex.tga", 0.05f, 1.3f},
                    {"flare_glow.tga", 0.02f, 1.7f}};
    int i = 0;
    for (const auto& e : elements)
    {
        flare->textures[i] = spriteTexture(scene, name, e.file);
        flare->sizes[i] = e.size;
        flare->positions[i] = e.position;
        ++i;
    }
    for (; i < Engine::CLensFlare::ELEMENT_COUNT; ++i)
    {
        flare->sizes[i] = 0.f;
        flare->positions[i] = 0.f;
    }
    return flare;
}

void addFlare(CSceneAssembly& a, Engine::CLensFlare* flare, const std::string& instanceName,
              const CVector& at)
{
    a.writer.addModel(flare, flare->getName());
    auto* instance = new Engine::CLensFlareInstance(flare);
    instance->name = instanceName;
    instance->setMatrix(placedAt(at));
    a.writer.addInstanceByModel(flare->getName(), instance);
}

typedef std::vector<std::pair<float, CVector>> TPath;

// A looping path: keys one `step` apart, the last equal to the first.
TPath loop(const std::vector<CVector>& points, float step)
{
    TPath path;
    for (size_t i = 0; i <= points.size(); ++i)
        path.emplace_back(step * float(i), points[i % points.size()]);
    return path;
}

// The linear track through the keys. The path of a moving object must stay
// inside the grid (the keys bound a linear path); a target need not.
Anim::CTrackLinearVector* pathTrack(const CDemoScene& scene, const std::string& object, const TPath& path,
                                    bool insideGrid = true)
{
    auto* track = new Anim::CTrackLinearVector;
    for (const auto& key : path)
    {
        const CVector& p = key.second;
        if (insideGrid && (p.x <= scene.roomMin.x || p.y <= scene.roomMin.y || p.z <= scene.roomMin.z ||
                           p.x >= scene.roomMax.x || p.y >= scene.roomMax.y || p.z >= scene.roomMax.z))
        {
            delete track;
            throw EBadDescription(scene.name + ": " + object + ": the path leaves the grid");
        }
        Anim::CTimedKey<CVector> k;
        k.time = key.first;
        k.value = p;
        track->keys.push_back(k);
    }
    return track;
}

// ---------------------------------------------------------------- render-block rows

// The object's vertices in world space (the kit's static light-mapped format).
std::vector<uint8_t> worldVertices(const CDemoObject& object)
{
    const Content::CMeshData& mesh = *object.mesh;
    std::vector<uint8_t> bytes = mesh.vertices;
    const int position = Driver3D::getComponentOffset(Driver3D::VC_POSITION, mesh.format);
    const int normal = Driver3D::getComponentOffset(Driver3D::VC_NORMAL, mesh.format);
    const int tangent =
        Driver3D::getComponentOffset(Driver3D::VC_TEXCOORD0 + Content::STREAM_SET_TANGENT, mesh.format);
    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
    {
        uint8_t* vertex = bytes.data() + size_t(v) * mesh.stride;
        auto transform = [&](int offset, bool point)
        {
            if (offset < 0)
                return;
            CVector p;
            std::memcpy(&p.x, vertex + offset, 12);
            p = point ? object.world * p : object.world.m * p;
            std::memcpy(vertex + offset, &p.x, 12);
        };
        transform(position, true);
        transform(normal, false);
        transform(tangent, false);
    }
    return bytes;
}

std::vector<uint16_t> allIndices(const Content::CMeshData& mesh)
{
    std::vector<uint16_t> indices;
    for (const Content::CPartData& part : mesh.parts)
        indices.insert(indices.end(), part.primitives.indices.begin(), part.primitives.indices.end());
    return indices;
}

// Appends a block of one part to the row; returns its (block, part) pair.
Engine::TBlockPart addBlock(CSceneWriter& writer, int row, uint32_t format, std::vector<uint8_t> vertices,
                            Engine::CMaterialBase* material, std::vector<uint16_t> indices)
{
    std::unique_ptr<Engine::CRenderBlock> block(new Engine::CRenderBlock);
    block->vertexFormat = int32_t(format);
    block->rawVertices = std::move(vertices);
    block->material = material;
    block->parts.resize(1);
    block->parts[0].indices = std::move(indices);
    std::vector<std::unique_ptr<Engine::CRenderBlock>>& blocks = writer.rows.rows[row];
    blocks.push_back(std::move(block));
    return Engine::TBlockPart(int32_t(blocks.size() - 1), 0);
}

// The vertices of a block lit by a static light: the light's colour in the
// second vertex colour, its position and 1 / radius in the last set.
std::vector<uint8_t> litVertices(const std::vector<uint8_t>& world, uint32_t format,
                                 const Engine::COmniLight& light)
{
    std::vector<uint8_t> out;
    Driver3D::convertVertices(format, LitBlockFormat, world, out);
    const uint32_t size = Driver3D::getVertexSize(LitBlockFormat);
    const int colour = Driver3D::getComponentOffset(Driver3D::VC_SPECULAR, LitBlockFormat);
    const int position = Driver3D::getComponentOffset(
        Driver3D::VC_TEXCOORD0 + Driver3D::getNumTexCoordSets(LitBlockFormat) - 1, LitBlockFormat);
    const CVector at = light.getMatrix().t;
    const float data[4] = {at.x, at.y, at.z, 1.f / light.radius};
    for (size_t v = 0; v + size <= out.size(); v += size)
    {
        std::memcpy(out.data() + v + colour, &light.colour, 4);
        std::memcpy(out.data() + v + position, data, sizeof data);
    }
    return out;
}

// Turns baked object `index` into render blocks lit by the static light: depth
// in row 0; with `row` 2 the light and the light map in one first pass; with
// row 3 the light map in row 1 and the light added in row 3. The light keeps
// the row parts in a light map of its own for the instance.
void bakeIntoRows(CSceneAssembly& a, size_t index, int row, Engine::COmniLight& light)
{
    const CDemoObject& object = a.scene.objects.at(index);
    auto* instance = dynamic_cast<Engine::CMeshInstance*>(a.writer.instances.at(index).instance);
    auto* mesh = dynamic_cast<Engine::CMesh*>(a.writer.models.at(index).model.get());
    if (!instance || !mesh || mesh->subMeshes.size() != 1)
        throw EBadDescription(a.scene.name + ": " + object.name + ": not a one-part baked mesh");
    Engine::CMaterialBase* material = mesh->subMeshes[0].material.get();
    const uint32_t format = object.mesh->format;
    const std::vector<uint8_t> world = worldVertices(object);
    const std::vector<uint16_t> indices = allIndices(*object.mesh);

    std::vector<uint8_t> positions;
    Driver3D::convertVertices(format, Driver3D::VF_POSITION, world, positions);
    Util::CAABBox box(CVector(1e30f, 1e30f, 1e30f), CVector(-1e30f, -1e30f, -1e30f));
    for (size_t v = 0; v + 12 <= positions.size(); v += 12)
    {
        CVector p;
        std::memcpy(&p.x, positions.data() + v, 12);
        box.min = CVector(std::min(box.min.x, p.x), std::min(box.min.y, p.y), std::min(box.min.z, p.z));
        box.max = CVector(std::max(box.max.x, p.x), std::max(box.max.y, p.y), std::max(box.max.z, p.z));
    }

    instance->kind = 1;
    instance->storedBox = box;
    instance->blockRefs[0] = {addBlock(a.writer, 0, Driver3D::VF_POSITION, positions, material, indices)};
    if (row == 3)
        instance->blockRefs[1] = {addBlock(a.writer, 1, format, world, material, indices)};

    const Engine::TBlockPart lit =
        addBlock(a.writer, row, LitBlockFormat, litVertices(world, format, light), material, indices);
    Engine::CRenderBlock& block = *a.writer.rows.rows[row].back();
    block.useLightMap = row == 2 ? 1 : 0;
    block.requestFlag = 1;
    block.lightMaterial = light.lightMaterial;

    Util::CSmartPtr<Engine::CLightMap> map(new Engine::CLightMap);
    map->instance = instance;
    map->partLists[row - 2] = {lit};
    light.lightMaps.push_back(map);
}

// ---------------------------------------------------------------- the atrium

const CVector LampPosition(7.3f, 1.6f, 2.f);
const CRGBA LampColour(255, 190, 120, 255);
const float LampRadius = 8.f;
// The static shadow-mapped spot: by the right wall, behind the near right
// column, whose shadow it lays across the floor towards the camera.
const CVector ColumnSpot(6.f, 4.5f, 1.f), ColumnSpotTarget(1.f, -2.f, -6.f);
const CRGBA ColumnSpotColour(200, 225, 255, 255);
const float ColumnSpotRadius = 13.f;

void addAtriumRuntime(CSceneAssembly& a)
{
    const CDemoScene& s = a.scene;
    // Shadows of the lantern: the columns cast, the room receives.
    for (size_t i = 0; i < s.objects.size(); ++i)
    {
        Engine::CInstance* instance = a.writer.instances[i].instance;
        if (s.objects[i].mesh->silhouette)
            instance->castsShadows() = 1;
        instance->receivesShadows() = 1;
    }

    // The lantern: a moving mode-1 light carrying its glowing body.
    const TPath path = loop({CVector(-2.f, 1.2f, -3.5f), CVector(2.f, 1.8f, -3.5f), CVector(2.5f, 1.4f, 1.f),
                             CVector(0.f, 2.2f, 6.5f), CVector(-2.5f, 1.4f, 1.f)},
                            2.f);
    Engine::COmniLight* lantern =
        omniLight("lantern.", placedAt(path.front().second), CRGBA(255, 215, 150, 255), 9.f, 1);
    const size_t lanternIndex = a.writer.addInstance(lantern);
    a.writer.animation.addTrack("lantern.Pos", pathTrack(s, "lantern.", path));
    CMeshBuilder body("lanternbody");
    body.addPart("glass", Unmapped);
    body.addSphere(CMatrix34::Identity, 0.12f, 12, 6);
    body.addFrustum(placedAt(CVector(0.f, 0.1f, 0.f)), 0.1f, 0.03f, 0.12f, 8, true);
    const size_t bodyIndex =
        addMeshObject(a, finishMesh(s, body, Content::FORMAT_MOVING_RIGID),
                      surface(LightBodyScript, "light_bulb()"), "lanternbody", CMatrix34::Identity);
    a.writer.addChild(lanternIndex, uint32_t(bodyIndex));

    // The wall lamp: a static light drawn through rows 2 and 3 on its two
    // baked neighbours, its bulb and its flare.
    Engine::COmniLight* lamp = omniLight("walllamp", placedAt(LampPosition), LampColour, LampRadius, 0);
    lamp->staticKind() = 1;
    lamp->clipBox = Util::CAABBox(s.roomMin, s.roomMax);
    bakeIntoRows(a, objectIndex(s, "lampplate"), 2, *lamp);
    bakeIntoRows(a, objectIndex(s, "lampshelf"), 3, *lamp);
    a.writer.addInstance(lamp);
    addMeshObject(a, bulbMesh(s, "lampbulb", 0.1f), surface(LightBodyScript, "light_bulb()"), "lampbulb",
                  placedAt(LampPosition));
    addFlare(a, lensFlare(s, "lampflare", CRGBA(255, 200, 140, 255), 0.6f), "lampflare",
             LampPosition + CVector(-0.2f, 0.f, 0.f));

    // A shadow-mapped spot in mode 7 (13 samples of a hardware shadow map).
    Engine::COmniLight* columnSpot = spotLight("columnspot", lookAt(ColumnSpot, ColumnSpotTarget),
                                               ColumnSpotColour, ColumnSpotRadius, 7, 0.6f);
    columnSpot->spotTexture = discCube(s, "columnspot");
    a.writer.addInstance(columnSpot);

    const std::string script = "-- The atrium's own settings: the sky seen through the open roof.\n"
                               "skyScene = \"" +
                               std::string(SkySceneFile) + "\"\n";
    a.files[AtriumScript] = std::vector<uint8_t>(script.begin(), script.end());
}

// ---------------------------------------------------------------- the machine hall

const CVector CeilingLamp(0.f, 3.f, 0.f);
const CVector ChromeCentre(0.f, -1.2f, 3.f);
const CVector FloorSpot(6.f, 4.5f, 8.f), FloorSpotTarget(4.f, -2.f, 2.f);
const CVector SideLight(-6.f, 2.f, 6.f);

void addMachineHallRuntime(CSceneAssembly& a)
{
    const CDemoScene& s = a.scene;
    for (size_t i = 0; i < s.objects.size(); ++i)
    {
        Engine::CInstance* instance = a.writer.instances[i].instance;
        instance->receivesShadows() = 1;
        if (s.objects[i].name.rfind("crate", 0) == 0)
            instance->castsShadows() = 1;
    }

    // Mode 0 with a Lua light material, and its bulb and flare.
    Engine::COmniLight* ceiling =
        omniLight("ceilinglamp", placedAt(CeilingLamp), CRGBA(255, 235, 210, 255), 14.f, 0);
    ceiling->lightMaterial = new Engine::CLightMaterialLua(LightMaterialScript, "warm_light()");
    a.writer.addInstance(ceiling);
    addMeshObject(a, bulbMesh(s, "ceilingbulb", 0.15f), surface(LightBodyScript, "light_bulb()"),
                  "ceilingbulb", placedAt(CeilingLamp));
    addFlare(a, lensFlare(s, "hallflare", CRGBA(255, 235, 200, 255), 0.8f), "hallflare",
             CeilingLamp + CVector(0.f, -0.25f, 0.f));

    // Mode 3: the scene's default lighting mode.
    a.writer.addInstance(omniLight("sidelight", placedAt(SideLight), CRGBA(140, 170, 255, 255), 8.f, 3));

    // The sweeping mode-4 spot with its cookie.
    const TPath from = loop({CVector(-5.f, 4.f, -2.f), CVector(5.f, 4.f, -2.f)}, 4.f);
    const TPath to = loop({CVector(-3.f, -2.f, 6.f), CVector(3.f, -2.f, 6.f)}, 4.f);
    Engine::COmniLight* sweep = spotLight("sweepspot.", lookAt(from.front().second, to.front().second),
                                          CRGBA(255, 255, 230, 255), 16.f, 4, 0.6f);
    sweep->spotTexture = cookieCube(s, "sweepspot.");
    a.writer.addInstance(sweep);
    a.writer.animation.addTrack("sweepspot.Pos", pathTrack(s, "sweepspot.", from));
    a.writer.animation.addTrack("sweepspot.TargetPos", pathTrack(s, "sweepspot.", to, false));

    // The static shadow-mapped spot on the second crate: mode 8, the widest
    // filter (21 samples of a hardware shadow map).
    Engine::COmniLight* floorSpot =
        spotLight("floorspot", lookAt(FloorSpot, FloorSpotTarget), CRGBA(255, 120, 80, 255), 12.f, 8, 0.45f);
    floorSpot->spotTexture = discCube(s, "floorspot");
    a.writer.addInstance(floorSpot);

    // The chrome sphere on its 64-texel cube probe.
    CMeshBuilder ball("chromeball");
    ball.addPart("chrome", Unmapped);
    ball.addSphere(CMatrix34::Identity, 0.8f, 24, 12);
    ball.setCastsShadows(true);
    addMeshObject(a, finishMesh(s, ball, Content::FORMAT_MOVING_RIGID),
                  surface(SurfaceScript, "chrome()", "chromeprobe"), "chromeball", placedAt(ChromeCentre),
                  true);
    auto* probe = new Engine::CCubicProbe("chromeprobe");
    probe->size = 64;
    a.writer.addModel(probe, probe->getName());
    auto* probeInstance = new Engine::CCubicProbeInstance(probe);
    probeInstance->name = probeInstanceName("chromeprobe");
    probeInstance->setMatrix(placedAt(ChromeCentre));
    a.writer.addInstanceByModel(probe->getName(), probeInstance);
}

// ---------------------------------------------------------------- the crypt

const CVector PoolCentre(0.f, -1.55f, 3.f);
const CVector Torches[2] = {CVector(-6.5f, 1.f, 2.f), CVector(6.5f, 1.f, 2.f)};
const CRGBA TorchColour(255, 150, 70, 255);
const CVector CryptSpot(0.f, 3.5f, -4.f), CryptSpotTarget(0.f, -1.5f, 3.f);
const CVector OrbCentre(-3.f, -1.4f, 7.f);

void addCryptRuntime(CSceneAssembly& a)
{
    const CDemoScene& s = a.scene;
    for (size_t i = 0; i < s.objects.size(); ++i)
    {
        a.writer.instances[i].instance->receivesShadows() = 1;
        if (s.objects[i].mesh->silhouette)
            a.writer.instances[i].instance->castsShadows() = 1;
    }

    // The pool: water on a planar probe facing up (local Y).
    CMeshBuilder water("water");
    water.addPart("surface", Unmapped, 0.5f);
    water.addQuad(CMatrix34::Identity, 3.6f, 3.6f);
    addMeshObject(a, finishMesh(s, water, Content::FORMAT_MOVING_RIGID),
                  surface(SurfaceScript, "water()", "waterprobe"), "water", facingUp(PoolCentre));
    auto* planar = new Engine::CPlanarProbe("waterprobe");
    planar->width = 4;
    planar->depth = 4;
    a.writer.addModel(planar, planar->getName());
    auto* planarInstance = new Engine::CPlanarProbeInstance(planar);
    planarInstance->name = probeInstanceName("waterprobe");
    planarInstance->setRectangle(2.f, 2.f);
    planarInstance->setMatrix(placedAt(PoolCentre));
    a.writer.addInstanceByModel(planar->getName(), planarInstance);

    // Mist over the pool.
    CMeshBuilder volume("pitfog");
    volume.addPart("volume", Unmapped);
    volume.addBox(CMatrix34::Identity, CVector(3.6f, 1.4f, 3.6f));
    auto* fog = new Engine::CVolumeFogLight;
    fog->name = "pitfog";
    fog->fogColor = CRGBA(70, 80, 90, 255);
    fog->fogDepth = 4.f;
    fog->volume = engineCopy(finishMesh(s, volume, Content::FORMAT_MOVING_RIGID), new Engine::CMaterial);
    fog->setMatrix(placedAt(PoolCentre + CVector(0.f, 0.7f, 0.f)));
    a.writer.addInstance(fog);

    // Two mode-2 torches with a Lua light material.
    for (int t = 0; t < 2; ++t)
    {
        const std::string name = "torch" + std::to_string(t + 1);
        Engine::COmniLight* torch = omniLight(name, placedAt(Torches[t]), TorchColour, 7.f, 2);
        torch->lightMaterial = new Engine::CLightMaterialLua(LightMaterialScript, "torch_light()");
        a.writer.addInstance(torch);
        addMeshObject(a, bulbMesh(s, name + "flame", 0.1f), surface(LightBodyScript, "light_bulb()"),
                      name + "flame", placedAt(Torches[t]));
    }

    // A mode-5 spot on the pool.
    Engine::COmniLight* cryptSpot =
        spotLight("cryptspot", lookAt(CryptSpot, CryptSpotTarget), CRGBA(180, 200, 255, 255), 12.f, 5, 0.4f);
    cryptSpot->spotTexture = discCube(s, "cryptspot");
    a.writer.addInstance(cryptSpot);

    // The glass orb on a pooled, blurred cube probe masked by the orb itself.
    CMeshBuilder orb("glassorb");
    orb.addPart("glass", Unmapped);
    orb.addSphere(CMatrix34::Identity, 0.6f, 24, 12);
    const size_t orbIndex =
        addMeshObject(a, finishMesh(s, orb, Content::FORMAT_MOVING_RIGID),
                      surface(SurfaceScript, "glass()", "orbprobe"), "glassorb", placedAt(OrbCentre));
    auto* cube = new Engine::CCubicProbe("orbprobe");
    cube->pooled = 1;
    cube->size = 64;
    cube->blurPasses = 2;
    a.writer.addModel(cube, cube->getName());
    auto* cubeInstance = new Engine::CCubicProbeInstance(cube);
    cubeInstance->name = probeInstanceName("orbprobe");
    cubeInstance->useReferenceMask = 1;
    cubeInstance->referenceInstance = a.writer.instances[orbIndex].instance;
    cubeInstance->setMatrix(placedAt(OrbCentre));
    a.writer.addInstanceByModel(cube->getName(), cubeInstance);
}

// A baked, light-mapped box of one part.
void addBakedBox(CDemoScene& scene, const std::string& name, const CVector& centre, const CVector& size,
                 const CVector& albedo, const std::string& image)
{
    CMeshBuilder b(name);
    b.addPart("box", LightMapped);
    b.addBox(CMatrix34::Identity, size);
    CDemoObject object;
    object.name = name;
    object.world = placedAt(centre);
    object.parts.resize(1);
    object.parts[0].albedo = albedo;
    object.images = {image};
    object.mesh =
        std::make_shared<Content::CMeshData>(finishMesh(scene, b, Content::FORMAT_STATIC_LIGHTMAPPED));
    scene.objects.push_back(std::move(object));
}
} // namespace

void addAtriumLights(CDemoScene& scene)
{
    // The lamp's two neighbours are baked like the room, then drawn through
    // the render-block rows.
    addBakedBox(scene, "lampplate", CVector(7.95f, 1.6f, 2.f), CVector(0.1f, 1.f, 0.8f),
                CVector(0.7f, 0.5f, 0.3f), "wood.tga");
    addBakedBox(scene, "lampshelf", CVector(7.5f, 0.95f, 2.f), CVector(1.f, 0.1f, 1.2f),
                CVector(0.7f, 0.5f, 0.3f), "wood.tga");
    addBounceEmitter(scene, "walllamp", LampPosition, toVector(LampColour), LampRadius);
    // A spot's cone (half-angle tangent 0.6) is about a tenth of the sphere.
    addBounceEmitter(scene, "columnspot", ColumnSpot, toVector(ColumnSpotColour) * 0.1f, ColumnSpotRadius);
    scene.runtime.push_back({"lights", addAtriumRuntime, {AtriumScript}});
}

void addMachineHallLights(CDemoScene& scene)
{
    addBounceEmitter(scene, "omni", CeilingLamp, CVector(1.f, 0.92f, 0.82f), 14.f);
    addBounceEmitter(scene, "sidelight", SideLight, CVector(0.55f, 0.67f, 1.f), 8.f);
    // A spot's cone (half-angle tangent 0.45) is about a twelfth of the sphere.
    addBounceEmitter(scene, "floorspot", FloorSpot, CVector(1.f, 0.47f, 0.31f) * 0.08f, 12.f);
    scene.runtime.push_back({"lights", addMachineHallRuntime, {}});
}

void addCryptLights(CDemoScene& scene)
{
    for (int t = 0; t < 2; ++t)
        addBounceEmitter(scene, "torch" + std::to_string(t + 1), Torches[t], toVector(TorchColour), 7.f);
    addBounceEmitter(scene, "cryptspot", CryptSpot, CVector(0.7f, 0.78f, 1.f) * 0.05f, 12.f);
    scene.runtime.push_back({"lights", addCryptRuntime, {}});
}
} // namespace SceneBuilder
