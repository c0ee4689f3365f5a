// The demo's content: the three radiosity scenes and the sky scene, each
// described with the geometry kit, baked with the light-map baker and written
// through the scene writer, with the light maps as TGA files beside them.
//
// Every name is lower case and flat (no folder): the demo reads the files from
// its own directory. Light maps are named "<scene>_<object>_<part>_<k>.tga".
// Building is deterministic: fixed seeds and sequential ids, so two builds give
// the same bytes.
#pragma once

#include "content/bake/bake_scene.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Engine
{
class CMesh;
}

namespace SceneBuilder
{
// A refused description: the message names the scene and the object.
class EBadDescription : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One static, baked object: one model and one instance of the same name.
struct CDemoObject
{
    std::string name;
    std::shared_ptr<const Content::CMeshData> mesh;
    Util::CMatrix34 world = Util::CMatrix34::Identity;
    std::vector<Content::CBakePart> parts; // one per mesh part
    std::vector<std::string> images;       // albedo image per part ("" for none)
};

class CSceneWriter;
struct CDemoScene;

// What a run-time part of a scene works with while the scene is assembled:
// the writer already holds the baked objects (model and instance i is object
// i) and the grid; `files` takes the bytes of the extra files the part writes
// beside the scene.
struct CSceneAssembly
{
    const CDemoScene& scene;
    CSceneWriter& writer;
    const Content::CBakeResult& bake;
    std::map<std::string, std::vector<uint8_t>>& files;
};

// A part of a scene that is not baked: lights drawn at run time, movers,
// probes, flares, fog, effects. `add` puts its models, instances and tracks
// into the writer; `files` names every extra file it writes (as `add` stores
// them), so that listings and the manifest know them before a build.
struct CRuntimePart
{
    std::string name;
    std::function<void(CSceneAssembly&)> add;
    std::vector<std::string> files;
};

struct CDemoScene
{
    std::string name; // file name without ".scn"
    std::vector<CDemoObject> objects;
    std::vector<Content::CBakeEmitter> emitters;
    Util::CVector skyAbove, skyBelow;
    // The room: bounds of the indirect-light grid (gridSize 0: no grid).
    Util::CVector roomMin, roomMax;
    uint32_t gridSize = 0;
    // Added in order after the baked objects and the grid.
    std::vector<CRuntimePart> runtime;
    // Instances left out of the written scene after assembly, by name (a
    // variant for tests: the bake, the files and every other object stay).
    // Each must exist and have no children.
    std::vector<std::string> omitted;
};

// The light-map scale S the scenes are baked with; the materials' scripts use
// the same value.
constexpr float DemoLightMapScale = 2.f;

// "radiosity_scene1", "radiosity_scene2", "radiosity_scene3", "sky".
std::vector<std::string> demoSceneNames();
// The scene's description; throws EBadDescription for a scene named by none.
CDemoScene describeDemoScene(const std::string& name);

// Checks a description: every image exists in the catalogue, meshes stay
// within 65535 vertices, the object names are unique. Throws EBadDescription.
void checkDemoScene(const CDemoScene& scene);

// The engine's mesh, a copy of every record of the kit's mesh (vertices,
// parts, box, skinning, silhouette); the parts have no material yet.
Engine::CMesh* engineMesh(const Content::CMeshData& data);

// The files one scene writes (its ".scn" first), in a stable order.
std::vector<std::string> demoSceneFiles(const CDemoScene& scene);

// One built scene: every file's bytes by name, and the bake that made them.
struct CBuiltScene
{
    std::map<std::string, std::vector<uint8_t>> files;
    Content::CBakeResult bake;
};
CBuiltScene buildDemoScene(const CDemoScene& scene, const Content::CBakeQuality& quality, uint32_t threads);

// Builds every scene into `dir`: the files go to a temporary folder inside it,
// each is checked (scenes read back through the engine, images through the
// image loader, equal to what was written), and only when all succeeded do they
// replace the old ones. Throws, leaving `dir` as it was, on any failure.
// `only` limits the run to the named scenes (all when empty).
void buildDemoContent(const std::string& dir, const Content::CBakeQuality& quality, uint32_t threads,
                      const std::vector<CDemoScene>& scenes);
} // namespace SceneBuilder
