// Assembly through MojoShader, disassembly through its "d3d" output, and the
// container's text form.
#include "shadertrans/assembler.h"

#include "ctab.h"
#include "preprocessor.h"
#include "shader_budget.h"
#include "tokens.h"

#include <mojoshader.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sstream>
#include <vector>

namespace ShaderTrans
{
namespace
{

// Turns shader text into token code and back. assembleShader sends text that opens with the
// container word to containerFromText and packs it with makeContainer; other text is preprocessed,
// checked against a budget, rewritten by plainConstantIndices and given to MojoShader, and the
// result is kept if translate accepts it. disassembleShader and constantTable both begin with
// openShader, then treat a container and a token stream apart. containerToText and
// containerFromText have to agree on the line format, as one reads what the other writes.
const char* const containerWord = "lfsh_container";

const char* kindName(SamplerKind k)
{
    return k == SamplerKind::Cube ? "cube" : k == SamplerKind::Volume ? "volume" : "2d";
}

bool firstWordIs(const std::string& text, const char* word)
{
    // A prefix test at the first character that is neither blank nor comment. What follows the
    // word is not looked at here; containerFromText compares the whole key.
    size_t at = 0;
    while (at < text.size())
    {
        // Skip blanks and whole comment lines before the first word.
        if (std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        else if (text.compare(at, 2, "//") == 0 || text[at] == ';')
        {
            // A comment without a newline moves to text.size(), which ends the loop; comparing at
            // that position is allowed and sees an empty string.
            size_t eol = text.find('\n', at);
            at = eol == std::string::npos ? text.size() : eol + 1;
        }
        else
            break;
    }
    return text.compare(at, std::strlen(word), word) == 0;
}

// "c[4]" is accepted by the original assembler for "c4"; MojoShader wants the
// plain form.
std::string plainConstantIndices(const std::string& text)
{
    // Characters other than blanks, digits and the brackets are copied as they are, newlines among
    // them, so the line count stays the same and pre.lines still fits the rewritten text.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // The c has to begin a word: in "abc[4]" the letter before it makes it part of a longer
        // name, and the text is left alone.
        if (text[i] == 'c' && i + 1 < text.size() && text[i + 1] == '[' &&
            (i == 0 || !(std::isalnum(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '_')))
        {
            size_t j = i + 2;
            while (j < text.size() && text[j] == ' ')
                ++j;
            size_t digits = j;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])))
                ++j;
            size_t close = j;
            while (close < text.size() && text[close] == ' ')
                ++close;
            // Only a plain number between the brackets is rewritten: "c[ 12 ]" becomes "c12".
            // "c[a0.x + 4]" has no digit after the bracket, so it is copied unchanged and stays
            // relative addressing.
            if (j > digits && close < text.size() && text[close] == ']')
            {
                out += 'c';
                out.append(text, digits, j - digits);
                // Stops on the closing bracket; the loop's own increment steps past it.
                i = close;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// End tokens after the copy of a program MojoShader disassembles: more than
// the longest instruction (a token and 15 parameters).
constexpr size_t kDisassemblyPadWords = 32;

// The opening of the shader readers below: the program's size in bytes and,
// for the library's own container, the parsed program. False, with error set,
// for code that is no shader or a damaged container.
bool openShader(const void* code, size_t maxBytes, size_t& size, bool& isContainer, Program& container,
                std::string& error)
{
    size = programSize(code, maxBytes);
    if (size == 0)
    {
        error = "not a shader";
        return false;
    }
    uint32_t first;
    std::memcpy(&first, code, 4);
    isContainer = first == containerMagic;
    // A token stream passes without parseContainer being called and leaves container as it was
    // handed in, so callers have to look at isContainer before using it.
    return !isContainer || parseContainer(code, size, container, error);
}
} // namespace

std::string profileName(uint32_t version)
{
    if (!isVersionToken(version))
        return std::string();
    // The upper half of the version token tells the stage: 0xFFFF0300 gives "ps_3_0", 0xFFFE0200
    // gives "vs_2_0".
    return std::string((version >> 16) == 0xFFFFu ? "ps_" : "vs_") + std::to_string(majorVersion(version)) +
           "_" + std::to_string(minorVersion(version));
}

// The header has to come first and the GLSL and end last, because the reader accepts nothing but
// "end" after the GLSL. Fields are parted by blanks and read back with >>, so a constant's name
// must hold no blank to survive the round trip.
std::string containerToText(const Program& p)
{
    std::ostringstream o;
    o << containerWord << " " << profileName(p.version) << "\n";
    o << "registers " << p.floatRegisters << " " << p.intRegisters << " " << p.boolRegisters << "\n";
    for (const VertexInput& in : p.inputs)
        o << "input " << usageName(in.usage) << " " << in.usageIndex << " " << in.location << " "
          << (in.isInteger ? "int" : "float") << "\n";
    for (const Sampler& s : p.samplers)
        o << "sampler " << s.reg << " " << kindName(s.kind) << "\n";
    for (uint32_t v : p.varyings)
        o << "varying " << varyingName(v) << "\n";
    // Set, class and type are written as numbers; the reader refuses those above 3, 5 and 14, so a
    // larger enumerator needs a change there too.
    for (const Constant& c : p.constants)
        o << "constant " << c.name << " " << uint32_t(c.set) << " " << c.registerIndex << " "
          << c.registerCount << " " << uint32_t(c.parameterClass) << " " << uint32_t(c.type) << " " << c.rows
          << " " << c.columns << " " << c.elements << " " << c.bytes << "\n";
    // The announced count must equal the lines the reader will take. "a\nb" and "a\nb\n" both
    // count as 2, the former because its open last line is added and given a newline below; empty
    // GLSL counts as 0.
    size_t lines = 0;
    for (char ch : p.glsl)
        lines += ch == '\n';
    if (!p.glsl.empty() && p.glsl.back() != '\n')
        ++lines;
    o << "glsl " << lines << "\n" << p.glsl;
    if (!p.glsl.empty() && p.glsl.back() != '\n')
        o << "\n";
    o << "end\n";
    return o.str();
}

// Fills out while reading, so after a failure it may hold part of a program. The lines between
// header and GLSL may come in any order, and whatever follows "end" is not read. A missing
// registers line is accepted and leaves the counts as Program sets them.
bool containerFromText(const std::string& text, Program& out, std::string& error)
{
    out = Program();
    size_t lineNo = 0;
    // Returns false so that a failing branch can report and leave in one statement. lineNo is
    // captured by reference and gives the line reached at that moment.
    auto bad = [&](const std::string& why)
    {
        error = "(" + std::to_string(lineNo) + ",1): " + why;
        return false;
    };
    if (text.size() > containerMaxTextBytes)
    {
        lineNo = 1;
        return bad("container text of " + std::to_string(text.size()) + " bytes (at most " +
                   std::to_string(containerMaxTextBytes) + ")");
    }
    // One pass over the text: each line is looked at once, the GLSL is
    // copied once.
    size_t at = 0;
    auto nextLine = [&](size_t& begin, size_t& end)
    {
        // The position can be one past text.size() after a last line without a newline, hence >=
        // and not ==. Text that ends in a newline yields no extra empty line.
        if (at >= text.size())
            return false;
        begin = at;
        end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        at = end + 1;
        return true;
    };
    bool haveHeader = false, haveRegisters = false, haveGlsl = false;
    size_t begin, end;
    while (nextLine(begin, end))
    {
        ++lineNo;
        // Blank and comment lines are skipped before any stream is made.
        size_t first = begin;
        while (first < end && std::isspace(static_cast<unsigned char>(text[first])))
            ++first;
        if (first == end || text.compare(first, 2, "//") == 0)
            continue;
        std::istringstream w(text.substr(first, end - first));
        std::string key;
        w >> key;
        if (!haveHeader)
        {
            std::string profile;
            if (key != containerWord || !(w >> profile))
                return bad("expected '" + std::string(containerWord) + " <profile>'");
            // A version of 0 stands for a profile that is not known, so it is tested before the
            // stage is derived from the upper half.
            out.version = profileVersion(profile);
            if (!out.version)
                return bad("unknown profile '" + profile + "'");
            out.stage = (out.version >> 16) == 0xFFFFu ? Stage::Pixel : Stage::Vertex;
            haveHeader = true;
            continue;
        }
        // This is the one way to return true, so a glsl line is required even for empty GLSL,
        // which is written as "glsl 0". An "end" that comes earlier is reported as an unknown
        // line.
        if (haveGlsl)
        {
            if (key != "end")
                return bad("expected 'end'");
            return true;
        }
        if (key == "registers")
        {
            if (haveRegisters)
                return bad("second registers line");
            if (!(w >> out.floatRegisters >> out.intRegisters >> out.boolRegisters))
                return bad("malformed registers line");
            haveRegisters = true;
        }
        else if (key == "input")
        {
            std::string usage, kind;
            VertexInput vi;
            if (!(w >> usage >> vi.usageIndex >> vi.location >> kind))
                return bad("malformed input line");
            // The value ~0u marks a usage that was not found; the names of usages 0 to 13 are
            // tried, and a valid one overwrites it.
            vi.usage = ~0u;
            for (uint32_t u = 0; u < 14; ++u)
                if (usageName(u) == usage)
                    vi.usage = u;
            if (vi.usage == ~0u || (kind != "int" && kind != "float"))
                return bad("malformed input line");
            // Tested before the push; as the list grows by one at a time, equality is enough to
            // hold it at containerMaxInputs.
            if (out.inputs.size() == containerMaxInputs)
                return bad("more than " + std::to_string(containerMaxInputs) + " input lines");
            vi.isInteger = kind == "int";
            out.inputs.push_back(vi);
        }
        else if (key == "sampler")
        {
            Sampler s;
            std::string kind;
            if (!(w >> s.reg >> kind))
                return bad("malformed sampler line");
            if (kind == "2d")
                s.kind = SamplerKind::Tex2D;
            else if (kind == "cube")
                s.kind = SamplerKind::Cube;
            else if (kind == "volume")
                s.kind = SamplerKind::Volume;
            else
                return bad("unknown sampler kind '" + kind + "'");
            if (out.samplers.size() == containerMaxSamplers)
                return bad("more than " + std::to_string(containerMaxSamplers) + " sampler lines");
            out.samplers.push_back(s);
        }
        else if (key == "varying")
        {
            std::string name;
            w >> name;
            // Walks the slots until the name matches; arriving at VaryingCount means that no slot
            // has it.
            uint32_t slot = 0;
            while (slot < VaryingCount && varyingName(slot) != name)
                ++slot;
            if (slot == VaryingCount)
                return bad("unknown varying '" + name + "'");
            // Repeated names are not refused, so the list could outgrow the number of slots
            // without this bound. The order of the lines is kept.
            if (out.varyings.size() == VaryingCount)
                return bad("more than " + std::to_string(VaryingCount) + " varying lines");
            out.varyings.push_back(slot);
        }
        else if (key == "constant")
        {
            Constant c;
            // Read as plain numbers so their ranges can be tested before the casts below. The
            // tests stand after the extraction in the same condition, so they are not evaluated
            // when a field is missing.
            uint32_t set, cls, type;
            if (!(w >> c.name >> set >> c.registerIndex >> c.registerCount >> cls >> type >> c.rows >>
                  c.columns >> c.elements >> c.bytes) ||
                set > 3 || cls > 5 || type > 14)
                return bad("malformed constant line");
            if (out.constants.size() == containerMaxConstants)
                return bad("more than " + std::to_string(containerMaxConstants) + " constant lines");
            c.set = RegisterSet(set);
            c.parameterClass = ParameterClass(cls);
            c.type = ParameterType(type);
            out.constants.push_back(c);
        }
        else if (key == "glsl")
        {
            size_t count;
            if (!(w >> count))
                return bad("malformed glsl line");
            // Bounds the loop below before it starts, whatever number the text announces.
            if (count > containerMaxGlslLines)
                return bad("glsl text of " + std::to_string(count) + " lines (at most " +
                           std::to_string(containerMaxGlslLines) + ")");
            // The lines are taken verbatim, each with its newline.
            const size_t glslBegin = at;
            size_t glslEnd = at;
            for (size_t i = 0; i < count; ++i)
            {
                // begin is only scratch here; glslEnd ends up at the newline of the last line
                // taken. lineNo goes on counting, so an error after the GLSL names the right line.
                if (!nextLine(begin, glslEnd))
                    return bad("glsl text shorter than announced");
                ++lineNo;
            }
            // The range stops before its last newline, which is counted apart: for two lines
            // "a\nb\n" the range has 3 bytes and the total is 4. With a count of 0 both are 0.
            const size_t bytes = glslEnd - glslBegin + (count != 0);
            if (bytes > containerMaxGlslBytes)
                return bad("glsl text of " + std::to_string(bytes) + " bytes (at most " +
                           std::to_string(containerMaxGlslBytes) + ")");
            out.glsl.assign(text, glslBegin, glslEnd - glslBegin);
            if (count != 0)
                out.glsl += '\n';
            haveGlsl = true;
        }
        else
            return bad("unknown line '" + key + "'");
    }
    // Reached when the text runs out before "end". Without a header it held nothing but blank and
    // comment lines.
    return bad(haveHeader ? "missing 'end'" : "empty shader text");
}

// On success messages is left as it came in; on failure code is empty and messages names the
// shader, the line and the reason.
bool assembleShader(const std::string& text, const std::string& name, const std::vector<Macro>& macros,
                    std::vector<uint32_t>& code, std::string& messages)
{
    const std::string shownName = name.empty() ? "memory" : name;
    code.clear();
    // Tested ahead of the preprocessor, so container text keeps its GLSL verbatim and macros have
    // no effect on it.
    if (firstWordIs(text, containerWord))
    {
        Program p;
        std::string error;
        if (!containerFromText(text, p, error))
        {
            // The reader's text begins with its position, so the first colon is the one after it:
            // "(3,1): missing 'end'" becomes "(3,1): error X1000: missing 'end'".
            messages = shownName + error.insert(error.find(':') + 1, " error X1000:") + "\n";
            return false;
        }
        code = makeContainer(p);
        return true;
    }
    // The text MojoShader reads holds no directive and no macro: its own
    // preprocessor, which it always runs, finds nothing to do, so none of its
    // faults (unbounded expansion, deep nesting, quotes left open) can be
    // reached.
    PreprocessResult pre;
    if (!preprocess(text, shownName, macros, PreprocessDialect::Assembly, pre))
    {
        messages = shownName + "(" + std::to_string(pre.errorLine) + ",1): error X1000: " + pre.error + "\n";
        return false;
    }
    // MojoShader's parse grows faster than the text: past a budget far over
    // what any shader model holds, it is not called (shader_budget.h).
    const BudgetError over = checkAssemblyBudget(pre.text, pre.lines);
    // A line of 0 means the text is within the budget. The check is given pre.lines, and its line
    // is printed without going through sourceLine.
    if (over.line != 0)
    {
        messages = shownName + "(" + std::to_string(over.line) +
                   ",1): error X1000: program too complex: " + over.text + "\n";
        return false;
    }
    const std::string source = plainConstantIndices(pre.text);
    // MojoShader numbers the lines of the text it is given; the source's
    // number of each (after #line) is in pre.lines.
    auto sourceLine = [&](int line) {
        return line >= 1 && size_t(line) <= pre.lines.size() ? pre.lines[size_t(line) - 1]
                                                             : std::max(line, 1);
    };
    const MOJOSHADER_parseData* d =
        MOJOSHADER_assemble(shownName.c_str(), source.c_str(), unsigned(source.size()), nullptr, 0, nullptr,
                            0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Eight bytes are the version token and the end token, the least a program can be.
    bool ok = d->error_count == 0 && d->output && d->output_len >= 8;
    if (!ok)
    {
        // Each error gets a line of its own; when there is none to quote, the general message
        // below keeps the failure from being silent.
        for (int i = 0; i < d->error_count; ++i)
        {
            messages += shownName + "(" + std::to_string(sourceLine(d->errors[i].error_position)) +
                        ",1): error X1000: " + (d->errors[i].error ? d->errors[i].error : "assembly failed") +
                        "\n";
        }
        if (d->error_count == 0)
            messages += shownName + "(1,1): error X1000: assembly failed\n";
    }
    else
    {
        // The output belongs to d, so it is copied out before MOJOSHADER_freeParseData. Its length
        // is in bytes, hence the division.
        code.resize(size_t(d->output_len) / 4);
        std::memcpy(code.data(), d->output, code.size() * 4);
        // Check now that we can translate what was assembled, so failures show here.
        Program p;
        // The translated program is dropped; only whether translate succeeds matters, and a
        // failure clears the code that was just copied.
        std::string error;
        if (!translate(code.data(), code.size() * 4, p, error))
        {
            messages += shownName + "(1,1): error X1000: " + error + "\n";
            code.clear();
            ok = false;
        }
    }
    // Success and failure both pass here, so the parse data is freed once on either path; an early
    // return above would leak it.
    MOJOSHADER_freeParseData(d);
    return ok;
}

bool disassembleShader(const void* code, size_t maxBytes, std::string& text, std::string& error)
{
    size_t size = 0;
    bool isContainer = false;
    Program p;
    if (!openShader(code, maxBytes, size, isContainer, p, error))
        return false;
    if (isContainer)
    {
        text = containerToText(p);
        return true;
    }
    // MojoShader reads an instruction's parameters by its opcode, whatever the
    // stream holds: the last instruction before the end token can send it
    // past the program by up to one instruction (at most 16 words). It reads
    // a copy followed by end tokens, so such a read stops inside the copy.
    std::vector<uint32_t> padded(size / 4 + kDisassemblyPadWords, endToken);
    // Overwrites the front of a buffer filled with end tokens: a program of 40 bytes takes 10
    // words and is followed by 32 end tokens. MojoShader is still told the program's own size.
    std::memcpy(padded.data(), code, size);
    const MOJOSHADER_parseData* d = MOJOSHADER_parse(
        MOJOSHADER_PROFILE_D3D, nullptr, reinterpret_cast<const unsigned char*>(padded.data()),
        unsigned(size), nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    // Without an error count the output may still be null, so both are tested before the text is
    // copied.
    bool ok = d->error_count == 0 && d->output;
    if (ok)
        text.assign(d->output, size_t(d->output_len));
    else
        error = d->error_count && d->errors[0].error ? d->errors[0].error : "disassembly failed";
    MOJOSHADER_freeParseData(d);
    return ok;
}

// False comes from openShader alone. A token stream without a table gives true and an empty list,
// so callers tell the two apart by the return value.
bool constantTable(const void* code, size_t maxBytes, std::vector<Constant>& out, std::string& error)
{
    out.clear();
    size_t size = 0;
    bool isContainer = false;
    Program p;
    if (!openShader(code, maxBytes, size, isContainer, p, error))
        return false;
    if (isContainer)
    {
        out = p.constants;
        return true;
    }
    const uint32_t* w = static_cast<const uint32_t*>(code);
    size_t words = size / 4;
    // Goes from instruction to instruction after the version token. A plain search for the marker
    // word could match an operand, such as a value in a def.
    for (size_t at = 1; at < words && w[at] != endToken;)
    {
        size_t n = instructionWords(w[0], w + at, words - at);
        // A length of 0 means the instruction runs past the program; the walk ends there, since no
        // next position can be found.
        if (n == 0)
            break;
        // The test for two words comes before the marker is read, because a comment may be empty.
        if ((w[at] & 0xFFFF) == commentOpcode && n >= 2 && w[at + 1] == 0x42415443u)
        {
            // The table starts after the comment token and the marker: a comment of 10 words
            // leaves 8, which is 32 bytes. The first table found ends the search.
            parseConstantTable(reinterpret_cast<const uint8_t*>(w + at + 2), (n - 2) * 4, out);
            return true;
        }
        at += n;
    }
    return true; // no table: an empty one
}

} // namespace ShaderTrans
