#include "demo_movers.h"

#include "scene_writer.h"

#include "anim/anim_player.h"
#include "anim/anim_set.h"
#include "anim/animable.h"
#include "anim/track_bezier.h"
#include "anim/track_const.h"
#include "anim/track_linear.h"
#include "anim/track_sampled.h"
#include "content/geom/conventions.h"
#include "content/geom/mesh_builder.h"
#include "engine/camera.h"
#include "engine/lua_material.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/metaball.h"
#include "engine/metaball_system.h"
#include "engine/scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

namespace SceneBuilder
{
namespace
{
using Content::CMeshBuilder;
using Util::CMatrix3;
using Util::CMatrix34;
using Util::CQuat;
using Util::CVector;

constexpr float Pi = 3.14159265358979f;
// Every mover loops over the same 12 s, so the scenes' time range is [0, 12].
constexpr float LoopSeconds = 12.f;

// Diffuse colours of the movers.
const CVector Wood(0.7f, 0.45f, 0.25f);
const CVector Plaster(0.8f, 0.8f, 0.78f);
const CVector Steel(0.5f, 0.52f, 0.55f);
const CVector WormSkin(0.75f, 0.4f, 0.45f);

// Relief of the movers: the height images whose normal maps bend their
// normals (the grid-lit shader's normal-mapped form). Their parts follow the
// kit's orientation rule.
const char* const PanelRelief = "panel_h.tga"; // boards and plates: wood and steel
const char* const StoneRelief = "stone_h.tga"; // the rough plaster ball
const char* const SkinRelief = "water_h.tga";  // the worms' soft folds
const Content::CPartFlags Relief{true, false};

CMatrix34 at(const CVector& p)
{
    return CMatrix34(CMatrix34::Identity.m, p);
}

// ---------------------------------------------------------------- meshes

// The engine's mesh of the kit's mesh, one material per part.
Engine::CMesh* engineMeshOf(const Content::CMeshData& data,
                            const std::vector<Engine::CMaterialBase*>& materials)
{
    Engine::CMesh* mesh = engineMesh(data);
    for (size_t i = 0; i < mesh->subMeshes.size(); ++i)
        mesh->subMeshes[i].material = materials.at(i);
    return mesh;
}

Content::CMeshData finish(const std::string& scene, const CMeshBuilder& builder,
                          Driver3D::TVertexFormat format)
{
    try
    {
        return builder.finish(format);
    }
    catch (const std::invalid_argument& e)
    {
        throw EBadDescription(scene + ": " + builder.getName() + ": " + e.what());
    }
}

// The shipped surface of moving objects in the given diffuse colour, with the
// normal map of the height image `relief` (none when null).
Engine::CLuaMaterial* surface(const CVector& diffuse, const char* function = "moving_surface",
                              const char* relief = nullptr)
{
    char call[128];
    if (relief)
        std::snprintf(call, sizeof call, "%s(%.2f, %.2f, %.2f, '%s')", function, diffuse.x, diffuse.y,
                      diffuse.z, relief);
    else
        std::snprintf(call, sizeof call, "%s(%.2f, %.2f, %.2f)", function, diffuse.x, diffuse.y, diffuse.z);
    return new Engine::CLuaMaterial("materials.lua", call);
}

// A rigid (not light-mapped) mesh as a model and one instance of it.
Engine::CMeshInstance* addRigid(CSceneAssembly& a, const std::string& instanceName,
                                const CMeshBuilder& builder, const CVector& diffuse, const char* relief,
                                bool castsShadows)
{
    const Content::CMeshData data = finish(a.scene.name, builder, Content::FORMAT_MOVING_RIGID);
    std::vector<Engine::CMaterialBase*> materials;
    for (size_t i = 0; i < data.parts.size(); ++i)
        materials.push_back(surface(diffuse, "moving_surface", relief));
    a.writer.addModel(engineMeshOf(data, materials), data.name);
    auto* instance = new Engine::CMeshInstance;
    instance->name = instanceName;
    instance->castsShadows() = castsShadows ? 1 : 0;
    instance->receivesShadows() = 1;
    a.writer.addInstanceByModel(data.name, instance);
    return instance;
}

// ---------------------------------------------------------------- tracks

// Catmull-Rom tangents (per second) of a closed loop whose last key repeats
// the first.
template <class T> void loopTangents(std::vector<Anim::CBezierKey<T>>& keys)
{
    const size_t n = keys.size();
    for (size_t i = 0; i < n; ++i)
    {
        const size_t prev = i == 0 ? n - 2 : i - 1;
        const size_t next = i == n - 1 ? 1 : i + 1;
        const float span = (i == 0 || i == n - 1)
                               ? (keys[1].time - keys[0].time) + (keys[n - 1].time - keys[n - 2].time)
                               : keys[next].time - keys[prev].time;
        const T slope = (keys[next].value - keys[prev].value) * (1.f / span);
        keys[i].inTangent = slope;
        keys[i].outTangent = slope;
    }
}

Anim::CTrackBezierVector* bezierLoop(const std::vector<CVector>& points)
{
    auto* track = new Anim::CTrackBezierVector;
    const float step = LoopSeconds / float(points.size());
    for (size_t i = 0; i <= points.size(); ++i)
    {
        Anim::CBezierKey<CVector> key;
        key.value = points[i % points.size()];
        key.time = step * float(i);
        track->keys.push_back(key);
    }
    loopTangents(track->keys);
    return track;
}

template <class Track, class T> Track* linear(const std::vector<std::pair<float, T>>& keys)
{
    auto* track = new Track;
    for (const auto& k : keys)
    {
        Anim::CTimedKey<T> key;
        key.time = k.first;
        key.value = k.second;
        track->keys.push_back(key);
    }
    return track;
}

template <class Track, class T> Track* sampled(float period, const std::function<T(float)>& at)
{
    auto* track = new Track;
    const int periods = int(std::lround(LoopSeconds / period));
    track->start = 0.f;
    track->period = period;
    track->span = float(periods);
    for (int i = 0; i <= periods; ++i)
        track->samples.push_back(at(period * float(i)));
    return track;
}

// Makes each quaternion lie on the side of the one before (q and -q are the
// same rotation), so that every blend between neighbours takes the short way.
void keepShortSide(std::vector<CQuat>& quats)
{
    for (size_t i = 1; i < quats.size(); ++i)
        if (Util::dot(quats[i - 1], quats[i]) < 0.f)
            quats[i] = quats[i] * -1.f;
}

// The quaternion whose matrix (CMatrix3::fromQuat, the transposed convention)
// is the rotation m.
CQuat quatOf(const CMatrix3& m)
{
    // r = the usual column-vector matrix of the quaternion.
    const CMatrix3 r = m.transposed();
    const float trace = r(0, 0) + r(1, 1) + r(2, 2);
    CQuat q;
    if (trace > 0.f)
    {
        const float s = std::sqrt(trace + 1.f) * 2.f;
        q = CQuat(0.25f * s, (r(2, 1) - r(1, 2)) / s, (r(0, 2) - r(2, 0)) / s, (r(1, 0) - r(0, 1)) / s);
    }
    else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2))
    {
        const float s = std::sqrt(1.f + r(0, 0) - r(1, 1) - r(2, 2)) * 2.f;
        q = CQuat((r(2, 1) - r(1, 2)) / s, 0.25f * s, (r(0, 1) + r(1, 0)) / s, (r(0, 2) + r(2, 0)) / s);
    }
    else if (r(1, 1) > r(2, 2))
    {
        const float s = std::sqrt(1.f + r(1, 1) - r(0, 0) - r(2, 2)) * 2.f;
        q = CQuat((r(0, 2) - r(2, 0)) / s, (r(0, 1) + r(1, 0)) / s, 0.25f * s, (r(1, 2) + r(2, 1)) / s);
    }
    else
    {
        const float s = std::sqrt(1.f + r(2, 2) - r(0, 0) - r(1, 1)) * 2.f;
        q = CQuat((r(1, 0) - r(0, 1)) / s, (r(0, 2) + r(2, 0)) / s, (r(1, 2) + r(2, 1)) / s, 0.25f * s);
    }
    q.normalize();
    return q;
}

void addTrack(CSceneAssembly& a, const std::string& object, const char* value, Anim::CTrackBase* track)
{
    a.writer.animation.addTrack(object + value, track);
}

Engine::CCamera* addCamera(CSceneAssembly& a, const std::string& name, const CVector& start)
{
    auto* camera = new Engine::CCamera;
    camera->name = name;
    Engine::CFrustumValues frustum;
    frustum.left = -0.0733f; // about 72 degrees across at 4:3
    frustum.right = 0.0733f;
    frustum.bottom = -0.055f;
    frustum.top = 0.055f;
    frustum.near = 0.1f;
    frustum.far = 200.f;
    camera->setFrustum(frustum);
    camera->setMatrix(at(start));
    a.writer.addInstance(camera);
    return camera;
}

// ---------------------------------------------------------------- scene 1

void addFlyCamera(CSceneAssembly& a)
{
    const std::string name = "flycam.";
    const std::vector<CVector> path = {CVector(0.f, 1.f, -9.f), CVector(5.5f, 2.5f, 0.f),
                                       CVector(0.f, 3.5f, 7.f), CVector(-5.5f, 2.5f, 0.f)};
    addCamera(a, name, path[0]);
    addTrack(a, name, "Pos", bezierLoop(path));
    addTrack(
        a, name, "TargetPos",
        linear<Anim::CTrackLinearVector, CVector>(
            {{0.f, CVector(0.f, 0.f, 2.f)}, {6.f, CVector(0.f, 1.f, 4.f)}, {12.f, CVector(0.f, 0.f, 2.f)}}));
    addTrack(a, name, "Roll",
             sampled<Anim::CTrackSampledFloat, float>(
                 0.5f, [](float t) { return 0.08f * std::sin(2.f * Pi * t / LoopSeconds); }));
    auto* fov = new Anim::CTrackBezierFloat;
    for (float t : {0.f, 6.f, 12.f})
    {
        Anim::CBezierKey<float> key;
        key.time = t;
        key.value = t == 6.f ? 1.1f : 0.9f;
        fov->keys.push_back(key); // flat tangents: the zoom eases in and out
    }
    addTrack(a, name, "FOV", fov);
}

// A platform rising along the atrium's red wall, in the scene between 2 s and
// 11 s. Its -X face stays half a metre from the wall's face (x = -7.25) and
// below the wall's top, so the grid tints that face red.
void addLift(CSceneAssembly& a)
{
    CMeshBuilder b("lift");
    b.addPart("deck", Relief);
    b.addBox(CMatrix34::Identity, CVector(1.6f, 0.25f, 1.6f));
    b.setCastsShadows(true);
    Engine::CMeshInstance* lift = addRigid(a, "lift.", b, Wood, PanelRelief, true);
    const float x = -5.95f, z = 3.f;
    lift->setMatrix(at(CVector(x, -1.8f, z)));
    lift->timeIntervals = {{2000.f, 11000.f}};
    addTrack(a, lift->name, "Pos",
             linear<Anim::CTrackLinearVector, CVector>({{0.f, CVector(x, -1.8f, z)},
                                                        {5.f, CVector(x, 2.5f, z)},
                                                        {7.f, CVector(x, 2.5f, z)},
                                                        {12.f, CVector(x, -1.8f, z)}}));
    // Square to the room, so that its side faces the wall.
    addTrack(a, lift->name, "Rot", new Anim::CTrackConstQuat(CQuat(1.f, 0.f, 0.f, 0.f)));
}

// One small octahedron at the sample of every grid cell (the demo keeps the
// mesh hidden; its name shows it as a debug mesh).
void addVoxelDebugMesh(CSceneAssembly& a)
{
    const Content::CLightGrid& grid = a.bake.grid;
    if (grid.gridSize == 0)
        throw EBadDescription(a.scene.name + ": indirect_VoxelDebugMesh: the scene has no grid");
    const float r = 0.08f;
    const CVector corner[6] = {CVector(r, 0, 0),  CVector(-r, 0, 0), CVector(0, r, 0),
                               CVector(0, -r, 0), CVector(0, 0, r),  CVector(0, 0, -r)};
    // Faces wound outwards: (p1 - p0) x (p2 - p0) points away from the centre.
    const int faces[8][3] = {{0, 2, 4}, {4, 2, 1}, {1, 2, 5}, {5, 2, 0},
                             {4, 3, 0}, {1, 3, 4}, {5, 3, 1}, {0, 3, 5}};
    std::vector<Content::CRawTriangle> triangles;
    const uint32_t n = grid.gridSize;
    const CVector cell((grid.max.x - grid.min.x) / float(n), (grid.max.y - grid.min.y) / float(n),
                       (grid.max.z - grid.min.z) / float(n));
    for (uint32_t z = 0; z < n; ++z)
        for (uint32_t y = 0; y < n; ++y)
            for (uint32_t x = 0; x < n; ++x)
            {
                const CVector centre(grid.min.x + (float(x) + 0.5f) * cell.x,
                                     grid.min.y + (float(y) + 0.5f) * cell.y,
                                     grid.min.z + (float(z) + 0.5f) * cell.z);
                for (const auto& face : faces)
                {
                    Content::CRawTriangle t;
                    for (int k = 0; k < 3; ++k)
                        t.corners[k].position = centre + corner[face[k]];
                    triangles.push_back(t);
                }
            }
    CMeshBuilder b("voxel_debug");
    b.addPart("cells", Content::CPartFlags{});
    b.addTriangles(CMatrix34::Identity, triangles);
    addRigid(a, "indirect_VoxelDebugMesh", b, Plaster, nullptr, false);
}

// ---------------------------------------------------------------- scene 2

// The fan on the back wall: a hub and four blades turning about Z.
void addFan(CSceneAssembly& a)
{
    CMeshBuilder b("fan");
    b.addPart("blades", Relief);
    b.addBox(CMatrix34::Identity, CVector(2.4f, 0.3f, 0.05f));
    b.addBox(CMatrix34::Identity, CVector(0.3f, 2.4f, 0.05f));
    CMatrix34 hub = CMatrix34::Identity;
    hub.m = Util::xRotation3(-Pi / 2.f); // the cylinder's axis along Z
    hub.t = CVector(0.f, 0.f, -0.15f);
    b.addCylinder(hub, 0.2f, 0.3f, 12, true);
    const CVector centre(0.f, 3.f, 11.f);
    Engine::CMeshInstance* fan = addRigid(a, "fan.", b, Steel, PanelRelief, true);
    fan->setMatrix(at(centre));
    addTrack(a, fan->name, "Pos", new Anim::CTrackConstVector(centre));
    // One turn every 3 s, sampled every 1/8 s (22.5 degrees apart).
    auto* rot = sampled<Anim::CTrackSampledQuat, CQuat>(
        0.125f, [](float t) { return CQuat::fromAngleAxis(2.f * Pi * t / 3.f, CVector(0.f, 0.f, 1.f)); });
    keepShortSide(rot->samples);
    addTrack(a, fan->name, "Rot", rot);
}

// A ball bouncing to and fro in front of the camera, spinning about Y as it
// goes (so that its box keeps its height and the bounce can touch the floor).
void addBall(CSceneAssembly& a)
{
    CMeshBuilder b("ball");
    b.addPart("ball", Relief);
    b.addSphere(CMatrix34::Identity, 0.5f, 16, 10);
    b.setCastsShadows(true);
    Engine::CMeshInstance* ball = addRigid(a, "ball.", b, Plaster, StoneRelief, true);
    const std::vector<CVector> path = {CVector(-5.f, -1.48f, -4.f), CVector(0.f, 0.5f, -2.f),
                                       CVector(5.f, -1.48f, -4.f), CVector(0.f, 0.5f, -6.f)};
    ball->setMatrix(at(path[0]));
    addTrack(a, ball->name, "Pos", bezierLoop(path));
    // A quarter turn a second; the keys are 90 degrees apart.
    auto* rot = new Anim::CTrackBezierQuat;
    std::vector<CQuat> quats;
    for (int i = 0; i <= 12; ++i)
        quats.push_back(CQuat::fromAngleAxis(-0.5f * Pi * float(i), CVector(0.f, 1.f, 0.f)));
    keepShortSide(quats);
    for (int i = 0; i <= 12; ++i)
    {
        Anim::CTimedKey<CQuat> key;
        key.time = float(i);
        key.value = quats[size_t(i)];
        rot->keys.push_back(key);
    }
    addTrack(a, ball->name, "Rot", rot);
}

// A crate sliding along the left wall and turning half a turn on the way.
void addCrate(CSceneAssembly& a)
{
    CMeshBuilder b("crate_moving");
    b.addPart("box", Relief);
    b.addBox(CMatrix34::Identity, CVector(1.f, 1.f, 1.f));
    b.setCastsShadows(true);
    Engine::CMeshInstance* crate = addRigid(a, "crate.", b, Wood, PanelRelief, true);
    const CVector start(-6.5f, -1.5f, -6.f), end(-6.5f, -1.5f, 6.f);
    crate->setMatrix(at(start));
    addTrack(
        a, crate->name, "Pos",
        linear<Anim::CTrackLinearVector, CVector>({{0.f, start}, {5.f, end}, {7.f, end}, {12.f, start}}));
    const CVector up(0.f, 1.f, 0.f);
    addTrack(a, crate->name, "Rot",
             linear<Anim::CTrackLinearQuat, CQuat>({{0.f, CQuat::fromAngleAxis(0.f, up)},
                                                    {6.f, CQuat::fromAngleAxis(0.5f * Pi, up)},
                                                    {12.f, CQuat::fromAngleAxis(Pi, up)}}));
}

// A worm lying along +X from `tail`, skinned to one bone per span; the bones
// carry a sideways wave running along the body (one cycle every 2 s).
void addWorm(CSceneAssembly& a, const std::string& name, const CVector& tail, uint32_t spans)
{
    const float spanLength = 0.5f, radius = 0.18f, amplitude = 0.25f;
    const float waveNumber = 2.f * Pi / 2.5f, angularSpeed = 2.f * Pi / 2.f;
    std::vector<CVector> path;
    for (uint32_t i = 0; i <= spans; ++i)
        path.push_back(tail + CVector(spanLength * float(i), 0.f, 0.f));
    CMeshBuilder b(name);
    b.addPart("body", Relief);
    b.addTube(CMatrix34::Identity, path, radius, 10, 3, name + "_bone");
    b.setCastsShadows(true);
    const Content::CMeshData data = finish(a.scene.name, b, Content::FORMAT_SKINNED);
    a.writer.addModel(engineMeshOf(data, {surface(WormSkin, "moving_surface", SkinRelief)}), data.name);

    auto* worm = new Engine::CMeshInstance;
    worm->name = name;
    worm->castsShadows() = 1;
    worm->receivesShadows() = 1;
    a.writer.addInstanceByModel(data.name, worm);

    for (size_t k = 0; k < data.boneNames.size(); ++k)
    {
        const CMatrix34& bind = data.bindPose[k];
        auto* bone = new Engine::CBone;
        bone->name = data.boneNames[k] + ".";
        bone->setMatrix(bind);
        bone->objectMatrix = bind.inverted();
        // The span in the bone's frame (y along), with room for the joints'
        // blending.
        const float margin = 0.02f;
        bone->localBox = Util::CAABBox(CVector(-radius - margin, -margin, -radius - margin),
                                       CVector(radius + margin, spanLength + margin, radius + margin));
        bone->dependents.insert(worm); // the worm's box follows its bones
        worm->bones.emplace_back(bone);
        a.writer.addInstance(bone);

        const float s = bind.t.x - tail.x;
        auto place = [=](float t)
        {
            const float phase = waveNumber * s - angularSpeed * t;
            const float slope = amplitude * waveNumber * std::cos(phase);
            const float len = std::sqrt(1.f + slope * slope);
            const float c = 1.f / len, sn = slope / len;
            // Turns +X towards (c, 0, sn) about Y.
            CMatrix3 turn;
            turn.setI(c, 0.f, sn);
            turn.setJ(0.f, 1.f, 0.f);
            turn.setK(-sn, 0.f, c);
            return CMatrix34(turn * bind.m, bind.t + CVector(0.f, 0.f, amplitude * std::sin(phase)));
        };
        addTrack(a, bone->name, "Pos",
                 sampled<Anim::CTrackSampledVector, CVector>(0.125f, [&](float t) { return place(t).t; }));
        auto* rot =
            sampled<Anim::CTrackSampledQuat, CQuat>(0.125f, [&](float t) { return quatOf(place(t).m); });
        keepShortSide(rot->samples);
        addTrack(a, bone->name, "Rot", rot);
    }
}

// The lava lamp: a self-moving metaball system, stretched upright, glowing,
// on a wooden base. The balls reach 0.6 from the centre (amplitude and
// radius); the bounds leave room beyond, since the surface is left open where
// the field still exceeds the threshold at the bounds.
void addLavaLamp(CSceneAssembly& a)
{
    CMeshBuilder b("lavalamp_base");
    b.addPart("base", Relief);
    b.addFrustum(CMatrix34::Identity, 0.45f, 0.3f, 0.6f, 16, true);
    b.setCastsShadows(true);
    Engine::CMeshInstance* base = addRigid(a, "lavalamp_base", b, Wood, PanelRelief, true);
    base->setMatrix(at(CVector(-3.f, -2.f, 9.f)));

    auto* lamp = new Engine::CMetaballSystemAuto;
    lamp->name = "lavalamp";
    lamp->material = surface(CVector(1.f, 0.35f, 0.1f), "glowing_surface");
    lamp->bounds = Util::CAABBox(CVector(-0.9f, -0.9f, -0.9f), CVector(0.9f, 0.9f, 0.9f));
    lamp->setGridSize(20);
    lamp->ballCount = 6;
    lamp->seed = 3;
    lamp->radiusRange[0] = 0.2f;
    lamp->radiusRange[1] = 0.3f;
    lamp->frequencyRange[0] = 0.05f;
    lamp->frequencyRange[1] = 0.15f;
    lamp->amplitudeRange[0] = 0.1f;
    lamp->amplitudeRange[1] = 0.3f;
    CMatrix3 stretch;
    stretch.setScale(0.5f, 1.f, 0.5f);
    lamp->setMatrix(CMatrix34(stretch, CVector(-3.f, -0.8f, 9.f)));
    a.writer.addInstance(lamp);
}

// ---------------------------------------------------------------- scene 3

// The blob over the pit: four balls on Bezier loops inside the system's box.
void addBlob(CSceneAssembly& a)
{
    auto* blob = new Engine::CMetaballSystem;
    blob->name = "blob.";
    blob->material = surface(Plaster);
    blob->bounds = Util::CAABBox(CVector(-1.6f, -1.6f, -1.6f), CVector(1.6f, 1.6f, 1.6f));
    blob->setGridSize(24);
    // The system itself bobs slowly: moving, it is lit as a moving object.
    const CVector low(0.f, 0.6f, 3.f), high(0.f, 0.9f, 3.f);
    blob->setMatrix(at(low));
    const size_t system = a.writer.addInstance(blob);
    addTrack(a, blob->name, "Pos",
             linear<Anim::CTrackLinearVector, CVector>({{0.f, low}, {6.f, high}, {12.f, low}}));

    const float radii[4] = {0.7f, 0.6f, 0.65f, 0.55f};
    for (int k = 0; k < 4; ++k)
    {
        // Loops of radius 0.55 in planes turned 45 degrees apart.
        const float turn = 0.25f * Pi * float(k);
        std::vector<CVector> loop;
        for (int i = 0; i < 4; ++i)
        {
            const float angle = 0.5f * Pi * float(i + k);
            const float u = 0.55f * std::cos(angle), v = 0.55f * std::sin(angle);
            loop.push_back(CVector(u * std::cos(turn), v, u * std::sin(turn)));
        }
        auto* ball = new Engine::CMetaball;
        ball->name = "blob_ball" + std::to_string(k + 1) + ".";
        ball->radius = radii[k];
        ball->setMatrix(at(loop[0]));
        const size_t index = a.writer.addInstance(ball);
        a.writer.addChild(system, uint32_t(index));
        addTrack(a, ball->name, "Pos", bezierLoop(loop));
    }
}

void addCryptCamera(CSceneAssembly& a)
{
    const std::string name = "cryptcam.";
    const CVector target(0.f, 0.3f, 3.f);
    auto circle = [&](float t)
    {
        const float angle = 2.f * Pi * t / LoopSeconds;
        return CVector(2.8f * std::sin(angle), 1.5f + 0.5f * std::sin(2.f * angle),
                       3.f - 2.8f * std::cos(angle));
    };
    addCamera(a, name, circle(0.f));
    addTrack(a, name, "Pos", sampled<Anim::CTrackSampledVector, CVector>(0.25f, circle));
    addTrack(a, name, "TargetPos", new Anim::CTrackConstVector(target));
    addTrack(a, name, "Roll", new Anim::CTrackConstFloat(0.f));
    addTrack(a, name, "FOV", linear<Anim::CTrackLinearFloat, float>({{0.f, 0.8f}, {6.f, 1.f}, {12.f, 0.8f}}));
}

// ---------------------------------------------------------------- rules

[[noreturn]] void refuse(const std::string& scene, const std::string& object, const std::string& what)
{
    throw EBadDescription(scene + ": " + object + ": " + what);
}

// The quaternions of a track in key order (empty for other tracks).
std::vector<CQuat> quaternionsOf(const Anim::CTrackBase& track)
{
    std::vector<CQuat> out;
    if (auto* t = dynamic_cast<const Anim::CTrackLinearBase<CQuat>*>(&track))
        for (const auto& key : t->keys)
            out.push_back(key.value);
    else if (auto* t = dynamic_cast<const Anim::CTrackBezierBase<CQuat>*>(&track))
        for (const auto& key : t->keys)
            out.push_back(key.value);
    else if (auto* t = dynamic_cast<const Anim::CTrackSampledBase<CQuat>*>(&track))
        out = t->samples;
    return out;
}

void checkTrackNames(const std::string& sceneName, Engine::CScene& scene, Anim::CAnimSet& animation)
{
    for (const auto& entry : animation.getTracks())
    {
        const std::string& name = entry.first;
        const size_t dot = name.find('.');
        if (dot == std::string::npos)
            refuse(sceneName, name, "a track name needs \"<object>.<value>\"");
        const std::string object = name.substr(0, dot + 1), value = name.substr(dot + 1);
        std::vector<Engine::CInstance*> found;
        scene.findInstancesByName(object, found);
        if (found.empty())
            refuse(sceneName, object, "tracks for no instance (animated names end with \".\")");
        for (Engine::CInstance* instance : found)
        {
            const bool had = instance->getAnimation() != nullptr;
            instance->enableAnimation(true);
            Anim::IAnimable* animable = instance->getAnimation();
            bool known = false;
            for (int i = 0; animable && i < animable->getNumAnimatedValues(); ++i)
                if (animable->getAnimatedValueName(i) == value)
                {
                    known = true;
                    if (animable->getAnimatedValue(i)->getValueType() != entry.second->getValueType())
                        refuse(sceneName, object, "the track \"" + value + "\" has another value type");
                }
            if (!had)
                instance->enableAnimation(false);
            if (!known)
                refuse(sceneName, object, "no animated value is named \"" + value + "\"");
        }
        const std::vector<CQuat> quats = quaternionsOf(*entry.second);
        for (size_t i = 1; i < quats.size(); ++i)
            if (Util::dot(quats[i - 1], quats[i]) < 0.f)
                refuse(sceneName, object,
                       "the \"" + value + "\" keys " + std::to_string(i - 1) + " and " + std::to_string(i) +
                           " lie on opposite sides (the blend would take the long way)");
    }
    for (const std::string& prefix : animation.getPrefixes())
        if (!animation.getTrack(prefix + "Pos"))
            refuse(sceneName, prefix, "an animated instance needs a \"Pos\" track");
}

// Brings every queued world matrix up to date, as the render's pass does.
void updateTransforms(Engine::CScene& scene)
{
    for (size_t i = 0; i < scene.dirtyTransforms.size(); ++i)
        if (scene.dirtyTransforms[i]->transformPending)
            scene.dirtyTransforms[i]->updateWorldMatrix();
    scene.dirtyTransforms.clear();
}

Util::CAABBox movingBox(Engine::CInstance& instance)
{
    Util::CAABBox box;
    auto* mesh = dynamic_cast<Engine::CMeshInstance*>(&instance);
    if (mesh && mesh->isSkinned())
    {
        bool first = true;
        for (auto& bone : mesh->bones)
            if (Engine::CInstance* live = bone.get())
            {
                Util::CAABBox b;
                live->computeWorldBBox(b);
                if (first)
                    box = b;
                box.min.setMin(b.min);
                box.max.setMax(b.max);
                first = false;
            }
        return box;
    }
    instance.computeWorldBBox(box);
    return box;
}

bool inside(const Util::CAABBox& box, const Util::CAABBox& grid)
{
    const float eps = 1e-4f; // metres: rounding of the transforms
    return box.min.x >= grid.min.x - eps && box.min.y >= grid.min.y - eps && box.min.z >= grid.min.z - eps &&
           box.max.x <= grid.max.x + eps && box.max.y <= grid.max.y + eps && box.max.z <= grid.max.z + eps;
}

void checkMoversInGrid(const std::string& sceneName, Engine::CScene& scene, Anim::CAnimSet& animation,
                       const Util::CAABBox* grid)
{
    Anim::CAnimPlayer player;
    player.setAnimSet(&animation);
    scene.setAnimation(&player);
    float start = 0.f, end = 0.f;
    animation.getTimeRange(start, end);
    std::vector<Engine::CInstance*> moving;
    for (Engine::CInstance* instance : scene.instances)
        if (instance->receivesLight() && (instance->isAnimatedInHierarchy() || instance->isSkinned() ||
                                          dynamic_cast<Engine::CMetaballSystem*>(instance)))
            moving.push_back(instance);
    std::sort(moving.begin(), moving.end(),
              [](const Engine::CInstance* x, const Engine::CInstance* y) { return x->name < y->name; });
    if (!moving.empty() && !grid)
        refuse(sceneName, moving.front()->name, "a moving object in a scene without a grid");
    // Every 50 ms of the range, and its last millisecond.
    const uint32_t last = end > 0.f ? uint32_t(end * 1000.f) - 1u : 0u;
    for (uint32_t ms = 0;; ms = std::min(ms + 50u, last))
    {
        player.update(ms);
        updateTransforms(scene);
        for (Engine::CInstance* instance : moving)
        {
            const Util::CAABBox box = movingBox(*instance);
            if (!inside(box, *grid))
            {
                char where[160];
                std::snprintf(
                    where, sizeof where,
                    "leaves the indirect-light grid at %.3f s (box %.2f %.2f %.2f to %.2f %.2f %.2f)",
                    player.getLastTime(), box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z);
                refuse(sceneName, instance->name, where);
            }
        }
        if (ms == last)
            break;
    }
    scene.setAnimation(nullptr);
}
} // namespace

CRuntimePart atriumMovers()
{
    return {"movers",
            [](CSceneAssembly& a)
            {
                addFlyCamera(a);
                addLift(a);
                addVoxelDebugMesh(a);
            },
            {}};
}

CRuntimePart machineHallMovers()
{
    return {"movers",
            [](CSceneAssembly& a)
            {
                addFan(a);
                addBall(a);
                addCrate(a);
                addWorm(a, "worm1", CVector(0.5f, -1.8f, -8.f), 8);
                addWorm(a, "worm2", CVector(2.f, -1.8f, 7.f), 6);
                addLavaLamp(a);
            },
            {}};
}

CRuntimePart cryptMovers()
{
    return {"movers",
            [](CSceneAssembly& a)
            {
                addBlob(a);
                addCryptCamera(a);
            },
            {}};
}

void checkAnimationRules(const std::string& sceneName, Engine::CScene& scene, Anim::CAnimSet& animation,
                         const Util::CAABBox* grid)
{
    checkTrackNames(sceneName, scene, animation);
    if (!animation.getTracks().empty())
    {
        float start = 0.f, end = 0.f;
        animation.getTimeRange(start, end);
        if (!(end > 0.f))
            refuse(sceneName, "animation", "the time range must end after 0");
    }
    checkMoversInGrid(sceneName, scene, animation, grid);
}
} // namespace SceneBuilder
