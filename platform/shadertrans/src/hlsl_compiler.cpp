// HLSL to GLSL through glslang and SPIRV-Cross, placed to our conventions.
//
// Registers, samplers and semantics are read from glslang's reflection and the
// SPIR-V (the one exception: `register(iN)`, which glslang drops, read by the
// outline check's tokenizer, hlsl_outline.h). Before
// SPIRV-Cross writes GLSL for one stage:
//  - the constant block and every stage input and output are marked remapped,
//    so SPIRV-Cross declares none of them; samplers get their registers as
//    bindings;
//  - our declarations go into its header: the register files (lf_vc/lf_vi/lf_vb
//    or lf_pc/lf_pi/lf_pb), an accessor per constant read, the stage variables
//    as plain globals, and the semantic-named attributes or varyings at their
//    Direct3D slots;
//  - its entry point is renamed lf_main by the preprocessor.
// After it: each constant read becomes a call of the member's accessor (the one
// rewrite of its text, rewriteConstantReads), and our main() fills the inputs,
// calls lf_main, writes the outputs to the varyings, gl_Position and the colour
// outputs, and ends with the device's epilogue.
#include "shadertrans/hlsl_compiler.h"

#include "shadertrans/glsl_interface.h"

#include "depth_variants.h"
#include "hlsl_outline.h"
#include "loop_unroller.h"
#include "preprocessor.h"
#include "sha256.h"
#include "shader_budget.h"
#include "translation_cache.h"
#include "shader_limits.h"
#include "stack_thread.h"
#include "tokens.h"

#include <glslang/Public/ResourceLimits.h>
#include <glslang/build_info.h>
#include <glslang/Include/Types.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
// Debian's glslang is built with the SPIR-V optimiser; its header shows the
// optimiser's functions only when told so.
#ifndef ENABLE_OPT
#define ENABLE_OPT 1
#endif
#include <glslang/SPIRV/SpvTools.h>
#include <spirv-tools/optimizer.hpp>
#include <spirv_cross/spirv_glsl.hpp>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <fstream>
#include <link.h>
#include <cctype>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>

namespace ShaderTrans
{
namespace
{

void initialiseGlslang()
{
    static std::once_flag once;
    std::call_once(once, [] { glslang::InitializeProcess(); });
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The D3DX code of a glslang message. glslang numbers none of its messages, so
// the code is told by the message's words: the codes callers act on (an
// undeclared name, no or an ambiguous overload, a truncation), else the
// general error X3000 or warning X3571.
struct MessageCode
{
    bool isError;
    const char* words;
    const char* code;
};
const MessageCode messageCodes[] = {
    {true, "undeclared identifier", "X3004"},
    {true, "no matching overloaded function", "X3013"},
    {true, "ambiguous", "X3067"},
    {false, "truncat", "X3206"},
};

// glslang's log ("ERROR: name:12: 'x' : text") to D3DX's form
// ("name(12,1): error X3000: 'x' : text").
void convertLog(const std::string& log, const std::string& name, std::string& messages, bool& anyError)
{
    std::istringstream in(log);
    std::string l;
    while (std::getline(in, l))
    {
        bool isError = l.rfind("ERROR: ", 0) == 0;
        bool isWarning = l.rfind("WARNING: ", 0) == 0;
        if (!isError && !isWarning)
            continue;
        std::string rest = l.substr(isError ? 7 : 9);
        // "name:line: text"; summary lines have no line number.
        std::smatch m;
        static const std::regex located(R"(^(.*?):(\d+): (.*)$)");
        std::string line = "1", text = rest;
        if (std::regex_match(rest, m, located))
        {
            line = m[2];
            text = m[3];
        }
        else if (isError && (rest.find("compilation errors") != std::string::npos ||
                             rest.find("Linking") != std::string::npos))
            continue;
        if (isError)
            anyError = true;
        else if (text.find("unrecognized register type") != std::string::npos)
            continue; // bool and int registers are placed by us
        std::string code = isError ? "X3000" : "X3571";
        for (const MessageCode& c : messageCodes)
            if (c.isError == isError && text.find(c.words) != std::string::npos)
            {
                code = c.code;
                break;
            }
        messages +=
            name + "(" + line + ",1): " + (isError ? "error " : "warning ") + code + ": " + text + "\n";
    }
}

// The generator's toVector4 overloads take float2, float3 and float4. The
// Direct3D compiler accepts a one-float argument among them; glslang calls the
// call ambiguous and has no option for its overload rules, so the overload
// that compiler picks is added to the source, on the same line so line numbers
// in messages stay right. A text step: the overload set exists only as source
// until glslang has refused it.
std::string fixOneFloatConversions(const std::string& src)
{
    static const std::string anchor = "float4 toVector4(float2 v)";
    size_t at = src.find(anchor);
    if (at == std::string::npos || src.find("toVector4(float1 v)") != std::string::npos ||
        src.find("toVector4(float v)") != std::string::npos)
        return src;
    size_t eol = src.find('\n', at);
    if (eol == std::string::npos)
        eol = src.size();
    std::string out = src;
    out.insert(eol, " float4 toVector4(float1 v) { return float4(v.x, v.x, 0, 1); }");
    return out;
}

struct ExplicitRegister
{
    char set;
    uint32_t index;
};

// A reflected name without its array suffix ("Params[0]" is "Params").
std::string baseName(const std::string& name)
{
    const size_t bracket = name.find('[');
    return bracket == std::string::npos ? name : name.substr(0, bracket);
}

// A semantic such as "TEXCOORD3" split into its name and index.
void splitSemantic(const std::string& semantic, std::string& name, uint32_t& index)
{
    std::string s = upper(semantic);
    size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1])))
        --digits;
    name = s.substr(0, digits);
    index = digits < s.size() ? uint32_t(std::stoul(s.substr(digits))) : 0;
    if (name.rfind("SV_", 0) == 0)
    {
        name = name.substr(3);
        if (name == "TARGET")
            name = "COLOR";
    }
}

uint32_t usageNumber(const std::string& name)
{
    for (uint32_t u = 0; u < 14; ++u)
        if (usageName(u) == name)
            return u;
    return ~0u;
}

std::string glslScalar(const spirv_cross::SPIRType& t)
{
    switch (t.basetype)
    {
    case spirv_cross::SPIRType::Int:
        return "int";
    case spirv_cross::SPIRType::UInt:
        return "uint";
    case spirv_cross::SPIRType::Boolean:
        return "bool";
    default:
        return "float";
    }
}

std::string glslVector(const spirv_cross::SPIRType& t, uint32_t size)
{
    std::string s = glslScalar(t);
    if (size == 1)
        return s;
    std::string prefix = s == "float" ? "" : s == "int" ? "i" : s == "uint" ? "u" : "b";
    return prefix + "vec" + std::to_string(size);
}

std::string glslType(const spirv_cross::SPIRType& t)
{
    if (t.columns > 1)
        return t.columns == t.vecsize ? "mat" + std::to_string(t.columns)
                                      : "mat" + std::to_string(t.columns) + "x" + std::to_string(t.vecsize);
    return glslVector(t, t.vecsize);
}

const char* swizzleOf(uint32_t n)
{
    static const char* const s[] = {"", ".x", ".xy", ".xyz", ""};
    return s[n];
}

// Converts a vec4 expression to `t` (inputs) -- ".xy", "int(...)" etc.
std::string fromVec4(const std::string& v, const spirv_cross::SPIRType& t)
{
    std::string sw = swizzleOf(t.vecsize);
    if (t.basetype == spirv_cross::SPIRType::Float)
        return v + sw;
    return glslVector(t, t.vecsize) + "(" + v + sw + ")";
}

// Widens a value of type `t` to vec4, zero-filled.
std::string toVec4(const std::string& v, const spirv_cross::SPIRType& t, const char* fill = "0.0")
{
    std::string val =
        t.basetype == spirv_cross::SPIRType::Float ? v : "vec" + std::to_string(t.vecsize) + "(" + v + ")";
    if (t.vecsize == 1 && t.basetype != spirv_cross::SPIRType::Float)
        val = "float(" + v + ")";
    switch (t.vecsize)
    {
    case 1:
        return std::string("vec4(") + val + ", 0.0, 0.0, " + fill + ")";
    case 2:
        return std::string("vec4(") + val + ", 0.0, " + fill + ")";
    case 3:
        return std::string("vec4(") + val + ", " + fill + ")";
    default:
        return val;
    }
}

// Shader models without loop instructions (vs_1_1, ps_1_x, ps_2_0): the
// compiler unrolls every loop and counts the unrolled code.
bool unrollsLoops(uint32_t version)
{
    bool pixel = (version >> 16) == 0xFFFFu;
    return pixel ? (version & 0xFFFFu) <= 0x0200u : (version & 0xFFFFu) < 0x0200u;
}

// A vertex input: its usage and index, the SPIR-V variable and the copy from
// the attribute.
struct Attribute
{
    uint32_t usage, index, id;
    bool isInt;
    std::string copy;
};

struct MemberInfo
{
    uint32_t index = 0; // member index in the block
    std::string name;   // HLSL name
    RegisterSet set = RegisterSet::Float4;
    uint32_t perElement = 1; // registers per array element
    uint32_t elements = 1;
    uint32_t reg = 0;
    bool isArray = false;
    bool explicitReg = false;
    Constant constant;
};

class HlslCompiler
{
public:
    HlslCompiler(const std::string& source, const std::string& name, const std::string& profile)
        : m_source(source), m_name(name), m_profile(lower(profile))
    {
    }

    bool run(const std::vector<Macro>& macros, const std::string& entry, Program& out, std::string& messages);

private:
    std::string m_source;
    std::string m_name;
    std::string m_profile;
    bool m_pixel = false;
    uint32_t m_version = 0;
    std::string m_messages;
    // From glslang's reflection: registers the source names (`register(cN)`
    // as the member's offset, `register(sN)` and `register(bN)` as bindings)
    // and the constants declared bool (SPIR-V keeps them as uint).
    std::map<std::string, ExplicitRegister> m_explicit;
    std::set<std::string> m_bools;
    // `register(iN)` from the preprocessed source (glslang drops it).
    std::map<std::string, ExplicitRegister> m_intRegisters;
    void readReflection(glslang::TProgram& program);

    bool error(const std::string& code, const std::string& text)
    {
        m_messages += m_name + "(1,1): error " + code + ": " + text + "\n";
        return false;
    }
    bool checkBudget(const std::string& text, const std::string& entry);
    bool checkOutline(glslang::TShader& shader, EShMessages messages, const std::string& entry);
    bool toSpirv(const std::vector<Macro>& macros, const std::string& entry, std::vector<uint32_t>& spirv);
    bool legalise(const glslang::TIntermediate& intermediate, std::vector<uint32_t>& spirv);
    bool unrollLoops(std::vector<uint32_t>& spirv);
    bool toGlsl(const std::vector<uint32_t>& spirv, Program& out);
    void addDepthVariants(const std::vector<uint32_t>& spirv, Program& out);

    // One translation's state, filled step by step by toGlsl.
    struct Translation
    {
        std::unique_ptr<spirv_cross::CompilerGLSL> compiler;
        spirv_cross::ShaderResources resources;
        std::vector<MemberInfo> members; // constants the program reads
        uint32_t floatCount = 0, intCount = 0, boolCount = 0;
        std::ostringstream accessors; // GLSL reading each constant from its registers
        std::ostringstream copyIn, copyOut;
        std::vector<std::pair<uint32_t, std::string>> ioGlobals; // id -> declaration
        std::vector<Attribute> attrs;
        std::set<uint32_t> varyingsRead, colourOutputs;
        int ioCount = 0; // stage variables renamed so far (lf_io<n>)
    };
    bool placeConstants(Translation& t);
    bool describeMember(const spirv_cross::CompilerGLSL& comp, uint32_t blockType, MemberInfo& m);
    bool assignRegisters(Translation& t);
    bool countRegisters(Translation& t);
    bool writeAccessors(Translation& t);
    bool placeSamplers(Translation& t, Program& out);
    bool placeInputs(Translation& t);
    bool placeOutputs(Translation& t);
    void placeAttributes(Translation& t, Program& out);
    void declareInterface(Translation& t, const Program& out);
    bool emitBody(Translation& t, std::string& text);
    std::string mainFunction(const Translation& t) const;
    bool writeGlsl(Translation& t, Program& out);
};

bool HlslCompiler::toSpirv(const std::vector<Macro>& macros, const std::string& entry,
                           std::vector<uint32_t>& spirv)
{
    initialiseGlslang();
    EShLanguage stage = m_pixel ? EShLangFragment : EShLangVertex;
    // glslang reads the text with its macros expanded and its directives
    // resolved (but "#pragma" and "#line"): its own preprocessor has no bound
    // on expansion.
    PreprocessResult pre;
    if (!preprocess(m_source, m_name, macros, PreprocessDialect::Hlsl, pre))
    {
        m_messages += m_name + "(" + std::to_string(pre.errorLine) + ",1): error X1000: " + pre.error + "\n";
        return false;
    }
    std::string src = fixOneFloatConversions(pre.text);
    if (!checkBudget(src, entry))
        return false;
    const char* strings[] = {src.c_str()};
    const int lengths[] = {int(src.size())};
    const char* names[] = {m_name.c_str()};
    auto configure = [&](glslang::TShader& shader)
    {
        shader.setStringsWithLengthsAndNames(strings, lengths, names, 1);
        shader.setEntryPoint(entry.c_str());
        shader.setSourceEntryPoint(entry.c_str());
        shader.setEnvInput(glslang::EShSourceHlsl, stage, glslang::EShClientVulkan, 100);
        shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
        shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
        shader.setEnvTargetHlslFunctionality1();
        shader.setHlslIoMapping(true);
    };
    EShMessages msgs =
        EShMessages(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslDX9Compatible);
    m_intRegisters.clear();
    {
        glslang::TShader outline(stage);
        configure(outline);
        if (!checkOutline(outline, msgs, entry))
            return false;
    }
    glslang::TShader shader(stage);
    configure(shader);
    bool anyError = false;
    bool parsed = shader.parse(GetDefaultResources(), 100, false, msgs);
    convertLog(shader.getInfoLog(), m_name, m_messages, anyError);
    if (!parsed)
    {
        if (!anyError)
            error("X3000", "syntax error");
        return false;
    }
    glslang::TProgram program;
    program.addShader(&shader);
    if (!program.link(msgs))
    {
        convertLog(program.getInfoLog(), m_name, m_messages, anyError);
        if (!anyError)
            error("X3501", "'" + entry + "': entrypoint not found");
        return false;
    }
    readReflection(program);
    glslang::SpvOptions options;
    options.disableOptimizer = true; // legalised below, where the optimiser's messages are kept
    options.validate = false;
    spv::SpvBuildLogger logger;
    glslang::GlslangToSpv(*program.getIntermediate(stage), spirv, &logger, &options);
    if (spirv.empty())
        return error("X3000", "code generation failed");
    return legalise(*program.getIntermediate(stage), spirv);
}

// The HLSL legalisation glslang runs after code generation (the passes of
// its SpirvToolsTransform, in its order and with its settings), run here so
// that a module the optimiser refuses (one it cannot read, such as an
// instruction past 65,535 words) ends the compile with the optimiser's own
// message instead of being printed to stderr and handed on unchanged.
bool HlslCompiler::legalise(const glslang::TIntermediate& intermediate, std::vector<uint32_t>& spirv)
{
    spv::SpvBuildLogger logger;
    const spv_target_env target = glslang::MapToSpirvToolsEnv(intermediate.getSpv(), &logger);
    spvtools::Optimizer optimizer(target);
    std::string problems;
    optimizer.SetMessageConsumer(
        [&problems](spv_message_level_t level, const char*, const spv_position_t& at, const char* message)
        {
            if (level <= SPV_MSG_ERROR && message)
                problems += (problems.empty() ? "" : "; ") + std::string(message) + " (word " +
                            std::to_string(at.index) + ")";
        });
    optimizer.RegisterPass(spvtools::CreateWrapOpKillPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateMergeReturnPass())
        .RegisterPass(spvtools::CreateInlineExhaustivePass())
        .RegisterPass(spvtools::CreateEliminateDeadFunctionsPass())
        .RegisterPass(spvtools::CreateScalarReplacementPass(100))
        .RegisterPass(spvtools::CreateLocalAccessChainConvertPass())
        .RegisterPass(spvtools::CreateLocalSingleBlockLoadStoreElimPass())
        .RegisterPass(spvtools::CreateLocalSingleStoreElimPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateVectorDCEPass())
        .RegisterPass(spvtools::CreateDeadInsertElimPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateDeadBranchElimPass())
        .RegisterPass(spvtools::CreateBlockMergePass())
        .RegisterPass(spvtools::CreateLocalMultiStoreElimPass())
        .RegisterPass(spvtools::CreateIfConversionPass())
        .RegisterPass(spvtools::CreateSimplificationPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateVectorDCEPass())
        .RegisterPass(spvtools::CreateDeadInsertElimPass())
        .RegisterPass(spvtools::CreateInterpolateFixupPass())
        .RegisterPass(spvtools::CreateAggressiveDCEPass())
        .RegisterPass(spvtools::CreateCFGCleanupPass());
    optimizer.SetTargetEnv(target);
    spvtools::OptimizerOptions settings;
    settings.set_run_validator(false);
    std::vector<uint32_t> legal;
    if (!optimizer.Run(spirv.data(), spirv.size(), &legal, settings))
    {
        spirv.clear();
        return error("X3000", "internal: the SPIR-V optimiser refused the program: " +
                                  (problems.empty() ? std::string("no reason given") : problems));
    }
    spirv.swap(legal);
    return true;
}

// Refuses a program past the budget (shader_budget.h): what glslang's
// preprocessor, its front end and every library after it spend grows faster
// than the program, so nothing of them runs on it. `text` holds no macro and
// no directive but "#line" and "#pragma"; its tokens are the outline's.
bool HlslCompiler::checkBudget(const std::string& text, const std::string& entry)
{
    const ProgramBudget budget;
    const BudgetError over = checkProgramBudget(outlineTokens(text, budget.maxTokens), entry, budget);
    if (over.line == 0)
        return true;
    m_messages += m_name + "(" + std::to_string(over.line) + ",1): error " + (m_pixel ? "X5608" : "X4502") +
                  ": program too complex: " + over.text + "\n";
    return false;
}

// Refuses, as the original compiler does, the malformed programs on which
// glslang's HLSL parser crashes (hlsl_outline.h), looking at the program as
// `shader`'s preprocessor leaves it. The preprocessor's own errors end the
// compile here (the parse would meet them after what it has already parsed).
// The integer registers are read from the same preprocessed text.
bool HlslCompiler::checkOutline(glslang::TShader& shader, EShMessages messages, const std::string& entry)
{
    std::string preprocessed;
    glslang::TShader::ForbidIncluder includer;
    if (!shader.preprocess(GetDefaultResources(), 100, ENoProfile, false, false, messages, &preprocessed,
                           includer))
    {
        bool anyError = false;
        convertLog(shader.getInfoLog(), m_name, m_messages, anyError);
        if (!anyError)
            error("X3000", "syntax error");
        return false;
    }
    // glslang drops integer registers: the outline reads them from the same tokens.
    std::map<std::string, uint32_t> intRegisters;
    const OutlineError e = checkHlslOutline(preprocessed, entry, &intRegisters);
    if (e.line == 0)
    {
        for (const auto& r : intRegisters)
            m_intRegisters[r.first] = {'i', r.second};
        return true;
    }
    m_messages += m_name + "(" + std::to_string(e.line) + ",1): error " + e.code + ": " + e.text + "\n";
    return false;
}

// Unrolls every loop in place; a loop that cannot be unrolled, or unrolls to
// too much, is refused as the real compiler refuses it for these models.
void HlslCompiler::readReflection(glslang::TProgram& program)
{
    m_explicit = m_intRegisters;
    m_bools.clear();
    if (!program.buildReflection(EShReflectionAllBlockVariables | EShReflectionSeparateBuffers))
        return;
    for (int i = 0; i < program.getNumUniformVariables(); ++i)
    {
        const glslang::TObjectReflection& u = program.getUniform(i);
        const glslang::TType* type = u.getType();
        if (!type)
            continue;
        const std::string name = baseName(u.name);
        const glslang::TQualifier& q = type->getQualifier();
        const bool isBool = type->getBasicType() == glslang::EbtBool;
        if (isBool)
            m_bools.insert(name);
        if (type->getBasicType() == glslang::EbtSampler && q.hasBinding())
            m_explicit[name] = {'s', uint32_t(q.layoutBinding)};
        else if (isBool && q.hasBinding())
            m_explicit[name] = {'b', uint32_t(q.layoutBinding)};
        else if (q.hasOffset() && q.layoutOffset >= 0)
            m_explicit[name] = {'c', uint32_t(q.layoutOffset) / 16};
    }
}

bool HlslCompiler::unrollLoops(std::vector<uint32_t>& spirv)
{
    std::string refused;
    switch (ShaderTrans::unrollLoops(spirv, &refused))
    {
    case UnrollResult::Unrolled:
        return true;
    case UnrollResult::TooLarge:
        return error("X3511",
                     "unable to unroll loop, loop does not appear to terminate in a timely manner (" +
                         std::to_string(maxUnrolledIterations) + " iterations)");
    default:
        if (!refused.empty())
            return error("X3000", "internal: the SPIR-V optimiser refused the program: " + refused);
        return error("X3511", "unable to unroll loop: the target (" + m_profile +
                                  ") has no loop instructions and the loop has no constant trip count");
    }
}

// Replaces every "lf_cb.m<k>" with a call of its accessor: an element of an
// array member, "lf_cb.m3[i]", becomes "lf_m3(i)"; a whole member "lf_cb.m3"
// becomes "lf_m3()", and an index into a member that is no array (a matrix's
// column, a vector's component: "lf_cb.m0[1]") indexes that value,
// "lf_m0()[1]". Reads inside an index are replaced alike. The one rewrite of
// SPIRV-Cross's text: it has no hook to read a block member through an
// expression of ours, and its one structured way to put a block in registers,
// flattening, reads the members as one vec4 array and refuses a block that
// mixes base types, where HLSL keeps float, int and bool constants in one block
// and Direct3D in three register files.
bool rewriteConstantReads(const std::string& text, const std::set<uint32_t>& arrayMembers, std::string& out,
                          std::string& problem)
{
    out.clear();
    out.reserve(text.size());
    static const std::string key = "lf_cb.m";
    size_t at = 0;
    while (true)
    {
        size_t hit = text.find(key, at);
        if (hit == std::string::npos)
        {
            out.append(text, at, std::string::npos);
            break;
        }
        out.append(text, at, hit - at);
        size_t p = hit + key.size();
        size_t digits = p;
        while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])))
            ++digits;
        if (digits == p || digits - p > 9)
        {
            problem = "unexpected constant block access";
            return false;
        }
        std::string member = text.substr(p, digits - p);
        if (digits < text.size() && text[digits] == '[')
        {
            int depth = 0;
            size_t q = digits;
            for (; q < text.size(); ++q)
            {
                if (text[q] == '[')
                    ++depth;
                else if (text[q] == ']' && --depth == 0)
                    break;
            }
            if (q == text.size())
            {
                problem = "unbalanced brackets in constant access";
                return false;
            }
            std::string index;
            if (!rewriteConstantReads(text.substr(digits + 1, q - digits - 1), arrayMembers, index, problem))
                return false;
            if (arrayMembers.count(static_cast<uint32_t>(std::stoul(member))))
                out += "lf_m" + member + "(" + index + ")";
            else
                out += "lf_m" + member + "()[" + index + "]";
            at = q + 1;
        }
        else
        {
            out += "lf_m" + member + "()";
            at = digits;
        }
    }
    if (out.find("lf_cb") != std::string::npos)
    {
        problem = "constant block used as a whole";
        return false;
    }
    return true;
}

// The translation of SPIR-V to our GLSL, one step per function: constants to
// registers, their accessors, samplers, stage inputs and outputs, then the
// text of the program.
bool HlslCompiler::toGlsl(const std::vector<uint32_t>& spirv, Program& out)
{
    Translation t;
    try
    {
        t.compiler.reset(new spirv_cross::CompilerGLSL(spirv));
        t.resources = t.compiler->get_shader_resources(t.compiler->get_active_interface_variables());
    }
    catch (const std::exception& e)
    {
        return error("X3000", std::string("internal: ") + e.what());
    }
    return placeConstants(t) && writeAccessors(t) && placeSamplers(t, out) && placeInputs(t) &&
           placeOutputs(t) && writeGlsl(t, out);
}

// Constants: a register set, shape and size for every member of the constant
// block the program reads. The block itself is not declared: its members are
// read from the register files (writeAccessors).
bool HlslCompiler::placeConstants(Translation& t)
{
    using namespace spirv_cross;
    CompilerGLSL& comp = *t.compiler;
    for (const Resource& ub : t.resources.uniform_buffers)
    {
        comp.set_name(ub.id, "lf_cb");
        comp.set_remapped_variable_state(ub.id, true);
        const SPIRType& block = comp.get_type(ub.base_type_id);
        std::vector<std::string> originalNames;
        for (uint32_t i = 0; i < block.member_types.size(); ++i)
        {
            originalNames.push_back(comp.get_member_name(ub.base_type_id, i));
            comp.set_member_name(ub.base_type_id, i, "m" + std::to_string(i));
        }
        std::set<uint32_t> used;
        for (const BufferRange& r : comp.get_active_buffer_ranges(ub.id))
            used.insert(r.index);
        for (uint32_t i : used)
        {
            MemberInfo m;
            m.index = i;
            m.name = originalNames[i];
            if (!describeMember(comp, ub.base_type_id, m))
                return false;
            t.members.push_back(m);
        }
    }
    return assignRegisters(t) && countRegisters(t);
}

// The register set, class, shape and register count of member `m.index` of
// `blockType`, and the register the source names for it, if any.
bool HlslCompiler::describeMember(const spirv_cross::CompilerGLSL& comp, uint32_t blockType, MemberInfo& m)
{
    using namespace spirv_cross;
    const SPIRType& t = comp.get_type(comp.get_type(blockType).member_types[m.index]);
    if (t.basetype == SPIRType::Struct)
        return error("X3000", "structure constants are not supported");
    m.isArray = !t.array.empty();
    if (t.array.size() > 1)
        return error("X3000", "arrays of arrays are not supported in constants");
    m.elements = m.isArray ? t.array[0] : 1;
    Constant& c = m.constant;
    if (t.basetype == SPIRType::Float)
    {
        m.set = RegisterSet::Float4;
        c.type = ParameterType::Float;
        if (t.columns > 1)
        {
            // SPIR-V columns are HLSL rows (glslang swaps the orientation).
            const bool rowMajorHlsl =
                !comp.has_member_decoration(blockType, m.index, spv::DecorationRowMajor);
            c.rows = t.columns;
            c.columns = t.vecsize;
            c.parameterClass = rowMajorHlsl ? ParameterClass::MatrixRows : ParameterClass::MatrixColumns;
            m.perElement = rowMajorHlsl ? c.rows : c.columns;
        }
        else
        {
            c.rows = 1;
            c.columns = t.vecsize;
            c.parameterClass = t.vecsize == 1 ? ParameterClass::Scalar : ParameterClass::Vector;
            m.perElement = 1;
        }
    }
    else
    {
        if (t.columns > 1)
            return error("X3000", "integer matrices are not supported in constants");
        const bool isBool =
            t.basetype == SPIRType::Boolean || (t.basetype == SPIRType::UInt && m_bools.count(m.name));
        if (isBool && t.vecsize != 1)
            return error("X3000", "bool vector constants are not supported");
        m.set = isBool ? RegisterSet::Bool : RegisterSet::Int4;
        c.type = isBool ? ParameterType::Bool : ParameterType::Int;
        c.rows = 1;
        c.columns = t.vecsize;
        c.parameterClass = t.vecsize == 1 ? ParameterClass::Scalar : ParameterClass::Vector;
        m.perElement = 1;
    }
    c.name = m.name;
    c.set = m.set;
    c.elements = m.elements;
    c.registerCount = m.perElement * m.elements;
    c.bytes = c.rows * c.columns * c.elements * 4;
    const auto named = m_explicit.find(m.name);
    const char want = m.set == RegisterSet::Float4 ? 'c' : m.set == RegisterSet::Bool ? 'b' : 'i';
    if (named != m_explicit.end() && named->second.set == want)
    {
        m.explicitReg = true;
        m.reg = named->second.index;
    }
    return true;
}

// Registers the source names first, then the others in declaration order at
// the lowest free range of their set.
bool HlslCompiler::assignRegisters(Translation& t)
{
    std::map<RegisterSet, std::vector<bool>> taken;
    auto fits = [&](RegisterSet set, uint32_t at, uint32_t n)
    {
        const std::vector<bool>& used = taken[set];
        for (uint32_t r = at; r < at + n; ++r)
            if (r < used.size() && used[r])
                return false;
        return true;
    };
    auto take = [&](RegisterSet set, uint32_t at, uint32_t n)
    {
        std::vector<bool>& used = taken[set];
        if (used.size() < at + n)
            used.resize(at + n, false);
        for (uint32_t r = at; r < at + n; ++r)
            used[r] = true;
    };
    for (MemberInfo& m : t.members)
        if (m.explicitReg)
        {
            if (!fits(m.set, m.reg, m.constant.registerCount))
                return error("X4500", "overlapping register semantics for '" + m.name + "'");
            take(m.set, m.reg, m.constant.registerCount);
        }
    for (MemberInfo& m : t.members)
        if (!m.explicitReg)
        {
            uint32_t r = 0;
            while (!fits(m.set, r, m.constant.registerCount))
                ++r;
            m.reg = r;
            take(m.set, r, m.constant.registerCount);
        }
    for (MemberInfo& m : t.members)
        m.constant.registerIndex = m.reg;
    return true;
}

// The size of each register file the program reads, within the profile's limits.
bool HlslCompiler::countRegisters(Translation& t)
{
    for (const MemberInfo& m : t.members)
    {
        const uint32_t end = m.reg + m.constant.registerCount;
        uint32_t& count = m.set == RegisterSet::Float4 ? t.floatCount
                          : m.set == RegisterSet::Int4 ? t.intCount
                                                       : t.boolCount;
        count = std::max(count, end);
    }
    const uint32_t floatLimit = limitsFor(m_version).floatConstants;
    const char* code = m_pixel ? "X5608" : "X4502";
    if (t.intCount > 16 || t.boolCount > 16)
        return error(code, "too many integer or boolean constants");
    if (t.floatCount > floatLimit)
        return error(code, "program needs " + std::to_string(t.floatCount) +
                               " constant registers; the target (" + m_profile + ") allows " +
                               std::to_string(floatLimit));
    return true;
}

// One accessor per constant read, returning its value from the register file
// at its registers (an array element's index clamped to the array).
bool HlslCompiler::writeAccessors(Translation& t)
{
    using namespace spirv_cross;
    CompilerGLSL* comp = t.compiler.get();
    const ShaderResources& res = t.resources;
    const char* file = m_pixel ? "lf_p" : "lf_v";
    const std::vector<MemberInfo>& members = t.members;
    // Accessors for the constants.
    std::ostringstream& acc = t.accessors;
    for (const Resource& ub : res.uniform_buffers)
    {
        const SPIRType& block = comp->get_type(ub.base_type_id);
        for (const MemberInfo& m : members)
        {
            const SPIRType& t = comp->get_type(block.member_types[m.index]);
            std::string type = glslType(t);
            std::string base = m.isArray ? std::to_string(m.reg) + " + lf_i * " + std::to_string(m.perElement)
                                         : std::to_string(m.reg);
            std::string value;
            if (m.set == RegisterSet::Float4)
            {
                if (t.columns > 1)
                {
                    bool rowMajorHlsl = m.constant.parameterClass == ParameterClass::MatrixRows;
                    uint32_t regs = rowMajorHlsl ? t.columns : t.vecsize;
                    uint32_t width = rowMajorHlsl ? t.vecsize : t.columns;
                    std::string args;
                    for (uint32_t k = 0; k < regs; ++k)
                        args += std::string(k ? ", " : "") + file + "c[" + base + " + " + std::to_string(k) +
                                "]" + swizzleOf(width);
                    if (rowMajorHlsl)
                        value = type + "(" + args + ")";
                    else
                    {
                        std::string tt = regs == width
                                             ? "mat" + std::to_string(regs)
                                             : "mat" + std::to_string(regs) + "x" + std::to_string(width);
                        value = "transpose(" + tt + "(" + args + "))";
                    }
                }
                else
                    value = std::string(file) + "c[" + base + "]" + swizzleOf(t.vecsize);
            }
            else if (m.set == RegisterSet::Int4)
            {
                value = std::string(file) + "i[" + base + "]" + swizzleOf(t.vecsize);
                if (t.basetype == SPIRType::UInt)
                    value = type + "(" + value + ")";
            }
            else
                value = type + "(" + file + "b[" + base + "] != 0)";
            if (m.isArray)
            {
                acc << type << " lf_m" << m.index << "(int lf_index)\n{\n    int lf_i = clamp(lf_index, 0, "
                    << (m.elements - 1) << ");\n    return " << value << ";\n}\n";
                acc << type << "[" << m.elements << "] lf_m" << m.index << "()\n{\n    " << type << " a["
                    << m.elements << "];\n    for (int i = 0; i < " << m.elements
                    << "; ++i)\n        a[i] = lf_m" << m.index << "(i);\n    return a;\n}\n";
            }
            else
                acc << type << " lf_m" << m.index << "()\n{\n    return " << value << ";\n}\n";
        }
    }
    return true;
}

bool HlslCompiler::placeSamplers(Translation& t, Program& out)
{
    using namespace spirv_cross;
    CompilerGLSL* comp = t.compiler.get();
    const ShaderResources& res = t.resources;
    const ShaderLimits& limits = limitsFor(m_version);
    const std::map<std::string, ExplicitRegister>& explicitRegs = m_explicit;
    // Samplers at their registers.
    struct SamplerUse
    {
        uint32_t id;
        std::string name;
        SamplerKind kind;
        ParameterType type;
        bool explicitReg;
        uint32_t reg;
    };
    std::vector<SamplerUse> samplers;
    for (const Resource& s : res.sampled_images)
    {
        const SPIRType& t = comp->get_type(s.type_id);
        SamplerUse u;
        u.id = s.id;
        u.name = comp->get_name(s.id);
        if (u.name.empty())
            u.name = s.name;
        switch (t.image.dim)
        {
        case spv::Dim2D:
            u.kind = SamplerKind::Tex2D;
            u.type = ParameterType::Sampler2D;
            break;
        case spv::DimCube:
            u.kind = SamplerKind::Cube;
            u.type = ParameterType::SamplerCube;
            break;
        case spv::Dim3D:
            u.kind = SamplerKind::Volume;
            u.type = ParameterType::Sampler3D;
            break;
        default:
            return error("X3000",
                         "sampler '" + u.name + "': only 2D, cube and volume samplers are supported");
        }
        auto ex = explicitRegs.find(u.name);
        u.explicitReg = ex != explicitRegs.end() && ex->second.set == 's';
        u.reg = u.explicitReg ? ex->second.index : 0;
        samplers.push_back(u);
    }
    std::sort(samplers.begin(), samplers.end(),
              [](const SamplerUse& a, const SamplerUse& b) { return a.id < b.id; });
    std::set<uint32_t> samplerRegs;
    for (SamplerUse& u : samplers)
        if (u.explicitReg)
        {
            if (!samplerRegs.insert(u.reg).second)
                return error("X4500", "overlapping sampler registers");
        }
    for (SamplerUse& u : samplers)
        if (!u.explicitReg)
        {
            uint32_t r = 0;
            while (samplerRegs.count(r))
                ++r;
            u.reg = r;
            samplerRegs.insert(r);
        }
    for (SamplerUse& u : samplers)
    {
        if (u.reg >= limits.samplers)
            return error(m_pixel ? "X5608" : "X4502", "sampler register s" + std::to_string(u.reg) +
                                                          " is beyond the target's " +
                                                          std::to_string(limits.samplers) + " samplers");
        comp->set_name(u.id, "lf_s" + std::to_string(u.reg));
        comp->unset_decoration(u.id, spv::DecorationDescriptorSet);
        comp->set_decoration(u.id, spv::DecorationBinding, u.reg);
        Constant c;
        c.name = u.name;
        c.set = RegisterSet::Sampler;
        c.registerIndex = u.reg;
        c.registerCount = 1;
        c.parameterClass = ParameterClass::Object;
        c.type = u.type;
        c.bytes = 4;
        out.constants.push_back(c);
        out.samplers.push_back({u.reg, u.kind});
    }
    std::sort(out.samplers.begin(), out.samplers.end(),
              [](const Sampler& a, const Sampler& b) { return a.reg < b.reg; });
    return true;
}

// Inputs as plain globals, filled from the semantic-named attributes or
// varyings before the body. SPIRV-Cross takes each for remapped (it declares
// none of them): Direct3D's input and interpolant registers are four wide and
// every kind of program meets at vec4 slots, where HLSL declares narrower
// types, and neither glslang's location options nor SPIRV-Cross's remapping
// change a variable's type.
bool HlslCompiler::placeInputs(Translation& t)
{
    using namespace spirv_cross;
    CompilerGLSL* comp = t.compiler.get();
    const ShaderResources& res = t.resources;
    const ShaderLimits& limits = limitsFor(m_version);
    std::ostringstream& copyIn = t.copyIn;
    auto& ioGlobals = t.ioGlobals;
    auto& attrs = t.attrs;
    std::set<uint32_t>& varyingsRead = t.varyingsRead;
    int& ioCount = t.ioCount;
    auto semanticOf = [&](uint32_t id)
    {
        std::string s = comp->get_decoration_string(id, spv::DecorationHlslSemanticGOOGLE);
        return s;
    };
    for (const Resource& r : res.stage_inputs)
    {
        const SPIRType& t = comp->get_type(r.type_id);
        if (!t.array.empty() || t.columns > 1)
            return error("X3000", "input '" + r.name + "': arrays and matrices are not supported as inputs");
        std::string var = "lf_io" + std::to_string(ioCount++);
        comp->set_name(r.id, var);
        comp->set_remapped_variable_state(r.id, true);
        std::string sname;
        uint32_t sindex;
        splitSemantic(semanticOf(r.id), sname, sindex);
        ioGlobals.push_back({r.id, glslType(t) + " " + var + ";"});
        if (!m_pixel)
        {
            uint32_t usage = usageNumber(sname);
            if (usage == ~0u)
                return error("X4502", "input '" + r.name + "': unknown semantic '" + semanticOf(r.id) + "'");
            bool isInt = t.basetype != SPIRType::Float;
            attrs.push_back({usage, sindex, r.id, isInt, ""});
            attrs.back().copy = var + " = " + fromVec4(attributeName(usage, sindex), t) + ";";
            if (isInt && t.basetype == SPIRType::UInt)
                attrs.back().copy = var + " = " + glslVector(t, t.vecsize) + "(" +
                                    attributeName(usage, sindex) + swizzleOf(t.vecsize) + ");";
            continue;
        }
        std::string source;
        if (sname == "COLOR" && sindex < 2)
        {
            if (sindex >= limits.colourInputs)
                return error("X5608",
                             "input COLOR" + std::to_string(sindex) + " is beyond the target's inputs");
            varyingsRead.insert(VaryingColor0 + sindex);
            source = varyingName(VaryingColor0 + sindex);
        }
        else if (sname == "TEXCOORD")
        {
            if (sindex >= limits.texCoordInputs)
                return error("X5608",
                             "input TEXCOORD" + std::to_string(sindex) + " is beyond the target's inputs");
            varyingsRead.insert(VaryingTexCoord0 + sindex);
            source = varyingName(VaryingTexCoord0 + sindex);
        }
        else if (sname == "FOG")
        {
            varyingsRead.insert(VaryingFog);
            source = varyingName(VaryingFog);
        }
        else if (sname == "VPOS" || sname == "POSITION")
            // The vertex position is not an interpolant in Direct3D 9; pixel programs
            // that declare it see the pixel's position, as VPOS gives it.
            source = "vec4(gl_FragCoord.xy - 0.5, gl_FragCoord.z, 1.0)";
        else if (sname == "VFACE")
            source = "vec4(gl_FrontFacing ? 1.0 : -1.0)";
        else
            return error("X5608", "input '" + r.name + "': unsupported semantic '" + semanticOf(r.id) + "'");
        copyIn << "    " << var << " = " << fromVec4(source, t) << ";\n";
    }
    return true;
}

// Outputs as plain globals, copied to the semantic-named varyings, gl_Position
// and the colour outputs after the body.
bool HlslCompiler::placeOutputs(Translation& t)
{
    using namespace spirv_cross;
    CompilerGLSL* comp = t.compiler.get();
    const ShaderResources& res = t.resources;
    std::ostringstream& copyOut = t.copyOut;
    auto& ioGlobals = t.ioGlobals;
    std::set<uint32_t>& colourOutputs = t.colourOutputs;
    bool wrotePosition = false;
    int& ioCount = t.ioCount;
    auto semanticOf = [&](uint32_t id)
    {
        std::string s = comp->get_decoration_string(id, spv::DecorationHlslSemanticGOOGLE);
        return s;
    };
    for (const Resource& r : res.stage_outputs)
    {
        const SPIRType& t = comp->get_type(r.type_id);
        if (!t.array.empty() || t.columns > 1)
            return error("X3000",
                         "output '" + r.name + "': arrays and matrices are not supported as outputs");
        std::string var = "lf_io" + std::to_string(ioCount++);
        comp->set_name(r.id, var);
        comp->set_remapped_variable_state(r.id, true);
        std::string sname;
        uint32_t sindex;
        splitSemantic(semanticOf(r.id), sname, sindex);
        ioGlobals.push_back({r.id, glslType(t) + " " + var + " = " + glslType(t) + "(0);"});
        if (!m_pixel)
        {
            if (sname == "POSITION")
            {
                copyOut << "    gl_Position = " << toVec4(var, t, "1.0") << ";\n";
                wrotePosition = true;
            }
            else if (sname == "COLOR" && sindex < 2)
            {
                std::string v = toVec4(var, t, "1.0");
                // Colour outputs of shader models 1 and 2 reach the rasteriser saturated.
                if (majorVersion(m_version) < 3)
                    v = "clamp(" + v + ", 0.0, 1.0)";
                copyOut << "    " << varyingName(VaryingColor0 + sindex) << " = " << v << ";\n";
            }
            else if (sname == "TEXCOORD" && sindex < 8)
                copyOut << "    " << varyingName(VaryingTexCoord0 + sindex) << " = " << toVec4(var, t)
                        << ";\n";
            else if (sname == "FOG")
                copyOut << "    " << varyingName(VaryingFog) << " = " << toVec4(var, t) << ";\n";
            else if (sname == "PSIZE")
                continue;
            else
                return error("X4502",
                             "output '" + r.name + "': unsupported semantic '" + semanticOf(r.id) + "'");
            continue;
        }
        if (sname == "COLOR" && sindex < 4)
        {
            colourOutputs.insert(sindex);
            copyOut << colourOutput(sindex, toVec4(var, t, "1.0"));
        }
        else if (sname == "DEPTH")
        {
            copyOut << "    gl_FragDepth = float(" << var << swizzleOf(t.vecsize == 1 ? 0 : 1) << ");\n";
        }
        else
            return error("X5608", "output '" + r.name + "': unsupported semantic '" + semanticOf(r.id) + "'");
    }
    // Builtins that glslang mapped itself.
    for (const BuiltInResource& b : res.builtin_outputs)
        if (b.builtin == spv::BuiltInPosition)
            wrotePosition = true;
    if (!m_pixel && !wrotePosition)
        return error("X4541", "vertex shader must minimally write all four components of POSITION");
    return true;
}

// The interface as the device sees it: a pixel program's varyings; a vertex
// program's attributes at locations in (usage, index) order, each copied to
// its stage variable before the body.
void HlslCompiler::placeAttributes(Translation& t, Program& out)
{
    if (m_pixel)
    {
        out.varyings.assign(t.varyingsRead.begin(), t.varyingsRead.end());
        return;
    }
    std::sort(t.attrs.begin(), t.attrs.end(),
              [](const Attribute& a, const Attribute& b)
              { return a.usage != b.usage ? a.usage < b.usage : a.index < b.index; });
    uint32_t location = 0;
    for (const Attribute& a : t.attrs)
    {
        VertexInput vi;
        vi.usage = a.usage;
        vi.usageIndex = a.index;
        vi.location = location++;
        vi.isInteger = a.isInt;
        out.inputs.push_back(vi);
        t.copyIn << "    " << a.copy << "\n";
    }
}

// Our declarations, which SPIRV-Cross writes after its version and extension
// lines: the program's interface (glsl_interface.h; SPIRV-Cross declares the
// samplers), the stage variables as plain globals and the constant accessors.
void HlslCompiler::declareInterface(Translation& t, const Program& out)
{
    spirv_cross::CompilerGLSL& comp = *t.compiler;
    auto declare = [&](const std::string& line) { comp.add_header_line(line); };
    InterfaceExtras extras;
    extras.colourOutputs.assign(t.colourOutputs.begin(), t.colourOutputs.end());
    extras.declareSamplers = false;
    for (const std::string& line : interfaceDeclarations(out, extras))
        declare(line);
    for (const auto& io : t.ioGlobals)
        declare(io.second);
    const std::string accessors = t.accessors.str();
    if (!accessors.empty())
        declare(accessors.substr(0, accessors.size() - 1)); // the header adds the last line break
    // SPIRV-Cross names the entry point main whatever it was called; the
    // preprocessor renames it for our main (mainFunction) to call.
    declare("#define main lf_main");
}

// SPIRV-Cross's GLSL of the body, with our declarations in its header and
// constant reads going through the accessors.
bool HlslCompiler::emitBody(Translation& t, std::string& text)
{
    spirv_cross::CompilerGLSL::Options opts;
    opts.version = 450;
    opts.es = false;
    opts.vulkan_semantics = false;
    opts.separate_shader_objects = false;
    opts.enable_420pack_extension = true;
    t.compiler->set_common_options(opts);
    try
    {
        text = t.compiler->compile();
    }
    catch (const std::exception& e)
    {
        return error("X3000", std::string("internal: ") + e.what());
    }
    std::set<uint32_t> arrayMembers;
    for (const MemberInfo& m : t.members)
        if (m.isArray)
            arrayMembers.insert(m.index);
    std::string problem, rewritten;
    if (!rewriteConstantReads(text, arrayMembers, rewritten, problem))
        return error("X3000", "internal: " + problem);
    text = std::move(rewritten);
    return true;
}

// Our main: the varyings cleared (vertex), the inputs copied in, the body,
// the outputs copied out, then the epilogue.
std::string HlslCompiler::mainFunction(const Translation& t) const
{
    std::string g = "#undef main\n" + mainOpening();
    if (!m_pixel)
        g += clearedVaryings();
    g += t.copyIn.str() + "    lf_main();\n" + t.copyOut.str();
    return g + (m_pixel ? mainClosing() : vertexClosing());
}

bool HlslCompiler::writeGlsl(Translation& t, Program& out)
{
    out.stage = m_pixel ? Stage::Pixel : Stage::Vertex;
    out.version = m_version;
    out.floatRegisters = t.floatCount;
    out.intRegisters = t.intCount;
    out.boolRegisters = t.boolCount;
    placeAttributes(t, out);
    declareInterface(t, out);
    std::string body;
    if (!emitBody(t, body))
        return false;
    out.glsl = body + mainFunction(t);
    for (const MemberInfo& m : t.members)
        out.constants.push_back(m.constant);
    std::stable_sort(out.constants.begin(), out.constants.end(),
                     [](const Constant& a, const Constant& b) { return a.name < b.name; });

#ifndef NDEBUG
    // Guards the steps above; release builds trust them (the tests check
    // every program they translate).
    std::string log;
    if (!checkGlsl(out.glsl, out.stage, log))
        return error("X3000", "internal: translated program does not compile: " + log);
#endif
    return true;
}

// Adds to a pixel program the form for a depth texture at each 2D sampler it
// reads projectively (depth_variants.h). A sampler the form cannot be made for
// (read by a plain lookup too) keeps the plain form only.
void HlslCompiler::addDepthVariants(const std::vector<uint32_t>& spirv, Program& out)
{
    if (!hasProjectedLookups(spirv))
        return;
    const std::string messages = m_messages;
    std::vector<std::pair<uint32_t, std::string>> variants;
    for (const Constant& c : out.constants)
    {
        std::vector<uint32_t> patched;
        Program variant;
        if (c.set == RegisterSet::Sampler && c.type == ParameterType::Sampler2D &&
            makeDepthSamplerVariant(spirv, c.name, patched) && toGlsl(patched, variant))
            variants.emplace_back(1u << c.registerIndex, variant.glsl);
    }
    m_messages = messages;
    out.glsl = combineDepthVariants(out.glsl, variants);
}

bool HlslCompiler::run(const std::vector<Macro>& macros, const std::string& entry, Program& out,
                       std::string& messages)
{
    out = Program();
    m_version = profileVersion(m_profile);
    bool ok = false;
    if (m_version == 0)
        error("X3000", "unknown profile '" + m_profile + "'");
    else
    {
        m_pixel = (m_version >> 16) == 0xFFFFu;
        std::vector<uint32_t> spirv;
        if (toSpirv(macros, entry, spirv) && (!unrollsLoops(m_version) || unrollLoops(spirv)) &&
            toGlsl(spirv, out))
        {
            const ShaderLimits& limits = limitsFor(m_version);
            SlotCount count = countSlots(spirv, m_version);
            std::string over = checkSlots(limits, count, m_profile);
            if (!count.refused.empty())
                error("X3000", "internal: the SPIR-V optimiser refused the program: " + count.refused);
            else if (!over.empty())
                error(m_pixel ? "X5608" : "X4502", over);
            else
                ok = true;
            if (ok && m_pixel)
                addDepthVariants(spirv, out);
        }
    }
    messages = m_messages;
    return ok;
}

} // namespace

uint32_t profileVersion(const std::string& profile)
{
    static const std::pair<const char*, uint32_t> table[] = {
        {"vs_1_1", 0xFFFE0101u}, {"vs_2_0", 0xFFFE0200u}, {"vs_3_0", 0xFFFE0300u},
        {"ps_1_4", 0xFFFF0104u}, {"ps_2_0", 0xFFFF0200u}, {"ps_3_0", 0xFFFF0300u},
    };
    std::string p = lower(profile);
    for (auto& e : table)
        if (p == e.first)
            return e.second;
    return 0;
}

namespace
{
// Changes whenever a change of this translator can change what it produces,
// so entries of the translation cache written by another version are ignored.
constexpr uint32_t kTranslatorVersion = 8;

// The build ID of the binary the translator runs from, else a hash of that
// file's bytes: a rebuilt translator does not read what an earlier build wrote,
// even where its version number was not changed, while the same build run from
// another folder (a copied runtime folder, another checkout) shares its entries.
struct CBinaryLookup
{
    uintptr_t address = 0;
    std::string buildId; // hex; empty when the object has no GNU build ID note
    bool found = false;
};

int findBuildId(dl_phdr_info* info, size_t, void* data)
{
    auto* lookup = static_cast<CBinaryLookup*>(data);
    bool contains = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !contains; ++i)
    {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
        contains = ph.p_type == PT_LOAD && lookup->address >= start && lookup->address - start < ph.p_memsz;
    }
    if (!contains)
        return 0;
    lookup->found = true;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i)
    {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        const auto* at = reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr);
        const uint8_t* end = at + ph.p_memsz;
        while (size_t(end - at) >= sizeof(ElfW(Nhdr)))
        {
            const auto* note = reinterpret_cast<const ElfW(Nhdr)*>(at);
            const size_t nameBytes = (note->n_namesz + 3u) & ~size_t(3);
            const size_t descBytes = (note->n_descsz + 3u) & ~size_t(3);
            const uint8_t* name = at + sizeof(ElfW(Nhdr));
            const uint8_t* desc = name + nameBytes;
            if (nameBytes > size_t(end - name) || descBytes > size_t(end - desc))
                break;
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0)
            {
                static const char digits[] = "0123456789abcdef";
                for (size_t b = 0; b < note->n_descsz; ++b)
                {
                    lookup->buildId += digits[desc[b] >> 4];
                    lookup->buildId += digits[desc[b] & 15];
                }
                return 1;
            }
            at = desc + descBytes;
        }
    }
    return 1;
}

const std::string& buildIdentity()
{
    static const std::string identity = []
    {
        CBinaryLookup lookup;
        lookup.address = reinterpret_cast<uintptr_t>(&profileVersion);
        dl_iterate_phdr(&findBuildId, &lookup);
        if (!lookup.buildId.empty())
            return "build-id " + lookup.buildId;
        Dl_info info = {};
        if (!dladdr(reinterpret_cast<void*>(&profileVersion), &info) || !info.dli_fname)
            return std::string();
        std::ifstream file(info.dli_fname, std::ios::binary);
        if (!file)
            return std::string();
        Sha256 h;
        char buffer[1 << 16];
        while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
            h.add(buffer, size_t(file.gcount()));
        return "sha256 " + toHex(h.finish());
    }();
    return identity;
}

CacheKey cacheKey(const std::string& source, const std::string& name, const std::vector<Macro>& macros,
                  const std::string& entry, const std::string& profile)
{
    Sha256 h;
    h.addField("lumenfold hlsl");
    h.addField(std::to_string(kTranslatorVersion) + "/" + std::to_string(GLSLANG_VERSION_MAJOR) + "." +
               std::to_string(GLSLANG_VERSION_MINOR) + "." + std::to_string(GLSLANG_VERSION_PATCH));
    h.addField(buildIdentity());
    h.addField(lower(profile));
    h.addField(entry);
    h.addField(name);
    h.addField(std::to_string(macros.size()));
    for (const Macro& m : macros)
    {
        h.addField(m.name);
        h.addField(m.value);
    }
    h.add(source.data(), source.size());
    return h.finish();
}
} // namespace

bool compileHlsl(const std::string& source, const std::string& sourceName, const std::vector<Macro>& macros,
                 const std::string& entry, const std::string& profile, Program& out, std::string& messages)
{
    const std::string name = sourceName.empty() ? "memory" : sourceName;
    const std::string entryPoint = entry.empty() ? "main" : entry;
    // A text past the preprocessor's input cap is refused as it would refuse
    // it, before it is hashed for the cache or copied for the compile.
    const size_t inputCap = PreprocessLimits().maxInputBytes;
    if (source.size() > inputCap)
    {
        out = Program();
        messages = name + "(1,1): error X1000: text larger than " + std::to_string(inputCap) + " bytes\n";
        return false;
    }
    const bool cached = translationCacheEnabled();
    CacheKey key = {};
    if (cached)
    {
        key = cacheKey(source, name, macros, entryPoint, profile);
        CachedResult hit;
        if (readCachedResult(key, kTranslatorVersion, hit))
        {
            out = hit.ok ? std::move(hit.program) : Program();
            messages = hit.messages;
            return hit.ok;
        }
    }
    // glslang's parser and its passes, the SPIR-V optimiser and SPIRV-Cross
    // recurse with the depth of an expression or of nested statements; the
    // outline check bounds that depth (maxExpressionDepth), and the deepest
    // program it lets through needs under 3 MB of stack: the compile runs on
    // a thread with ten times that.
    constexpr size_t frontEndStack = 32u << 20;
    HlslCompiler c(source, name, profile);
    bool ok = false;
    if (!runWithStack(frontEndStack, [&] { ok = c.run(macros, entryPoint, out, messages); }))
    {
        out = Program();
        messages = name + "(1,1): error X3000: internal: no thread could be started for the compile\n";
        return false; // not cached: another attempt may find the resources
    }
    if (cached)
    {
        CachedResult result;
        result.ok = ok;
        result.messages = messages;
        if (ok)
            result.program = out;
        writeCachedResult(key, kTranslatorVersion, result);
    }
    return ok;
}

bool checkGlsl(const std::string& glsl, Stage stage, std::string& log)
{
    initialiseGlslang();
    EShLanguage lang = stage == Stage::Pixel ? EShLangFragment : EShLangVertex;
    glslang::TShader shader(lang);
    const char* s = glsl.c_str();
    shader.setStrings(&s, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, lang, glslang::EShClientNone, 0);
    if (!shader.parse(GetDefaultResources(), 450, false, EShMsgDefault))
    {
        log = shader.getInfoLog();
        return false;
    }
    return true;
}

} // namespace ShaderTrans
