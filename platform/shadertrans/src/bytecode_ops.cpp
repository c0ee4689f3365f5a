// The op table of the token-stream translator (see bytecode_ops.h).
//
// Every value is a vec4: scalar results are replicated, as the hardware does.
#include "bytecode_ops.h"

#include "bytecode_pass.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ShaderTrans
{
namespace
{
using Effect = OpEntry::Effect;

// Builds the GLSL text for each opcode in kOps, which findOp searches. Functions whose entry says
// Store or StoreUnclamped put an expression in value and leave the assignment to their caller;
// those with Effect::None write whole lines through the pass or record declarations in it. The
// pass carries what they share: samplers, definitions, the helpers in use and m_loopDepth, which
// names loop variables. Openers and closers of blocks must therefore come in matching order. A
// false return means the instruction could not be translated.
std::string floatLiteral(float f)
{
    // GLSL has no literal for infinity or NaN, so the bits are written out: positive infinity
    // becomes uintBitsToFloat(0x7F800000u).
    if (!std::isfinite(f))
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        char b[48];
        std::snprintf(b, sizeof b, "uintBitsToFloat(0x%08" PRIX32 "u)", bits);
        return b;
    }
    char b[32];
    // Nine significant digits are enough to get the same 32-bit float back; 0.1 is written as
    // 0.100000001.
    std::snprintf(b, sizeof b, "%.9g", double(f));
    std::string s = b;
    // GLSL would read "1" as an integer, so it becomes "1.0". "1e+10" already counts as a float
    // and is kept.
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

// The index counts operands with the destination at 0, so sources start at 1 for instructions that
// write and at 0 for if, rep and the comparisons. It is not checked here: the operand has to
// exist.
std::string src(BytecodePass& t, const Instruction& ins, size_t i)
{
    return t.source(ins.params[i]);
}

// The w component of a source, the operand of the scalar instructions.
std::string scalarW(BytecodePass& t, const Instruction& ins, size_t i)
{
    // The parentheses make .w apply to the whole source text, which may be an expression and not
    // just a name.
    return "(" + src(t, ins, i) + ").w";
}

// ---- declarations and definitions

bool opNothing(BytecodePass&, const Instruction&, std::string&)
{
    return true;
}

// Operand 0 is the usage token and operand 1 the register. What is recorded depends on the
// register's type and the stage; no GLSL line is written here.
bool opDcl(BytecodePass& t, const Instruction& ins, std::string&)
{
    const Param d = ins.params[1];
    const uint32_t info = ins.params[0].token;
    const uint32_t type = d.type();
    if (type == RegSampler)
    {
        // Bits 27 to 30 hold the texture type: 0x98000000 gives 3, a cube. Types other than 3 and
        // 4 are taken as 2D.
        const uint32_t tt = (info >> 27) & 0xF;
        t.m_samplers[d.number()] = tt == 3   ? SamplerKind::Cube
                                   : tt == 4 ? SamplerKind::Volume
                                             : SamplerKind::Tex2D;
        return true;
    }
    // For 0x80020005 the usage is 5 and the index 2, which is texture coordinate set 2.
    const uint32_t usage = info & 0x1F, index = (info >> 16) & 0xF;
    if (type == RegInput)
    {
        // Before shader model 3 a pixel shader's input registers are its colours, so the register
        // number is enough; elsewhere usage and index are needed to tell what the input is.
        if (t.isPixel() && t.major() < 3)
            t.m_pixelColorRegs.insert(d.number());
        else
            t.m_inputDecls[d.number()] = {usage, index};
        return true;
    }
    if (type == RegAddrOrTexture && t.isPixel())
    {
        t.m_pixelTexRegs.insert(d.number());
        return true;
    }
    if (type == RegTexCrdOut && !t.isPixel())
    {
        t.m_outputDecls[d.number()] = {usage, index};
        return true;
    }
    // The pixel position and facing registers need no record here, so their declarations are
    // accepted as they are.
    if (type == RegMisc)
        return true;
    return t.fail("unsupported declaration");
}

// The register a definition sets.
uint32_t definedRegister(const Instruction& ins)
{
    Param d;
    // Only the first operand word is a register token. The words after it are raw values, even
    // though decodeInstruction has put them into params too.
    d.token = ins.words[1];
    return d.number();
}

bool opDef(BytecodePass& t, const Instruction& ins, std::string&)
{
    // The instruction token, the register and four values make 6 words. The check stands ahead of
    // the memcpy, which reads the last four.
    if (ins.wordCount != 6)
        return t.fail("malformed def");
    float f[4];
    std::memcpy(f, ins.words + 2, 16);
    // The text is kept by register number, so a later definition of the same register replaces the
    // earlier one.
    t.m_defFloat[definedRegister(ins)] = "vec4(" + floatLiteral(f[0]) + ", " + floatLiteral(f[1]) + ", " +
                                         floatLiteral(f[2]) + ", " + floatLiteral(f[3]) + ")";
    return true;
}

bool opDefI(BytecodePass& t, const Instruction& ins, std::string&)
{
    if (ins.wordCount != 6)
        return t.fail("malformed defi");
    int32_t v[4];
    std::memcpy(v, ins.words + 2, 16);
    // Integers are kept as a vec4 like other values; opRep and opLoop turn the components back
    // with int().
    t.m_defInt[definedRegister(ins)] = "vec4(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " +
                                       std::to_string(v[2]) + ", " + std::to_string(v[3]) + ")";
    return true;
}

bool opDefB(BytecodePass& t, const Instruction& ins, std::string&)
{
    if (ins.wordCount != 3)
        return t.fail("malformed defb");
    // Any nonzero word counts as true. The value is 1.0 or 0.0 in all components, which is what
    // opIf compares with zero.
    t.m_defBool[definedRegister(ins)] = ins.words[2] ? "vec4(1.0)" : "vec4(0.0)";
    return true;
}

// ---- texture ops

bool opTexKill(BytecodePass& t, const Instruction& ins, std::string&)
{
    const Param d = ins.params[0];
    const std::string r = t.registerName(d, false);
    if (r.empty())
        return false;
    // Shader model 1 tests x, y and z whatever mask the token holds; from model 2 on the write
    // mask selects the components.
    const uint32_t mask = t.major() >= 2 ? d.writeMask() : 0x7;
    const std::string suffix = maskSuffix(mask);
    t.line("if (any(lessThan((" + r + ")" + suffix + ", " +
           (suffix.size() == 2 ? std::string("0.0") : "vec" + std::to_string(suffix.size() - 1) + "(0.0)") +
           "))) discard;");
    return true;
}

// ps_1_1-1_3 "texcoord tN": the clamped coordinates; ps_1_4 "texcrd rN, tM".
bool opTexCoord(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The two forms share an opcode, but only the ps_1_4 one has a source, so its second operand
    // is checked here and not through the op table.
    if (t.minor() >= 4)
    {
        if (!t.need(ins, 2))
            return false;
        value = src(t, ins, 1);
    }
    else
        value = "clamp(lf_TEXCOORD" + std::to_string(ins.params[0].number()) + ", 0.0, 1.0)";
    return true;
}

// texld, texldp, texldb, texldl and shader model 1's tex.
bool opTex(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Three encodings lead to the same two facts, the sampler stage and the coordinate text; the
    // code after them no longer needs to know which one was read.
    uint32_t stage;
    std::string coord;
    if (t.major() == 1 && t.minor() < 4)
    {
        // ps_1_1-1_3 "tex tN": sample stage N at texture coordinate set N.
        stage = ins.params[0].number();
        coord = "lf_TEXCOORD" + std::to_string(stage);
    }
    else if (t.major() == 1)
    {
        if (!t.need(ins, 2))
            return false;
        // In ps_1_4 the destination's number also selects the stage: "texld r2, t0" samples stage
        // 2 at coordinate t0.
        stage = ins.params[0].number();
        coord = src(t, ins, 1);
    }
    else
    {
        if (!t.need(ins, 3))
            return false;
        // From shader model 2 on the sampler is an operand of its own, so the destination's number
        // has no bearing on the stage.
        stage = ins.params[2].number();
        coord = src(t, ins, 1);
    }
    if (stage > 15)
        return t.fail("sampler s" + std::to_string(stage) + " out of range");
    // Shader model 1 has no sampler declarations, so an unknown stage is entered as 2D and later
    // uses find it. From model 2 on the kind would be a guess, so the translation fails.
    if (!t.m_samplers.count(stage))
    {
        if (t.major() >= 2)
            return t.fail("sampler s" + std::to_string(stage) + " used without a declaration");
        t.m_samplers[stage] = SamplerKind::Tex2D;
    }
    const std::string s = "lf_s" + std::to_string(stage);
    const SamplerKind kind = t.m_samplers[stage];
    // A 2D sampler takes two coordinates, cube and volume three. The parentheses let the swizzle
    // apply to the whole source expression.
    const std::string c = kind == SamplerKind::Tex2D ? "(" + coord + ").xy" : "(" + coord + ").xyz";
    // The control bits count only from shader model 2 on, and texldl is told by its opcode before
    // they are looked at. GLSL has no textureProj for cubes, so the projected form of cubes and
    // volumes divides xyz by w in the text.
    const uint32_t control = ins.control();
    if (ins.opcode == OpTexLdl)
        value = "textureLod(" + s + ", " + c + ", (" + coord + ").w)";
    else if (t.major() >= 2 && control == 1) // texldp
    {
        // The whole coordinate (GLSL divides x and y by w), so that the
        // comparing form for a depth texture has z (depth_variants.h).
        if (kind == SamplerKind::Tex2D)
            value = "textureProj(" + s + ", vec4(" + coord + "))";
        else
            value = "texture(" + s + ", (" + coord + ").xyz / (" + coord + ").w)";
    }
    else if (t.major() >= 2 && control == 2) // texldb
        value = "texture(" + s + ", " + c + ", (" + coord + ").w)";
    else
        value = "texture(" + s + ", " + c + ")";
    return true;
}

// ---- flow control

void openBlock(BytecodePass& t, const std::string& head)
{
    // Leaves one block open and the indent one deeper. A later opElse or opEnd has to close it, or
    // the braces of the output do not balance.
    t.line(head);
    t.line("{");
    t.indent();
}

bool opIf(BytecodePass& t, const Instruction& ins, std::string&)
{
    openBlock(t, "if ((" + src(t, ins, 0) + ").x != 0.0)");
    return true;
}

// ifc and breakc: the comparison in the instruction token.
bool opCompare(BytecodePass& t, const Instruction& ins, std::string&)
{
    // Indexed by the comparison code: 3 gives ">=", 5 gives "!=". The list has 7 entries, so code
    // 7 would lie past its end and is refused below along with 0.
    static const char* const cmp[] = {"", ">", "==", ">=", "<", "!=", "<="};
    const uint32_t c = ins.control() & 7;
    if (c == 0 || c == 7)
        return t.fail("bad comparison");
    // Only the x components are compared. An ifc then opens a block for its endif to close, while
    // breakc is a complete statement and leaves no scope open.
    const std::string test = "(" + src(t, ins, 0) + ").x " + cmp[c] + " (" + src(t, ins, 1) + ").x";
    if (ins.opcode == OpIfc)
        openBlock(t, "if (" + test + ")");
    else
        t.line("if (" + test + ") break;");
    return true;
}

bool opElse(BytecodePass& t, const Instruction&, std::string&)
{
    // Closes the if branch and opens the else branch at the same depth, so the endif still has a
    // single block to close.
    t.outdent();
    t.line("}");
    openBlock(t, "else");
    return true;
}

// endif, endrep and endloop (which steps aL and closes its extra scope). The
// pass has checked that the instruction closes the innermost scope.
bool opEnd(BytecodePass& t, const Instruction& ins, std::string&)
{
    // The step has to be the last line inside the for body, so it is written before the outdent
    // and the brace.
    if (ins.opcode == OpEndLoop)
        t.line("lf_aL += lf_loopStep" + std::to_string(t.m_loopDepth) + ";");
    t.outdent();
    t.line("}");
    if (ins.opcode == OpEndLoop)
    {
        // aL is the enclosing loop's again (a nested loop ended).
        t.line("lf_aL = lf_outerAL" + std::to_string(t.m_loopDepth) + ";");
        t.outdent();
        t.line("}");
        // Lowered only after the last line that uses the number, as lf_loopStep and lf_outerAL
        // must carry the same depth as in opLoop.
        --t.m_loopDepth;
    }
    // A rep opens one scope and has no aL to restore, so only the depth changes. An endif passes
    // both tests and leaves it alone.
    if (ins.opcode == OpEndRep)
        --t.m_loopDepth;
    return true;
}

bool opRep(BytecodePass& t, const Instruction& ins, std::string&)
{
    // rep and loop draw their numbers from the same depth, so nested counters differ: the outer
    // one is lf_rep1, the one inside it lf_rep2.
    const std::string counter = "lf_rep" + std::to_string(++t.m_loopDepth);
    openBlock(t, "for (int " + counter + " = 0; " + counter + " < int((" + src(t, ins, 0) + ").x); ++" +
                     counter + ")");
    return true;
}

// loop aL, i<n>: count, start and step from the integer register. The
// enclosing loop's aL is kept and given back at the endloop.
bool opLoop(BytecodePass& t, const Instruction& ins, std::string&)
{
    // Records that the program uses lf_aL, which the lines below assign without declaring it.
    t.m_usesLoop = true;
    const std::string i = src(t, ins, 1);
    const std::string d = std::to_string(++t.m_loopDepth);
    // The extra scope holds the saved aL and the step, so two loops one after the other at the
    // same depth can both declare lf_outerAL1.
    t.line("{");
    t.indent();
    t.line("int lf_outerAL" + d + " = lf_aL;");
    // With the integer register at (4, 1, 2, 0) the body runs 4 times and aL is 1, 3, 5 and 7. The
    // old aL is saved on the line before, since this one overwrites it.
    t.line("lf_aL = int((" + i + ").y);");
    t.line("int lf_loopStep" + d + " = int((" + i + ").z);");
    openBlock(t, "for (int lf_rep" + d + " = 0; lf_rep" + d + " < int((" + i + ").x); ++lf_rep" + d + ")");
    return true;
}

bool opBreak(BytecodePass& t, const Instruction&, std::string&)
{
    // GLSL leaves the innermost for, which is the enclosing rep or loop; if blocks in between do
    // not count.
    t.line("break;");
    return true;
}

// ---- arithmetic

bool opMov(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = src(t, ins, 1);
    // In a vertex shader this type is the address register, which takes whole numbers: 1.7 becomes
    // 2 with round and 1 with the floor of shader model 1's mov. In a pixel shader the same type
    // is a texture register and gets the value unchanged.
    if (ins.params[0].type() == RegAddrOrTexture && !t.isPixel())
        value = (ins.opcode == OpMova || t.major() >= 2) ? "round(" + value + ")" : "floor(" + value + ")";
    return true;
}

bool opAdd(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = src(t, ins, 1) + " + " + src(t, ins, 2);
    return true;
}

bool opSub(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = src(t, ins, 1) + " - " + src(t, ins, 2);
    return true;
}

bool opMul(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = src(t, ins, 1) + " * " + src(t, ins, 2);
    return true;
}

bool opMad(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Relies on * binding tighter than +, so the sum needs no parentheses. Each source's text must
    // itself hold together as an operand of *, as it does not get any either.
    value = src(t, ins, 1) + " * " + src(t, ins, 2) + " + " + src(t, ins, 3);
    return true;
}

bool opRcp(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Only w of the source is read, and the vec4 constructor copies the one result to all four
    // components.
    value = "vec4(1.0 / " + scalarW(t, ins, 1) + ")";
    return true;
}

bool opRsq(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The absolute value comes first, because inversesqrt is undefined for negative input: -4
    // gives 0.5.
    value = "vec4(inversesqrt(abs(" + scalarW(t, ins, 1) + ")))";
    return true;
}

bool opDp3(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The swizzles keep w out of the sum; opDp4 passes the whole vectors instead.
    value = "vec4(dot((" + src(t, ins, 1) + ").xyz, (" + src(t, ins, 2) + ").xyz))";
    return true;
}

bool opDp4(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = "vec4(dot(" + src(t, ins, 1) + ", " + src(t, ins, 2) + "))";
    return true;
}

bool opMin(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = "min(" + src(t, ins, 1) + ", " + src(t, ins, 2) + ")";
    return true;
}

bool opMax(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = "max(" + src(t, ins, 1) + ", " + src(t, ins, 2) + ")";
    return true;
}

bool opSlt(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Turning the vector of booleans into a vec4 gives 1.0 where the first source is less and 0.0
    // elsewhere, equal components included.
    value = "vec4(lessThan(" + src(t, ins, 1) + ", " + src(t, ins, 2) + "))";
    return true;
}

bool opSge(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Equal components give 1.0 here, where slt gives 0.0.
    value = "vec4(greaterThanEqual(" + src(t, ins, 1) + ", " + src(t, ins, 2) + "))";
    return true;
}

bool opExp(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = "vec4(exp2(" + scalarW(t, ins, 1) + "))";
    return true;
}

// Shader model 1's partial precision expp gives all four of its results.
bool opExpp(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // From shader model 2 on expp is translated like exp, with one result in all components. Only
    // the model 1 form needs the helper, which has to be requested for lf_expp to be usable in the
    // output.
    if (t.major() != 1)
        return opExp(t, ins, value);
    t.useHelper(Helper::Expp);
    value = "lf_expp(" + scalarW(t, ins, 1) + ")";
    return true;
}

bool opLog(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The sign is dropped before the logarithm, as log2 is undefined for negative input: -8 gives
    // 3.
    value = "vec4(log2(abs(" + scalarW(t, ins, 1) + ")))";
    return true;
}

bool opLogp(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Same split as in opExpp: the helper serves shader model 1, and later models share opLog.
    if (t.major() != 1)
        return opLog(t, ins, value);
    t.useHelper(Helper::Logp);
    value = "lf_logp(" + scalarW(t, ins, 1) + ")";
    return true;
}

bool opLit(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The expression calls a function of the output's own, so the helper is requested along with
    // it.
    t.useHelper(Helper::Lit);
    value = "lf_lit(" + src(t, ins, 1) + ")";
    return true;
}

bool opDst(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Meant for distance terms: from (_, d*d, d*d, _) and (_, 1/d, _, 1/d) it gives (1, d, d*d,
    // 1/d).
    value = "vec4(1.0, (" + src(t, ins, 1) + ").y * (" + src(t, ins, 2) + ").y, (" + src(t, ins, 1) +
            ").z, (" + src(t, ins, 2) + ").w)";
    return true;
}

bool opLrp(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The operands are reversed for mix, which takes the factor last and the value for factor 0
    // first. With sources 0.25, 8 and 4 the result is 4 * 0.75 + 8 * 0.25 = 5.
    value = "mix(" + src(t, ins, 3) + ", " + src(t, ins, 2) + ", " + src(t, ins, 1) + ")";
    return true;
}

bool opFrc(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The result lies above the floor for negative input as well: -0.25 gives 0.75.
    value = "fract(" + src(t, ins, 1) + ")";
    return true;
}

// m4x4, m4x3, m3x4, m3x3, m3x2: one dot product per row, the rows in
// consecutive registers from the second source.
bool opMatrix(BytecodePass& t, const Instruction& ins, std::string& value)
{
    const uint32_t op = ins.opcode;
    // The last digit of the op's name is the number of rows, the first the number of components in
    // each product: m4x3 makes 3 products of 4 components.
    const int rows = (op == OpM4x4 || op == OpM3x4) ? 4 : (op == OpM3x2 ? 2 : 3);
    const bool three = op != OpM4x4 && op != OpM4x3;
    const std::string v = src(t, ins, 1);
    std::string comps[4];
    for (int r = 0; r < rows; ++r)
    {
        Param m = ins.params[2];
        // Only the low 11 bits, the register number, change; type, swizzle and modifiers stay. An
        // m4x3 with c10 as its second source reads c10, c11 and c12.
        m.token = (m.token & ~0x7FFu) | ((m.number() + uint32_t(r)) & 0x7FF);
        const std::string row = t.source(m);
        comps[r] = three ? "dot((" + v + ").xyz, (" + row + ").xyz)" : "dot(" + v + ", " + row + ")";
    }
    // Rows that the op lacks are filled with 0.0 to keep the value a vec4: m3x2 gives two products
    // and two zeros.
    value = "vec4(" + comps[0] + ", " + comps[1] + ", " + (rows > 2 ? comps[2] : "0.0") + ", " +
            (rows > 3 ? comps[3] : "0.0") + ")";
    return true;
}

bool opPow(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // GLSL leaves pow undefined for a negative base, so its absolute value is used: -2 to the
    // power 3 gives 8.
    value = "vec4(pow(abs(" + scalarW(t, ins, 1) + "), " + scalarW(t, ins, 2) + "))";
    return true;
}

bool opCrs(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The cross product has three components; the 0.0 only fills w.
    value = "vec4(cross((" + src(t, ins, 1) + ").xyz, (" + src(t, ins, 2) + ").xyz), 0.0)";
    return true;
}

bool opSgn(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Only the first source is read. The scratch registers that sgn also names are not needed in
    // GLSL and are ignored.
    value = "sign(" + src(t, ins, 1) + ")";
    return true;
}

bool opAbs(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = "abs(" + src(t, ins, 1) + ")";
    return true;
}

bool opNrm(BytecodePass& t, const Instruction& ins, std::string& value)
{
    t.useHelper(Helper::Nrm);
    value = "lf_nrm(" + src(t, ins, 1) + ")";
    return true;
}

bool opSinCos(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Cosine goes to x and sine to y, both from w of the source. The constant operands that shader
    // model 2 adds to the instruction are not read.
    value = "vec4(cos(" + scalarW(t, ins, 1) + "), sin(" + scalarW(t, ins, 1) + "), 0.0, 0.0)";
    return true;
}

bool opDp2Add(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // Two products and the x of the third source: (1, 2) and (3, 4) with 5 give 3 + 8 + 5 = 16,
    // copied to all components.
    value =
        "vec4(dot((" + src(t, ins, 1) + ").xy, (" + src(t, ins, 2) + ").xy) + (" + src(t, ins, 3) + ").x)";
    return true;
}

bool opDsx(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = "dFdx(" + src(t, ins, 1) + ")";
    return true;
}

bool opDsy(BytecodePass& t, const Instruction& ins, std::string& value)
{
    value = "dFdy(" + src(t, ins, 1) + ")";
    return true;
}

bool opCmp(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The comparison gives 1.0 or 0.0 per component, so mix picks and does not blend: the second
    // source where the first is at least 0, the third where it is negative.
    value = "mix(" + src(t, ins, 3) + ", " + src(t, ins, 2) + ", vec4(greaterThanEqual(" + src(t, ins, 1) +
            ", vec4(0.0))))";
    return true;
}

// ps_1_1-1_3 compare the w of the first source alone; later models compare per component.
bool opCnd(BytecodePass& t, const Instruction& ins, std::string& value)
{
    // The older form decides once for the whole vector, so a conditional expression is enough. The
    // test is strict in both forms: exactly 0.5 selects the third source.
    if (t.major() == 1 && t.minor() < 4)
        value = "((" + src(t, ins, 1) + ").w > 0.5 ? " + src(t, ins, 2) + " : " + src(t, ins, 3) + ")";
    else
        value = "mix(" + src(t, ins, 3) + ", " + src(t, ins, 2) + ", vec4(greaterThan(" + src(t, ins, 1) +
                ", vec4(0.5))))";
    return true;
}

// clang-format off
const OpEntry kOps[] = {
    // declarations and definitions
    {OpNop,      0, Effect::None,           opNothing},
    {OpPhase,    0, Effect::None,           opNothing},
    {OpDcl,      2, Effect::None,           opDcl},
    {OpDef,      0, Effect::None,           opDef},
    {OpDefI,     0, Effect::None,           opDefI},
    {OpDefB,     0, Effect::None,           opDefB},
    // texture ops
    {OpTexKill,  1, Effect::None,           opTexKill},
    {OpTexCoord, 1, Effect::Store,          opTexCoord},
    {OpTex,      1, Effect::StoreUnclamped, opTex},
    {OpTexLdl,   1, Effect::StoreUnclamped, opTex},
    // flow control
    {OpIf,       1, Effect::None,           opIf},
    {OpIfc,      2, Effect::None,           opCompare},
    {OpBreakc,   2, Effect::None,           opCompare},
    {OpElse,     0, Effect::None,           opElse},
    {OpEndIf,    0, Effect::None,           opEnd},
    {OpEndRep,   0, Effect::None,           opEnd},
    {OpEndLoop,  0, Effect::None,           opEnd},
    {OpRep,      1, Effect::None,           opRep},
    {OpLoop,     2, Effect::None,           opLoop},
    {OpBreak,    0, Effect::None,           opBreak},
    // arithmetic
    {OpMov,      2, Effect::Store,          opMov},
    {OpMova,     2, Effect::Store,          opMov},
    {OpAdd,      3, Effect::Store,          opAdd},
    {OpSub,      3, Effect::Store,          opSub},
    {OpMul,      3, Effect::Store,          opMul},
    {OpMad,      4, Effect::Store,          opMad},
    {OpRcp,      2, Effect::Store,          opRcp},
    {OpRsq,      2, Effect::Store,          opRsq},
    {OpDp3,      3, Effect::Store,          opDp3},
    {OpDp4,      3, Effect::Store,          opDp4},
    {OpMin,      3, Effect::Store,          opMin},
    {OpMax,      3, Effect::Store,          opMax},
    {OpSlt,      3, Effect::Store,          opSlt},
    {OpSge,      3, Effect::Store,          opSge},
    {OpExp,      2, Effect::Store,          opExp},
    {OpExpp,     2, Effect::Store,          opExpp},
    {OpLog,      2, Effect::Store,          opLog},
    {OpLogp,     2, Effect::Store,          opLogp},
    {OpLit,      2, Effect::Store,          opLit},
    {OpDst,      3, Effect::Store,          opDst},
    {OpLrp,      4, Effect::Store,          opLrp},
    {OpFrc,      2, Effect::Store,          opFrc},
    {OpM4x4,     3, Effect::Store,          opMatrix},
    {OpM4x3,     3, Effect::Store,          opMatrix},
    {OpM3x4,     3, Effect::Store,          opMatrix},
    {OpM3x3,     3, Effect::Store,          opMatrix},
    {OpM3x2,     3, Effect::Store,          opMatrix},
    {OpPow,      3, Effect::Store,          opPow},
    {OpCrs,      3, Effect::Store,          opCrs},
    {OpSgn,      2, Effect::Store,          opSgn},
    {OpAbs,      2, Effect::Store,          opAbs},
    {OpNrm,      2, Effect::Store,          opNrm},
    {OpSinCos,   2, Effect::Store,          opSinCos},
    {OpDp2Add,   4, Effect::Store,          opDp2Add},
    {OpDsx,      2, Effect::Store,          opDsx},
    {OpDsy,      2, Effect::Store,          opDsy},
    {OpCmp,      4, Effect::Store,          opCmp},
    {OpCnd,      4, Effect::Store,          opCnd},
};
// clang-format on
} // namespace

// Scans the table in order and returns a pointer into it, which stays valid for the whole run.
// Opcodes without an entry, such as call, callnz, ret and label, give null, so the result has to
// be tested before use.
const OpEntry* findOp(uint32_t opcode)
{
    for (const OpEntry& e : kOps)
        if (e.opcode == opcode)
            return &e;
    return nullptr;
}

} // namespace ShaderTrans
