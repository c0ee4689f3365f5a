// The keys of fixed-function programs: the part of the device state that
// changes the generated GLSL, packed into a few words that hash and compare
// cheaply.
//
// Everything that only changes a value (matrices, colours, light positions,
// fog distances, the bump matrix) is a uniform and stays out of the keys, so a
// steady frame finds every program in the cache. The builders normalise what
// cannot matter (stages after the first DISABLE, arguments an operation does
// not read, a texture kind a stage never samples) so that equal programs get
// equal keys.
//
// Invariant: equal keys give the same program text; a key is all the
// generators read.
#pragma once

#include "d3d9.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace D3D9Impl
{
namespace Ffp
{
constexpr unsigned kStages = 8;
constexpr unsigned kLights = 8; // active lights the fixed-function pipeline uses

// What the vertex layout offers the fixed-function vertex program.
struct VertexLayout
{
    bool positionT = false;     // pre-transformed XYZRHW positions
    bool positionsOnly = false; // skinned layouts: their format does not describe the rest
    bool normal = false;
    bool diffuse = false;
    bool specular = false;
    std::array<uint8_t, 8> texCoordDims = {}; // components of TEXCOORDn, 0 when absent
};

// The device state the key builders read. Stage and render-state arrays are
// indexed by the Direct3D state numbers.
struct StateView
{
    const DWORD* renderStates = nullptr;                // D3DRS_*, at least 256 entries
    std::array<const DWORD*, kStages> stageStates = {}; // D3DTSS_*, at least 33 entries each
    // Kinds of the textures bound to stages 0-7: -1 none, else ShaderTrans::SamplerKind.
    std::array<int, kStages> textureKinds = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Types (D3DLIGHTTYPE) of the enabled lights, in index order; only the
    // first kLights count.
    std::array<DWORD, kLights> lightTypes = {};
    unsigned lightCount = 0;
    bool vertexShader = false; // a vertex program is in use (affects texture projection)
};

struct VertexKey
{
    std::array<uint32_t, 5> words = {};
    bool operator==(const VertexKey& o) const { return words == o.words; }
    bool operator!=(const VertexKey& o) const { return words != o.words; }
    size_t hash() const;
};

struct PixelKey
{
    // Word 0: stage count and specular enable; then three words per stage.
    std::array<uint32_t, 1 + 3 * kStages> words = {};
    bool operator==(const PixelKey& o) const { return words == o.words; }
    bool operator!=(const PixelKey& o) const { return words != o.words; }
    size_t hash() const;
};

struct KeyHash
{
    size_t operator()(const VertexKey& k) const { return k.hash(); }
    size_t operator()(const PixelKey& k) const { return k.hash(); }
};

VertexKey makeVertexKey(const VertexLayout& layout, const StateView& state);
PixelKey makePixelKey(const StateView& state);

// ---- decoded views of the keys (what the generators read)

enum class LightType : uint32_t
{
    Point = 1,
    Spot = 2,
    Directional = 3,
};

// Where a lit material colour comes from.
enum class MaterialSource : uint32_t
{
    Material = 0,
    Diffuse = 1,  // the vertex diffuse colour
    Specular = 2, // the vertex specular colour
};

struct VertexDesc
{
    bool positionT, positionsOnly, normal, diffuse, specular;
    bool lighting, specularEnable, localViewer, normalizeNormals;
    MaterialSource diffuseSource, ambientSource, specularSource, emissiveSource;
    unsigned lightCount;
    std::array<LightType, kLights> lightTypes;
    std::array<unsigned, 8> texCoordDims;
    std::array<bool, kStages> texCoordFed;        // stage i's coordinates come from a set of the layout
    std::array<unsigned, kStages> texCoordIndex;  // that set
    std::array<unsigned, kStages> transformCount; // 0: no texture matrix, else 1-4 output components
};
VertexDesc describe(const VertexKey& key);

struct StageDesc
{
    DWORD colorOp, alphaOp;         // D3DTOP_*, DISABLE when the stage is off
    std::array<DWORD, 3> colorArgs; // arg0, arg1, arg2 (D3DTA_* with modifiers)
    std::array<DWORD, 3> alphaArgs;
    int textureKind;        // -1 when the stage samples nothing
    unsigned projectDivide; // 0: none, else the coordinate component count (divide by the last)
    bool bumped;            // the previous stage is BUMPENVMAP: offset this stage's lookup
};

struct PixelDesc
{
    unsigned stageCount; // stages before the first DISABLE
    bool specularEnable;
    std::array<StageDesc, kStages> stages;
};
PixelDesc describe(const PixelKey& key);
} // namespace Ffp
} // namespace D3D9Impl
