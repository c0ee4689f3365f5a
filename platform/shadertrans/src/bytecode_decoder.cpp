// Direct3D 9 token-stream decoding (see bytecode_decoder.h).
#include "bytecode_decoder.h"

#include "tokens.h"

namespace ShaderTrans
{
// Splits one instruction of a token stream into opcode and operands: decodeInstruction takes the
// length from instructionWords, then pairs each relative operand with its address token where the
// model has one.
const char* const componentNames = "xyzw";

std::string maskSuffix(uint32_t mask)
{
    if (mask == 0xF)
        return std::string();
    std::string s = ".";
    // Mask 0x5 has bits 0 and 2 set and gives ".xz".
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i))
            s += componentNames[i];
    return s;
}

bool Instruction::isComment() const
{
    return opcode == commentOpcode;
}

bool decodeInstruction(uint32_t version, const uint32_t* p, size_t avail, Instruction& out)
{
    out.words = p;
    out.wordCount = instructionWords(version, p, avail);
    out.params.clear();
    // On false, token and opcode still hold the values of the previous call.
    if (out.wordCount == 0)
        return false;
    out.token = p[0];
    out.opcode = out.token & 0xFFFF;
    if (out.isComment())
        return true;
    // Shader model 2+ relative addressing puts an address token after the
    // operand; declarations and definitions have none.
    const bool folds = majorVersion(version) >= 2 && out.opcode != OpDef && out.opcode != OpDefI &&
                       out.opcode != OpDefB && out.opcode != OpDcl;
    for (size_t i = 1; i < out.wordCount; ++i)
    {
        Param prm;
        prm.token = p[i];
        // Of three operand words whose first is relative, the second becomes its address token,
        // leaving two operands.
        if (folds && prm.relative() && i + 1 < out.wordCount)
        {
            prm.relToken = p[i + 1];
            prm.hasRelToken = true;
            ++i;
        }
        out.params.push_back(prm);
    }
    return true;
}

} // namespace ShaderTrans
