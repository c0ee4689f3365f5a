// Direct3D 9 token-stream decoding: register types, opcodes, operand tokens,
// source modifiers, and one instruction decoded into a record. Knows nothing
// of GLSL; the op table (bytecode_ops.h) and the translation pass
// (bytecode_translator.cpp) read what it decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ShaderTrans
{

enum RegType : uint32_t
{
    RegTemp = 0,
    RegInput = 1,
    RegConst = 2,
    RegAddrOrTexture = 3,
    RegRastOut = 4,
    RegAttrOut = 5,
    RegTexCrdOut = 6, // also the vs_3_0 output file
    RegConstInt = 7,
    RegColorOut = 8,
    RegDepthOut = 9,
    RegSampler = 10,
    RegConst2 = 11,
    RegConst3 = 12,
    RegConst4 = 13,
    RegConstBool = 14,
    RegLoop = 15,
    RegTempFloat16 = 16,
    RegMisc = 17,
    RegLabel = 18,
    RegPredicate = 19,
};

enum Opcode : uint32_t
{
    OpNop = 0,
    OpMov,
    OpAdd,
    OpSub,
    OpMad,
    OpMul,
    OpRcp,
    OpRsq,
    OpDp3,
    OpDp4,
    OpMin,
    OpMax,
    OpSlt,
    OpSge,
    OpExp,
    OpLog,
    OpLit,
    OpDst,
    OpLrp,
    OpFrc,
    OpM4x4,
    OpM4x3,
    OpM3x4,
    OpM3x3,
    OpM3x2,
    OpCall,
    OpCallNz,
    OpLoop,
    OpRet,
    OpEndLoop,
    OpLabel,
    OpDcl,
    OpPow,
    OpCrs,
    OpSgn,
    OpAbs,
    OpNrm,
    OpSinCos,
    OpRep,
    OpEndRep,
    OpIf,
    OpIfc,
    OpElse,
    OpEndIf,
    OpBreak,
    OpBreakc,
    OpMova,
    OpDefB,
    OpDefI,
    OpTexCoord = 64,
    OpTexKill = 65,
    OpTex = 66,
    OpExpp = 78,
    OpLogp = 79,
    OpCnd = 80,
    OpDef = 81,
    OpCmp = 88,
    OpDp2Add = 90,
    OpDsx = 91,
    OpDsy = 92,
    OpTexLdl = 95,
    OpPhase = 0xFFFD,
};

enum SourceModifier : uint32_t
{
    SrcNone = 0,
    SrcNeg,
    SrcBias,
    SrcBiasNeg,
    SrcSign,
    SrcSignNeg,
    SrcComp,
    SrcX2,
    SrcX2Neg,
    SrcDz,
    SrcDw,
    SrcAbs,
    SrcAbsNeg,
    SrcNot,
};

// One operand: a destination or source parameter token.
struct Param
{
    uint32_t token = 0;
    uint32_t relToken = 0; // address token of shader model 2+ relative addressing
    bool hasRelToken = false;

    uint32_t type() const { return ((token >> 28) & 7) | ((token >> 8) & 0x18); }
    uint32_t number() const { return token & 0x7FF; }
    bool relative() const { return (token & 0x2000) != 0; }
    uint32_t writeMask() const { return (token >> 16) & 0xF; }
    uint32_t resultModifier() const { return (token >> 20) & 0xF; }
    int shift() const
    {
        int s = int((token >> 24) & 0xF);
        return s >= 8 ? s - 16 : s;
    }
    uint32_t swizzle() const { return (token >> 16) & 0xFF; }
    uint32_t sourceModifier() const { return (token >> 24) & 0xF; }
};

// One decoded instruction (or comment).
struct Instruction
{
    const uint32_t* words = nullptr; // the instruction token, then its operand words
    size_t wordCount = 0;            // words of the instruction, its token included
    uint32_t token = 0;
    uint32_t opcode = 0;
    // Operands, destination first for every instruction that writes; from
    // shader model 2 on a relative operand carries its address token.
    std::vector<Param> params;

    bool isComment() const;
    bool coissued() const { return (token & 0x40000000u) != 0; }
    bool predicated() const { return (token & 0x10000000u) != 0; }
    // Bits 16-23: texld's variant (1 projected, 2 biased), ifc/breakc's comparison.
    uint32_t control() const { return (token >> 16) & 0xFF; }
};

// Decodes the instruction at `p` (`avail` words left) of a program with
// version token `version` into `out` (its operand list reused). Returns false
// if the instruction runs past `avail`.
bool decodeInstruction(uint32_t version, const uint32_t* p, size_t avail, Instruction& out);

// GLSL's names of a register's four components, in order.
extern const char* const componentNames; // "xyzw"
// The swizzle suffix of a write mask: "" for all four components, else ".xz" etc.
std::string maskSuffix(uint32_t mask);

} // namespace ShaderTrans
