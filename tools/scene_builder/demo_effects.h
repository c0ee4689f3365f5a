// The demo's particle effects: five effect files ("sparks.pfx", "fire.pfx",
// "smoke.pfx", "embers.pfx", "leaves.pfx") built from the particle library's
// objects and framed by the effect-file writer, and their placement in the
// scenes as effect models and instances.
//
// Effects are built in particle axes (the engine's with Y and Z exchanged:
// up is +Z) around the system origin; the instance's world matrix (engine
// axes) places them. Start times are seconds of the render context's scene
// date.
//
// Every file must show something on its own, so a recipe is checked before
// it is written (the visibility rules below) and verified after: read back
// through the effect model, written again to the same bytes, and stepped 2 s
// with live particles in its drawn group. A broken rule throws
// EBadDescription "<file>: <rule>".
#pragma once

#include "demo_scenes.h"

#include "util/vector.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace FXLIB
{
class CParticleSystem;
}

namespace SceneBuilder
{
// One effect file: its flat lower-case name and the system it holds (a new
// system owned by the caller on every call).
struct CEffectRecipe
{
    std::string file;
    std::function<FXLIB::CParticleSystem*()> build;
};

// The five recipes, in the order above.
std::vector<CEffectRecipe> demoEffectRecipes();
// The recipe of the named file; throws EBadDescription for another name.
CEffectRecipe demoEffectRecipe(const std::string& file);

// The visibility rules of a written system: an immortal source group holding
// at least one stored particle (its arrays exactly as long as its count), an
// emitter there of emission type 0 with a period above 0 into the drawn
// group, a renderer in the drawn group with LOD 0, a blend mode of 0, 1 or 2
// and a non-zero constant size and visible constant colour (makers are
// judged after stepping), ribbons with at least 2 segments, a shape and age
// sampling, no emission cycle, and a stored system box. Returns the drawn
// group's process index; throws EBadDescription "<file>: <rule>".
uint32_t checkEffectVisible(const std::string& file, FXLIB::CParticleSystem& system);

// Builds, checks, writes and verifies one effect; the file's bytes.
std::vector<uint8_t> makeEffectFile(const CEffectRecipe& recipe);

// Where a scene shows an effect: one model per file (named after it) and
// one instance per placement.
struct CEffectPlacement
{
    CEffectRecipe recipe;
    Util::CVector position; // engine axes
    float startTime = 0.f;  // seconds of the scene date
};

// The name of the run-time part that holds a scene's effects.
constexpr const char* EffectsPartName = "effects";

// A run-time part placing the effects; its `add` makes each file once
// (makeEffectFile) and stores it with the scene's files.
CRuntimePart effectsPart(const std::vector<CEffectPlacement>& placements);
// Drops the scene's effects (a build without them, to compare).
void removeEffects(CDemoScene& scene);

// The catalogue's particle images as memory files for as long as it lives,
// so that grouped textures read with an effect (in the verify pass, in a
// scene's read-back) build their atlas from them rather than from the
// working directory. One at a time.
class CParticleImageFiles
{
public:
    CParticleImageFiles();
    ~CParticleImageFiles();
    CParticleImageFiles(const CParticleImageFiles&) = delete;
    CParticleImageFiles& operator=(const CParticleImageFiles&) = delete;

private:
    std::map<std::string, std::vector<uint8_t>> m_bytes;
};

// The effects of each scene, added as a run-time part named "effects":
// the atrium gets the default class-factory effect ("ball.tga"), the machine
// hall the sparks, the crypt the fire (two torches), smoke (from 2 s), embers
// and leaves.
void addAtriumEffects(CDemoScene& scene);
void addMachineHallEffects(CDemoScene& scene);
void addCryptEffects(CDemoScene& scene);
} // namespace SceneBuilder
