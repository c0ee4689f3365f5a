// Assembly through MojoShader, disassembly through its "d3d" output, and the
// container's text form.
#include "shadertrans/assembler.h"

#include "ctab.h"
#include "tokens.h"

#include <mojoshader.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace ShaderTrans
{
namespace
{

const char* const containerWord = "lfsh_container";

const char* kindName(SamplerKind k)
{
    return k == SamplerKind::Cube ? "cube" : k == SamplerKind::Volume ? "volume" : "2d";
}

bool firstWordIs(const std::string& text, const char* word)
{
    size_t at = 0;
    while (at < text.size())
    {
        // Skip blanks and whole comment lines before the first word.
        if (std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        else if (text.compare(at, 2, "//") == 0 || text[at] == ';')
        {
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
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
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
            if (j > digits && close < text.size() && text[close] == ']')
            {
                out += 'c';
                out.append(text, digits, j - digits);
                i = close;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The opening of the shader readers below: the program's size in bytes and,
// for the library's own container, the parsed program. False, with error set,
// for code that is no shader or a damaged container.
// MojoShader's preprocessor expands a macro again inside its own expansion in
// some positions ("#define v (v)" never returns): a macro that refers to
// itself, directly or through others, is refused before it is handed over.
// Returns the first such macro's name and the line defining it (0 if it comes
// from `macros`), or an empty name.
std::pair<std::string, int> findRecursiveMacro(const std::string& text, const std::vector<Macro>& macros)
{
    std::map<std::string, std::pair<std::set<std::string>, int>> uses; // macro -> names in its body, line
    auto wordsOf = [](const std::string& body)
    {
        std::set<std::string> words;
        for (size_t i = 0; i < body.size();)
        {
            if (std::isalpha(static_cast<unsigned char>(body[i])) || body[i] == '_')
            {
                size_t end = i;
                while (end < body.size() &&
                       (std::isalnum(static_cast<unsigned char>(body[end])) || body[end] == '_'))
                    ++end;
                words.insert(body.substr(i, end - i));
                i = end;
            }
            else
                ++i;
        }
        return words;
    };
    for (const Macro& m : macros)
        uses[m.name] = {wordsOf(m.value), 0};
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line))
    {
        ++lineNo;
        const int first = lineNo;
        while (!line.empty() && line.back() == '\\')
        {
            std::string more;
            if (!std::getline(in, more))
                break;
            ++lineNo;
            line.pop_back();
            line += more;
        }
        // "#define", also "# define" and (as MojoShader reads it) "#definename".
        size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line[at] != '#')
            continue;
        at = line.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || line.compare(at, 6, "define") != 0)
            continue;
        at = line.find_first_not_of(" \t", at + 6);
        size_t end = at;
        while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_'))
            ++end;
        if (at == std::string::npos || end == at)
            continue;
        const std::string name = line.substr(at, end - at);
        const std::string body = line.substr(end);
        // Every definition of a name counts: MojoShader keeps the first
        // (a second is an error) unless an "#undef" came between, which may
        // sit in a branch it skips.
        auto found = uses.find(name);
        if (found == uses.end())
            uses[name] = {wordsOf(body), first};
        else
        {
            const std::set<std::string> more = wordsOf(body);
            found->second.first.insert(more.begin(), more.end());
        }
    }
    // Depth-first search for a cycle among macro names.
    std::map<std::string, int> state; // 1 on the current path, 2 done
    std::function<bool(const std::string&)> cycles = [&](const std::string& name)
    {
        state[name] = 1;
        for (const std::string& used : uses[name].first)
        {
            if (!uses.count(used))
                continue;
            if (state[used] == 1 || (state[used] == 0 && cycles(used)))
                return true;
        }
        state[name] = 2;
        return false;
    };
    for (const auto& entry : uses)
        if (state[entry.first] == 0 && cycles(entry.first))
            return {entry.first, entry.second.second};
    return {std::string(), 0};
}

// MojoShader's lexer never returns when a buffer it reads ends inside a quote,
// and a macro's body, a macro's argument and an argument made a string by
// "#x" are each read as a buffer of their own, with no line end to stop the
// quote: "#define Q \"" then "Q", "F(\")" or "S(a\\)" never return (a NUL
// byte ends a quote for the lexer just as the buffer's end does). Such text
// is refused before it is handed over: a quote that a line leaves open or
// that holds a NUL byte, and a backslash that does not end a line, outside
// comments ("//", "/* */" and the assembler's ";") and quotes. Neither can assemble anyway (a
// preprocessor text is ill-formed with either). Returns the reason and the
// line (1 for the first), or an empty reason.
std::pair<std::string, int> findUnlexableText(const std::string& text)
{
    int line = 1;
    size_t i = 0;
    auto skipToLineEnd = [&]
    {
        while (i < text.size() && text[i] != '\n')
            ++i;
    };
    while (i < text.size())
    {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\n')
        {
            ++line;
            ++i;
        }
        else if ((c == '/' && next == '/') || c == ';')
            skipToLineEnd();
        else if (c == '/' && next == '*')
        {
            const size_t end = text.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? text.size() : end + 2;
            line += int(std::count(text.begin() + long(i), text.begin() + long(stop), '\n'));
            i = stop;
        }
        else if (c == '"' || c == '\'')
        {
            const int first = line;
            ++i;
            while (i < text.size() && text[i] != c && text[i] != '\n' && text[i] != '\0')
            {
                // An escaped character, or a line continued inside the quote.
                if (text[i] == '\\' && i + 1 < text.size())
                {
                    line += text[i + 1] == '\n' ? 1 : 0;
                    ++i;
                }
                ++i;
            }
            if (i < text.size() && text[i] == '\0')
                return {"a NUL byte inside a quote", line};
            if (i >= text.size() || text[i] != c)
                return {"quote left open at the end of the line", first};
            ++i;
        }
        else if (c == '\\')
        {
            // A line continuation ("\\" then "\n" or "\r\n"); a backslash ending
            // the text is one too (a line end is added).
            size_t after = i + 1;
            if (after < text.size() && text[after] == '\r')
                ++after;
            if (after < text.size() && text[after] != '\n')
                return {"backslash outside a quote that does not end the line", line};
            i = after;
        }
        else
            ++i;
    }
    return {std::string(), 0};
}

// End tokens after the copy of a program MojoShader disassembles: more than
// the longest instruction (a token and 15 parameters).
constexpr size_t kDisassemblyPadWords = 32;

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
    return !isContainer || parseContainer(code, size, container, error);
}
} // namespace

std::string profileName(uint32_t version)
{
    if (!isVersionToken(version))
        return std::string();
    return std::string((version >> 16) == 0xFFFFu ? "ps_" : "vs_") + std::to_string(majorVersion(version)) +
           "_" + std::to_string(minorVersion(version));
}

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
    for (const Constant& c : p.constants)
        o << "constant " << c.name << " " << uint32_t(c.set) << " " << c.registerIndex << " "
          << c.registerCount << " " << uint32_t(c.parameterClass) << " " << uint32_t(c.type) << " " << c.rows
          << " " << c.columns << " " << c.elements << " " << c.bytes << "\n";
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

bool containerFromText(const std::string& text, Program& out, std::string& error)
{
    out = Program();
    std::istringstream in(text);
    std::string line;
    size_t lineNo = 0;
    auto bad = [&](const std::string& why)
    {
        error = "(" + std::to_string(lineNo) + ",1): " + why;
        return false;
    };
    bool haveHeader = false, haveGlsl = false;
    while (std::getline(in, line))
    {
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::istringstream w(line);
        std::string key;
        if (!(w >> key) || key.rfind("//", 0) == 0)
            continue;
        if (!haveHeader)
        {
            std::string profile;
            if (key != containerWord || !(w >> profile))
                return bad("expected '" + std::string(containerWord) + " <profile>'");
            out.version = profileVersion(profile);
            if (!out.version)
                return bad("unknown profile '" + profile + "'");
            out.stage = (out.version >> 16) == 0xFFFFu ? Stage::Pixel : Stage::Vertex;
            haveHeader = true;
            continue;
        }
        if (haveGlsl)
        {
            if (key != "end")
                return bad("expected 'end'");
            return true;
        }
        if (key == "registers")
        {
            if (!(w >> out.floatRegisters >> out.intRegisters >> out.boolRegisters))
                return bad("malformed registers line");
        }
        else if (key == "input")
        {
            std::string usage, kind;
            VertexInput vi;
            if (!(w >> usage >> vi.usageIndex >> vi.location >> kind))
                return bad("malformed input line");
            vi.usage = ~0u;
            for (uint32_t u = 0; u < 14; ++u)
                if (usageName(u) == usage)
                    vi.usage = u;
            if (vi.usage == ~0u || (kind != "int" && kind != "float"))
                return bad("malformed input line");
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
            out.samplers.push_back(s);
        }
        else if (key == "varying")
        {
            std::string name;
            w >> name;
            uint32_t slot = 0;
            while (slot < VaryingCount && varyingName(slot) != name)
                ++slot;
            if (slot == VaryingCount)
                return bad("unknown varying '" + name + "'");
            out.varyings.push_back(slot);
        }
        else if (key == "constant")
        {
            Constant c;
            uint32_t set, cls, type;
            if (!(w >> c.name >> set >> c.registerIndex >> c.registerCount >> cls >> type >> c.rows >>
                  c.columns >> c.elements >> c.bytes) ||
                set > 3 || cls > 5 || type > 14)
                return bad("malformed constant line");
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
            for (size_t i = 0; i < count; ++i)
            {
                std::string g;
                if (!std::getline(in, g))
                    return bad("glsl text shorter than announced");
                ++lineNo;
                out.glsl += g + "\n";
            }
            haveGlsl = true;
        }
        else
            return bad("unknown line '" + key + "'");
    }
    return bad(haveHeader ? "missing 'end'" : "empty shader text");
}

bool assembleShader(const std::string& text, const std::string& name, const std::vector<Macro>& macros,
                    std::vector<uint32_t>& code, std::string& messages)
{
    const std::string shownName = name.empty() ? "memory" : name;
    code.clear();
    if (firstWordIs(text, containerWord))
    {
        Program p;
        std::string error;
        if (!containerFromText(text, p, error))
        {
            messages = shownName + error.insert(error.find(':') + 1, " error X1000:") + "\n";
            return false;
        }
        code = makeContainer(p);
        return true;
    }
    std::string source = plainConstantIndices(text);
    // MojoShader's preprocessor never returns on a quote left open at the very
    // end of its input; on a line of its own the same quote is an error.
    if (source.empty() || source.back() != '\n')
        source += '\n';
    const std::pair<std::string, int> recursive = findRecursiveMacro(source, macros);
    if (!recursive.first.empty())
    {
        messages = shownName + "(" + std::to_string(std::max(recursive.second, 1)) +
                   ",1): error X1000: macro '" + recursive.first + "' expands to itself\n";
        return false;
    }
    std::pair<std::string, int> unlexable = findUnlexableText(source);
    for (const Macro& m : macros)
        if (unlexable.first.empty() && !(unlexable = findUnlexableText(m.value)).first.empty())
            unlexable = {unlexable.first + " in macro '" + m.name + "'", 1};
    if (!unlexable.first.empty())
    {
        messages = shownName + "(" + std::to_string(unlexable.second) +
                   ",1): error X1000: " + unlexable.first + "\n";
        return false;
    }
    std::vector<MOJOSHADER_preprocessorDefine> defines;
    for (const Macro& m : macros)
        defines.push_back({m.name.c_str(), m.value.c_str()});
    const MOJOSHADER_parseData* d =
        MOJOSHADER_assemble(shownName.c_str(), source.c_str(), unsigned(source.size()), nullptr, 0, nullptr,
                            0, defines.empty() ? nullptr : defines.data(), unsigned(defines.size()), nullptr,
                            nullptr, nullptr, nullptr, nullptr);
    bool ok = d->error_count == 0 && d->output && d->output_len >= 8;
    if (!ok)
    {
        for (int i = 0; i < d->error_count; ++i)
        {
            int line = d->errors[i].error_position > 0 ? d->errors[i].error_position : 1;
            messages += shownName + "(" + std::to_string(line) +
                        ",1): error X1000: " + (d->errors[i].error ? d->errors[i].error : "assembly failed") +
                        "\n";
        }
        if (d->error_count == 0)
            messages += shownName + "(1,1): error X1000: assembly failed\n";
    }
    else
    {
        code.resize(size_t(d->output_len) / 4);
        std::memcpy(code.data(), d->output, code.size() * 4);
        // Check now that we can translate what was assembled, so failures show here.
        Program p;
        std::string error;
        if (!translate(code.data(), code.size() * 4, p, error))
        {
            messages += shownName + "(1,1): error X1000: " + error + "\n";
            code.clear();
            ok = false;
        }
    }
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
    std::memcpy(padded.data(), code, size);
    const MOJOSHADER_parseData* d = MOJOSHADER_parse(
        MOJOSHADER_PROFILE_D3D, nullptr, reinterpret_cast<const unsigned char*>(padded.data()),
        unsigned(size), nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr);
    bool ok = d->error_count == 0 && d->output;
    if (ok)
        text.assign(d->output, size_t(d->output_len));
    else
        error = d->error_count && d->errors[0].error ? d->errors[0].error : "disassembly failed";
    MOJOSHADER_freeParseData(d);
    return ok;
}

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
    for (size_t at = 1; at < words && w[at] != endToken;)
    {
        size_t n = instructionWords(w[0], w + at, words - at);
        if (n == 0)
            break;
        if ((w[at] & 0xFFFF) == commentOpcode && n >= 2 && w[at + 1] == 0x42415443u)
        {
            parseConstantTable(reinterpret_cast<const uint8_t*>(w + at + 2), (n - 2) * 4, out);
            return true;
        }
        at += n;
    }
    return true; // no table: an empty one
}

} // namespace ShaderTrans
