#include "shader_limits.h"

#include <map>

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

// Weights of GLSL.std.450 extended instructions.
uint32_t extWeight(uint32_t inst)
{
    switch (inst)
    {
    case 4: // FAbs: a source modifier
    case 5: // SAbs
        return 0;
    case 13: // Sin
    case 14: // Cos
        return 8;
    case 15: // Tan
    case 16: // Asin
    case 17: // Acos
    case 18: // Atan
    case 25: // Atan2
        return 12;
    case 26: // Pow: log, mul, exp
        return 3;
    case 27: // Exp: mul, exp2
    case 28: // Log: log2, mul
    case 31: // Sqrt: rsq, rcp
    case 43: // FClamp: max, min
    case 44:
    case 45:
    case 46: // FMix
    case 8:  // Floor: frc, sub
    case 9:  // Ceil
    case 1:  // Round
    case 3:  // Trunc
    case 68: // Cross
        return 2;
    case 6: // FSign
    case 7:
    case 66: // Length: dp, rsq, rcp
    case 69: // Normalize: dp, rsq, mul
    case 71: // Reflect
        return 3;
    case 67: // Distance
        return 4;
    case 49: // SmoothStep
        return 5;
    case 72: // Refract
    case 33: // Determinant
        return 8;
    default:
        return 1;
    }
}

} // namespace

SlotCount countSlots(const std::vector<uint32_t>& spirv)
{
    SlotCount c;
    std::map<uint32_t, uint32_t> components; // type id -> components of a vector/matrix column count
    std::map<uint32_t, uint32_t> columns;    // matrix type id -> columns
    bool inFunction = false;
    for (size_t at = 5; at < spirv.size();)
    {
        uint32_t word = spirv[at];
        uint32_t n = word >> 16, op = word & 0xFFFF;
        if (n == 0 || at + n > spirv.size())
            break;
        const uint32_t* w = &spirv[at];
        switch (op)
        {
        case 21: // OpTypeInt
        case 22: // OpTypeFloat
            components[w[1]] = 1;
            break;
        case 23: // OpTypeVector
            components[w[1]] = w[3];
            break;
        case 24: // OpTypeMatrix
            components[w[1]] = components[w[2]];
            columns[w[1]] = w[3];
            break;
        case 54: // OpFunction
            inFunction = true;
            break;
        case 56: // OpFunctionEnd
            inFunction = false;
            break;
        default:
            break;
        }
        if (inFunction)
        {
            auto resultSize = [&]()
            {
                auto it = components.find(w[1]);
                return it == components.end() ? 1u : it->second;
            };
            switch (op)
            {
            case 12: // OpExtInst
                c.arithmetic += extWeight(w[4]);
                break;
            case 87:
            case 88:
            case 89:
            case 90:
            case 91:
            case 92:
            case 93:
            case 94:
            case 95:  // sampling
            case 252: // OpKill (texkill)
                c.texture += 1;
                break;
            case 128:
            case 129:
            case 130:
            case 131:
            case 132:
            case 133: // add, sub, mul
            case 142: // OpVectorTimesScalar
            case 148: // OpDot
            case 109:
            case 110:
            case 111:
            case 112: // conversions
            case 154:
            case 155: // any, all
            case 164:
            case 165:
            case 166:
            case 167:
            case 168:
            case 169: // logical, select
            case 207:
            case 208: // derivatives
                c.arithmetic += 1;
                break;
            case 134:
            case 135:
            case 136: // divide: rcp, mul
            case 209: // fwidth
                c.arithmetic += 2;
                break;
            case 137:
            case 138:
            case 139:
            case 140:
            case 141: // remainder
                c.arithmetic += 3;
                break;
            case 143: // OpMatrixTimesScalar
            case 144: // OpVectorTimesMatrix: one dot product per result component
            case 145: // OpMatrixTimesVector
                c.arithmetic += resultSize();
                break;
            case 146: // OpMatrixTimesMatrix
            {
                auto it = columns.find(w[1]);
                c.arithmetic += resultSize() * (it == columns.end() ? 1 : it->second);
                break;
            }
            default:
                if (op >= 170 && op <= 191) // comparisons
                    c.arithmetic += 1;
                break;
            }
        }
        at += n;
    }
    return c;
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
