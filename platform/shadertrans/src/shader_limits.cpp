#include "shader_limits.h"

#include <spirv-tools/optimizer.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace ShaderTrans
{

const ShaderLimits& limitsFor(uint32_t version)
{
    // Vertex float constants: 256 on every vertex model. The 96 often quoted for
    // vs_1_1 is the least a device may offer; our device offers 256, and skinned
    // programs (40 bones of three registers) need more than 96.
    static const ShaderLimits vs11 = {0, 0, 128, 256, 0, 0, 0};
    static const ShaderLimits vs20 = {0, 0, 256, 256, 0, 0, 0};
    static const ShaderLimits vs30 = {0, 0, 512, 256, 4, 0, 0};
    // ps_1_4: two phases of at most 6 texture and 8 arithmetic instructions,
    // c0-c7, t0-t5, six samplers.
    static const ShaderLimits ps14 = {16, 12, 28, 8, 6, 6, 2};
    static const ShaderLimits ps20 = {64, 32, 96, 32, 16, 8, 2};
    static const ShaderLimits ps30 = {0, 0, 512, 224, 16, 10, 2};
    switch (version)
    {
    case 0xFFFE0101u:
        return vs11;
    case 0xFFFE0200u:
        return vs20;
    case 0xFFFE0300u:
        return vs30;
    case 0xFFFF0104u:
        return ps14;
    case 0xFFFF0200u:
        return ps20;
    default:
        return ps30;
    }
}

namespace
{

enum : uint32_t
{
    OpUndef = 1,
    OpExtInstImport = 11,
    OpExtInst = 12,
    OpTypeBool = 20,
    OpTypeInt = 21,
    OpTypeFloat = 22,
    OpTypeVector = 23,
    OpTypeMatrix = 24,
    OpConstantTrue = 41,
    OpConstantFalse = 42,
    OpConstant = 43,
    OpConstantComposite = 44,
    OpConstantNull = 46,
    OpFunction = 54,
    OpFunctionEnd = 56,
    OpFunctionCall = 57,
    OpVariable = 59,
    OpLoad = 61,
    OpStore = 62,
    OpCopyMemory = 63,
    OpAccessChain = 65,
    OpInBoundsAccessChain = 66,
    OpVectorShuffle = 79,
    OpCompositeConstruct = 80,
    OpCompositeExtract = 81,
    OpCompositeInsert = 82,
    OpImageSampleImplicitLod = 87,
    OpImageSampleDrefImplicitLod = 89,
    OpImageSampleDrefExplicitLod = 90,
    OpImageSampleProjDrefImplicitLod = 93,
    OpImageSampleProjDrefExplicitLod = 94,
    OpImageGather = 96,
    OpImageDrefGather = 97,
    OpImageWrite = 99,
    OpConvertFToU = 109,
    OpConvertFToS = 110,
    OpFNegate = 127,
    OpIAdd = 128,
    OpFAdd = 129,
    OpISub = 130,
    OpFSub = 131,
    OpIMul = 132,
    OpFMul = 133,
    OpUDiv = 134,
    OpSDiv = 135,
    OpFDiv = 136,
    OpUMod = 137,
    OpFMod = 141,
    OpVectorTimesScalar = 142,
    OpMatrixTimesScalar = 143,
    OpVectorTimesMatrix = 144,
    OpMatrixTimesVector = 145,
    OpMatrixTimesMatrix = 146,
    OpOuterProduct = 147,
    OpDot = 148,
    OpAny = 154,
    OpAll = 155,
    OpIsNan = 156,
    OpIsInf = 157,
    OpLogicalEqual = 164,
    OpLogicalNot = 168,
    OpSelect = 169,
    OpIEqual = 170,
    OpINotEqual = 171,
    OpFOrdEqual = 180,
    OpFUnordNotEqual = 183,
    OpFUnordGreaterThanEqual = 191,
    OpShiftRightLogical = 194,
    OpBitCount = 205,
    OpDPdx = 207,
    OpFwidth = 209,
    OpFwidthFine = 212,
    OpFwidthCoarse = 215,
    OpPhi = 245,
    OpLoopMerge = 246,
    OpSelectionMerge = 247,
    OpLabel = 248,
    OpBranch = 249,
    OpBranchConditional = 250,
    OpSwitch = 251,
    OpKill = 252,
    OpReturn = 253,
    OpReturnValue = 254,
    OpUnreachable = 255,
    OpNoLine = 317,
    OpLine = 8,
    OpNop = 0,
    StorageOutput = 3,
};

// GLSL.std.450 instruction numbers.
enum : uint32_t
{
    GlslRound = 1,
    GlslRoundEven = 2,
    GlslTrunc = 3,
    GlslFAbs = 4,
    GlslSAbs = 5,
    GlslFSign = 6,
    GlslSSign = 7,
    GlslFloor = 8,
    GlslCeil = 9,
    GlslFract = 10,
    GlslRadians = 11,
    GlslDegrees = 12,
    GlslSin = 13,
    GlslCos = 14,
    GlslTan = 15,
    GlslAsin = 16,
    GlslAcos = 17,
    GlslAtan = 18,
    GlslAtan2 = 25,
    GlslPow = 26,
    GlslExp = 27,
    GlslLog = 28,
    GlslExp2 = 29,
    GlslLog2 = 30,
    GlslSqrt = 31,
    GlslInverseSqrt = 32,
    GlslDeterminant = 33,
    GlslMatrixInverse = 34,
    GlslFMin = 37,
    GlslSMax = 42,
    GlslFMax = 40,
    GlslFClamp = 43,
    GlslUClamp = 44,
    GlslSClamp = 45,
    GlslFMix = 46,
    GlslIMix = 47,
    GlslStep = 48,
    GlslSmoothStep = 49,
    GlslFma = 50,
    GlslLength = 66,
    GlslDistance = 67,
    GlslCross = 68,
    GlslNormalize = 69,
    GlslFaceForward = 70,
    GlslReflect = 71,
    GlslRefract = 72,
    GlslNMin = 79,
    GlslNMax = 80,
    GlslNClamp = 81,
};

// The Direct3D 9 shader models the costs depend on.
struct Model
{
    bool pixel;
    uint32_t major, minor;

    bool vs11() const { return !pixel && major == 1; }
    bool ps14() const { return pixel && major == 1; }
    bool ps20() const { return pixel && major == 2; }
    bool sm3() const { return major >= 3; }
    // `_sat` exists on every pixel model and on vs_3_0; below, max and min.
    bool saturateModifier() const { return pixel || sm3(); }
    // `abs` is a source modifier on the 3_0 models, an instruction below.
    uint32_t abs() const { return sm3() ? 0 : 1; }
    // frc: a three-slot macro on vs_1_1.
    uint32_t frc() const { return vs11() ? 3 : 1; }
    // exp and log (full precision): ten-slot macros on vs_1_1.
    uint32_t expLog() const { return vs11() ? 10 : 1; }
    // lrp: one slot on ps_1_x, two where it is a macro; vs_1_1 has none (add, mad).
    uint32_t lrp() const { return ps14() ? 1 : 2; }
};

// Optimises a copy of the program as Direct3D's compiler does before it
// counts: constants folded and propagated, common sub-expressions merged,
// short branches turned into selects, dead code dropped. Empty on failure,
// with the optimiser's messages in `refused`.
std::vector<uint32_t> optimised(const std::vector<uint32_t>& spirv, std::string& refused)
{
    spvtools::Optimizer optimizer(SPV_ENV_UNIVERSAL_1_0);
    optimizer.SetMessageConsumer(
        [&refused](spv_message_level_t level, const char*, const spv_position_t&, const char* message)
        {
            if (level <= SPV_MSG_ERROR && message)
                refused += (refused.empty() ? "" : "; ") + std::string(message);
        });
    optimizer.RegisterPass(spvtools::CreateInlineExhaustivePass())
        .RegisterPass(spvtools::CreateEliminateDeadFunctionsPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateLocalMultiStoreElimPass())
        .RegisterPass(spvtools::CreateCCPPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateRedundancyEliminationPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateIfConversionPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateRedundancyEliminationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateVectorDCEPass())
        .RegisterPass(spvtools::CreateDeadInsertElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass());
    std::vector<uint32_t> out;
    if (!optimizer.Run(spirv.data(), spirv.size(), &out))
    {
        out.clear();
        if (refused.empty())
            refused = "no reason given";
    }
    return out;
}

struct Inst
{
    uint32_t op = 0;
    uint32_t type = 0;   // result type, 0 when none
    uint32_t result = 0; // result id, 0 when none
    std::vector<uint32_t> operands;
    uint32_t label = 0; // the enclosing block
};

bool hasNoResult(uint32_t op)
{
    switch (op)
    {
    case OpNop:
    case OpLine:
    case OpNoLine:
    case OpStore:
    case OpCopyMemory:
    case OpImageWrite:
    case OpLoopMerge:
    case OpSelectionMerge:
    case OpBranch:
    case OpBranchConditional:
    case OpSwitch:
    case OpKill:
    case OpReturn:
    case OpReturnValue:
    case OpUnreachable:
    case OpFunctionEnd:
        return true;
    default:
        return op == 224 || op == 225; // OpControlBarrier, OpMemoryBarrier
    }
}

bool isComparison(uint32_t op)
{
    return op >= OpIEqual && op <= OpFUnordGreaterThanEqual;
}

bool isEquality(uint32_t op)
{
    return op == OpIEqual || op == OpINotEqual || (op >= OpFOrdEqual && op <= OpFUnordNotEqual);
}

bool isSample(uint32_t op)
{
    return op >= OpImageSampleImplicitLod && op <= OpImageDrefGather;
}

// The program as the count needs it, and the count.
class Counter
{
public:
    Counter(const std::vector<uint32_t>& spirv, Model model) : m_model(model) { parse(spirv); }

    SlotCount count()
    {
        m_arith.assign(m_body.size(), 0);
        m_tex.assign(m_body.size(), 0);
        m_register.assign(m_body.size(), false);
        for (size_t i = 0; i < m_body.size(); ++i)
            baseCost(i);
        freeKillConditions();
        applySaturate();
        fuseMultiplyAdds();
        vectoriseConstructs();
        for (size_t i = 0; i < m_body.size(); ++i)
            moveCost(i);
        SlotCount c;
        for (size_t i = 0; i < m_body.size(); ++i)
        {
            c.arithmetic += m_arith[i];
            c.texture += m_tex[i];
        }
        return c;
    }

private:
    Model m_model;
    std::vector<Inst> m_body;                    // instructions of every function body, in order
    std::unordered_map<uint32_t, size_t> m_def;  // body result id -> index
    std::unordered_map<uint32_t, Inst> m_global; // types, constants, variables by result id
    std::unordered_map<uint32_t, std::vector<size_t>> m_users; // body result id -> using body instructions
    std::set<uint32_t> m_glslSets;
    std::set<uint32_t> m_killLabels;
    std::vector<uint32_t> m_arith, m_tex;
    // Results written into a register by another instruction's slot: values
    // saturated by a modifier, components of a packed instruction.
    std::vector<bool> m_register;

    void parse(const std::vector<uint32_t>& spirv)
    {
        bool inFunction = false;
        uint32_t label = 0;
        std::set<uint32_t> killFunctions;
        uint32_t function = 0;
        for (size_t at = 5; at < spirv.size();)
        {
            const uint32_t n = spirv[at] >> 16, op = spirv[at] & 0xFFFFu;
            if (n == 0 || at + n > spirv.size())
                break;
            const uint32_t* w = &spirv[at];
            at += n;
            if (op == OpFunction && n >= 3)
            {
                inFunction = true;
                function = w[2];
                continue;
            }
            if (op == OpFunctionEnd)
            {
                inFunction = false;
                continue;
            }
            if (!inFunction)
            {
                if (op == OpExtInstImport && n >= 3 &&
                    std::strncmp(reinterpret_cast<const char*>(w + 2), "GLSL.std.450", (n - 2) * 4) == 0)
                    m_glslSets.insert(w[1]);
                Inst g;
                g.op = op;
                if (op >= OpTypeBool && op <= 39) // types: result first
                {
                    if (n >= 2)
                        g.result = w[1];
                    g.operands.assign(w + 2, w + n);
                }
                else if ((op >= OpConstantTrue && op <= OpConstantNull) || op == OpVariable || op == OpUndef)
                {
                    if (n < 3)
                        continue;
                    g.type = w[1];
                    g.result = w[2];
                    g.operands.assign(w + 3, w + n);
                }
                if (g.result)
                    m_global[g.result] = g;
                continue;
            }
            Inst ins;
            ins.op = op;
            if (op == OpLabel && n >= 2)
            {
                label = w[1];
                continue;
            }
            if (op == OpKill)
            {
                m_killLabels.insert(label);
                killFunctions.insert(function);
            }
            if (hasNoResult(op))
                ins.operands.assign(w + 1, w + n);
            else if (n >= 3)
            {
                ins.type = w[1];
                ins.result = w[2];
                ins.operands.assign(w + 3, w + n);
            }
            else
                continue;
            if (op == OpVariable || op == OpUndef)
            {
                m_global[ins.result] = ins;
                continue;
            }
            ins.label = label;
            if (ins.result)
                m_def[ins.result] = m_body.size();
            m_body.push_back(ins);
        }
        // A kill wrapped in a function of its own kills where it is called.
        for (const Inst& ins : m_body)
            if (ins.op == OpFunctionCall && !ins.operands.empty() && killFunctions.count(ins.operands[0]))
                m_killLabels.insert(ins.label);
        for (size_t i = 0; i < m_body.size(); ++i)
            for (uint32_t id : idOperands(m_body[i]))
                if (m_def.count(id))
                {
                    std::vector<size_t>& u = m_users[id];
                    if (u.empty() || u.back() != i) // instructions come in order
                        u.push_back(i);
                }
    }

    // The operands of `ins` that are ids (the rest are literals).
    static std::vector<uint32_t> idOperands(const Inst& ins)
    {
        const std::vector<uint32_t>& o = ins.operands;
        auto first = [&](size_t k)
        { return std::vector<uint32_t>(o.begin(), o.begin() + std::min(k, o.size())); };
        switch (ins.op)
        {
        case OpExtInst:
        {
            std::vector<uint32_t> ids;
            for (size_t k = 2; k < o.size(); ++k)
                ids.push_back(o[k]);
            return ids;
        }
        case OpVectorShuffle:
        case OpCompositeInsert:
        case OpStore:
            return first(2);
        case OpCompositeExtract:
        case OpLoad:
        case OpBranchConditional:
            return first(1);
        case OpLoopMerge:
        case OpSelectionMerge:
        case OpBranch:
        case OpSwitch:
        case OpLine:
            return {};
        case OpPhi:
        {
            std::vector<uint32_t> ids;
            for (size_t k = 0; k < o.size(); k += 2)
                ids.push_back(o[k]);
            return ids;
        }
        default:
            break;
        }
        if (ins.op >= OpImageSampleImplicitLod && ins.op <= OpImageDrefGather)
        {
            // Sampled image, coordinate, the reference or component where the
            // form has one, the operand mask, then ids.
            const bool third =
                ins.op == OpImageSampleDrefImplicitLod || ins.op == OpImageSampleDrefExplicitLod ||
                ins.op == OpImageSampleProjDrefImplicitLod || ins.op == OpImageSampleProjDrefExplicitLod ||
                ins.op == OpImageGather || ins.op == OpImageDrefGather;
            const size_t mask = third ? 3 : 2;
            std::vector<uint32_t> ids = first(mask);
            for (size_t k = mask + 1; k < o.size(); ++k)
                ids.push_back(o[k]);
            return ids;
        }
        return o;
    }

    // ---- types and constants

    uint32_t components(uint32_t type) const
    {
        auto it = m_global.find(type);
        if (it == m_global.end())
            return 1;
        const Inst& t = it->second;
        if ((t.op == OpTypeVector || t.op == OpTypeMatrix) && t.operands.size() >= 2)
            return t.operands[1];
        return 1;
    }

    // Rows (components of a column) of a matrix type, the components of other types.
    uint32_t rows(uint32_t type) const
    {
        auto it = m_global.find(type);
        if (it != m_global.end() && it->second.op == OpTypeMatrix && !it->second.operands.empty())
            return components(it->second.operands[0]);
        return components(type);
    }

    uint32_t componentsOf(uint32_t id) const
    {
        auto b = m_def.find(id);
        if (b != m_def.end())
            return components(m_body[b->second].type);
        auto g = m_global.find(id);
        return g == m_global.end() ? 1 : components(g->second.type);
    }

    bool isConstant(uint32_t id) const
    {
        auto it = m_global.find(id);
        return it != m_global.end() && it->second.op != OpVariable;
    }

    // The values of a numeric constant, component by component.
    bool constantValues(uint32_t id, std::vector<double>& out) const
    {
        auto it = m_global.find(id);
        if (it == m_global.end())
            return false;
        const Inst& c = it->second;
        switch (c.op)
        {
        case OpConstant:
        {
            auto t = m_global.find(c.type);
            if (t == m_global.end() || c.operands.empty())
                return false;
            if (t->second.op == OpTypeFloat)
            {
                float f;
                std::memcpy(&f, &c.operands[0], sizeof f);
                out.push_back(f);
            }
            else if (t->second.op == OpTypeInt)
                out.push_back(t->second.operands.size() >= 2 && t->second.operands[1]
                                  ? double(int32_t(c.operands[0]))
                                  : double(c.operands[0]));
            else
                return false;
            return true;
        }
        case OpConstantComposite:
            for (uint32_t part : c.operands)
                if (!constantValues(part, out))
                    return false;
            return true;
        case OpConstantNull:
            out.insert(out.end(), components(c.type), 0.0);
            return true;
        default:
            return false;
        }
    }

    bool isSplat(uint32_t id, double value) const
    {
        std::vector<double> v;
        if (!constantValues(id, v) || v.empty())
            return false;
        return std::all_of(v.begin(), v.end(), [&](double x) { return x == value; });
    }

    // ---- the program's graph

    const Inst* def(uint32_t id) const
    {
        auto it = m_def.find(id);
        return it == m_def.end() ? nullptr : &m_body[it->second];
    }

    size_t index(uint32_t id) const { return m_def.at(id); }

    const std::vector<size_t>& users(uint32_t id) const
    {
        static const std::vector<size_t> none;
        auto it = m_users.find(id);
        return it == m_users.end() ? none : it->second;
    }

    uint32_t extNumber(const Inst& ins) const
    {
        return ins.op == OpExtInst && ins.operands.size() >= 2 && m_glslSets.count(ins.operands[0])
                   ? ins.operands[1]
                   : 0;
    }

    // Argument k of an extended instruction.
    static uint32_t arg(const Inst& ins, size_t k)
    {
        return k + 2 < ins.operands.size() ? ins.operands[k + 2] : 0;
    }

    // A swizzle or component read of one value: free as a source swizzle.
    static bool isSwizzle(const Inst& ins)
    {
        return ins.op == OpCompositeExtract ||
               (ins.op == OpVectorShuffle && ins.operands.size() >= 2 && ins.operands[0] == ins.operands[1]);
    }

    // The value a component read, a swizzle or a negation (all source
    // modifiers or write masks) reads, when that is its only use.
    uint32_t throughModifiers(uint32_t id, bool negation) const
    {
        for (const Inst* d = def(id); d && (isSwizzle(*d) || (negation && d->op == OpFNegate)) &&
                                      !d->operands.empty() && users(d->operands[0]).size() == 1;
             d = def(id))
            id = d->operands[0];
        return id;
    }

    bool isSingleSourceShuffle(const Inst& ins) const
    {
        if (ins.op != OpVectorShuffle || ins.operands.size() < 3)
            return false;
        const uint32_t n = componentsOf(ins.operands[0]);
        bool low = false, high = false;
        for (size_t k = 2; k < ins.operands.size(); ++k)
            if (ins.operands[k] != 0xFFFFFFFFu)
                (ins.operands[k] < n ? low : high) = true;
        return !(low && high) || ins.operands[0] == ins.operands[1];
    }

    // An instruction whose result a Direct3D arithmetic instruction writes
    // (so a result modifier or a write mask can be put on it).
    bool computes(size_t i) const { return m_arith[i] > 0 && m_tex[i] == 0 && m_body[i].op != OpStore; }

    // The value is in a register some arithmetic instruction wrote.
    bool producesRegister(size_t i) const { return computes(i) || m_register[i]; }

    // ---- costs

    void setArith(size_t i, uint32_t slots) { m_arith[i] = slots; }

    void baseCost(size_t i)
    {
        const Inst& ins = m_body[i];
        const uint32_t n = components(ins.type);
        const Model& m = m_model;
        switch (ins.op)
        {
        case OpIAdd:
        case OpFAdd:
        case OpISub:
        case OpFSub:
        case OpIMul:
        case OpFMul:
        case OpVectorTimesScalar:
        case OpAny: // a dot product of the flags
        case OpAll:
        case OpIsNan:
        case OpIsInf:
        case OpLogicalEqual:
        case OpLogicalEqual + 1:
        case OpLogicalEqual + 2:
        case OpLogicalEqual + 3:
            return setArith(i, 1);
        case OpLogicalNot: // free where it only swaps a select's arms
            return setArith(i, onlySelects(ins.result) ? 0 : 1);
        case OpDot: // dp2add, dp3, dp4; vertex models: mul and mad for two components
            return setArith(i,
                            !m.pixel && !ins.operands.empty() && componentsOf(ins.operands[0]) == 2 ? 2 : 1);
        case OpUDiv:
        case OpSDiv:
        case OpFDiv:
            return setArith(i, divideCost(ins));
        case OpUMod:
        case OpUMod + 1:
        case OpUMod + 2:
        case OpUMod + 3:
        case OpFMod: // x - y * floor(x / y): the division, frc, add and mad
            return setArith(i, divideCost(ins) + m.frc() + 2);
        case OpConvertFToU:
        case OpConvertFToS: // truncation: frc, add and a cmp for the sign
            return setArith(i, m.frc() + 2);
        case OpMatrixTimesScalar:
        case OpOuterProduct: // one instruction per column
            return setArith(i, n);
        case OpVectorTimesMatrix:
        case OpMatrixTimesVector: // m4x4 and kin: one dot product per result component
            return setArith(i, n);
        case OpMatrixTimesMatrix:
            return setArith(i, n * rows(ins.type));
        case OpSelect:
            return setArith(i, selectCost(ins.operands.size() >= 3 ? ins.operands[1] : 0,
                                          ins.operands.size() >= 3 ? ins.operands[2] : 0));
        case OpPhi: // a flattened branch: one select per further arm
            return setArith(
                i, ins.operands.size() >= 4 ? uint32_t(ins.operands.size() / 2 - 1) * selectCost(0, 0) : 0);
        case OpExtInst:
            return setArith(i, extCost(ins, n));
        case OpKill: // texkill
            m_tex[i] = 1;
            return;
        case OpStore:
            return setArith(i, storeCost(ins));
        default:
            break;
        }
        if (isComparison(ins.op))
            return setArith(i, compareCost(ins));
        if (isSample(ins.op))
        {
            m_tex[i] = 1;
            return;
        }
        if (ins.op >= OpShiftRightLogical && ins.op <= OpBitCount)
            return setArith(i, 1);
        if (ins.op >= OpDPdx && ins.op <= OpFwidthCoarse) // dsx, dsy; fwidth adds their absolute values
            return setArith(i, ins.op == OpFwidth || ins.op == OpFwidthFine || ins.op == OpFwidthCoarse
                                   ? 2 + 2 * m.abs()
                                   : 1);
    }

    // rcp for each distinct component of the divisor (rcp is scalar), then a
    // mul unless the dividend is 1; a constant divisor is folded into a mul.
    uint32_t divideCost(const Inst& ins) const
    {
        if (ins.operands.size() < 2)
            return 1;
        const uint32_t divisor = ins.operands[1];
        if (isConstant(divisor))
            return 1;
        uint32_t reciprocals = componentsOf(divisor);
        if (const Inst* d = def(divisor))
            if (d->op == OpCompositeConstruct && !d->operands.empty() &&
                std::all_of(d->operands.begin(), d->operands.end(),
                            [&](uint32_t part) { return part == d->operands[0]; }))
                reciprocals = 1; // a scalar spread over the vector
        return reciprocals + (isSplat(ins.operands[0], 1.0) ? 0 : 1);
    }

    // A select: one cmp on the pixel models. The vertex models have no cmp:
    // sge or slt gives a 0/1 mask that an add and a mad blend with (one mad
    // when both arms are constant, nothing when they are 1 and 0).
    uint32_t selectCost(uint32_t a, uint32_t b) const
    {
        if (m_model.pixel)
            return 1;
        if (isConstant(a) && isConstant(b))
            return (isSplat(a, 1.0) && isSplat(b, 0.0)) || (isSplat(a, 0.0) && isSplat(b, 1.0)) ? 0 : 1;
        return 2;
    }

    bool onlySelects(uint32_t id) const
    {
        const std::vector<size_t>& u = users(id);
        return !u.empty() && std::all_of(u.begin(), u.end(),
                                         [&](size_t k)
                                         {
                                             const Inst& user = m_body[k];
                                             return (user.op == OpSelect && !user.operands.empty() &&
                                                     user.operands[0] == id) ||
                                                    user.op == OpLogicalNot;
                                         });
    }

    // Pixel models: a comparison of a value with 0 that only chooses is the
    // cmp itself; an equality squares the value first (mul), other operands
    // are subtracted first (add). Vertex models: sge or slt.
    uint32_t compareCost(const Inst& ins) const
    {
        if (!m_model.pixel || ins.operands.size() < 2)
            return 1;
        const bool withZero = isSplat(ins.operands[0], 0.0) || isSplat(ins.operands[1], 0.0);
        if (withZero && !isEquality(ins.op) && onlySelects(ins.result))
            return 0;
        return 1;
    }

    uint32_t extCost(const Inst& ins, uint32_t n) const
    {
        const Model& m = m_model;
        const uint32_t number = extNumber(ins);
        if (number == 0)
            return 1;
        switch (number)
        {
        case GlslFAbs:
        case GlslSAbs:
            return m.abs();
        case GlslFSign:
        case GlslSSign: // two cmp; sgn (three slots) on the vertex models
            return m.pixel ? 2 : 3;
        case GlslFloor:
        case GlslCeil: // frc, add
            return m.frc() + 1;
        case GlslRound:
        case GlslRoundEven: // add, frc, add
            return m.frc() + 2;
        case GlslTrunc: // frc of the absolute value, add, cmp for the sign
            return m.frc() + 2 + m.abs();
        case GlslFract:
            return m.frc();
        case GlslSin:
        case GlslCos: // range reduction (mad, frc, mad), then sincos (8 slots) per component
            return 2 + m.frc() + 8 * n;
        case GlslTan: // sincos, rcp, mul
            return 2 + m.frc() + 9 * n + 1;
        case GlslAsin:
        case GlslAcos:
        case GlslAtan: // a polynomial with its range corrections
            return 12;
        case GlslAtan2:
            return 15;
        case GlslPow:
        {
            std::vector<double> e;
            if (constantValues(arg(ins, 1), e) && !e.empty() &&
                std::all_of(e.begin(), e.end(), [&](double x) { return x == e[0]; }))
            {
                if (e[0] == 1.0)
                    return 0;
                if (e[0] == 2.0)
                    return 1; // mul
                if (e[0] == 3.0 || e[0] == 4.0)
                    return 2; // two muls
            }
            // pow: three slots per component (log, mul, exp on vs_1_1)
            return (m.vs11() ? 2 * m.expLog() + 1 : 3) * n;
        }
        case GlslExp:
        case GlslLog: // a mul and exp or log per component
            return 1 + m.expLog() * n;
        case GlslExp2:
        case GlslLog2: // scalar instructions
            return m.expLog() * n;
        case GlslInverseSqrt:
            return n;
        case GlslSqrt: // rsq, rcp
            return 2 * n;
        case GlslDeterminant:
            return 8;
        case GlslMatrixInverse:
            return 40;
        case GlslFMin:
        case GlslFMin + 1:
        case GlslFMin + 2:
        case GlslFMax:
        case GlslFMax + 1:
        case GlslSMax:
        case GlslNMin:
        case GlslNMax:
        case GlslStep: // cmp or sge
        case GlslFma:  // mad
        case GlslRadians:
        case GlslDegrees:
            return saturateHalf(ins) ? 0 : 1;
        case GlslFClamp:
        case GlslUClamp:
        case GlslSClamp:
        case GlslNClamp: // max, min; saturation as a modifier is settled later
            return 2;
        case GlslFMix:
        case GlslIMix:
            return m.lrp();
        case GlslSmoothStep: // with constant edges: mad_sat, mad, mul, mul
            return isConstant(arg(ins, 0)) && isConstant(arg(ins, 1)) ? 4 : 7;
        case GlslLength: // dp, rsq, rcp
            return componentsOf(arg(ins, 0)) == 1 ? m.abs()
                                                  : 3 + (!m.pixel && componentsOf(arg(ins, 0)) == 2);
        case GlslDistance:
            return 4 + (!m.pixel && componentsOf(arg(ins, 0)) == 2);
        case GlslCross: // crs (two slots), or mul and mad
            return 2;
        case GlslNormalize: // nrm (three slots), or dp3, rsq, mul
            return 3;
        case GlslFaceForward: // dp, cmp
            return 2;
        case GlslReflect: // dp, add, mad
            return 3;
        case GlslRefract:
            return 8;
        default:
            return 2;
        }
    }

    // The inner half of min(max(x, 0), 1) or max(min(x, 1), 0) on a model
    // with `_sat`: it goes with the outer half.
    bool saturateHalf(const Inst& ins) const
    {
        if (!m_model.saturateModifier() || !ins.result || users(ins.result).size() != 1)
            return false;
        const Inst& outer = m_body[users(ins.result)[0]];
        uint32_t inner = 0;
        return saturateOf(outer, inner) && inner == ins.result;
    }

    // When `ins` saturates a value (clamp to [0, 1], or min/max of a max/min
    // with 0 and 1), that value (the max/min's input for the two-step form).
    uint32_t saturateOf(const Inst& ins, uint32_t& inner) const
    {
        inner = 0;
        const uint32_t number = extNumber(ins);
        if (number == GlslFClamp || number == GlslNClamp)
            return isSplat(arg(ins, 1), 0.0) && isSplat(arg(ins, 2), 1.0) ? arg(ins, 0) : 0;
        const bool isMin = number == GlslFMin || number == GlslNMin,
                   isMax = number == GlslFMax || number == GlslNMax;
        if (!isMin && !isMax)
            return 0;
        for (int k = 0; k < 2; ++k)
        {
            const uint32_t x = arg(ins, k), bound = arg(ins, 1 - k);
            if (!isSplat(bound, isMin ? 1.0 : 0.0))
                continue;
            const Inst* d = def(x);
            if (!d)
                continue;
            const uint32_t dn = extNumber(*d);
            const bool other =
                isMin ? (dn == GlslFMax || dn == GlslNMax) : (dn == GlslFMin || dn == GlslNMin);
            if (!other)
                continue;
            for (int j = 0; j < 2; ++j)
                if (isSplat(arg(*d, 1 - j), isMin ? 0.0 : 1.0))
                {
                    inner = x;
                    return arg(*d, j);
                }
        }
        return 0;
    }

    // An output write: ps_2_0 writes oC and oDepth with mov only; elsewhere a
    // value an instruction computes for this write alone goes straight to
    // the output register, anything else takes a mov.
    uint32_t storeCost(const Inst& ins) const
    {
        // Elsewhere settled in moveCost, once the value's own cost is known.
        return m_model.ps20() && ins.operands.size() >= 2 && writesOutput(ins.operands[0]) ? 1 : 0;
    }

    bool writesOutput(uint32_t pointer) const
    {
        for (int depth = 0; depth < 8; ++depth)
        {
            auto g = m_global.find(pointer);
            if (g != m_global.end())
                return g->second.op == OpVariable && !g->second.operands.empty() &&
                       g->second.operands[0] == StorageOutput;
            const Inst* d = def(pointer);
            if (!d || (d->op != OpAccessChain && d->op != OpInBoundsAccessChain) || d->operands.empty())
                return false;
            pointer = d->operands[0];
        }
        return false;
    }

    // The condition of a branch to a kill: texkill tests the value's sign
    // itself, so a comparison with 0 (and the any() over it) is free.
    void freeKillConditions()
    {
        if (!m_model.pixel)
            return;
        for (size_t i = 0; i < m_body.size(); ++i)
        {
            const Inst& b = m_body[i];
            if (b.op != OpBranchConditional || b.operands.size() < 3 ||
                (!m_killLabels.count(b.operands[1]) && !m_killLabels.count(b.operands[2])))
                continue;
            uint32_t cond = b.operands[0];
            const Inst* d = def(cond);
            if (d && (d->op == OpAny || d->op == OpAll) && users(cond).size() == 1 && !d->operands.empty())
            {
                const Inst* c = def(d->operands[0]);
                if (c && isComparison(c->op) && !isEquality(c->op) && users(d->operands[0]).size() == 1 &&
                    c->operands.size() >= 2 && (isSplat(c->operands[0], 0.0) || isSplat(c->operands[1], 0.0)))
                {
                    m_arith[index(cond)] = 0;
                    m_arith[index(d->operands[0])] = 0;
                }
            }
            else if (d && isComparison(d->op) && !isEquality(d->op) && users(cond).size() == 1 &&
                     d->operands.size() >= 2 &&
                     (isSplat(d->operands[0], 0.0) || isSplat(d->operands[1], 0.0)))
                m_arith[index(cond)] = 0;
        }
    }

    // `_sat` on the instruction that computes the saturated value, when that
    // value is not needed unsaturated; else a mov_sat. Models without the
    // modifier keep max and min.
    void applySaturate()
    {
        if (!m_model.saturateModifier())
            return;
        for (size_t i = 0; i < m_body.size(); ++i)
        {
            uint32_t inner = 0;
            const uint32_t x = saturateOf(m_body[i], inner);
            if (!x)
                continue;
            const uint32_t source = throughModifiers(x, false);
            const Inst* p = def(source);
            bool modifier = p && computes(index(source)) && p->op != OpStore;
            if (modifier)
                for (size_t u : users(source))
                {
                    uint32_t ignored = 0;
                    const Inst& user = m_body[u];
                    const bool viaSwizzle = isSwizzle(user) && user.result &&
                                            users(user.result).size() == 1 &&
                                            saturateOf(m_body[users(user.result)[0]], ignored);
                    if (!saturateOf(user, ignored) && !viaSwizzle && !(inner && user.result == inner))
                        modifier = false;
                }
            m_arith[i] = modifier ? 0 : 1;
            m_register[i] = modifier;
        }
    }

    bool isMultiply(const Inst& ins) const
    {
        if (ins.op != OpFMul && ins.op != OpVectorTimesScalar)
            return false;
        auto t = m_global.find(ins.type);
        return t != m_global.end() && (t->second.op == OpTypeFloat || t->second.op == OpTypeVector);
    }

    bool isAdd(const Inst& ins) const { return ins.op == OpFAdd || ins.op == OpFSub; }

    // The add a use of a multiply reaches through swizzles and negations
    // used once, or nothing.
    const Inst* addReached(size_t user) const
    {
        const Inst* u = &m_body[user];
        while ((isSwizzle(*u) || u->op == OpFNegate) && u->result && users(u->result).size() == 1)
            u = &m_body[users(u->result)[0]];
        return isAdd(*u) ? u : nullptr;
    }

    // A multiply whose every use is an add becomes part of mads: each add
    // takes one multiply (through swizzles and negations), the multiply is
    // free when every add it feeds took it.
    void fuseMultiplyAdds()
    {
        std::map<size_t, uint32_t> taken; // multiply -> adds that took it
        for (size_t i = 0; i < m_body.size(); ++i)
        {
            const Inst& add = m_body[i];
            if (!isAdd(add) || add.operands.size() < 2)
                continue;
            for (int k = 0; k < 2; ++k)
            {
                const uint32_t source = throughModifiers(add.operands[k], true);
                const Inst* mul = def(source);
                if (!mul || !isMultiply(*mul) || m_arith[index(source)] == 0)
                    continue;
                const std::vector<size_t>& u = users(source);
                if (!std::all_of(u.begin(), u.end(), [&](size_t j) { return addReached(j) != nullptr; }))
                    continue;
                ++taken[index(source)];
                break;
            }
        }
        for (const auto& t : taken)
            if (t.second == users(m_body[t.first].result).size())
                m_arith[t.first] = 0;
    }

    // Scalar results of one kind gathered into a vector are one instruction
    // writing several components (fxc packs them with a write mask); the
    // same holds for their operands of one kind, used by them alone.
    void vectoriseConstructs()
    {
        for (size_t i = 0; i < m_body.size(); ++i)
            if (m_body[i].op == OpCompositeConstruct)
                vectorise(m_body[i].operands, m_body[i].result, 0);
    }

    bool packable(const Inst& ins) const
    {
        if (components(ins.type) != 1 || ins.op == OpFDiv || ins.op == OpSDiv || ins.op == OpUDiv)
            return false;
        switch (extNumber(ins))
        {
        case GlslSin:
        case GlslCos:
        case GlslTan:
        case GlslPow:
        case GlslExp:
        case GlslLog:
        case GlslExp2:
        case GlslLog2:
        case GlslSqrt:
        case GlslInverseSqrt: // scalar instructions
            return false;
        default:
            return true;
        }
    }

    void vectorise(const std::vector<uint32_t>& ids, uint32_t consumer, int depth)
    {
        if (depth > 4)
            return;
        std::map<std::pair<uint32_t, uint32_t>, std::vector<size_t>> groups;
        std::set<uint32_t> seen;
        for (uint32_t id : ids)
        {
            const Inst* d = def(id);
            if (!d || !seen.insert(id).second || !packable(*d))
                continue;
            const std::vector<size_t>& u = users(id);
            const bool alone = std::all_of(
                u.begin(), u.end(), [&](size_t k) { return consumer == 0 || m_body[k].result == consumer; });
            if (alone)
                groups[{d->op, extNumber(*d)}].push_back(index(id));
        }
        for (const auto& g : groups)
        {
            const std::vector<size_t>& members = g.second;
            if (members.size() < 2)
                continue;
            const size_t arity = m_body[members[0]].operands.size();
            std::vector<std::vector<uint32_t>> byPosition(arity);
            bool ok = true;
            for (size_t a = 0; a < arity && ok; ++a)
            {
                for (size_t k : members)
                    if (a < m_body[k].operands.size())
                        byPosition[a].push_back(m_body[k].operands[a]);
                ok = byPosition[a].size() == members.size() && onePosition(byPosition[a], members);
            }
            if (!ok)
                continue;
            uint32_t most = 0;
            for (size_t k : members)
                most = std::max(most, m_arith[k]);
            for (size_t k : members)
            {
                m_register[k] = m_register[k] || m_arith[k] > 0;
                m_arith[k] = 0;
            }
            m_arith[members[0]] = most;
            for (size_t a = 0; a < arity; ++a)
                vectorise(operandsOfOneKind(byPosition[a], members), 0, depth + 1);
        }
    }

    // The operands (one per packed instruction) that are results of one kind
    // used by the packed instructions alone.
    std::vector<uint32_t> operandsOfOneKind(const std::vector<uint32_t>& ids,
                                            const std::vector<size_t>& members) const
    {
        std::set<uint32_t> results;
        for (size_t k : members)
            results.insert(m_body[k].result);
        std::vector<uint32_t> out;
        std::set<std::pair<uint32_t, uint32_t>> kinds;
        for (uint32_t id : ids)
        {
            const Inst* d = def(id);
            if (!d || !packable(*d))
                return {};
            const std::vector<size_t>& u = users(id);
            if (!std::all_of(u.begin(), u.end(),
                             [&](size_t k) { return results.count(m_body[k].result) != 0; }))
                return {};
            kinds.insert({d->op, extNumber(*d)});
            out.push_back(id);
        }
        return kinds.size() == 1 ? out : std::vector<uint32_t>();
    }

    // One operand position of instructions packed into one: a register read
    // with a swizzle (components of one value, or constants), or results that
    // pack in turn.
    bool onePosition(const std::vector<uint32_t>& ids, const std::vector<size_t>& members) const
    {
        std::set<uint32_t> bases;
        for (uint32_t id : ids)
            bases.insert(baseOf(id));
        if (bases.size() == 1)
            return true;
        std::set<uint32_t> distinct(ids.begin(), ids.end());
        return distinct.size() == ids.size() && operandsOfOneKind(ids, members).size() == ids.size();
    }

    // The value a component of a construction comes from (through swizzles).
    uint32_t baseOf(uint32_t id) const
    {
        for (int depth = 0; depth < 16; ++depth)
        {
            const Inst* d = def(id);
            if (!d || !isSwizzle(*d) || d->operands.empty())
                break;
            id = d->operands[0];
        }
        return isConstant(id) ? 0 : id;
    }

    bool isUndefined(uint32_t id) const
    {
        auto it = m_global.find(id);
        return it != m_global.end() && it->second.op == OpUndef;
    }

    // Every use of `base` (through swizzles) is in `consumer`.
    bool usedOnlyBy(uint32_t base, uint32_t consumer, int depth = 0) const
    {
        if (depth > 8)
            return false;
        for (size_t k : users(base))
        {
            const Inst& u = m_body[k];
            if (u.result == consumer)
                continue;
            if (!isSwizzle(u) || !usedOnlyBy(u.result, consumer, depth + 1))
                return false;
        }
        return true;
    }

    // Gathering components of several values into one register: a mov for
    // each value not computed straight into it, all the constants in one.
    // Components of one value alone are a swizzle, free. Then the output
    // writes of values computed for them alone.
    void moveCost(size_t i)
    {
        const Inst& ins = m_body[i];
        if (ins.op == OpStore)
        {
            if (ins.operands.size() < 2 || !writesOutput(ins.operands[0]) || m_model.ps20())
                return;
            const Inst* value = def(ins.operands[1]);
            const bool alone = value && users(ins.operands[1]).size() == 1;
            const bool gathered =
                alone && ((value->op == OpCompositeConstruct || value->op == OpCompositeInsert) ||
                          (value->op == OpVectorShuffle && !isSingleSourceShuffle(*value)));
            m_arith[i] = gathered || (alone && producesRegister(index(ins.operands[1]))) ? 0 : 1;
            return;
        }
        std::vector<uint32_t> parts;
        if (ins.op == OpCompositeConstruct)
            parts = ins.operands;
        else if (ins.op == OpCompositeInsert && ins.operands.size() >= 2)
            parts = {ins.operands[0], ins.operands[1]};
        else if (ins.op == OpVectorShuffle && ins.operands.size() >= 2 && !isSingleSourceShuffle(ins))
            parts = {ins.operands[0], ins.operands[1]};
        else
            return;
        std::set<uint32_t> bases;
        for (uint32_t p : parts)
            if (!isUndefined(p)) // a component nothing reads
                bases.insert(baseOf(p));
        if (bases.size() < 2)
            return;
        uint32_t moves = 0;
        for (uint32_t b : bases)
        {
            const Inst* d = b ? def(b) : nullptr;
            if (!d || !producesRegister(index(b)) || !usedOnlyBy(b, ins.result))
                ++moves;
        }
        m_arith[i] = moves;
    }
};

} // namespace

SlotCount countSlots(const std::vector<uint32_t>& spirv, uint32_t version)
{
    Model model;
    model.pixel = (version >> 16) == 0xFFFFu;
    model.major = (version >> 8) & 0xFFu;
    model.minor = version & 0xFFu;
    // A module the optimiser refuses is not read.
    std::string refused;
    std::vector<uint32_t> program = optimised(spirv, refused);
    if (program.empty())
    {
        SlotCount none;
        none.refused = refused;
        return none;
    }
    return Counter(program, model).count();
}

std::string checkSlots(const ShaderLimits& limits, const SlotCount& count, const std::string& profile)
{
    if (limits.arithmeticSlots && count.arithmetic > limits.arithmeticSlots)
        return "Compiled shader code uses too many arithmetic instruction slots (" +
               std::to_string(count.arithmetic) + "). Max. allowed by the target (" + profile + ") is " +
               std::to_string(limits.arithmeticSlots) + ".";
    if (limits.textureSlots && count.texture > limits.textureSlots)
        return "Compiled shader code uses too many texture instruction slots (" +
               std::to_string(count.texture) + "). Max. allowed by the target (" + profile + ") is " +
               std::to_string(limits.textureSlots) + ".";
    uint32_t total = count.arithmetic + count.texture;
    if (total > limits.totalSlots)
        return "program too complex: " + std::to_string(total) + " instruction slots used, the target (" +
               profile + ") allows " + std::to_string(limits.totalSlots) + ".";
    return std::string();
}

} // namespace ShaderTrans
