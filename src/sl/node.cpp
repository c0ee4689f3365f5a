/*
 * Turns shade-tree nodes into HLSL expression text and manages their copying, streaming and
 * destruction. Text is built by mutual recursion: CNode::getCode wraps the bare expression from
 * getKindCode in its modifiers, getKindCode asks the inputs for operands, and CNodeInput::getCode
 * calls back into its own node and selects a channel. The Sampler, TexCoord and Param numbers come
 * from the CCodeGenState passed down, so it has to be filled from the same tree first. Destructors
 * on one thread share a release list, which keeps the teardown of a deep tree from recursing.
 */
#include "sl/node.h"

#include "driver3d/texture.h"

#include <new>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace SL
{
namespace
{
int g_nodesCreated = 0;

// The references that destroyed nodes held on their inputs and that the
// outermost destructor on this thread still has to give back (null when no
// destructor runs).
thread_local std::vector<Util::CSmartPtr<CNode>>* t_releaseList = nullptr;

// The inputs and parameters a builder gives a node at most (a channel mix has
// four inputs, a parameter node one parameter): charged with the node, since
// they are added after it is made.
const size_t CHARGED_INPUTS = 4;
const size_t CHARGED_PARAMS = 1;

struct COperator
{
    const char* name;
    int inputs;
    int requested; // -1: the node's value type
};

// CNode::op is an index into this table and is written to streams as a number, so moving a row
// changes the meaning of stored nodes. The two dot rows differ only in the operand type they ask
// for.
const COperator OPERATORS[] = {
    {"mul", 2, -1},
    {"add", 2, -1},
    {"sub", 2, -1},
    {"dot", 2, VALUE_RGB},
    {"dot", 2, VALUE_RGBA},
    {"lerp", 3, -1},
    {"mad", 3, -1},
    {"min", 2, -1},
    {"max", 2, -1},
    {"cmp", 3, -1},
    {"normalize", 1, VALUE_RGB},
    {"length", 1, VALUE_RGB},
    {"pow", 2, VALUE_ALPHA},
    {"cross", 2, -1},
};
const int OPERATOR_COUNT = int(sizeof OPERATORS / sizeof OPERATORS[0]);

const char* const SCALES[] = {
    "", "2.f * ", "4.f * ", "8.f * ", "(1.f / 2.f) * ", "(1.f / 4.f) * ", "(1.f / 8.f) * "};

std::string wrap(const char* function, const std::string& e)
{
    return std::string(function) + "(" + e + ")";
}
} // namespace

const char* operatorName(int op)
{
    return op >= 0 && op < OPERATOR_COUNT ? OPERATORS[op].name : "";
}

CNodeInput::CNodeInput(CNode* node, int32_t channel) : channel(channel), node(node)
{
    if (channel != CHANNEL_AUTO)
        return;
    if (!node)
        this->channel = CHANNEL_RGB;
    else if (node->valueType == VALUE_RGBA)
        this->channel = CHANNEL_RGBA;
    else if (node->valueType == VALUE_RGB)
        this->channel = CHANNEL_RGB;
    else if (node->valueType == VALUE_ALPHA)
        this->channel = CHANNEL_ALPHA;
}

int CNodeInput::getValueType() const
{
    return channel == CHANNEL_RGBA ? VALUE_RGBA : channel == CHANNEL_RGB ? VALUE_RGB : VALUE_ALPHA;
}

// Writes the node's code, then narrows or widens it to the channel. The suffix lands behind a
// leading scale factor and a newline, yet stays correct: in `2.f * toFloat4(a).w` the `.w` binds
// first and the factor multiplies the chosen component.
std::string CNodeInput::getCode(const CCodeGenState& state, int requestedType) const
{
    if (!node)
        return std::string();
    const std::string x = node->getCode(state);
    std::string result;
    switch (channel)
    {
    case CHANNEL_RGBA:
        result = requestedType == VALUE_ALPHA ? x + ".w" : wrap("toFloat4", x);
        break;
    case CHANNEL_RGB:
        result = wrap("toFloat3", x);
        break;
    case CHANNEL_RED:
    case CHANNEL_GREEN:
    case CHANNEL_BLUE:
    {
        static const char* const SUFFIX[] = {".x", ".y", ".z"};
        result = node->valueType == VALUE_ALPHA ? x : x + SUFFIX[channel - CHANNEL_RED];
        break;
    }
    case CHANNEL_ALPHA:
        // The alpha of an rgb node has no text: the compile then fails.
        result = node->valueType == VALUE_RGBA    ? x + ".w"
                 : node->valueType == VALUE_ALPHA ? x
                                                  : std::string();
        break;
    default:
        break;
    }
    // Only an rgb request converts the final result. A red channel asked for as rgb becomes
    // `toFloat3(x.x)`, one number spread over three components; an rgb channel is converted twice,
    // which changes nothing because toFloat3 returns a float3 as it is.
    return requestedType == VALUE_RGB ? wrap("toFloat3", result) : result;
}

CNode::CNode(const char* sourceFile, int32_t sourceLine)
    : sourceFile(sourceFile ? sourceFile : ""), sourceLine(sourceLine), creationNumber(g_nodesCreated++),
      m_account(Util::getScriptMemoryAccount())
{
    if (!m_account)
        return;
    m_charge = Util::heapBlockSize(sizeof(CNode)) + Util::heapBlockSize(CHARGED_INPUTS * sizeof(CNodeInput)) +
               Util::heapBlockSize(CHARGED_PARAMS * sizeof(TParamList::value_type));
    // A capacity above that of an empty string means the name did not fit the string's internal
    // buffer and has a heap block of its own, one byte longer than the capacity for the
    // terminator.
    if (this->sourceFile.capacity() > std::string().capacity())
        m_charge += Util::heapBlockSize(this->sourceFile.capacity() + 1);
    m_account->charge(m_charge);
}

CNode::~CNode()
{
    // The inputs' references go to the release list instead of being given
    // back here, where the last one would destroy its node inside this frame.
    std::vector<Util::CSmartPtr<CNode>> ownList;
    // The first destructor on a thread uses its own vector, and those it triggers append to that
    // same vector. As long as the list can grow, a chain of 10,000 nodes is taken down with at
    // most two of these destructors on the stack.
    std::vector<Util::CSmartPtr<CNode>>& list = t_releaseList ? *t_releaseList : ownList;
    for (CNodeInput& input : inputs)
        if (input.node)
        {
            try
            {
                list.push_back(std::move(input.node));
            }
            catch (const std::bad_alloc&)
            {
                // No room in the list: this input is released in place below.
            }
        }
    generator = nullptr;
    inputs.clear();
    texture = nullptr;
    params.clear();
    if (m_account)
        m_account->refund(m_charge);
    if (t_releaseList)
        return; // an outer destructor gives the references back
    t_releaseList = &ownList;
    while (!ownList.empty())
    {
        // The reference is moved out and its entry popped before it is released, since the release
        // may push onto this vector and move its storage.
        Util::CSmartPtr<CNode> node = std::move(ownList.back());
        ownList.pop_back();
        node = nullptr; // destroying it adds its inputs to the list
    }
    t_releaseList = nullptr;
}

// Number of inputs the node's text cannot do without; serial refuses a node that lacks one. A
// combine node counts as 0 because getKindCode writes 0.f for its absent inputs.
int CNode::getInputsRead() const
{
    switch (kind)
    {
    case NODE_OPERATOR:
        return op >= 0 && op < OPERATOR_COUNT ? OPERATORS[op].inputs : 2;
    case NODE_TEX_LOOKUP:
    case NODE_TEX_LOOKUP_PROJ:
    case NODE_SINGLE:
        return 1;
    default:
        return 0;
    }
}

std::string CNode::inputCode(size_t i, const CCodeGenState& state, int requestedType) const
{
    return i < inputs.size() ? inputs[i].getCode(state, requestedType) : std::string();
}

std::string CNode::getLookupCode(const CCodeGenState& state) const
{
    const std::string sampler =
        "Sampler" + std::to_string(CCodeGenState::indexOf(state.textures, texture.get()));
    std::string coordinates;
    // A plain texture node reads interpolated coordinates, while the lookup kinds compute theirs
    // from input 0; the projected one asks for four components because tex2Dproj divides by w.
    // With texture number 1 and generator number 0, a 2D texture node gives `tex2D(Sampler1,
    // input.TexCoord0)`.
    if (kind == NODE_TEXTURE)
        coordinates =
            "input.TexCoord" + std::to_string(CCodeGenState::indexOf(state.generators, generator.get()));
    else
        coordinates = inputCode(0, state, kind == NODE_TEX_LOOKUP ? VALUE_RGB : VALUE_RGBA);

    const char* function = "";
    if (texture)
    {
        switch (texture->getTextureType())
        {
        case Driver3D::TEXTURE_CUBE:
        case Driver3D::TEXTURE_CUBE_RENDER_TARGET:
            function = "texCUBE";
            break;
        case Driver3D::TEXTURE_2D:
        case Driver3D::TEXTURE_2D_RENDER_TARGET:
            function =
                (generator && generator->projective) || kind == NODE_TEX_LOOKUP_PROJ ? "tex2Dproj" : "tex2D";
            break;
        default:
            function = "tex3D";
            break;
        }
    }
    return std::string(function) + "(" + sampler + ", " + coordinates + ")";
}

std::string CNode::getKindCode(const CCodeGenState& state) const
{
    switch (kind)
    {
    case NODE_PARAM:
        return "Param" + std::to_string(CCodeGenState::indexOf(state.pixelParams,
                                                               params.empty() ? nullptr : params[0].get()));
    case NODE_OPERATOR:
    {
        // The table's operand type wins over the node's own: a dot product yields a scalar, but
        // its arguments must be requested as vectors.
        const int requested = op >= 0 && op < OPERATOR_COUNT && OPERATORS[op].requested >= 0
                                  ? OPERATORS[op].requested
                                  : valueType;
        std::string code = std::string(operatorName(op)) + "(";
        for (int i = 0; i < getInputsRead(); ++i)
            code += (i ? ", " : "") + inputCode(size_t(i), state, requested);
        return code + ")";
    }
    case NODE_TEXTURE:
    case NODE_TEX_LOOKUP:
    case NODE_TEX_LOOKUP_PROJ:
        return getLookupCode(state);
    case NODE_INTERPOLANT:
    {
        const std::string index = std::to_string(CCodeGenState::indexOf(state.generators, generator.get()));
        // For ps_1_4 no division is written here; compile puts the projection into the assembly
        // instead, through rewriteTexcrd.
        if (!state.ps20)
            return "toFloat3(input.TexCoord" + index + ")";
        const std::string size = valueType == VALUE_RGB ? "3" : "4";
        if (generator && generator->projective)
            return "(toFloat" + size + "(input.TexCoord" + index + ") / input.TexCoord" + index + ".z)";
        return "toFloat" + size + "(input.TexCoord" + index + ")";
    }
    case NODE_COMBINE:
    {
        // Red, green and blue of one node, plus an alpha, are written as one rgb operand and one
        // scalar. The general form below would repeat the node's whole code for each of the three
        // components.
        if (inputs.size() == 4 && inputs[0].node && inputs[0].node == inputs[1].node &&
            inputs[0].node == inputs[2].node && inputs[0].channel == CHANNEL_RED &&
            inputs[1].channel == CHANNEL_GREEN && inputs[2].channel == CHANNEL_BLUE &&
            inputs[3].channel == CHANNEL_ALPHA)
            return "toSeparateAlpha(" + CNodeInput(inputs[0].node, CHANNEL_RGB).getCode(state, VALUE_RGB) +
                   ", " + inputs[3].getCode(state, VALUE_ALPHA) + ")";
        std::string code = "float4(";
        for (size_t i = 0; i < 4; ++i)
            code +=
                (i ? ", " : "") + (i < inputs.size() && inputs[i].node ? inputs[i].getCode(state, VALUE_ALPHA)
                                                                       : std::string("0.f"));
        return code + ")";
    }
    case NODE_SINGLE:
        return "(" + inputCode(0, state, valueType) + ")";
    case NODE_VERTEX_COLOR0:
        return "input.VertexColor0";
    case NODE_VERTEX_COLOR1:
        return "input.VertexColor1";
    default:
        return std::string();
    }
}

std::string CNode::getCode(const CCodeGenState& state) const
{
    std::string e = getKindCode(state);
    // The order of the modifiers matters. With x = 0.25, biasX2 gives -0.5, negate 0.5, complement
    // 0.5 and saturate 0.5; a scale of 2 comes last, outside the saturate, and gives 1.0. A scaled
    // result can therefore exceed 1.
    if (biasX2)
        e = wrap("biasX2", e);
    if (negate)
        e = "-" + e;
    if (complement)
        e = "(1 - (" + e + "))";
    if (saturate)
        e = wrap("saturate", e);
    if (valueType == VALUE_RGBA)
        e = wrap("toFloat4", e);
    else if (valueType == VALUE_RGB)
        e = wrap("toFloat3", e);
    const char* scaleText = scale >= 0 && scale < 7 ? SCALES[scale] : "";
    return "\n" + std::string(scaleText) + e + "\n";
}

CNode* CNode::clone(const std::map<const CNode*, CNode*>& map) const
{
    // An entry in the map replaces this node and everything below it, and is returned uncopied.
    // Copies are not added to the map, so a node shared by two inputs comes out as two separate
    // copies.
    auto found = map.find(this);
    if (found != map.end())
        return found->second;
    CNode* copy = new CNode(__FILE__, __LINE__);
    copy->kind = kind;
    copy->valueType = valueType;
    copy->op = op;
    copy->saturate = saturate;
    copy->biasX2 = biasX2;
    copy->texture = texture;
    if (generator)
        copy->generator = generator->clone();
    cloneParamList(params, copy->params);
    copy->inputs.reserve(inputs.size());
    for (const CNodeInput& input : inputs)
    {
        CNodeInput copied;
        copied.channel = input.channel;
        copied.node = input.node ? input.node->clone(map) : nullptr;
        copy->inputs.push_back(copied);
    }
    return copy;
}

size_t CNode::collectTextures(std::set<CShaderTexture*>& textures)
{
    // Recording a node as seen before it is queued visits shared nodes once and ends the walk on a
    // loop. The result counts the distinct nodes, this one included.
    std::unordered_set<const CNode*> seen{this};
    std::vector<CNode*> pending{this};
    while (!pending.empty())
    {
        CNode* node = pending.back();
        pending.pop_back();
        if (node->texture)
            textures.insert(node->texture.get());
        for (CNodeInput& input : node->inputs)
            if (input.node && seen.insert(input.node.get()).second)
                pending.push_back(input.node.get());
    }
    return seen.size();
}

void CNode::prepareTextures(Driver3D::IDriver* driver)
{
    std::set<CShaderTexture*> textures;
    collectTextures(textures);
    for (CShaderTexture* t : textures)
        t->prepare(driver);
}

void CNode::serial(Util::IMStream& stream)
{
    stream.serial(kind);
    stream.serial(valueType);
    stream.serial(op);
    stream.serial(saturate);

    uint32_t count = uint32_t(inputs.size());
    stream.serial(count);
    if (stream.isReading())
    {
        stream.checkReadCount(count, 4 + 8);
        inputs.assign(count, CNodeInput());
        // Set while this node's inputs are being read. An input that arrives with the flag still
        // set is an ancestor whose reading has not finished, or the node itself, so the link would
        // close a loop.
        m_readingBody = true;
    }
    for (CNodeInput& input : inputs)
    {
        stream.serial(input.channel);
        stream.serialPtr(input.node);
        if (stream.isReading() && input.node && input.node->m_readingBody)
        {
            input.node = nullptr; // no reference cycle is left behind
            m_readingBody = false;
            throw Util::EStreamFormat("Shade-tree node refers to itself through its inputs");
        }
    }
    m_readingBody = false;
    if (stream.isReading())
    {
        const int needed = getInputsRead();
        for (int i = 0; i < needed; ++i)
            if (size_t(i) >= inputs.size() || !inputs[size_t(i)].node)
                throw Util::EStreamFormat("Shade-tree node of kind " + std::to_string(kind) +
                                          " lacks input " + std::to_string(i));
    }

    stream.serialPtr(texture);
    stream.serial(biasX2);
    stream.serialVector(params);
    stream.serialPtr(generator);
}
} // namespace SL
