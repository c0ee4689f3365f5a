// Input and output records of the light-map baker: plain data.
//
// Units: colours are linear, 0-1 per channel; a light of colour 1 at normal
// incidence gives irradiance 1. Positions are world metres (Y up).
//
// What a stored light map means: the engine reads t = sum_i w_i LM_i with
// w_i = dot3(normal-map texel, B_i) (B_i the radiosity basis), then multiplies
// by the material's precomputed ambient factor, which the shipped materials set
// to the light-map scale S. So a flat texel shows S R(0, 0, 1) = E(N).
#pragma once

#include "content/geom/mesh_data.h"
#include "util/bitmap.h"
#include "util/matrix34.h"
#include "util/vector.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Content
{
// Bake settings of one part of a static instance. lightMapped and
// normalMapped come from the mesh part's own flags.
struct CBakePart
{
    bool occludes = true;                                   // glass lets rays through
    Util::CVector albedo = Util::CVector(0.5f, 0.5f, 0.5f); // the albedo image's average x tint
    Util::CVector emissive;                                 // emitted radiosity
};

struct CBakeInstance
{
    std::string name;
    std::shared_ptr<const CMeshData> mesh;
    Util::CMatrix34 world = Util::CMatrix34::Identity;
    std::vector<CBakePart> parts; // one per mesh part
};

struct CBakeEmitter
{
    enum EKind
    {
        POINT,
        DIRECTIONAL
    };
    enum EUse
    {
        BAKE_DIRECT, // bake only: its direct light is stored
        BOUNCE_ONLY  // drawn at run time and never moving: only its bounces are stored
    };
    std::string name;
    EKind kind = POINT;
    EUse use = BAKE_DIRECT;
    Util::CVector colour = Util::CVector(1.f, 1.f, 1.f);
    // Point: position and radius (attenuation max(0, 1 - d^2 / r^2)); an
    // optional cone along spotDirection, full inside spotInnerCos, none
    // outside spotOuterCos.
    Util::CVector position;
    float radius = 10.f;
    bool spot = false;
    Util::CVector spotDirection = Util::CVector(0.f, -1.f, 0.f);
    float spotInnerCos = 0.9f, spotOuterCos = 0.8f;
    // Directional: the direction the light travels.
    Util::CVector direction = Util::CVector(0.f, -1.f, 0.f);
};

struct CBakeScene
{
    std::vector<CBakeInstance> instances;
    std::vector<CBakeEmitter> emitters;
    // Read by rays that escape: above and below the horizon.
    Util::CVector skyAbove, skyBelow;
    // The indirect-light grid's box; gridSize 0 makes no grid.
    Util::CVector gridMin, gridMax;
    uint32_t gridSize = 0;
};

struct CBakeQuality
{
    float density = 4.f;       // texels per metre
    uint32_t gatherRays = 64;  // M, per texel
    uint32_t gridRays = 256;   // K, per cell
    uint32_t atlasLimit = 256; // largest atlas side
    uint32_t bounces = 2;      // G, gathers
    static CBakeQuality preview() { return {2.f, 16, 64, 256, 2}; }
    static CBakeQuality standard() { return {4.f, 64, 256, 256, 2}; }
    static CBakeQuality final() { return {8.f, 256, 1024, 512, 2}; }
};

struct CBakeOptions
{
    CBakeQuality quality = CBakeQuality::standard();
    float lightMapScale = 2.f; // S
    uint32_t seed = 1;
    uint32_t threads = 0; // 0: the machine's cores
    // Called from the loops with the phase's name, work done and work in all.
    // May be called from several threads, never at once.
    std::function<void(const std::string& phase, uint64_t done, uint64_t total)> progress;
};

// The indirect-light grid: gridSize^3 cells over [min, max], cell i centred at
// min + (i + 0.5)(max - min) / n. Six colours per cell, 4 bytes each (B, G, R,
// 255), at byte ((x + n (y + n z)) 6 + slot) 4, slots +X, -X, +Y, -Y, +Z, -Z.
// Slot +X holds E(-X), the irradiance of a surface facing -X, because the
// engine's +X normal reads the -X slot; likewise for every axis. A byte b
// stands for b / 255 x factor.
struct CLightGrid
{
    uint32_t gridSize = 0;
    Util::CVector min, max;
    std::vector<uint8_t> colours; // 4 bytes per slot
    Util::CVector factor = Util::CVector(1.f, 1.f, 1.f);
};

struct CBakedPart
{
    uint32_t instance = 0, part = 0;
    uint32_t width = 0, height = 0;
    std::vector<Util::CBitmap> maps; // 1 or 3 RGBA maps
};

struct CBakeStatistics
{
    uint64_t texels = 0, invalidTexels = 0, rays = 0;
    double seconds = 0.0;      // the whole bake
    double setupSeconds = 0.0; // of which before the first ray: checks, scene and ray-caster build, texels
};

struct CBakeResult
{
    std::vector<CBakedPart> parts;
    CLightGrid grid;
    CBakeStatistics statistics;
};
} // namespace Content
