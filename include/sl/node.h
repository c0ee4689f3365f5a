// Shade-tree node: one vertex of the acyclic graph that describes the colour a
// pixel program computes. Leaves read shader parameters, interpolants,
// textures and vertex colours; inner nodes apply operators, channel
// selections and modifiers. Each node writes itself as one HLSL expression.
// Nodes are counted and shared (a sub-tree may feed several parents).
//
// Trees may come from scripts, of any depth and with any sharing: every walk
// over a tree's inputs keeps its own stack and visits a shared node once, and
// releasing a node releases the nodes below it one by one, not by recursion.
// A node made while a script's native call runs is charged to that script's
// memory account (util/memory_account.h) until it is destroyed.
//
// Stored form (scene files, inside light materials): node pointers use the
// stream's concrete-class form (id, then the body on first occurrence, no
// class name). Body: kind, value type, operator (int32 each), saturate
// (byte), inputs (uint32 count, then per input the channel as int32 and a
// node pointer), shader texture (polymorphic pointer), biasX2 (byte),
// parameters (uint32 count, polymorphic pointers), generator (polymorphic
// pointer). No tag, no version; scale, negate, complement and the source
// position are not stored. Reading refuses (Util::EStreamFormat) a node met
// again inside its own body (a cycle) and a node with fewer inputs than its
// kind or operator reads.
#pragma once

#include "sl/code_gen_state.h"
#include "sl/shader_param.h"
#include "sl/shader_texture.h"
#include "sl/tex_coord_gen.h"
#include "util/memory_account.h"
#include "util/ref_counter.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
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
struct CShaderBuildOptions;

// Value types of nodes and inputs.
enum EValueType
{
    VALUE_RGBA = 0,
    VALUE_RGB = 1,
    VALUE_ALPHA = 2,
};

// Node kinds.
enum ENodeKind
{
    NODE_PARAM = 0,
    NODE_OPERATOR = 1,
    NODE_TEXTURE = 2,     // texture sampled at a generator's interpolant
    NODE_INTERPOLANT = 3, // a generator's interpolant as a value
    NODE_TEX_LOOKUP = 4,  // texture sampled at computed coordinates
    NODE_TEX_LOOKUP_PROJ = 5,
    NODE_COMBINE = 6, // channel combination
    NODE_SINGLE = 7,  // one input with modifiers
    NODE_VERTEX_COLOR0 = 8,
    NODE_VERTEX_COLOR1 = 9,
    NODE_NONE = 10, // the constructor's kind: writes nothing
};

// Input channels.
enum EChannel
{
    CHANNEL_RGBA = 0,
    CHANNEL_RGB = 1,
    CHANNEL_RED = 2,
    CHANNEL_GREEN = 3,
    CHANNEL_BLUE = 4,
    CHANNEL_ALPHA = 5,
    CHANNEL_AUTO = 6, // resolved from the node's value type on construction
};

// One operand link: a channel of a node.
struct CNodeInput
{
    CNodeInput() = default;
    // CHANNEL_AUTO becomes rgba, rgb or alpha after the node's value type
    // (rgb without a node).
    CNodeInput(CNode* node, int32_t channel);

    // 0 for channel 0, 1 for channel 1, 2 for every other channel.
    int getValueType() const;
    // The input's expression as `requestedType`; empty without a node.
    std::string getCode(const CCodeGenState& state, int requestedType) const;

    int32_t channel = CHANNEL_RGB;
    Util::CSmartPtr<CNode> node;
};

class CNode : public Util::CRefCounter
{
public:
    // Kind 10, value type rgba, no operator, modifiers and scale off.
    explicit CNode(const char* sourceFile = "", int32_t sourceLine = 0);
    // Releases the inputs; nodes that go with them are destroyed on a work
    // list of the outermost destructor, so a chain of any length takes a
    // stack of constant depth.
    ~CNode() override;
    // A node is made by its builders, never copied (its charge is its own).
    CNode(const CNode&) = delete;
    CNode& operator=(const CNode&) = delete;

    // The HLSL expression of the node and the sub-tree below it.
    virtual std::string getCode(const CCodeGenState& state) const;
    // A deep copy; nodes already in `map` are reused (the map is only read).
    virtual CNode* clone(const std::map<const CNode*, CNode*>& map) const;

    // Adds the shader textures of this node and every node below it; each
    // node is visited once. Returns the number of nodes visited.
    size_t collectTextures(std::set<CShaderTexture*>& textures);
    // Prepares each texture of the tree once.
    void prepareTextures(Driver3D::IDriver* driver);

    // The body of the stored form (see the banner).
    void serial(Util::IMStream& stream);

    // Builds a CShaderShadeTree whose no-fog and fog passes are compiled from
    // `root`; `shader` always receives it. True when both passes compiled
    // from the tree itself.
    static bool buildShader(CNode* root, Util::CSmartPtr<CShader>& shader, Driver3D::IDriver* driver,
                            const CShaderBuildOptions& options);
    // Generates, compiles and fills one fresh pass; true on success. A program
    // the profile cannot hold makes the complex-shader tree take its place
    // (once per pass; false is returned); any other failure logs the program
    // and error texts and leaves the pass without programs.
    static bool compilePass(CNode* root, CShaderPass& pass, Driver3D::IDriver* driver, bool fog,
                            const CShaderBuildOptions& options);

    // The number of inputs the node's kind and operator read.
    int getInputsRead() const;

    int32_t scale = 0;
    int32_t kind = NODE_NONE;
    int32_t valueType = VALUE_RGBA;
    int32_t op = 0;
    std::vector<CNodeInput> inputs;
    Util::CSmartPtr<CShaderTexture> texture;
    uint8_t biasX2 = 0;
    uint8_t negate = 0;
    uint8_t complement = 0;
    uint8_t saturate = 0;
    TParamList params;
    Util::CSmartPtr<CTexCoordGen> generator;
    std::string sourceFile;
    int32_t sourceLine = 0;
    int32_t creationNumber = 0;

private:
    std::string getKindCode(const CCodeGenState& state) const;
    std::string getLookupCode(const CCodeGenState& state) const;
    std::string inputCode(size_t i, const CCodeGenState& state, int requestedType) const;

    bool m_readingBody = false; // set while the node's stored body is read
    // The account of the script whose native call made the node (null when
    // none did), and the bytes charged to it.
    Util::CSmartPtr<Util::CMemoryAccount> m_account;
    size_t m_charge = 0;
};

// The HLSL name of an operator ("" for an unknown id).
const char* operatorName(int op);
} // namespace SL

// Node pointers are written without a class name and read back as new nodes.
template <> struct Util::isConcreteStreamClass<SL::CNode> : std::true_type
{
};
