// How light values reach a vertex program through the vertex stream instead of
// constants (batched lit geometry): when `enabled` is set, the light-position
// and attenuation parameters read the texture-coordinate set `lightPosSet`
// in place of their constant. Sets are named by their index in the stream,
// which counts from 1 here since set 0 carries the tangent (generator input
// n - 1 reads stream set n, see CShaderBuildOptions). Program
// generation passes the record unchanged to every parameter.
#pragma once

#include <cstdint>

namespace SL
{
struct CVertexStreamSetup
{
    uint8_t enabled = 0;
    int32_t lightPosSet = 0;  // stream set of the light position (w: attenuation factor)
    int32_t spotCoordSet = 0; // stream set of the spot coordinates
};
} // namespace SL
