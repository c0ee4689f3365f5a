// The test scenes: small scenes built in code with the scene writer, shared by
// the engine tests, the fuzz corpus and scene_builder.
#pragma once

#include "scene_writer.h"
#include "util/rgba.h"

#include <string>
#include <vector>

namespace Engine
{
class CMesh;
}

namespace SceneBuilder
{
// A unit quad in z = 0 from (0, 0) to (1, 1) (position and one 2D texture
// set), two triangles, one sub-mesh with `material` (a plain CMaterial when
// null).
Engine::CMesh* makeQuadMesh(const std::string& name, Engine::CMaterialBase* material = nullptr);

// The end-to-end scenes ("end_to_end" and its sky, "end_to_end_sky"): a
// light-mapped wall at depth 5, a light-mapped quad at depth 900 behind the
// scene fog (start 100, end 500), a baked instance drawing a render block of
// row 1, and a light-mapped sky quad. Their one-texel light maps are named
// as below (backslashes and capitals as in data); the test makes the files.
namespace EndToEnd
{
const char* const WallMap = "Data\\Sub\\Wall.TGA";
const char* const FarMap = "Data\\Sub\\Far.TGA";
const char* const SkyMap = "Data\\Sub\\Sky.TGA";
const Util::CRGBA WallTexel(230, 200, 40, 255);
const Util::CRGBA FarTexel(250, 20, 20, 255);
const Util::CRGBA SkyTexel(20, 40, 90, 255);
const Util::CRGBA FogColour(60, 120, 180, 255);
const float FogStart = 100.f, FogEnd = 500.f;
} // namespace EndToEnd

// "static_light_blocks": baked geometry lit by a static omni light through
// its precomputed block lists. A 4 x 4 floor in z = 4 (normal -z, seen whole
// by a camera at the origin looking along +z with a frustum of half width
// 0.5 at distance 1) made of render blocks: row 0 its depth, row 1 the right
// half's light map, row 2 the left half with the light map and the light,
// row 3 the right half's light alone. The row 2 and 3 blocks carry the light
// in their vertices (position and 1 / radius in the last coordinate set,
// colour in the second vertex colour). The light's one light-map
// record names the row 2 and 3 blocks, so the light needs no pass of its own.
namespace StaticLightBlocks
{
const char* const FloorMap = "Data\\Sub\\Floor.TGA";
const Util::CRGBA FloorTexel(60, 60, 60, 255);
const Util::CRGBA LightColour(200, 150, 100, 255);
const float LightX = -0.5f, LightY = 0.5f, LightZ = 2.5f, LightRadius = 4.f;
} // namespace StaticLightBlocks

// "volume_fog": a volume fog light whose volume is a box mesh, before a
// light-mapped wall.

// The names of the scenes scene_builder writes, each as "<name>.scn".
std::vector<std::string> testSceneNames();
// Fills `out` (a new writer) with the scene of that name; false for an
// unknown name.
bool buildTestScene(const std::string& name, CSceneWriter& out);
} // namespace SceneBuilder
