// Direct3D 9 token stream to GLSL 4.50: the translation pass.
//
// A first walk reads the constant table. The pass then decodes each
// instruction (bytecode_decoder.h), hands it to its handler in the op table
// (bytecode_ops.h) and stores the value through the destination, writing
// straight-line GLSL in which every D3D register is a vec4; the ops record the
// registers, declarations and helper functions they need. Last, the program
// is wrapped: the interface declarations (glsl_interface.h) from what was
// recorded, the helpers, main's locals, the body, the output copies and the
// epilogue.
#include "bytecode_translator.h"
#include "depth_variants.h"

#include "bytecode_ops.h"
#include "bytecode_pass.h"
#include "ctab.h"
#include "shadertrans/glsl_interface.h"
#include "tokens.h"

#include <algorithm>

namespace ShaderTrans
{
namespace
{
// The varying slot a declared (usage, index) meets, or ~0u for none.
uint32_t varyingOf(uint32_t usage, uint32_t index)
{
    // A slot is the base slot plus the index, so usage 5 with index 3 gives VaryingTexCoord0 + 3.
    // The index limits keep a declaration such as COLOR 2 from running into a neighbouring slot.
    if (usage == 10 && index < 2) // COLOR
        return VaryingColor0 + index;
    if (usage == 5 && index < 8) // TEXCOORD
        return VaryingTexCoord0 + index;
    // The index is ignored here: every FOG declaration meets the one fog slot.
    if (usage == 11) // FOG
        return VaryingFog;
    // Callers must test for ~0u. An input without a slot then reads as zero, and a vs_3_0 output
    // without one is not copied to a varying.
    return ~0u;
}
} // namespace

// ---- registers and operands

bool BytecodePass::need(const Instruction& ins, size_t count)
{
    // Handlers index ins.params directly, so this check has to run before them; instruction()
    // calls it with the operand count of the op table entry.
    if (ins.params.size() < count)
        return fail("instruction " + std::to_string(ins.opcode) + " lacks operands");
    return true;
}

// Builds the GLSL that reads a float constant. A direct read takes the program's own definition if
// there is one, and otherwise indexes the uniform array and raises m_maxFloat, from which
// recordInterface sizes that array. A relative read is always an array access, since its register
// is known only at run time.
std::string BytecodePass::constRead(uint32_t type, const Param& p)
{
    // Each further constant register type continues the numbering 2048 registers on, so register 5
    // of RegConst2 is c2053. Definitions and array indices both use this flat number.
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
            // The low two bits of the address operand's swizzle field pick the component: 0 gives
            // lf_a0.x and 2 gives lf_a0.z.
            uint32_t comp = (p.relToken >> 16) & 3;
            Param a;
            // The relative token has the layout of an operand, so wrapping it in a Param lets
            // type() tell the loop counter from the address register.
            a.token = p.relToken;
            // aL is one integer; a0 has components.
            addr = a.type() == RegLoop ? std::string("lf_aL") : std::string("lf_a0.") + componentNames[comp];
            if (a.type() == RegLoop)
                m_usesLoop = true;
            else
                m_usesAddress = true;
        }
        else
        {
            // Without an address token the instruction names no component, and the index comes
            // from a0.x.
            addr = "lf_a0.x";
            m_usesAddress = true;
        }
        // Only the base offset is known here. recordInterface sees m_relativeConst and widens the
        // array to at least the full register file.
        m_maxFloat = std::max(m_maxFloat, int(n));
        return std::string(file) + "[" + addr + " + " + std::to_string(n) + "]";
    }
    auto def = m_defFloat.find(n);
    std::string value;
    if (def != m_defFloat.end())
        value = def->second;
    else
    {
        // A register the program defines itself does not raise the maximum, so it takes no room in
        // the uniform array.
        m_maxFloat = std::max(m_maxFloat, int(n));
        value = std::string(file) + "[" + std::to_string(n) + "]";
    }
    // Applied after the lookup, so defined constants are clamped just like uniform ones.
    if (isSm1Pixel())
        value = "clamp(" + value + ", -1.0, 1.0)";
    return value;
}

// Maps a register to its GLSL name and records the use, which is how mainLocals, recordInterface
// and the output functions later know what to declare and copy. An empty result means fail() has
// been called. The failing returns use the comma operator: fail() records the reason and the empty
// string is the value returned.
std::string BytecodePass::registerName(const Param& p, bool forWrite)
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
            // Shader model 3 inputs get their meaning from a declaration, so it must come before
            // the first use. Earlier pixel models have fixed colour inputs, and recording the
            // number is enough.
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
            // The name depends on the declared usage and index, not on the register number. The
            // check above guarantees the entry exists, so operator[] cannot insert an empty one.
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
        // Constants are uniforms in the GLSL and cannot be assigned.
        if (forWrite)
            return fail("write to a constant register"), "";
        return constRead(t, p);
    case RegAddrOrTexture:
        // One register type serves two files: texture registers in pixel programs and the address
        // register in vertex programs.
        if (m_pixel)
        {
            m_pixelTexRegs.insert(n);
            return "T" + std::to_string(n);
        }
        m_usesAddress = true;
        // This name is a marker for destinations: writeDest recognises it, replaces it with lf_a0
        // and converts the value to integers.
        return "lf_a0v";
    case RegRastOut:
        if (m_pixel)
            return fail("rasteriser output in a pixel program"), "";
        if (n == 0)
        {
            // run() rejects a vertex program that has neither set this flag nor declared any
            // outputs.
            m_writesPos = true;
            return "lf_oPos";
        }
        if (n == 1)
            return varyingName(VaryingFog);
        return "lf_oPts";
    case RegAttrOut:
        if (n > 1)
            return fail("colour output oD" + std::to_string(n) + " out of range"), "";
        return varyingName(VaryingColor0 + n);
    case RegTexCrdOut:
        // From shader model 3 this type is the general output o<n>, held in a local and copied by
        // vertexOutputCopies. Before that it is a texture coordinate varying written directly.
        if (m_major >= 3)
        {
            auto it = m_outputDecls.find(n);
            if (it == m_outputDecls.end())
                return fail("output o" + std::to_string(n) + " used without a declaration"), "";
            return "O" + std::to_string(n);
        }
        if (n > 7)
            return fail("texture coordinate output oT" + std::to_string(n) + " out of range"), "";
        return varyingName(VaryingTexCoord0 + n);
    case RegConstInt:
    {
        // A defined integer constant is returned as its stored text and needs no uniform.
        // Otherwise the array element is converted to vec4, so that swizzles and modifiers apply
        // to it as to other registers.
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
        // The comparison gives a GLSL bool, which vec4() spreads as 1.0 or 0.0 over all four
        // components.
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

// Applies the swizzle first and the modifier to its result, wrapping each step in parentheses so
// that the handler can place the text inside a larger expression. On failure it returns an empty
// string; a handler may carry on with that, because instruction() checks failed() afterwards.
std::string BytecodePass::source(const Param& p)
{
    std::string r = registerName(p, false);
    if (r.empty())
        return r;
    uint32_t sw = p.swizzle();
    // The swizzle holds two bits per component, x lowest. 0xE4 is 3, 2, 1, 0 from the top, the
    // identity, and is left out to keep the GLSL short; 0x55 would give .yyyy.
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
        useHelper(Helper::DivZ);
        return "lf_divz(" + r + ")";
    case SrcDw:
        useHelper(Helper::DivW);
        return "lf_divw(" + r + ")";
    case SrcAbs:
        return "abs(" + r + ")";
    case SrcAbsNeg:
        return "(-abs(" + r + "))";
    // Turns each component into 1.0 where it is zero and 0.0 elsewhere, so (0, 1, 0, 0) becomes
    // (1, 0, 1, 1).
    case SrcNot:
        return "vec4(equal(" + r + ", vec4(0.0)))";
    default:
        return fail("unsupported source modifier"), "";
    }
}

// Works out the assignment without writing it: the target name, the value after shift and clamp,
// and the component mask. store() turns these into one line, or into two when the instruction is
// co-issued.
bool BytecodePass::writeDest(const Param& d, const std::string& value, bool clampSm1, std::string& target,
                             std::string& finalValue, uint32_t& mask)
{
    target = registerName(d, true);
    if (target.empty())
        return false;
    // An empty mask is taken as all four components.
    mask = d.writeMask() ? d.writeMask() : 0xF;
    if (target == "lf_a0v")
    {
        // The ivec4 conversion drops the fraction, so any rounding must already be part of the
        // value. Shift and clamps do not apply to the address register.
        target = "lf_a0";
        finalValue = "ivec4(" + value + ")";
        return true;
    }
    std::string v = value;
    // The shift is a power of two: 2 multiplies by 4.0 and -1 divides by 2.0. It must come before
    // the clamps, which limit the scaled result.
    int shift = d.shift();
    if (shift > 0)
        v = "(" + v + ") * " + std::to_string(1 << shift) + ".0";
    else if (shift < 0)
        v = "(" + v + ") / " + std::to_string(1 << -shift) + ".0";
    // Saturation lies within [-8, 8], so a saturated result needs no second clamp.
    if (d.resultModifier() & 1)
        v = "clamp(" + v + ", 0.0, 1.0)";
    else if (clampSm1 && isSm1Pixel())
        v = "clamp(" + v + ", -8.0, 8.0)";
    finalValue = v;
    return true;
}

// ---- the pass

bool BytecodePass::followScopes(uint32_t opcode)
{
    const bool open = !m_scopes.empty();
    // The value for an empty stack is a placeholder; each closing or switching case tests `open`
    // before trusting it.
    const Scope innermost = open ? m_scopes.back() : Scope::If;
    switch (opcode)
    {
    case OpIf:
    case OpIfc:
    case OpRep:
    case OpLoop:
        // Checked before the push, so the stack never holds more than MaxScopeDepth scopes.
        if (m_scopes.size() >= MaxScopeDepth)
            return fail("flow control nested deeper than " + std::to_string(MaxScopeDepth));
        m_scopes.push_back(opcode == OpRep ? Scope::Rep : opcode == OpLoop ? Scope::Loop : Scope::If);
        return true;
    case OpElse:
        if (!open || innermost != Scope::If)
            return fail("else outside an if");
        // Changing the scope to Else makes a second else of the same if fail, while endif still
        // accepts it.
        m_scopes.back() = Scope::Else;
        return true;
    case OpEndIf:
        if (!open || (innermost != Scope::If && innermost != Scope::Else))
            return fail("endif outside an if");
        m_scopes.pop_back();
        return true;
    case OpEndRep:
        if (!open || innermost != Scope::Rep)
            return fail("endrep outside a rep");
        m_scopes.pop_back();
        return true;
    case OpEndLoop:
        if (!open || innermost != Scope::Loop)
            return fail("endloop outside a loop");
        m_scopes.pop_back();
        return true;
    case OpBreak:
    case OpBreakc:
        // The whole stack is searched, not just its innermost scope, because a break usually sits
        // in an if inside the loop.
        if (std::none_of(m_scopes.begin(), m_scopes.end(),
                         [](Scope s) { return s == Scope::Rep || s == Scope::Loop; }))
            return fail("break outside a loop");
        return true;
    default:
        return true;
    }
}

// Translates the instruction at `p` (`n` words left). A store is held back in
// `pending` while the next instruction is co-issued with it, so both read the
// registers as they were.
bool BytecodePass::instruction(const uint32_t* p, size_t n, std::string& pending)
{
    Instruction& ins = m_instruction;
    // The decoded instruction stays in m_instruction after the return, and run() advances by its
    // wordCount.
    if (!decodeInstruction(m_version, p, n, ins))
        return fail("truncated instruction");
    if (ins.isComment())
        return true;
    const bool coissue = ins.coissued() && isSm1Pixel();
    // Any instruction that is not itself co-issued must see the earlier result, so a held store is
    // written out before its handler can add lines.
    if (!coissue && !pending.empty())
    {
        line(pending);
        pending.clear();
    }
    const OpEntry* op = findOp(ins.opcode);
    if (!op)
        return fail("unsupported instruction (opcode " + std::to_string(ins.opcode) + ")");
    std::string value;
    // The order matters. Operands are counted before the handler reads them, and scopes are
    // checked before it writes flow-control lines. The final failed() catches errors recorded
    // inside registerName() or source() by a handler that still returned true.
    if (!need(ins, op->operands) || !followScopes(ins.opcode) || !op->handler(*this, ins, value) || failed())
        return false;
    if (op->effect == OpEntry::Effect::None)
        return true;
    if (ins.params.empty())
        return fail("instruction without a destination");
    if (ins.predicated())
        return fail("predicated instructions are not supported");
    return store(ins, value, op->effect == OpEntry::Effect::Store, p + ins.wordCount, n - ins.wordCount,
                 pending);
}

// Stores `value` through the instruction's destination; `next` is the word
// after the instruction, `left` the words from there.
bool BytecodePass::store(const Instruction& ins, const std::string& value, bool clampSm1,
                         const uint32_t* next, size_t left, std::string& pending)
{
    std::string target, finalValue;
    uint32_t mask = 0;
    if (!writeDest(ins.params[0], value, clampSm1, target, finalValue, mask))
        return false;
    // Co-issued pairs read their sources before either of them writes: the first
    // store is held back until the second value is computed.
    const bool coissue = ins.coissued() && isSm1Pixel();
    // Looks one word ahead for the co-issue bit. A comment or the end token may have that bit set
    // as part of its own encoding, so both are excluded.
    const bool nextCoissue = left > 0 && isSm1Pixel() && (next[0] & 0x40000000u) &&
                             (next[0] & 0xFFFF) != commentOpcode && next[0] != endToken;
    if (coissue || nextCoissue)
    {
        // The value goes into a numbered temporary at once, while the registers still hold their
        // old contents; only the register write can wait. For a pair writing R0.xyz and then R0.w,
        // the output computes lf_co0, computes lf_co1, writes R0.w and finally R0.xyz.
        std::string tmp = "lf_co" + std::to_string(m_coissueCount++);
        line("vec4 " + tmp + " = " + finalValue + ";");
        std::string stored = target + maskSuffix(mask) + " = " + tmp + maskSuffix(mask) + ";";
        if (nextCoissue && !coissue)
        {
            pending = stored;
            return true;
        }
        line(stored);
        // By now the second value has been computed, so the first store can no longer disturb its
        // sources.
        if (!pending.empty())
        {
            line(pending);
            pending.clear();
        }
        return true;
    }
    // The mask is applied to both sides so that their component counts agree. The parentheses are
    // needed because a swizzle binds tighter than the operators in the value.
    line(target + maskSuffix(mask) + " = (" + finalValue + ")" + maskSuffix(mask) + ";");
    return true;
}

bool BytecodePass::checkVersion(std::string& error)
{
    const bool known = m_pixel ? ((m_major == 1 && m_minor >= 1 && m_minor <= 4) ||
                                  (m_major == 2 && m_minor <= 1) || (m_major == 3 && m_minor == 0))
                               : ((m_major == 1 && m_minor == 1) || (m_major == 2 && m_minor <= 1) ||
                                  (m_major == 3 && m_minor == 0));
    if (!known)
        error = "unsupported shader version " + std::to_string(m_major) + "." + std::to_string(m_minor);
    return known;
}

// The constant table, from its comment; read before the instructions.
void BytecodePass::readConstantTable(Program& out)
{
    // Word 0 is the version token, so instructions start at word 1.
    size_t at = 1;
    while (at < m_words && m_code[at] != endToken)
    {
        size_t n = instructionWords(m_version, m_code + at, m_words - at);
        // A zero length would keep the loop in place. The walk just stops, without reporting an
        // error.
        if (n == 0)
            break;
        uint32_t op = m_code[at] & 0xFFFF;
        // The length counts the comment token and the tag, so the table itself is the other n - 2
        // words: 10 words leave 32 bytes.
        if (op == commentOpcode && n >= 2 && m_code[at + 1] == 0x42415443u) // "CTAB"
            parseConstantTable(reinterpret_cast<const uint8_t*>(m_code + at + 2), (n - 2) * 4, out.constants);
        at += n;
    }
}

// Translates the whole stream. The body is generated before anything around it, because only then
// is it known which registers, samplers and helpers to declare. On failure it returns false with
// the reason in `error`, and `out` may already be partly filled.
bool BytecodePass::run(Program& out, std::string& error)
{
    out = Program();
    m_version = m_code[0];
    // The high half of the version token is 0xFFFF for pixel programs; all others that pass
    // checkVersion are treated as vertex programs.
    m_pixel = (m_version >> 16) == 0xFFFFu;
    m_major = majorVersion(m_version);
    m_minor = minorVersion(m_version);
    if (!checkVersion(error))
        return false;
    out.stage = m_pixel ? Stage::Pixel : Stage::Vertex;
    out.version = m_version;
    readConstantTable(out);

    std::string pending;
    size_t at = 1;
    // The stream ends at the end token or when the words run out, whichever comes first.
    while (at < m_words && m_code[at] != endToken)
    {
        if (!instruction(m_code + at, m_words - at, pending))
        {
            error = m_error.empty() ? "malformed shader token stream" : m_error;
            return false;
        }
        at += m_instruction.wordCount;
    }
    // A store can still be held here if its partner wrote nothing through a destination.
    if (!pending.empty())
        line(pending);
    if (!m_scopes.empty())
    {
        // Indexed by Scope, so the order must match that enum. An else counts as part of its if,
        // hence the repeated name.
        static const char* const names[] = {"if", "if", "rep", "loop"};
        error = std::string(names[int(m_scopes.back())]) + " left open at the end of the program";
        return false;
    }
    // With declared outputs, as in vs_3_0, the position comes from a declaration and m_writesPos
    // stays unset, so the check covers only programs without them.
    if (!m_pixel && !m_writesPos && m_outputDecls.empty())
    {
        error = "vertex program does not write oPos";
        return false;
    }
    out.glsl = assemble(out);
    // Has to follow assemble(), which fills out.samplers through recordInterface.
    if (m_pixel && m_major >= 2)
        out.glsl = addProjectedDepthForms(out.glsl, out.samplers);
    return true;
}

// ---- the program around the body

// The interface the body uses, into `out`: vertex inputs, varyings read,
// register counts, samplers; and the colour outputs written.
void BytecodePass::recordInterface(Program& out, std::vector<uint32_t>& colourOutputs) const
{
    if (!m_pixel)
        for (auto& in : m_inputDecls)
        {
            VertexInput vi;
            vi.usage = in.second.first;
            vi.usageIndex = in.second.second;
            // The attribute location is the register number, whatever the usage.
            vi.location = in.first;
            out.inputs.push_back(vi);
        }
    else
    {
        // A set, so two registers declared with the same usage and index give one varying, and the
        // list comes out in slot order.
        std::set<uint32_t> read;
        if (m_major >= 3)
        {
            for (auto& in : m_inputDecls)
            {
                const uint32_t slot = varyingOf(in.second.first, in.second.second);
                if (slot != ~0u)
                    read.insert(slot);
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
        out.varyings.assign(read.begin(), read.end());
        std::set<uint32_t> colours = m_colorOutputs;
        // Shader model 1 has no colour output register. Its result is R0, which pixelOutputs
        // writes to output 0, so that output must be declared.
        if (m_major == 1)
            colours.insert(0);
        colourOutputs.assign(colours.begin(), colours.end());
    }
    // The maxima start at -1, so an unused file gets a count of 0. With relative addressing the
    // index may reach the whole file: a vertex program with base 10 still gets 256 registers, and
    // one with base 300 gets 301.
    uint32_t floatCount = m_relativeConst ? (m_pixel ? 224u : 256u) : uint32_t(m_maxFloat + 1);
    if (m_relativeConst)
        floatCount = std::max<uint32_t>(floatCount, uint32_t(m_maxFloat + 1));
    out.floatRegisters = floatCount;
    out.intRegisters = uint32_t(m_maxInt + 1);
    out.boolRegisters = uint32_t(m_maxBool + 1);
    for (auto& s : m_samplers)
        out.samplers.push_back({s.first, s.second});
}

// Helpers for the instructions that need more than one expression, in the
// order of `Helper`.
std::string BytecodePass::helperFunctions() const
{
    std::string g;
    // The set iterates in enum order and holds each helper once, so the output does not depend on
    // the order of the instructions.
    for (Helper h : m_helpers)
        switch (h)
        {
        case Helper::DivZ:
            g += "vec4 lf_divz(vec4 v) { return vec4(v.xy / v.z, v.zw); }\n";
            break;
        case Helper::DivW:
            g += "vec4 lf_divw(vec4 v) { return vec4(v.xy / v.w, v.zw); }\n";
            break;
        case Helper::Lit:
            // The power term counts only when s.x is positive. Its base is kept from going
            // negative, for which GLSL leaves pow undefined.
            g += "vec4 lf_lit(vec4 s)\n{\n    float d = max(s.x, 0.0);\n"
                 "    float p = s.x > 0.0 ? pow(max(s.y, 0.0), clamp(s.w, -128.0, 128.0)) : 0.0;\n"
                 "    return vec4(1.0, d, p, 1.0);\n}\n";
            break;
        case Helper::Nrm:
            // The length uses xyz alone but scales all four components: (3, 0, 4, 1) has l = 25
            // and gives (0.6, 0, 0.8, 0.2). A zero vector returns zero instead of reaching
            // inversesqrt(0).
            g += "vec4 lf_nrm(vec4 v)\n{\n    float l = dot(v.xyz, v.xyz);\n"
                 "    return l > 0.0 ? v * inversesqrt(l) : vec4(0.0);\n}\n";
            break;
        case Helper::Expp:
            // For w = 2.5 the result is (4, 0.5, about 5.66, 1): the power of the whole part, the
            // fraction, and the full power.
            g += "vec4 lf_expp(float w) { return vec4(exp2(floor(w)), fract(w), exp2(w), 1.0); }\n";
            break;
        case Helper::Logp:
            // Works on the absolute value, so -10 gives e = 3 and (3, 1.25, about 3.32, 1). Zero
            // is answered separately with a large negative number, as log2(0) is undefined in
            // GLSL.
            g += "vec4 lf_logp(float w)\n{\n    float a = abs(w);\n    if (a == 0.0) return vec4(-3.4e38, "
                 "1.0, "
                 "-3.4e38, 1.0);\n"
                 "    float e = floor(log2(a));\n    return vec4(e, a / exp2(e), log2(a), 1.0);\n}\n";
            break;
        }
    return g;
}

// main's locals: the registers the body uses, set to what the hardware
// starts them with (inputs from their varyings).
std::string BytecodePass::mainLocals() const
{
    std::ostringstream g;
    for (uint32_t t : m_temps)
        g << "    vec4 R" << t << " = vec4(0.0);\n";
    if (m_usesAddress)
        g << "    ivec4 lf_a0 = ivec4(0);\n";
    if (m_usesLoop)
        g << "    int lf_aL = 0;\n";
    if (!m_pixel)
    {
        // These are declared for every vertex program, used or not, because the epilogue always
        // assigns lf_oPos to gl_Position.
        g << "    vec4 lf_oPos = vec4(0.0);\n    vec4 lf_oPts = vec4(0.0);\n" << clearedVaryings();
        for (auto& o : m_outputDecls)
            g << "    vec4 O" << o.first << " = vec4(0.0);\n";
        return g.str();
    }
    if (m_major >= 3)
    {
        // All declared inputs get a local, even one without a varying slot, so the body can name
        // each of them.
        for (auto& in : m_inputDecls)
        {
            const uint32_t slot = varyingOf(in.second.first, in.second.second);
            g << "    vec4 V" << in.first << " = " << (slot != ~0u ? varyingName(slot) : "vec4(0.0)")
              << ";\n";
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
    // gl_FragCoord lies at pixel centres, while Direct3D 9 counts whole pixels: (12.5, 7.5)
    // becomes (12, 7).
    if (m_usesVPos)
        g << "    vec4 lf_vPos = vec4(gl_FragCoord.xy - 0.5, 0.0, 0.0);\n";
    if (m_usesFace)
        g << "    vec4 lf_vFace = vec4(gl_FrontFacing ? 1.0 : -1.0);\n";
    for (uint32_t c : m_colorOutputs)
        g << "    vec4 OC" << c << " = vec4(0.0);\n";
    // Starts at the fragment's own depth, so a path that skips the depth write keeps it.
    if (m_writesDepth)
        g << "    vec4 lf_oDepth = vec4(gl_FragCoord.z);\n";
    return g.str();
}

// vs_3_0 outputs copied to the position and the varyings their declarations
// name; shader model 1 and 2 colours saturated.
std::string BytecodePass::vertexOutputCopies() const
{
    std::ostringstream g;
    for (auto& o : m_outputDecls)
    {
        const uint32_t usage = o.second.first, index = o.second.second;
        const std::string name = "O" + std::to_string(o.first);
        const uint32_t slot = varyingOf(usage, index);
        // The position has no varying slot and goes to lf_oPos, which assemble() passes on to
        // gl_Position after these copies.
        if (usage == 0)
            g << "    lf_oPos = " << name << ";\n";
        else if (slot != ~0u)
            g << "    " << varyingName(slot) << " = " << name << ";\n";
    }
    if (m_major < 3)
    {
        // Colour outputs of shader models 1 and 2 reach the rasteriser saturated.
        for (uint32_t slot : {VaryingColor0, VaryingColor1})
            g << "    " << varyingName(slot) << " = clamp(" << varyingName(slot) << ", 0.0, 1.0);\n";
    }
    return g.str();
}

// Copies the locals to the real outputs at the end of main. Outputs are written only here, so the
// body can read back and partly overwrite its OC registers.
std::string BytecodePass::pixelOutputs() const
{
    std::string g;
    if (m_major == 1)
        g += colourOutput(0, "R0");
    for (uint32_t c : m_colorOutputs)
        g += colourOutput(c, "OC" + std::to_string(c));
    if (m_writesDepth)
        g += "    gl_FragDepth = lf_oDepth.x;\n";
    return g;
}

// Puts the program together. recordInterface must run first, because interfaceHeader declares what
// it has stored in `out` and `extras`.
std::string BytecodePass::assemble(Program& out)
{
    InterfaceExtras extras;
    recordInterface(out, extras.colourOutputs);
    std::string g =
        interfaceHeader(out, extras) + helperFunctions() + mainOpening() + mainLocals() + m_body.str();
    if (m_pixel)
        return g + pixelOutputs() + mainClosing();
    return g + vertexOutputCopies() + "    gl_Position = lf_oPos;\n" + vertexClosing();
}

// Each call uses a fresh pass, so no registers or scopes carry over between programs. The pass
// only points at `code`, which must stay valid until the call returns.
bool translateBytecode(const uint32_t* code, size_t words, Program& out, std::string& error)
{
    BytecodePass pass(code, words);
    return pass.run(out, error);
}

} // namespace ShaderTrans
