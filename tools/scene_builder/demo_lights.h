// The run-time lighting of the demo scenes: the lights drawn at run time, the
// environment probes, lens flares and fog, with the baked objects and extra
// files they need. Each call adds to a scene description made by the demo
// scenes (the room, its baked objects and its grid): baked objects and the
// baker's emitters for the static lights, and run-time parts that put the
// lights into the scene writer.
//
// Baker inputs follow one rule: a static run-time light gives the bake its
// bounces only (it draws its own direct light); a moving light is no input.
//
// Names: instances whose names end with "." are animated and each has a
// "Pos" track; every moving light stays inside the scene's grid.
#pragma once

#include "demo_scenes.h"

#include <string>

namespace Engine
{
class CMesh;
}

namespace SceneBuilder
{
// The atrium: a moving lantern (stencil shadows) carrying its body, a static
// wall lamp drawn through render-block rows 2 and 3 with its lens flare, and
// "radiosity_scene1.lua" showing the sky scene through the open roof.
void addAtriumLights(CDemoScene& scene);
// The machine hall: omni lights in modes 0 (with a Lua light material) and 3,
// an animated mode-4 spot with a cookie cube, a static mode-6 spot, a chrome
// sphere on a 64-texel cube probe and a flare.
void addMachineHallLights(CDemoScene& scene);
// The crypt: water on a planar probe, a fog volume over the pit, mode-2
// torches with a Lua light material, a mode-5 spot and a glass orb on a
// pooled, blurred cube probe with its reference mask.
void addCryptLights(CDemoScene& scene);

// Script and function of the surface and light materials used above.
constexpr const char* SurfaceScript = "materials.lua";
constexpr const char* LightBodyScript = "light_materials.lua";
constexpr const char* LightMaterialScript = "light_materials.lua";

// The scene script of the atrium and the sky scene it names.
constexpr const char* AtriumScript = "radiosity_scene1.lua";
constexpr const char* SkySceneFile = "sky.scn";

// Format of the blocks a static light lights in rows 2 and 3: the light-mapped
// vertex, the light colour in the second vertex colour and a fourth
// coordinate set holding the light position with w = 1 / radius.
constexpr uint32_t LitBlockFormat = 0x02006B51;
} // namespace SceneBuilder
