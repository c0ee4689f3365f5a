// File-scope outline check of preprocessed HLSL (see hlsl_outline.h).
//
// The text is cut into tokens, brackets are matched, and the file scope is
// split into items (a declaration up to its ';', a function up to its body's
// '}', a constant buffer up to its '}'). Only what an item plainly declares is
// looked at: the names of variables, structs and typedefs, and the entry
// point's parameters. Anything else passes. The same tokens give the integer
// registers.
#include "hlsl_outline.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace ShaderTrans
{
namespace
{

using Token = OutlineToken;

bool isIdentifierStart(char c)
{
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isIdentifierPart(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Tokens of `text`, up to one past `maxTokens`; "#line N" sets the number
// of the line after it, other directives (#pragma, #extension) are skipped.
std::vector<Token> tokenize(const std::string& text, size_t maxTokens = SIZE_MAX)
{
    std::vector<Token> tokens;
    int line = 1;
    bool lineStart = true;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n && tokens.size() <= maxTokens)
    {
        const char c = text[i];
        if (c == '\n')
        {
            ++line;
            lineStart = true;
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)))
        {
            ++i;
            continue;
        }
        if (c == '#' && lineStart)
        {
            size_t end = text.find('\n', i);
            if (end == std::string::npos)
                end = n;
            const std::string directive = text.substr(i, end - i);
            i = end;
            if (directive.compare(0, 5, "#line") == 0)
            {
                const long number = std::strtol(directive.c_str() + 5, nullptr, 10);
                if (number > 0 && number < (1 << 30))
                    line = int(number) - 1; // the newline ending the directive counts it
            }
            continue;
        }
        lineStart = false;
        if (c == '/' && i + 1 < n && text[i + 1] == '/')
        {
            while (i < n && text[i] != '\n')
                ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && text[i + 1] == '*')
        {
            i += 2;
            while (i + 1 < n && !(text[i] == '*' && text[i + 1] == '/'))
                line += text[i++] == '\n';
            i = std::min(n, i + 2);
            continue;
        }
        Token t;
        t.line = line;
        t.offset = i;
        const size_t start = i;
        if (isIdentifierStart(c))
        {
            while (i < n && isIdentifierPart(text[i]))
                ++i;
            t.identifier = true;
        }
        else if (std::isdigit(static_cast<unsigned char>(c)) ||
                 (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(text[i + 1]))))
        {
            while (i < n &&
                   (isIdentifierPart(text[i]) || text[i] == '.' ||
                    ((text[i] == '+' || text[i] == '-') && (text[i - 1] == 'e' || text[i - 1] == 'E'))))
                ++i;
            t.number = true;
        }
        else if (c == '"')
        {
            ++i;
            while (i < n && text[i] != '"' && text[i] != '\n')
                i += text[i] == '\\' ? 2 : 1;
            i = std::min(n, i + 1);
        }
        else
            ++i;
        t.text = text.substr(start, i - start);
        tokens.push_back(std::move(t));
    }
    return tokens;
}

bool isQualifier(const std::string& word)
{
    static const std::set<std::string> qualifiers = {
        "static",   "uniform", "extern",          "const",   "volatile",      "shared",    "groupshared",
        "in",       "out",     "inout",           "inline",  "precise",       "row_major", "column_major",
        "centroid", "linear",  "nointerpolation", "sample",  "noperspective", "snorm",     "unorm",
        "point",    "line",    "triangle",        "lineadj", "triangleadj",   "export",    "unsigned",
        "signed"};
    return qualifiers.count(word) != 0;
}

// A built-in numeric type: float, half, int, uint, bool, double, dword or a
// minimum-precision type, with an optional size (float1, float4x3).
bool isNumericType(const std::string& word, bool* oneComponent = nullptr)
{
    static const char* const bases[] = {"float",      "half",     "int",      "uint",
                                        "bool",       "double",   "dword",    "min16float",
                                        "min10float", "min16int", "min12int", "min16uint"};
    for (const char* base : bases)
    {
        const size_t n = std::strlen(base);
        if (word.compare(0, n, base) != 0)
            continue;
        const std::string size = word.substr(n);
        const bool one = size == "1" || size == "1x1";
        const bool valid = size.empty() || (size.size() == 1 && size[0] >= '1' && size[0] <= '4') ||
                           (size.size() == 3 && size[0] >= '1' && size[0] <= '4' && size[1] == 'x' &&
                            size[2] >= '1' && size[2] <= '4');
        if (!valid)
            continue;
        if (oneComponent)
            *oneComponent = one && size.size() == 1;
        return true;
    }
    return false;
}

// Digits to a register number; anything past every register file reads as
// one past the largest, so a huge number is refused as out of range instead
// of wrapping round.
uint32_t registerNumber(const std::string& digits)
{
    constexpr uint32_t beyondEveryFile = 1u << 16;
    uint32_t value = 0;
    for (char c : digits)
    {
        value = value * 10 + uint32_t(c - '0');
        if (value >= beyondEveryFile)
            return beyondEveryFile;
    }
    return value;
}

bool allDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class COutline
{
public:
    COutline(const std::string& text, const std::string& entry) : m_tokens(tokenize(text)), m_entry(entry) {}

    OutlineError check()
    {
        if (matchBrackets() && checkNesting() && checkReservedNames() && checkIndexOperands())
            splitItems(0, m_tokens.size(), false);
        if (!failed())
            checkTypeWords();
        if (!failed())
            checkMulArguments();
        if (!failed())
            checkStepsOfUndeclaredNames();
        if (!failed())
            checkStepOperands();
        if (!failed() && !m_entryDefined)
            fail(1, "X3501", "'" + m_entry + "': entrypoint not found");
        return m_error;
    }

    // Every "name : register(iN)" and "name[...] : register(iN)", the
    // register's letter in either case, the number apart from it or not.
    std::map<std::string, uint32_t> intRegisters() const
    {
        std::map<std::string, uint32_t> out;
        for (size_t i = 1; i + 3 < m_tokens.size(); ++i)
        {
            if (!is(i, ":") || !is(i + 1, "register") || !is(i + 2, "("))
                continue;
            size_t at = i + 3;
            const std::string& r = m_tokens[at].text;
            std::string digits;
            if (r == "i" || r == "I")
                digits = ++at < m_tokens.size() ? m_tokens[at].text : std::string();
            else if (r[0] == 'i' || r[0] == 'I')
                digits = r.substr(1);
            if (!allDigits(digits) || !is(at + 1, ")"))
                continue;
            size_t name = i - 1;
            if (is(name, "]"))
            {
                // The bracket's contents hold no ']' of their own.
                size_t open = name;
                while (open > 0 && !is(open - 1, "[") && !is(open - 1, "]"))
                    --open;
                if (open < 2 || !is(open - 1, "["))
                    continue;
                name = open - 2;
            }
            if (m_tokens[name].identifier)
                out[m_tokens[name].text] = registerNumber(digits);
        }
        return out;
    }

private:
    std::vector<Token> m_tokens;
    std::string m_entry;
    bool m_entryDefined = false;      // a file-scope function of that name has a body
    std::vector<size_t> m_match;      // opening bracket -> its closing bracket (else 0)
    std::vector<size_t> m_opening;    // closing bracket -> its opening bracket
    std::vector<size_t> m_angle;      // '<' -> the '>' closing it within the same brackets (else 0)
    std::set<std::string> m_names;    // file-scope variables and types
    std::set<std::string> m_readOnly; // file-scope variables a program may not write (uniforms, consts)
    OutlineError m_error;

    bool failed() const { return m_error.line != 0; }

    void fail(int line, const char* code, const std::string& text)
    {
        if (failed())
            return;
        m_error.line = line > 0 ? line : 1;
        m_error.code = code;
        m_error.text = text;
    }

    void failEnd()
    {
        fail(m_tokens.empty() ? 1 : m_tokens.back().line, "X3000", "syntax error: unexpected end of file");
    }

    void failToken(size_t at)
    {
        if (at >= m_tokens.size())
            failEnd();
        else
            fail(m_tokens[at].line, "X3000", "syntax error: unexpected token '" + m_tokens[at].text + "'");
    }

    bool is(size_t at, const char* text) const { return at < m_tokens.size() && m_tokens[at].text == text; }

    bool isOpening(size_t at) const { return is(at, "(") || is(at, "[") || is(at, "{"); }

    // Matches the brackets, and the angle brackets within each pair of them
    // (an annotation or a template list), in one pass: a '<' is closed by
    // the first '>' after it at which as many '>' as '<' have followed it
    // within the same brackets.
    bool matchBrackets()
    {
        m_match.assign(m_tokens.size(), 0);
        m_opening.assign(m_tokens.size(), 0);
        m_angle.assign(m_tokens.size(), 0);
        std::vector<size_t> open;
        std::vector<size_t> angles;        // '<' not closed yet, of every open bracket
        std::vector<size_t> anglesBase(1); // per open bracket: where its own '<' begin in `angles`
        for (size_t i = 0; i < m_tokens.size(); ++i)
        {
            const std::string& t = m_tokens[i].text;
            if (t == "<")
                angles.push_back(i);
            else if (t == ">")
            {
                if (angles.size() > anglesBase.back())
                {
                    m_angle[angles.back()] = i;
                    angles.pop_back();
                }
            }
            else if (t == "(" || t == "[" || t == "{")
            {
                open.push_back(i);
                anglesBase.push_back(angles.size());
            }
            else if (t == ")" || t == "]" || t == "}")
            {
                const char expected = t == ")" ? '(' : t == "]" ? '[' : '{';
                if (open.empty() || m_tokens[open.back()].text[0] != expected)
                {
                    failToken(i);
                    return false;
                }
                m_match[open.back()] = i;
                m_opening[i] = open.back();
                open.pop_back();
                angles.resize(anglesBase.back()); // a '<' is not closed past its brackets
                anglesBase.pop_back();
            }
        }
        if (!open.empty())
        {
            failEnd();
            return false;
        }
        return true;
    }

    // The depth of the expression tree glslang builds and of its parser's
    // recursion, bounded from above on the tokens: within a bracket, each
    // segment (between ',' and ';', or up to a block's '}' not followed by
    // "else") adds a level per operator sign and per bracket it holds, two
    // per statement word (if, else, for, while, do, switch, return, case),
    // plus the deepest of those brackets; names and numbers add none. Nested
    // brackets and calls, operator chains ("a + a + ..."), unary chains
    // ("- - a"), casts, member and index chains and statements nested without
    // braces ("if (a) if (a) ...") all count. Past maxExpressionDepth the
    // program is refused on the line where the bound was passed.
    bool checkNesting()
    {
        struct Level
        {
            int items = 0;    // tokens and brackets of the open segment
            int deepest = 0;  // the deepest bracket of the open segment
            int finished = 0; // the deepest finished segment
            // Where each of those is deepest: a token's line.
            int itemLine = 0, deepestLine = 0, finishedLine = 0;
        };
        std::vector<Level> levels(1);
        auto endSegment = [](Level& l)
        {
            if (l.items + l.deepest > l.finished)
            {
                l.finished = l.items + l.deepest;
                l.finishedLine = l.deepest ? l.deepestLine : l.itemLine;
            }
            l.items = l.deepest = 0;
        };
        for (size_t i = 0; i < m_tokens.size(); ++i)
        {
            const int line = m_tokens[i].line;
            if (isOpening(i))
            {
                ++levels.back().items;
                levels.back().itemLine = line;
                levels.emplace_back();
                continue;
            }
            Level& level = levels.back();
            if (is(i, ")") || is(i, "]") || is(i, "}"))
            {
                endSegment(level);
                const int depth = level.finished;
                const int deepLine = level.finishedLine ? level.finishedLine : line;
                levels.pop_back();
                Level& outer = levels.back();
                if (depth > outer.deepest)
                {
                    outer.deepest = depth;
                    outer.deepestLine = deepLine;
                }
                if (outer.items + outer.deepest > maxExpressionDepth)
                    return failNesting(deepLine);
                if (is(i, "}") && !is(i + 1, "else"))
                    endSegment(outer);
            }
            else if (is(i, ",") || is(i, ";"))
                endSegment(level);
            else
            {
                const Token& t = m_tokens[i];
                const int weight = isStatementWord(t.text)                        ? 2
                                   : t.identifier || t.number || t.text[0] == '"' ? 0
                                                                                  : 1;
                if (weight == 0)
                    continue;
                level.itemLine = line;
                level.items += weight;
                if (level.items + level.deepest > maxExpressionDepth)
                    return failNesting(line);
            }
        }
        return true;
    }

    // glslang's front end keeps the names beginning with "gl_" for its own
    // built-in variables and dereferences null when a program declares one
    // ("float4x4 gl_InstanceID;"); no Direct3D program needs them.
    bool checkReservedNames()
    {
        for (const Token& t : m_tokens)
            if (t.identifier && t.text.compare(0, 3, "gl_") == 0)
            {
                fail(t.line, "X3000", "'" + t.text + "': names beginning with gl_ are reserved");
                return false;
            }
        return true;
    }

    // Within square brackets (an index, an array's size, an attribute) an
    // operand is never followed by another with nothing between: "k[a k]" is
    // a syntax error, and on a declaration whose size ends with its own name
    // glslang went on and dereferenced null. Each bracket looks at its own
    // tokens, stepping over the brackets inside it, so every token is looked
    // at once.
    bool checkIndexOperands()
    {
        auto isOperand = [&](size_t at) { return m_tokens[at].identifier || m_tokens[at].number; };
        for (size_t open = 0; open < m_tokens.size(); ++open)
        {
            if (!is(open, "["))
                continue;
            const size_t close = m_match[open];
            for (size_t i = open + 1; i + 1 < close; ++i)
            {
                if (isOpening(i))
                    i = m_match[i];
                const bool endsOperand = isOperand(i) || is(i, "]");
                if (endsOperand && i + 1 < close && isOperand(i + 1))
                {
                    failToken(i + 1);
                    return false;
                }
            }
        }
        return true;
    }

    bool failNesting(int line)
    {
        fail(line, "X3000",
             "expression nested too deeply (more than " + std::to_string(maxExpressionDepth) + " levels)");
        return false;
    }

    // The '>' before `end` closing an annotation or template list opened at
    // `at`, or 0.
    size_t closingAngle(size_t at, size_t end) const
    {
        const size_t close = m_angle[at];
        return close < end ? close : 0;
    }

    // Cuts [begin, end) into items and checks each. Inside a constant buffer
    // (`members`) every item is a variable declaration.
    void splitItems(size_t begin, size_t end, bool members)
    {
        size_t i = begin;
        while (i < end && !failed())
        {
            const size_t itemBegin = i;
            const std::string& first = m_tokens[i].text;
            const bool block =
                !members && (first == "cbuffer" || first == "tbuffer" || first == "technique" ||
                             first == "technique9" || first == "technique10" || first == "pass");
            bool parenthesis = false, assigned = false;
            std::vector<size_t> top; // the item's file-scope tokens (brackets by their opening one)
            size_t itemEnd = 0;
            while (i < end)
            {
                if (is(i, ";"))
                {
                    itemEnd = i + 1;
                    break;
                }
                if (is(i, "<") && i > itemBegin && m_tokens[i - 1].identifier)
                {
                    if (size_t close = closingAngle(i, end))
                    {
                        i = close + 1; // annotation or template arguments
                        continue;
                    }
                }
                top.push_back(i);
                if (is(i, ":") || is(i, "="))
                    assigned = assigned || !parenthesis;
                if (is(i, "(") && !assigned)
                    parenthesis = true;
                if (isOpening(i))
                {
                    const size_t close = m_match[i];
                    if (is(i, "{") && (block || (parenthesis && !members && first != "struct")))
                    {
                        itemEnd = close + 1; // a function body or a block ends the item
                        break;
                    }
                    i = close + 1;
                    continue;
                }
                ++i;
            }
            if (itemEnd == 0)
            {
                failEnd(); // the last item is cut off (a lone qualifier, a declaration without ';')
                return;
            }
            if (block)
                checkBlock(top);
            else
                checkItem(top, members);
            i = itemEnd;
        }
    }

    // A type word is followed by a name, a constructor's or cast's bracket, a
    // template bracket or a list separator; glslang's expression parser
    // crashes on one used as an operand ("0 - - int").
    void checkTypeWords()
    {
        for (size_t i = 0; i < m_tokens.size(); ++i)
        {
            if (!m_tokens[i].identifier || !isNumericType(m_tokens[i].text))
                continue;
            const size_t next = i + 1;
            if (next < m_tokens.size() && (m_tokens[next].identifier || is(next, "(") || is(next, ")") ||
                                           is(next, "<") || is(next, ">") || is(next, ",") || is(next, ":")))
                continue;
            failToken(next);
            return;
        }
    }

    // glslang's HLSL front end crashes on mul() with a one-component vector
    // operand (float1, int1...). Such an operand is recognised by name: a
    // variable, parameter or member declared with such a type, or a
    // constructor of one; the call is refused as having no overload.
    void checkMulArguments()
    {
        std::set<std::string> oneComponent;
        for (size_t i = 0; i + 1 < m_tokens.size(); ++i)
        {
            bool one = false;
            if (m_tokens[i].identifier && isNumericType(m_tokens[i].text, &one) && one &&
                m_tokens[i + 1].identifier)
                oneComponent.insert(m_tokens[i + 1].text);
        }
        for (size_t i = 0; i + 1 < m_tokens.size(); ++i)
        {
            if (m_tokens[i].text != "mul" || !is(i + 1, "("))
                continue;
            const size_t close = m_match[i + 1];
            size_t start = i + 2;
            for (size_t k = start; k <= close; ++k)
            {
                if (k == close || is(k, ","))
                {
                    if (isOneComponentOperand(start, k, oneComponent))
                    {
                        fail(m_tokens[i].line, "X3013",
                             "'mul': no matching overloaded function for a one-component vector operand");
                        return;
                    }
                    start = k + 1;
                }
                else if (isOpening(k))
                    k = m_match[k];
            }
        }
    }

    // [begin, end) is `name(.name)*([...])*` ending in such a name, or a
    // one-component type's constructor.
    bool isOneComponentOperand(size_t begin, size_t end, const std::set<std::string>& names) const
    {
        if (begin >= end)
            return false;
        bool one = false;
        if (m_tokens[begin].identifier && isNumericType(m_tokens[begin].text, &one))
            return one && is(begin + 1, "(") && m_match[begin + 1] + 1 == end;
        std::string last;
        for (size_t k = begin; k < end; ++k)
        {
            if (m_tokens[k].identifier)
                last = m_tokens[k].text;
            else if (is(k, "["))
                k = m_match[k];
            else if (!is(k, "."))
                return false;
        }
        return names.count(last) != 0;
    }

    // glslang crashes on an undeclared name stepped with a postfix "++" or
    // "--" inside a binary expression ("i < x++"). A name counts as declared
    // when it follows another word or a ',' anywhere (a superset of the
    // declarations); any other name followed by "++" or "--" is undeclared.
    void checkStepsOfUndeclaredNames()
    {
        std::set<std::string> declared;
        for (size_t i = 1; i < m_tokens.size(); ++i)
            if (m_tokens[i].identifier && (m_tokens[i - 1].identifier || is(i - 1, ",")))
                declared.insert(m_tokens[i].text);
        for (size_t i = 0; i + 2 < m_tokens.size(); ++i)
        {
            const Token& t = m_tokens[i];
            if (!t.identifier || declared.count(t.text) || isStatementWord(t.text) ||
                (i > 0 && is(i - 1, ".")))
                continue;
            if ((is(i + 1, "+") && is(i + 2, "+")) || (is(i + 1, "-") && is(i + 2, "-")))
            {
                fail(t.line, "X3004", "undeclared identifier '" + t.text + "'");
                return;
            }
        }
    }

    bool isStep(size_t at) const
    {
        return at + 1 < m_tokens.size() && (is(at, "+") || is(at, "-")) &&
               m_tokens[at + 1].text == m_tokens[at].text &&
               m_tokens[at + 1].offset == m_tokens[at].offset + 1;
    }

    // Words that end no operand and call nothing with the '(' after them.
    static bool isStatementWord(const std::string& word)
    {
        static const std::set<std::string> words = {"return", "case",  "else", "do",
                                                    "if",     "while", "for",  "switch"};
        return words.count(word) != 0;
    }

    bool endsOperand(size_t at) const
    {
        const Token& t = m_tokens[at];
        return t.number || (t.identifier && !isStatementWord(t.text)) || is(at, ")") || is(at, "]");
    }

    enum class Operand
    {
        Variable, // a name the program may write, with members and indices
        ReadOnly, // such a chain on a uniform or a const
        Value     // a literal, a call's result, a cast, any other expression
    };

    // The operand of a postfix step whose last token is `last`, not reaching
    // before `begin`; `start` receives its first token.
    Operand operandBefore(size_t last, size_t begin, const std::set<std::string>& readOnly,
                          size_t& start) const
    {
        size_t k = last;
        while (true)
        {
            const Token& t = m_tokens[k];
            if (is(k, "]"))
            {
                const size_t open = m_opening[k];
                if (open <= begin)
                    return Operand::Value;
                k = open - 1;
                continue;
            }
            if (is(k, ")"))
            {
                const size_t open = m_opening[k];
                if (open > begin && m_tokens[open - 1].identifier &&
                    !isStatementWord(m_tokens[open - 1].text))
                    return Operand::Value; // a call or a constructor
                if (open + 1 >= k)
                    return Operand::Value;
                size_t inner = 0;
                const Operand o = operandBefore(k - 1, open + 1, readOnly, inner);
                if (inner != open + 1)
                    return Operand::Value;
                start = open;
                return o;
            }
            if (!t.identifier || isNumericType(t.text) || t.text == "true" || t.text == "false")
                return Operand::Value;
            if (k >= begin + 2 && is(k - 1, "."))
            {
                k -= 2; // a member: the object it belongs to
                continue;
            }
            start = k;
            return readOnly.count(t.text) ? Operand::ReadOnly : Operand::Variable;
        }
    }

    // Names declared const anywhere ("const float a = 1, b = 2;") or passed
    // as uniform parameters, with the file-scope uniforms and consts.
    // Each token is looked at once: the qualifiers after a "const" lead to
    // the same type as from the first of them, and the walk over further
    // declarators goes from a token always the same way, so it ends where an
    // earlier walk has been.
    std::set<std::string> readOnlyNames() const
    {
        std::set<std::string> names = m_readOnly;
        std::vector<bool> walked(m_tokens.size(), false);
        size_t qualifiersEnd = 0; // the end of the last run of qualifiers read
        for (size_t i = 0; i < m_tokens.size(); ++i)
        {
            if (!is(i, "const") && !is(i, "uniform"))
                continue;
            if (i < qualifiersEnd)
                continue; // the same run as an earlier "const" or "uniform"
            size_t k = i + 1;
            while (k < m_tokens.size() && m_tokens[k].identifier && isQualifier(m_tokens[k].text))
                ++k;
            qualifiersEnd = k;
            if (k >= m_tokens.size() || !m_tokens[k].identifier)
                continue;
            if (is(++k, "<"))
                if (size_t close = closingAngle(k, m_tokens.size()))
                    k = close + 1;
            if (k >= m_tokens.size() || !m_tokens[k].identifier)
                continue;
            names.insert(m_tokens[k].text);
            // Further declarators of the same declaration: ", name" not
            // followed by another name (that is the next parameter).
            for (++k; k < m_tokens.size() && !is(k, ";") && !is(k, ")") && !is(k, "{") && !is(k, "}"); ++k)
            {
                if (walked[k])
                    break;
                walked[k] = true;
                if (isOpening(k))
                    k = m_match[k];
                else if (is(k, ",") && k + 1 < m_tokens.size() && m_tokens[k + 1].identifier &&
                         !(k + 2 < m_tokens.size() && m_tokens[k + 2].identifier))
                    names.insert(m_tokens[k + 1].text);
            }
        }
        return names;
    }

    // glslang's HLSL front end reports a postfix "++" or "--" on something
    // it may not write (a literal, a call's result, an expression, a uniform,
    // a const), then goes on with a null operand, which the enclosing
    // expression or statement dereferences ("return 43 ++1;", "a + f()++").
    // Such steps are refused as the original compiler refuses them. The
    // lexer takes "+++" as "++" then "+", so pairs are taken from the left.
    void checkStepOperands()
    {
        const std::set<std::string> readOnly = readOnlyNames();
        for (size_t i = 0; i < m_tokens.size(); ++i)
        {
            if (!isStep(i))
                continue;
            if (i > 0 && endsOperand(i - 1))
            {
                size_t start = 0;
                const Operand o = operandBefore(i - 1, 0, readOnly, start);
                if (o == Operand::ReadOnly)
                    return fail(m_tokens[i].line, "X3025", "l-value specifies const object");
                if (o == Operand::Value)
                    return fail(m_tokens[i].line, "X3000",
                                "syntax error: unexpected token '" + m_tokens[i].text + m_tokens[i].text +
                                    "'");
            }
            ++i; // the pair is one operator
        }
    }

    void declare(size_t at, bool readOnly = false)
    {
        const Token& t = m_tokens[at];
        if (!m_names.insert(t.text).second)
            fail(t.line, "X3003", "redefinition of '" + t.text + "'");
        if (readOnly)
            m_readOnly.insert(t.text);
    }

    // A file-scope variable is a uniform unless declared static; a const one
    // cannot be written either. Constant buffer members are uniforms.
    bool declaresReadOnly(const std::vector<size_t>& top, size_t end, bool member) const
    {
        bool isStatic = false, isConst = false;
        for (size_t k = 0; k < end && k < top.size(); ++k)
        {
            isStatic = isStatic || is(top[k], "static");
            isConst = isConst || is(top[k], "const");
        }
        return member || isConst || !isStatic;
    }

    void checkBlock(const std::vector<size_t>& top)
    {
        if (m_tokens[top[0]].text != "cbuffer" && m_tokens[top[0]].text != "tbuffer")
            return;
        for (size_t at : top)
            if (is(at, "{"))
            {
                splitItems(at + 1, m_match[at], true);
                return;
            }
    }

    void checkItem(const std::vector<size_t>& top, bool member)
    {
        if (top.empty())
            return;
        const std::string& first = m_tokens[top[0]].text;
        if (first == "typedef")
        {
            for (size_t k = top.size(); k-- > 1;)
                if (m_tokens[top[k]].identifier)
                {
                    declare(top[k]);
                    break;
                }
            return;
        }
        if (first == "struct" && top.size() >= 3 && m_tokens[top[1]].identifier && is(top[2], "{"))
        {
            declare(top[1]);
            declareAfterBody(top, 3, declaresReadOnly(top, top.size(), member));
            return;
        }
        if (first == "struct" && top.size() >= 2 && is(top[1], "{"))
        {
            declareAfterBody(top, 2, declaresReadOnly(top, top.size(), member));
            return;
        }
        // A function: a name followed by '(' before any ':' or '='.
        for (size_t k = 1; k < top.size() && !member; ++k)
        {
            if (is(top[k], ":") || is(top[k], "="))
                break;
            if (is(top[k], "(") && m_tokens[top[k - 1]].identifier)
            {
                if (m_tokens[top[k - 1]].text == m_entry)
                {
                    checkParameters(top[k]);
                    m_entryDefined = m_entryDefined || is(top.back(), "{");
                }
                return;
            }
        }
        // A name straight after an array size ("float4 k[4] k") is a second
        // declaration glslang crashes on.
        for (size_t k = 0; k + 1 < top.size(); ++k)
            if (is(top[k], "[") && m_tokens[top[k + 1]].identifier)
            {
                failToken(top[k + 1]);
                return;
            }
        // Variables: the first declarator's name ends its type, the others'
        // names follow a ','.
        size_t cut = 0;
        while (cut < top.size() && !is(top[cut], "[") && !is(top[cut], ":") && !is(top[cut], "=") &&
               !is(top[cut], ","))
            ++cut;
        if (cut >= 2 && m_tokens[top[cut - 1]].identifier)
        {
            for (size_t k = 0; k + 1 < cut; ++k)
                if (m_tokens[top[k]].text == m_tokens[top[cut - 1]].text)
                {
                    fail(m_tokens[top[cut - 1]].line, "X3003",
                         "redefinition of '" + m_tokens[top[cut - 1]].text + "'");
                    return;
                }
            declare(top[cut - 1], declaresReadOnly(top, cut, member));
        }
        declareFollowing(top, cut, declaresReadOnly(top, cut, member));
    }

    // Variables declared after a struct's body ("struct S { ... } a, b;").
    void declareAfterBody(const std::vector<size_t>& top, size_t from, bool readOnly)
    {
        if (from < top.size() && m_tokens[top[from]].identifier)
            declare(top[from], readOnly);
        declareFollowing(top, from, readOnly);
    }

    // Declarators after the first: the identifier after each ','.
    void declareFollowing(const std::vector<size_t>& top, size_t from, bool readOnly)
    {
        for (size_t k = from; k + 1 < top.size(); ++k)
            if (is(top[k], ",") && m_tokens[top[k + 1]].identifier)
                declare(top[k + 1], readOnly);
    }

    // Every entry-point parameter has a type and a name.
    void checkParameters(size_t open)
    {
        const size_t close = m_match[open];
        std::vector<size_t> head;
        size_t afterHead = 0; // the first token after the head, once met
        for (size_t i = open + 1; i <= close && !failed(); ++i)
        {
            if (i == close || is(i, ","))
            {
                checkParameter(head, afterHead ? afterHead : i, is(i, ")") && afterHead == 0);
                head.clear();
                afterHead = 0;
                continue;
            }
            if (afterHead == 0 && (is(i, ":") || is(i, "=") || is(i, "[")))
                afterHead = i;
            const bool inHead = afterHead == 0;
            if (is(i, "<") && i > open + 1 && m_tokens[i - 1].identifier)
            {
                if (size_t angle = closingAngle(i, close))
                {
                    i = angle;
                    continue;
                }
            }
            if (inHead && !(m_tokens[i].identifier && isQualifier(m_tokens[i].text)))
                head.push_back(i);
            if (isOpening(i))
                i = m_match[i];
        }
    }

    // `head`: a parameter's tokens before its semantic, default or array size,
    // qualifiers left out; `next` is the token after them, `last` whether the
    // list ends there.
    void checkParameter(const std::vector<size_t>& head, size_t next, bool last)
    {
        if (head.empty() && last)
            return; // no parameters, or a trailing ',' glslang reports itself
        if (head.size() == 1 && is(head[0], "void") && last)
            return;
        if (head.size() < 2)
            failToken(next);
        else if (!m_tokens[head.back()].identifier)
            failToken(head.back());
    }
};

} // namespace

std::vector<OutlineToken> outlineTokens(const std::string& text, size_t maxTokens)
{
    return tokenize(text, maxTokens);
}

OutlineError checkHlslOutline(const std::string& text, const std::string& entry,
                              std::map<std::string, uint32_t>* intRegisters)
{
    COutline outline(text, entry);
    const OutlineError e = outline.check();
    if (e.line == 0 && intRegisters)
        *intRegisters = outline.intRegisters();
    return e;
}

} // namespace ShaderTrans
