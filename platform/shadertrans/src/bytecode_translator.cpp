// Direct3D 9 token stream to GLSL 4.50.
//
// One pass over the instructions writes straight-line GLSL in which every D3D
// register is a vec4 (temporaries R<n>, pixel inputs T<n>/V<n>, vertex inputs
// lf_in_*), then a second pass wraps it with the declarations it needed. Every
// instruction computes a vec4 and stores it through its write mask, so scalar
// results are replicated, as the hardware does.
//
// Shader model 1 pixel programs keep their fixed-point behaviour: constants are
// read clamped to [-1, 1] and every result is clamped to [-8, 8].
#include "bytecode_translator.h"
#include "depth_variants.h"

#include "ctab.h"
#include "tokens.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace ShaderTrans
{
namespace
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

std::string floatLiteral(float f)
{
    if (!std::isfinite(f))
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        char b[48];
        std::snprintf(b, sizeof b, "uintBitsToFloat(0x%08" PRIX32 "u)", bits);
        return b;
    }
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", double(f));
    std::string s = b;
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

const char* const componentNames = "xyzw";

std::string maskSuffix(uint32_t mask)
{
    if (mask == 0xF)
        return std::string();
    std::string s = ".";
    for (int i = 0; i < 4; ++i)
        if (mask & (1u << i))
            s += componentNames[i];
    return s;
}

class Translator
{
public:
    Translator(const uint32_t* code, size_t words) : m_code(code), m_words(words) {}

    bool run(Program& out, std::string& error);

private:
    const uint32_t* m_code;
    size_t m_words;
    uint32_t m_version = 0;
    bool m_pixel = false;
    uint32_t m_major = 0;
    std::string m_error;

    std::ostringstream m_body;
    int m_indent = 1;

    std::set<uint32_t> m_temps;
    std::set<uint32_t> m_pixelTexRegs;                              // T<n> in pixel programs
    std::set<uint32_t> m_pixelColorRegs;                            // V<n> in shader model 1/2 pixel programs
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_inputDecls; // v<n> -> (usage, index)
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_outputDecls; // vs_3_0 o<n> -> (usage, index)
    std::map<uint32_t, SamplerKind> m_samplers;
    std::map<uint32_t, std::string> m_defFloat; // c<n> defined in the program
    std::map<uint32_t, std::string> m_defInt;
    std::map<uint32_t, std::string> m_defBool;
    int m_maxFloat = -1, m_maxInt = -1, m_maxBool = -1;
    bool m_relativeConst = false;
    bool m_usesAddress = false, m_usesLoop = false, m_usesPredicate = false;
    std::set<uint32_t> m_colorOutputs; // pixel oC<n>
    bool m_writesDepth = false;
    bool m_writesPos = false;
    bool m_usesVPos = false, m_usesFace = false;
    int m_loopDepth = 0;
    int m_coissueCount = 0;

    bool fail(const std::string& why)
    {
        if (m_error.empty())
            m_error = why;
        return false;
    }
    void line(const std::string& s) { m_body << std::string(size_t(m_indent) * 4, ' ') << s << "\n"; }

    bool isSm1Pixel() const { return m_pixel && m_major == 1; }

    std::string registerName(const Param& p, bool forWrite);
    std::string constRead(uint32_t type, const Param& p);
    std::string source(const Param& p);
    bool writeDest(const Param& d, const std::string& value, bool clampSm1, std::string& target,
                   std::string& finalValue, uint32_t& mask);
    bool instruction(const uint32_t* p, size_t n, size_t& consumed, std::string& pending);
    std::string assemble(Program& out);
};

std::string Translator::constRead(uint32_t type, const Param& p)
{
    uint32_t n = p.number();
    if (type == RegConst2)
        n += 2048;
    else if (type == RegConst3)
        n += 4096;
    else if (type == RegConst4)
        n += 6144;
    const char* file = m_pixel ? "lf_pc" : "lf_vc";
    if (p.relative())
    {
        m_relativeConst = true;
        std::string addr;
        if (p.hasRelToken)
        {
            uint32_t comp = (p.relToken >> 16) & 3;
            Param a;
            a.token = p.relToken;
            addr = (a.type() == RegLoop ? std::string("lf_aL") : std::string("lf_a0")) + "." +
                   componentNames[comp];
            if (a.type() == RegLoop)
                m_usesLoop = true;
            else
                m_usesAddress = true;
        }
        else
        {
            addr = "lf_a0.x";
            m_usesAddress = true;
        }
        m_maxFloat = std::max(m_maxFloat, int(n));
        return std::string(file) + "[" + addr + " + " + std::to_string(n) + "]";
    }
    auto def = m_defFloat.find(n);
    std::string value;
    if (def != m_defFloat.end())
        value = def->second;
    else
    {
        m_maxFloat = std::max(m_maxFloat, int(n));
        value = std::string(file) + "[" + std::to_string(n) + "]";
    }
    if (isSm1Pixel())
        value = "clamp(" + value + ", -1.0, 1.0)";
    return value;
}

std::string Translator::registerName(const Param& p, bool forWrite)
{
    uint32_t t = p.type();
    uint32_t n = p.number();
    switch (t)
    {
    case RegTemp:
    case RegTempFloat16:
        m_temps.insert(n);
        return "R" + std::to_string(n);
    case RegInput:
        if (m_pixel)
        {
            if (m_major >= 3)
            {
                if (!m_inputDecls.count(n))
                    return fail("pixel input v" + std::to_string(n) + " used without a declaration"), "";
                return "V" + std::to_string(n);
            }
            m_pixelColorRegs.insert(n);
            return "V" + std::to_string(n);
        }
        if (!m_inputDecls.count(n))
            return fail("vertex input v" + std::to_string(n) + " used without a declaration"), "";
        {
            auto d = m_inputDecls[n];
            std::string name = attributeName(d.first, d.second);
            if (p.relative())
                return fail("relative addressing of vertex inputs is not supported"), "";
            return name;
        }
    case RegConst:
    case RegConst2:
    case RegConst3:
    case RegConst4:
        if (forWrite)
            return fail("write to a constant register"), "";
        return constRead(t, p);
    case RegAddrOrTexture:
        if (m_pixel)
        {
            m_pixelTexRegs.insert(n);
            return "T" + std::to_string(n);
        }
        m_usesAddress = true;
        return "lf_a0v";
    case RegRastOut:
        if (m_pixel)
            return fail("rasteriser output in a pixel program"), "";
        if (n == 0)
        {
            m_writesPos = true;
            return "lf_oPos";
        }
        if (n == 1)
            return "lf_FOG";
        return "lf_oPts";
    case RegAttrOut:
        if (n > 1)
            return fail("colour output oD" + std::to_string(n) + " out of range"), "";
        return "lf_COLOR" + std::to_string(n);
    case RegTexCrdOut:
        if (m_major >= 3)
        {
            auto it = m_outputDecls.find(n);
            if (it == m_outputDecls.end())
                return fail("output o" + std::to_string(n) + " used without a declaration"), "";
            return "O" + std::to_string(n);
        }
        if (n > 7)
            return fail("texture coordinate output oT" + std::to_string(n) + " out of range"), "";
        return "lf_TEXCOORD" + std::to_string(n);
    case RegConstInt:
    {
        auto def = m_defInt.find(n);
        if (def != m_defInt.end())
            return def->second;
        m_maxInt = std::max(m_maxInt, int(n));
        return std::string(m_pixel ? "vec4(lf_pi[" : "vec4(lf_vi[") + std::to_string(n) + "])";
    }
    case RegConstBool:
    {
        auto def = m_defBool.find(n);
        if (def != m_defBool.end())
            return def->second;
        m_maxBool = std::max(m_maxBool, int(n));
        return std::string("vec4(") + (m_pixel ? "lf_pb[" : "lf_vb[") + std::to_string(n) + "] != 0)";
    }
    case RegColorOut:
        if (n > 3)
            return fail("colour output oC" + std::to_string(n) + " out of range"), "";
        m_colorOutputs.insert(n);
        return "OC" + std::to_string(n);
    case RegDepthOut:
        m_writesDepth = true;
        return "lf_oDepth";
    case RegLoop:
        m_usesLoop = true;
        return "vec4(lf_aL)";
    case RegMisc:
        if (n == 0)
        {
            m_usesVPos = true;
            return "lf_vPos";
        }
        m_usesFace = true;
        return "lf_vFace";
    case RegPredicate:
        m_usesPredicate = true;
        return "lf_p0";
    default:
        return fail("unsupported register type " + std::to_string(t)), "";
    }
}

std::string Translator::source(const Param& p)
{
    std::string r = registerName(p, false);
    if (r.empty())
        return r;
    uint32_t sw = p.swizzle();
    if (sw != 0xE4) // .xyzw
    {
        r = "(" + r + ").";
        for (int i = 0; i < 4; ++i)
            r += componentNames[(sw >> (2 * i)) & 3];
    }
    switch (p.sourceModifier())
    {
    case SrcNone:
        return r;
    case SrcNeg:
        return "(-" + r + ")";
    case SrcBias:
        return "(" + r + " - 0.5)";
    case SrcBiasNeg:
        return "(0.5 - " + r + ")";
    case SrcSign:
        return "(2.0 * " + r + " - 1.0)";
    case SrcSignNeg:
        return "(1.0 - 2.0 * " + r + ")";
    case SrcComp:
        return "(1.0 - " + r + ")";
    case SrcX2:
        return "(2.0 * " + r + ")";
    case SrcX2Neg:
        return "(-2.0 * " + r + ")";
    case SrcDz:
        return "lf_divz(" + r + ")";
    case SrcDw:
        return "lf_divw(" + r + ")";
    case SrcAbs:
        return "abs(" + r + ")";
    case SrcAbsNeg:
        return "(-abs(" + r + "))";
    case SrcNot:
        return "vec4(equal(" + r + ", vec4(0.0)))";
    default:
        return fail("unsupported source modifier"), "";
    }
}

bool Translator::writeDest(const Param& d, const std::string& value, bool clampSm1, std::string& target,
                           std::string& finalValue, uint32_t& mask)
{
    target = registerName(d, true);
    if (target.empty())
        return false;
    mask = d.writeMask() ? d.writeMask() : 0xF;
    if (target == "lf_a0v")
    {
        target = "lf_a0";
        finalValue = "ivec4(" + value + ")";
        return true;
    }
    std::string v = value;
    int shift = d.shift();
    if (shift > 0)
        v = "(" + v + ") * " + std::to_string(1 << shift) + ".0";
    else if (shift < 0)
        v = "(" + v + ") / " + std::to_string(1 << -shift) + ".0";
    if (d.resultModifier() & 1)
        v = "clamp(" + v + ", 0.0, 1.0)";
    else if (clampSm1 && isSm1Pixel())
        v = "clamp(" + v + ", -8.0, 8.0)";
    finalValue = v;
    return true;
}

// Translates one instruction. A store is held back in `pending` while the next
// instruction is co-issued with it, so both read the registers as they were.
bool Translator::instruction(const uint32_t* p, size_t n, size_t& consumed, std::string& pending)
{
    uint32_t token = p[0];
    uint32_t op = token & 0xFFFF;
    consumed = instructionWords(m_version, p, n);
    if (consumed == 0)
        return fail("truncated instruction");
    if (op == commentOpcode)
        return true;

    // Operands: destination first for every instruction that writes.
    std::vector<Param> params;
    for (size_t i = 1; i < consumed; ++i)
    {
        Param prm;
        prm.token = p[i];
        params.push_back(prm);
    }
    // Shader model 2+ relative addressing puts an address token after the operand.
    if (m_major >= 2 && op != OpDef && op != OpDefI && op != OpDefB && op != OpDcl)
    {
        std::vector<Param> merged;
        for (size_t i = 0; i < params.size(); ++i)
        {
            Param prm = params[i];
            if (prm.relative() && i + 1 < params.size())
            {
                prm.relToken = params[i + 1].token;
                prm.hasRelToken = true;
                ++i;
            }
            merged.push_back(prm);
        }
        params = merged;
    }

    bool coissue = (token & 0x40000000u) != 0 && isSm1Pixel();
    if (!coissue && !pending.empty())
    {
        line(pending);
        pending.clear();
    }

    auto need = [&](size_t count)
    {
        if (params.size() < count)
            return fail("instruction " + std::to_string(op) + " lacks operands");
        return true;
    };
    auto src = [&](size_t i) { return source(params[i]); };
    auto scalarW = [&](size_t i) { return "(" + src(i) + ").w"; };

    std::string value;
    bool clampSm1 = true;
    switch (op)
    {
    case OpNop:
    case OpPhase:
        return true;
    case OpDcl:
    {
        if (!need(2))
            return false;
        Param d = params[1];
        uint32_t info = params[0].token;
        uint32_t type = d.type();
        if (type == RegSampler)
        {
            uint32_t tt = (info >> 27) & 0xF;
            SamplerKind k = tt == 3 ? SamplerKind::Cube : tt == 4 ? SamplerKind::Volume : SamplerKind::Tex2D;
            m_samplers[d.number()] = k;
            return true;
        }
        uint32_t usage = info & 0x1F, index = (info >> 16) & 0xF;
        if (type == RegInput)
        {
            if (m_pixel && m_major < 3)
                m_pixelColorRegs.insert(d.number());
            else
                m_inputDecls[d.number()] = {usage, index};
            return true;
        }
        if (type == RegAddrOrTexture && m_pixel)
        {
            m_pixelTexRegs.insert(d.number());
            return true;
        }
        if (type == RegTexCrdOut && !m_pixel)
        {
            m_outputDecls[d.number()] = {usage, index};
            return true;
        }
        if (type == RegMisc)
            return true;
        return fail("unsupported declaration");
    }
    case OpDef:
    {
        if (consumed != 6)
            return fail("malformed def");
        float f[4];
        std::memcpy(f, p + 2, 16);
        std::string v = "vec4(" + floatLiteral(f[0]) + ", " + floatLiteral(f[1]) + ", " + floatLiteral(f[2]) +
                        ", " + floatLiteral(f[3]) + ")";
        Param d;
        d.token = p[1];
        m_defFloat[d.number()] = v;
        return true;
    }
    case OpDefI:
    {
        if (consumed != 6)
            return fail("malformed defi");
        int32_t v[4];
        std::memcpy(v, p + 2, 16);
        Param d;
        d.token = p[1];
        m_defInt[d.number()] = "vec4(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " +
                               std::to_string(v[2]) + ", " + std::to_string(v[3]) + ")";
        return true;
    }
    case OpDefB:
    {
        if (consumed != 3)
            return fail("malformed defb");
        Param d;
        d.token = p[1];
        m_defBool[d.number()] = p[2] ? "vec4(1.0)" : "vec4(0.0)";
        return true;
    }
    case OpMov:
    case OpMova:
        if (!need(2))
            return false;
        value = src(1);
        if (params[0].type() == RegAddrOrTexture && !m_pixel)
            value = (op == OpMova || m_major >= 2) ? "round(" + value + ")" : "floor(" + value + ")";
        break;
    case OpAdd:
        if (!need(3))
            return false;
        value = src(1) + " + " + src(2);
        break;
    case OpSub:
        if (!need(3))
            return false;
        value = src(1) + " - " + src(2);
        break;
    case OpMul:
        if (!need(3))
            return false;
        value = src(1) + " * " + src(2);
        break;
    case OpMad:
        if (!need(4))
            return false;
        value = src(1) + " * " + src(2) + " + " + src(3);
        break;
    case OpRcp:
        if (!need(2))
            return false;
        value = "vec4(1.0 / " + scalarW(1) + ")";
        break;
    case OpRsq:
        if (!need(2))
            return false;
        value = "vec4(inversesqrt(abs(" + scalarW(1) + ")))";
        break;
    case OpDp3:
        if (!need(3))
            return false;
        value = "vec4(dot((" + src(1) + ").xyz, (" + src(2) + ").xyz))";
        break;
    case OpDp4:
        if (!need(3))
            return false;
        value = "vec4(dot(" + src(1) + ", " + src(2) + "))";
        break;
    case OpMin:
        if (!need(3))
            return false;
        value = "min(" + src(1) + ", " + src(2) + ")";
        break;
    case OpMax:
        if (!need(3))
            return false;
        value = "max(" + src(1) + ", " + src(2) + ")";
        break;
    case OpSlt:
        if (!need(3))
            return false;
        value = "vec4(lessThan(" + src(1) + ", " + src(2) + "))";
        break;
    case OpSge:
        if (!need(3))
            return false;
        value = "vec4(greaterThanEqual(" + src(1) + ", " + src(2) + "))";
        break;
    case OpExp:
        if (!need(2))
            return false;
        value = "vec4(exp2(" + scalarW(1) + "))";
        break;
    case OpExpp:
        if (!need(2))
            return false;
        if (m_major == 1)
            value = "lf_expp(" + scalarW(1) + ")";
        else
            value = "vec4(exp2(" + scalarW(1) + "))";
        break;
    case OpLog:
        if (!need(2))
            return false;
        value = "vec4(log2(abs(" + scalarW(1) + ")))";
        break;
    case OpLogp:
        if (!need(2))
            return false;
        if (m_major == 1)
            value = "lf_logp(" + scalarW(1) + ")";
        else
            value = "vec4(log2(abs(" + scalarW(1) + ")))";
        break;
    case OpLit:
        if (!need(2))
            return false;
        value = "lf_lit(" + src(1) + ")";
        break;
    case OpDst:
        if (!need(3))
            return false;
        value = "vec4(1.0, (" + src(1) + ").y * (" + src(2) + ").y, (" + src(1) + ").z, (" + src(2) + ").w)";
        break;
    case OpLrp:
        if (!need(4))
            return false;
        value = "mix(" + src(3) + ", " + src(2) + ", " + src(1) + ")";
        break;
    case OpFrc:
        if (!need(2))
            return false;
        value = "fract(" + src(1) + ")";
        break;
    case OpM4x4:
    case OpM4x3:
    case OpM3x4:
    case OpM3x3:
    case OpM3x2:
    {
        if (!need(3))
            return false;
        int rows = (op == OpM4x4 || op == OpM3x4) ? 4 : (op == OpM3x2 ? 2 : 3);
        bool three = op != OpM4x4 && op != OpM4x3;
        std::string v = src(1);
        std::string comps[4];
        for (int r = 0; r < rows; ++r)
        {
            Param m = params[2];
            m.token = (m.token & ~0x7FFu) | ((m.number() + uint32_t(r)) & 0x7FF);
            std::string row = source(m);
            comps[r] = three ? "dot((" + v + ").xyz, (" + row + ").xyz)" : "dot(" + v + ", " + row + ")";
        }
        value = "vec4(" + comps[0] + ", " + comps[1] + ", " + (rows > 2 ? comps[2] : "0.0") + ", " +
                (rows > 3 ? comps[3] : "0.0") + ")";
        break;
    }
    case OpPow:
        if (!need(3))
            return false;
        value = "vec4(pow(abs(" + scalarW(1) + "), " + scalarW(2) + "))";
        break;
    case OpCrs:
        if (!need(3))
            return false;
        value = "vec4(cross((" + src(1) + ").xyz, (" + src(2) + ").xyz), 0.0)";
        break;
    case OpSgn:
        if (!need(2))
            return false;
        value = "sign(" + src(1) + ")";
        break;
    case OpAbs:
        if (!need(2))
            return false;
        value = "abs(" + src(1) + ")";
        break;
    case OpNrm:
        if (!need(2))
            return false;
        value = "lf_nrm(" + src(1) + ")";
        break;
    case OpSinCos:
        if (!need(2))
            return false;
        value = "vec4(cos(" + scalarW(1) + "), sin(" + scalarW(1) + "), 0.0, 0.0)";
        break;
    case OpDp2Add:
        if (!need(4))
            return false;
        value = "vec4(dot((" + src(1) + ").xy, (" + src(2) + ").xy) + (" + src(3) + ").x)";
        break;
    case OpDsx:
        if (!need(2))
            return false;
        value = "dFdx(" + src(1) + ")";
        break;
    case OpDsy:
        if (!need(2))
            return false;
        value = "dFdy(" + src(1) + ")";
        break;
    case OpCmp:
        if (!need(4))
            return false;
        value = "mix(" + src(3) + ", " + src(2) + ", vec4(greaterThanEqual(" + src(1) + ", vec4(0.0))))";
        break;
    case OpCnd:
        if (!need(4))
            return false;
        if (m_major == 1 && minorVersion(m_version) < 4)
            value = "((" + src(1) + ").w > 0.5 ? " + src(2) + " : " + src(3) + ")";
        else
            value = "mix(" + src(3) + ", " + src(2) + ", vec4(greaterThan(" + src(1) + ", vec4(0.5))))";
        break;
    case OpTexKill:
    {
        if (!need(1))
            return false;
        Param d = params[0];
        std::string r = registerName(d, false);
        if (r.empty())
            return false;
        uint32_t mask = m_major >= 2 ? d.writeMask() : 0x7;
        line("if (any(lessThan((" + r + ")" + maskSuffix(mask) + ", " +
             (maskSuffix(mask).size() == 2 ? std::string("0.0")
                                           : "vec" + std::to_string(maskSuffix(mask).size() - 1) + "(0.0)") +
             "))) discard;");
        return true;
    }
    case OpTexCoord:
    {
        // ps_1_1-1_3 "texcoord tN": the clamped coordinates; ps_1_4 "texcrd rN, tM".
        if (!need(1))
            return false;
        if (minorVersion(m_version) >= 4)
        {
            if (!need(2))
                return false;
            value = src(1);
        }
        else
        {
            Param t = params[0];
            value = "clamp(lf_TEXCOORD" + std::to_string(t.number()) + ", 0.0, 1.0)";
        }
        break;
    }
    case OpTex:
    case OpTexLdl:
    {
        if (!need(1))
            return false;
        uint32_t stage;
        std::string coord;
        if (m_major == 1 && minorVersion(m_version) < 4)
        {
            // ps_1_1-1_3 "tex tN": sample stage N at texture coordinate set N.
            stage = params[0].number();
            coord = "lf_TEXCOORD" + std::to_string(stage);
        }
        else if (m_major == 1)
        {
            if (!need(2))
                return false;
            stage = params[0].number();
            coord = src(1);
        }
        else
        {
            if (!need(3))
                return false;
            stage = params[2].number();
            coord = src(1);
        }
        if (stage > 15)
            return fail("sampler s" + std::to_string(stage) + " out of range");
        if (!m_samplers.count(stage))
        {
            if (m_major >= 2)
                return fail("sampler s" + std::to_string(stage) + " used without a declaration");
            m_samplers[stage] = SamplerKind::Tex2D;
        }
        std::string s = "lf_s" + std::to_string(stage);
        SamplerKind kind = m_samplers[stage];
        std::string c = kind == SamplerKind::Tex2D ? "(" + coord + ").xy" : "(" + coord + ").xyz";
        uint32_t control = (token >> 16) & 0xFF;
        if (op == OpTexLdl)
            value = "textureLod(" + s + ", " + c + ", (" + coord + ").w)";
        else if (m_major >= 2 && control == 1) // texldp
        {
            // The whole coordinate (GLSL divides x and y by w), so that the
            // comparing form for a depth texture has z (depth_variants.h).
            if (kind == SamplerKind::Tex2D)
                value = "textureProj(" + s + ", vec4(" + coord + "))";
            else
                value = "texture(" + s + ", (" + coord + ").xyz / (" + coord + ").w)";
        }
        else if (m_major >= 2 && control == 2) // texldb
            value = "texture(" + s + ", " + c + ", (" + coord + ").w)";
        else
            value = "texture(" + s + ", " + c + ")";
        clampSm1 = false;
        break;
    }
    case OpIf:
        if (!need(1))
            return false;
        line("if ((" + src(0) + ").x != 0.0)");
        line("{");
        ++m_indent;
        return true;
    case OpIfc:
    case OpBreakc:
    {
        if (!need(2))
            return false;
        static const char* const cmp[] = {"", ">", "==", ">=", "<", "!=", "<="};
        uint32_t c = (token >> 16) & 7;
        if (c == 0 || c == 7)
            return fail("bad comparison");
        std::string test = "(" + src(0) + ").x " + cmp[c] + " (" + src(1) + ").x";
        if (op == OpIfc)
        {
            line("if (" + test + ")");
            line("{");
            ++m_indent;
        }
        else
            line("if (" + test + ") break;");
        return true;
    }
    case OpElse:
        --m_indent;
        line("}");
        line("else");
        line("{");
        ++m_indent;
        return true;
    case OpEndIf:
    case OpEndRep:
    case OpEndLoop:
        if (m_indent <= 1)
            return fail("unbalanced flow control");
        if (op == OpEndLoop)
            line("lf_aL += lf_loopStep" + std::to_string(m_loopDepth) + ";");
        --m_indent;
        line("}");
        if (op == OpEndLoop)
        {
            --m_indent;
            line("}");
            --m_loopDepth;
        }
        if (op == OpEndRep)
            --m_loopDepth;
        return true;
    case OpRep:
    {
        if (!need(1))
            return false;
        std::string counter = "lf_rep" + std::to_string(++m_loopDepth);
        line("for (int " + counter + " = 0; " + counter + " < int((" + src(0) + ").x); ++" + counter + ")");
        line("{");
        ++m_indent;
        return true;
    }
    case OpLoop:
    {
        if (!need(2))
            return false;
        m_usesLoop = true;
        std::string i = src(1);
        std::string d = std::to_string(++m_loopDepth);
        line("{");
        ++m_indent;
        line("lf_aL = int((" + i + ").y);");
        line("int lf_loopStep" + d + " = int((" + i + ").z);");
        line("for (int lf_rep" + d + " = 0; lf_rep" + d + " < int((" + i + ").x); ++lf_rep" + d + ")");
        line("{");
        ++m_indent;
        return true;
    }
    case OpBreak:
        line("break;");
        return true;
    default:
        return fail("unsupported instruction (opcode " + std::to_string(op) + ")");
    }
    if (!m_error.empty())
        return false;
    if (params.empty())
        return fail("instruction without a destination");
    if (token & 0x10000000u)
        return fail("predicated instructions are not supported");
    std::string target, finalValue;
    uint32_t mask = 0;
    if (!writeDest(params[0], value, clampSm1, target, finalValue, mask))
        return false;
    // Co-issued pairs read their sources before either of them writes: the first
    // store is held back until the second value is computed.
    bool nextCoissue = consumed < n && isSm1Pixel() && (p[consumed] & 0x40000000u) &&
                       (p[consumed] & 0xFFFF) != commentOpcode && p[consumed] != endToken;
    if (coissue || nextCoissue)
    {
        std::string tmp = "lf_co" + std::to_string(m_coissueCount++);
        line("vec4 " + tmp + " = " + finalValue + ";");
        std::string store = target + maskSuffix(mask) + " = " + tmp + maskSuffix(mask) + ";";
        if (nextCoissue && !coissue)
        {
            pending = store;
            return true;
        }
        line(store);
        if (!pending.empty())
        {
            line(pending);
            pending.clear();
        }
        return true;
    }
    line(target + maskSuffix(mask) + " = (" + finalValue + ")" + maskSuffix(mask) + ";");
    return true;
}

std::string Translator::assemble(Program& out)
{
    std::ostringstream g;
    g << "#version 450 core\n";
    if (!m_pixel)
    {
        for (auto& in : m_inputDecls)
        {
            VertexInput vi;
            vi.usage = in.second.first;
            vi.usageIndex = in.second.second;
            vi.location = in.first;
            out.inputs.push_back(vi);
            g << "layout(location = " << in.first << ") in vec4 " << attributeName(vi.usage, vi.usageIndex)
              << ";\n";
        }
        for (uint32_t slot = 0; slot < VaryingCount; ++slot)
            g << "layout(location = " << slot << ") out vec4 " << varyingName(slot) << ";\n";
    }
    else
    {
        std::set<uint32_t> read;
        if (m_major >= 3)
        {
            for (auto& in : m_inputDecls)
            {
                uint32_t usage = in.second.first, index = in.second.second;
                if (usage == 10 && index < 2)
                    read.insert(VaryingColor0 + index);
                else if (usage == 5 && index < 8)
                    read.insert(VaryingTexCoord0 + index);
                else if (usage == 11)
                    read.insert(VaryingFog);
            }
        }
        else
        {
            for (uint32_t n : m_pixelColorRegs)
                if (n < 2)
                    read.insert(VaryingColor0 + n);
            for (uint32_t n : m_pixelTexRegs)
                if (n < 8)
                    read.insert(VaryingTexCoord0 + n);
        }
        for (uint32_t slot : read)
        {
            out.varyings.push_back(slot);
            g << "layout(location = " << slot << ") in vec4 " << varyingName(slot) << ";\n";
        }
        std::set<uint32_t> colors = m_colorOutputs;
        if (m_major == 1)
            colors.insert(0);
        for (uint32_t c : colors)
            g << "layout(location = " << c << ") out vec4 lf_FragColor" << c << ";\n";
    }
    const char* f = m_pixel ? "lf_p" : "lf_v";
    uint32_t floatCount = m_relativeConst ? (m_pixel ? 224u : 256u) : uint32_t(m_maxFloat + 1);
    if (m_relativeConst)
        floatCount = std::max<uint32_t>(floatCount, uint32_t(m_maxFloat + 1));
    out.floatRegisters = floatCount;
    out.intRegisters = uint32_t(m_maxInt + 1);
    out.boolRegisters = uint32_t(m_maxBool + 1);
    if (floatCount)
        g << "uniform vec4 " << f << "c[" << floatCount << "];\n";
    if (m_maxInt >= 0)
        g << "uniform ivec4 " << f << "i[16];\n";
    if (m_maxBool >= 0)
        g << "uniform int " << f << "b[16];\n";
    for (auto& s : m_samplers)
    {
        out.samplers.push_back({s.first, s.second});
        const char* type = s.second == SamplerKind::Cube     ? "samplerCube"
                           : s.second == SamplerKind::Volume ? "sampler3D"
                                                             : "sampler2D";
        g << "layout(binding = " << s.first << ") uniform " << type << " lf_s" << s.first << ";\n";
    }
    if (m_pixel)
        g << "vec4 lf_pixelEpilogue(vec4 c);\n";
    else
        g << "void lf_vertexEpilogue();\n";

    // Helpers for the instructions that need more than one expression.
    std::string body = m_body.str();
    if (body.find("lf_divz(") != std::string::npos)
        g << "vec4 lf_divz(vec4 v) { return vec4(v.xy / v.z, v.zw); }\n";
    if (body.find("lf_divw(") != std::string::npos)
        g << "vec4 lf_divw(vec4 v) { return vec4(v.xy / v.w, v.zw); }\n";
    if (body.find("lf_lit(") != std::string::npos)
        g << "vec4 lf_lit(vec4 s)\n{\n    float d = max(s.x, 0.0);\n"
             "    float p = s.x > 0.0 ? pow(max(s.y, 0.0), clamp(s.w, -128.0, 128.0)) : 0.0;\n"
             "    return vec4(1.0, d, p, 1.0);\n}\n";
    if (body.find("lf_nrm(") != std::string::npos)
        g << "vec4 lf_nrm(vec4 v)\n{\n    float l = dot(v.xyz, v.xyz);\n"
             "    return l > 0.0 ? v * inversesqrt(l) : vec4(0.0);\n}\n";
    if (body.find("lf_expp(") != std::string::npos)
        g << "vec4 lf_expp(float w) { return vec4(exp2(floor(w)), fract(w), exp2(w), 1.0); }\n";
    if (body.find("lf_logp(") != std::string::npos)
        g << "vec4 lf_logp(float w)\n{\n    float a = abs(w);\n    if (a == 0.0) return vec4(-3.4e38, 1.0, "
             "-3.4e38, 1.0);\n"
             "    float e = floor(log2(a));\n    return vec4(e, a / exp2(e), log2(a), 1.0);\n}\n";

    g << "void main()\n{\n";
    for (uint32_t t : m_temps)
        g << "    vec4 R" << t << " = vec4(0.0);\n";
    if (m_usesAddress)
        g << "    ivec4 lf_a0 = ivec4(0);\n";
    if (m_usesLoop)
        g << "    int lf_aL = 0;\n";
    if (!m_pixel)
    {
        g << "    vec4 lf_oPos = vec4(0.0);\n    vec4 lf_oPts = vec4(0.0);\n";
        for (uint32_t slot = 0; slot < VaryingCount; ++slot)
            g << "    " << varyingName(slot) << " = vec4(0.0);\n";
        for (auto& o : m_outputDecls)
            g << "    vec4 O" << o.first << " = vec4(0.0);\n";
    }
    else
    {
        if (m_major >= 3)
        {
            for (auto& in : m_inputDecls)
            {
                uint32_t usage = in.second.first, index = in.second.second;
                std::string src = "vec4(0.0)";
                if (usage == 10 && index < 2)
                    src = varyingName(VaryingColor0 + index);
                else if (usage == 5 && index < 8)
                    src = varyingName(VaryingTexCoord0 + index);
                else if (usage == 11)
                    src = "lf_FOG";
                g << "    vec4 V" << in.first << " = " << src << ";\n";
            }
        }
        else
        {
            for (uint32_t n : m_pixelColorRegs)
                g << "    vec4 V" << n << " = " << (n < 2 ? varyingName(VaryingColor0 + n) : "vec4(0.0)")
                  << ";\n";
            for (uint32_t n : m_pixelTexRegs)
                g << "    vec4 T" << n << " = " << (n < 8 ? varyingName(VaryingTexCoord0 + n) : "vec4(0.0)")
                  << ";\n";
        }
        if (m_usesVPos)
            g << "    vec4 lf_vPos = vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0);\n";
        if (m_usesFace)
            g << "    vec4 lf_vFace = vec4(gl_FrontFacing ? 1.0 : -1.0);\n";
        for (uint32_t c : m_colorOutputs)
            g << "    vec4 OC" << c << " = vec4(0.0);\n";
        if (m_writesDepth)
            g << "    vec4 lf_oDepth = vec4(gl_FragCoord.z);\n";
    }
    g << body;
    if (!m_pixel)
    {
        for (auto& o : m_outputDecls)
        {
            uint32_t usage = o.second.first, index = o.second.second;
            std::string name = "O" + std::to_string(o.first);
            if (usage == 0)
                g << "    lf_oPos = " << name << ";\n";
            else if (usage == 10 && index < 2)
                g << "    " << varyingName(VaryingColor0 + index) << " = " << name << ";\n";
            else if (usage == 5 && index < 8)
                g << "    " << varyingName(VaryingTexCoord0 + index) << " = " << name << ";\n";
            else if (usage == 11)
                g << "    lf_FOG = " << name << ";\n";
        }
        if (m_major < 3)
        {
            // Colour outputs of shader models 1 and 2 reach the rasteriser saturated.
            g << "    lf_COLOR0 = clamp(lf_COLOR0, 0.0, 1.0);\n    lf_COLOR1 = clamp(lf_COLOR1, 0.0, 1.0);\n";
        }
        g << "    gl_Position = lf_oPos;\n    lf_vertexEpilogue();\n";
    }
    else
    {
        if (m_major == 1)
            g << "    lf_FragColor0 = lf_pixelEpilogue(R0);\n";
        for (uint32_t c : m_colorOutputs)
            g << "    lf_FragColor" << c << " = "
              << (c == 0 ? "lf_pixelEpilogue(OC0)" : "OC" + std::to_string(c)) << ";\n";
        if (m_writesDepth)
            g << "    gl_FragDepth = lf_oDepth.x;\n";
    }
    g << "}\n";
    return g.str();
}

bool Translator::run(Program& out, std::string& error)
{
    out = Program();
    m_version = m_code[0];
    m_pixel = (m_version >> 16) == 0xFFFFu;
    m_major = majorVersion(m_version);
    uint32_t minor = minorVersion(m_version);
    bool known = m_pixel ? ((m_major == 1 && minor >= 1 && minor <= 4) || (m_major == 2 && minor <= 1) ||
                            (m_major == 3 && minor == 0))
                         : ((m_major == 1 && minor == 1) || (m_major == 2 && minor <= 1) ||
                            (m_major == 3 && minor == 0));
    if (!known)
    {
        error = "unsupported shader version " + std::to_string(m_major) + "." + std::to_string(minor);
        return false;
    }
    out.stage = m_pixel ? Stage::Pixel : Stage::Vertex;
    out.version = m_version;

    // Declarations and definitions first: shader model 1 programs may read a
    // register before the def that sets it appears.
    size_t at = 1;
    while (at < m_words && m_code[at] != endToken)
    {
        size_t n = instructionWords(m_version, m_code + at, m_words - at);
        if (n == 0)
            break;
        uint32_t op = m_code[at] & 0xFFFF;
        if (op == commentOpcode && n >= 2 && m_code[at + 1] == 0x42415443u) // "CTAB"
            parseConstantTable(reinterpret_cast<const uint8_t*>(m_code + at + 2), (n - 2) * 4, out.constants);
        at += n;
    }

    std::string pending;
    at = 1;
    while (at < m_words && m_code[at] != endToken)
    {
        size_t consumed = 0;
        if (!instruction(m_code + at, m_words - at, consumed, pending))
        {
            error = m_error.empty() ? "malformed shader token stream" : m_error;
            return false;
        }
        at += consumed;
    }
    if (!pending.empty())
        line(pending);
    if (m_indent != 1)
    {
        error = "unbalanced flow control";
        return false;
    }
    if (!m_pixel && !m_writesPos && m_outputDecls.empty())
    {
        error = "vertex program does not write oPos";
        return false;
    }
    out.glsl = assemble(out);
    if (m_pixel && m_major >= 2)
        out.glsl = addProjectedDepthForms(out.glsl, out.samplers);
    return true;
}

} // namespace

bool translateBytecode(const uint32_t* code, size_t words, Program& out, std::string& error)
{
    Translator t(code, words);
    return t.run(out, error);
}

} // namespace ShaderTrans
