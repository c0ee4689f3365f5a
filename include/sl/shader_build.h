// Options of one shader build from a shade tree (program generation, entered
// through CNode::buildShader and CNode::compilePass).
//
// Generation is deterministic: the same tree, options and fog flag always give
// byte-identical vertex and pixel texts (the device layer caches compiled
// programs by text). A tree the pixel profile cannot hold is replaced, once
// per pass, by the complex-shader tree, so a material always gets a shader.
#pragma once

#include "sl/shader_param.h"
#include "sl/vertex_stream_setup.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Driver3D
{
class IDriver;
}

namespace SL
{
class CNode;
class CShader;
class CShaderPass;

struct CShaderBuildOptions
{
    // Non-zero: "ps_2_0" and projective coordinates divided in the pixel
    // program; zero: "ps_1_4" and the texcrd rewrite.
    int ps20 = 1;
    // Number of texture-coordinate sets of the stream and their sizes.
    uint32_t texCoordFormat = 0;
    // Texture-coordinate input i of generator code reads stream set first + i.
    int firstTexCoordSet = 1;
    uint8_t alphaFromColor = 0; // output alpha 0 for black, else 1
    CVertexStreamSetup vertexStreamSetup;
    uint8_t colorWriteMask = 15;
    uint8_t alphaTest = 0;
    uint8_t alphaRef = 128;
    std::string preShaderCode; // statements at the start of the vertex main body
    // Named constants of the vertex program, bound by name.
    std::vector<std::pair<std::string, Util::CSmartPtr<CShaderParam>>> preShaderParams;
    uint8_t skinning = 0; // declares blend indices and weights
    // What the tree is drawn for ("Lua material 'brick' (walls.lua)"), named
    // in the message of a tree too deep or too large to be written.
    std::string name;
};

// The two program texts of one pass and the numbering behind them (exposed
// for tests and benchmarks).
struct CGeneratedPrograms
{
    std::string vertex;
    std::string pixel;
};
CGeneratedPrograms generatePrograms(CNode* root, bool fog, const CShaderBuildOptions& options);

// The vertex inputs (VERTEX_INPUT_* bits, tex_coord_gen.h) that the
// texture-coordinate generators of `root` read, as its vertex program
// declares them; for a tree too large to be written, those of the
// complex-shader tree that takes its place.
uint32_t vertexInputs(CNode* root, const CShaderBuildOptions& options);
} // namespace SL
