// Values of the fixed-function uniforms and of the epilogues' fog, taken
// from the device state at draw time (names in ffp_generator.h and
// ffp_epilogue.h). Locations are looked up once per linked program, from the
// list of its active uniforms (ProgramUniforms); a uniform a program does not
// have is skipped.
#pragma once

#include "d3d9.h"
#include "ffp_key.h"

#include "gl_api.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace D3D9Impl
{
namespace Ffp
{
// The active uniforms of a linked program with their locations, read from GL
// once (one query for their number, two per uniform) instead of one lookup per
// name the device might use, most of which a given program does not have. An
// array is listed under its name without "[0]".
class ProgramUniforms
{
public:
    explicit ProgramUniforms(GLuint program);
    // The location of `name`, -1 when the program has no such uniform.
    GLint location(const char* name) const;
    // GL queries the list took.
    unsigned queries() const { return m_queries; }

private:
    std::vector<std::pair<std::string, GLint>> m_uniforms;
    unsigned m_queries = 0;
};

struct UniformLocations
{
    GLint worldView = -1, projection = -1, normalMatrix = -1, textureMatrix = -1;
    GLint viewport = -1, depthRange = -1;
    GLint material = -1, ambient = -1;
    GLint lightDiffuse = -1, lightSpecular = -1, lightAmbient = -1, lightPosition = -1, lightDirection = -1,
          lightAttenuation = -1, lightSpot = -1;
    GLint textureFactor = -1, bumpEnv = -1;
    GLint fog = -1, fogColor = -1;
};

// The device state the uniforms come from; pointers stay owned by the device.
struct UniformState
{
    const DWORD* renderStates = nullptr;                // D3DRS_*
    std::array<const DWORD*, kStages> stageStates = {}; // D3DTSS_*
    const D3DMATRIX* world = nullptr;
    const D3DMATRIX* view = nullptr;
    const D3DMATRIX* projection = nullptr;
    std::array<const D3DMATRIX*, kStages> textureMatrices = {};
    const D3DMATERIAL9* material = nullptr;
    std::array<const D3DLIGHT9*, kLights> lights = {}; // the enabled lights, in the key's order
    unsigned lightCount = 0;
    const D3DVIEWPORT9* viewport = nullptr;
};

// The values a program last received, one slot per uniform, so that a value
// the program already holds is not sent again.
struct UniformShadow
{
    std::array<std::vector<float>, 19> values;
};

UniformLocations findUniforms(const ProgramUniforms& program);
// Sends the uniforms the program has whose values differ from `shadow` (all
// of them without one). Needs the program's context current. Returns the
// number of uniforms sent.
unsigned uploadUniforms(GLuint program, const UniformLocations& at, const UniformState& state,
                        UniformShadow* shadow = nullptr);

// Row-vector helpers, exposed for the tests.
D3DMATRIX multiply(const D3DMATRIX& a, const D3DMATRIX& b);
// Inverse of the upper 3x3 of m (row-major); identity when singular.
std::array<float, 9> inverse3x3(const D3DMATRIX& m);
} // namespace Ffp
} // namespace D3D9Impl
