// Live-object counters of every device resource kind, printed by the leak
// report at shutdown. Each kind's constructor raises its counter and its
// destructor lowers it; vertex buffers are kept as a set of ids so the report
// can name the ones the host forgot. Library statics: one set per process.
#pragma once

#include <cstdint>
#include <set>

namespace Driver3D
{
struct CLeakCounters
{
    int textures = 0;                 // device textures
    int textureRecords = 0;           // texture device records
    int vertexShaderRecords = 0;      // vertex-shader device records
    int pixelShaderRecords = 0;       // pixel-shader device records
    int sharedVertexShaders = 0;      // shared device vertex shaders
    int sharedPixelShaders = 0;       // shared device pixel shaders
    std::set<uint32_t> vertexBuffers; // ids of live vertex buffers
    int indexBuffers = 0;
    int fonts = 0;
    int occlusionQueries = 0;
};

CLeakCounters& leakCounters();
} // namespace Driver3D
