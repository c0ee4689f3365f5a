// The translation pass of a Direct3D 9 token stream: its state, and what the
// op handlers (bytecode_ops.h) may use of it. Defined in
// bytecode_translator.cpp.
//
// Every D3D register is a vec4 in the body (temporaries R<n>, pixel inputs
// T<n>/V<n>, vertex inputs lf_in_*). Shader model 1 pixel programs keep their
// fixed-point behaviour: constants are read clamped to [-1, 1] and every
// result is clamped to [-8, 8].
#pragma once

#include "bytecode_decoder.h"
#include "shadertrans/shadertrans.h"

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace ShaderTrans
{

// GLSL functions the body may call, declared before main only when an op
// records that it needs one. Written in this order.
enum class Helper
{
    DivZ, // lf_divz: the _dz source modifier
    DivW, // lf_divw: the _dw source modifier
    Lit,  // lf_lit
    Nrm,  // lf_nrm
    Expp, // lf_expp: shader model 1 expp
    Logp, // lf_logp: shader model 1 logp
};

class BytecodePass
{
public:
    BytecodePass(const uint32_t* code, size_t words) : m_code(code), m_words(words) {}

    bool run(Program& out, std::string& error);

    // ---- for the op handlers

    // Records the first failure; always false.
    bool fail(const std::string& why)
    {
        if (m_error.empty())
            m_error = why;
        return false;
    }
    bool failed() const { return !m_error.empty(); }
    // False (with the reason) if `ins` has fewer than `count` operands.
    bool need(const Instruction& ins, size_t count);
    // Appends a line of the body at the current indent.
    void line(const std::string& s) { m_body << std::string(size_t(m_indent) * 4, ' ') << s << "\n"; }
    void indent() { ++m_indent; }
    void outdent() { --m_indent; }
    int indentLevel() const { return m_indent; }
    void useHelper(Helper h) { m_helpers.insert(h); }

    // The GLSL of a register (recording its use); empty after a failure.
    std::string registerName(const Param& p, bool forWrite);
    // A source operand with its swizzle and modifier applied.
    std::string source(const Param& p);

    bool isPixel() const { return m_pixel; }
    uint32_t major() const { return m_major; }
    uint32_t minor() const { return m_minor; }
    bool isSm1Pixel() const { return m_pixel && m_major == 1; }

    // Declarations and definitions the pass reads back.
    std::set<uint32_t> m_pixelTexRegs;                              // T<n> in pixel programs
    std::set<uint32_t> m_pixelColorRegs;                            // V<n> in shader model 1/2 pixel programs
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_inputDecls; // v<n> -> (usage, index)
    std::map<uint32_t, std::pair<uint32_t, uint32_t>> m_outputDecls; // vs_3_0 o<n> -> (usage, index)
    std::map<uint32_t, SamplerKind> m_samplers;
    std::map<uint32_t, std::string> m_defFloat; // c<n> defined in the program
    std::map<uint32_t, std::string> m_defInt;
    std::map<uint32_t, std::string> m_defBool;
    bool m_usesLoop = false;
    int m_loopDepth = 0;

    // Flow-control scopes nest at most this deep (Direct3D 9 allows 24 ifs
    // and 4 loops): it bounds the indentation of every line of the body.
    static constexpr size_t MaxScopeDepth = 64;

private:
    const uint32_t* m_code;
    size_t m_words;
    uint32_t m_version = 0;
    bool m_pixel = false;
    uint32_t m_major = 0;
    uint32_t m_minor = 0;
    std::string m_error;

    std::ostringstream m_body;
    int m_indent = 1;
    std::set<Helper> m_helpers;
    Instruction m_instruction; // reused for every instruction

    std::set<uint32_t> m_temps;
    int m_maxFloat = -1, m_maxInt = -1, m_maxBool = -1;
    bool m_relativeConst = false;
    bool m_usesAddress = false, m_usesPredicate = false;
    std::set<uint32_t> m_colorOutputs; // pixel oC<n>
    bool m_writesDepth = false;
    bool m_writesPos = false;
    bool m_usesVPos = false, m_usesFace = false;
    int m_coissueCount = 0;

    // The flow-control scopes open at the current instruction, innermost last.
    enum class Scope
    {
        If,
        Else, // an if past its else
        Rep,
        Loop,
    };
    std::vector<Scope> m_scopes;

    // Checks an instruction that opens, switches or closes a scope (or breaks
    // out of one) against the scopes open, and records its change; false,
    // with the reason, when it does not fit them. Other instructions pass.
    bool followScopes(uint32_t opcode);

    bool checkVersion(std::string& error);
    void readConstantTable(Program& out);
    std::string constRead(uint32_t type, const Param& p);
    bool writeDest(const Param& d, const std::string& value, bool clampSm1, std::string& target,
                   std::string& finalValue, uint32_t& mask);
    bool instruction(const uint32_t* p, size_t n, std::string& pending);
    bool store(const Instruction& ins, const std::string& value, bool clampSm1, const uint32_t* next,
               size_t left, std::string& pending);

    // Writing the program around the body.
    std::string assemble(Program& out);
    void recordInterface(Program& out, std::vector<uint32_t>& colourOutputs) const;
    std::string helperFunctions() const;
    std::string mainLocals() const;
    std::string vertexOutputCopies() const;
    std::string pixelOutputs() const;
};

} // namespace ShaderTrans
