// The shader preprocessor (preprocessor.h).
//
// A source is read one logical line at a time: splices, comments and quotes
// are resolved into a line buffer, whose tokens are kept as offsets into one
// growing pool of spellings (the source's lines and the spellings expansion
// makes), twelve bytes a token. Macro expansion is the C one: the tokens a
// macro gives are a context on a stack and the macro is disabled while its
// context is open; a name met while its macro is disabled is marked and never
// expanded again. Arguments are expanded before substitution, by a nested
// expansion whose depth counts toward the same cap as the context stack.
#include "preprocessor.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace ShaderTrans
{
namespace
{

// Placemarker stands for an empty argument while substitute works on "##"; substitute takes it out
// of its result again, so later steps see tokens that have a spelling.
enum class Kind : uint8_t
{
    Identifier,
    Number,
    String, // a string or character literal
    Punct,
    Other, // any other byte
    Placemarker,
};

enum : uint8_t
{
    Space = 1,    // white space (or a comment) before the token
    NoExpand = 2, // met while its macro was disabled: never expanded
};

// A token is found again through its offset, not a pointer, because the pool moves in memory as it
// grows. Two tokens with the same text may have different offsets, so names are compared by
// spelling.
struct Token
{
    uint32_t at = 0; // offset of the spelling in the pool
    uint32_t len = 0;
    Kind kind = Kind::Other;
    uint8_t flags = 0;
};

// One logical line: its tokens and the physical lines it spans.
struct Line
{
    std::vector<Token> tokens;
    int first = 1, last = 1;
};

// A definition is reached by pointer from the open contexts. That holds because #define and #undef
// run only between expansions: pullLine stops at a directive, and expandAll closes its contexts
// before it returns.
struct MacroDef
{
    bool functionLike = false;
    std::vector<Token> params; // their names
    std::vector<Token> body;
    // Runs parallel to `body`. For "#define F(a, b) a + b" the body is a, +, b and this holds 0,
    // -1, 1.
    std::vector<int> bodyParam; // per body token: the parameter it names, or -1
    bool pastes = false;        // the body holds "##"
    // Raised by expandName when it opens a context and lowered by nextToken when that context is
    // used up. While it is not zero the name is passed through unexpanded.
    int disabled = 0;           // open contexts of this macro
};

// The end of a run on its first error.
struct Stop
{
    // The presumed line, with #line already applied, so preprocess can hand it out unchanged.
    int line;
    std::string text;
};

// A text being read line by line.
struct Source
{
    // Not owned: the string must outlive the reading. Tokens do not depend on it, since tokenize
    // copies the line into the pool.
    const std::string* text = nullptr;
    size_t pos = 0;
    int line = 1; // physical line at pos
};

bool isIdentStart(char c)
{
    // The cast matters: the ctype functions are undefined for negative values, which a plain char
    // above 127 can be.
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool isIdentChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The length of a line break at `i` ("\n", "\r\n" or a lone "\r"), 0 if none.
size_t lineBreakAt(const std::string& s, size_t i)
{
    // An index past the end gives 0, so callers may ask about pos + 1 without a check of their
    // own.
    if (i >= s.size())
        return 0;
    if (s[i] == '\n')
        return 1;
    // "\r\n" counts as one break of length 2; taken as two it would add a line to the count.
    if (s[i] == '\r')
        return i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    return 0;
}

// The length of the token at the start of p[0, n) and its kind.
size_t scanToken(const char* p, size_t n, Kind& kind)
{
    // Reads p[0] at once, so n must be at least 1. The result is at least 1 too, which keeps the
    // loop in tokenize moving forward.
    const char c = p[0];
    if (isIdentStart(c))
    {
        size_t i = 1;
        while (i < n && isIdentChar(p[i]))
            ++i;
        kind = Kind::Identifier;
        return i;
    }
    // ".5" starts a number, while a "." with no digit after it falls through to punctuation.
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && n > 1 && std::isdigit(static_cast<unsigned char>(p[1]))))
    {
        size_t i = 1;
        while (i < n)
        {
            const char d = p[i];
            // This is C's loose preprocessing number: a sign after e, E, p or P belongs to it.
            // "1e+5" is one token, and so is "0xE+1", while "2+1" is three.
            if (isIdentChar(d) || d == '.')
                ++i;
            else if ((d == '+' || d == '-') &&
                     (p[i - 1] == 'e' || p[i - 1] == 'E' || p[i - 1] == 'p' || p[i - 1] == 'P'))
                ++i;
            else
                break;
        }
        kind = Kind::Number;
        return i;
    }
    if (c == '"' || c == '\'')
    {
        size_t i = 1;
        // A backslash takes the character after it along, so \" does not close the literal. The
        // check on i + 1 keeps i from passing n.
        while (i < n && p[i] != c)
            i += p[i] == '\\' && i + 1 < n ? 2 : 1;
        kind = Kind::String;
        return i < n ? i + 1 : n; // left open only in a skipped group
    }
    // The first match wins, so a longer spelling must stand before its own prefix: "<<=" before
    // "<<", or "a <<= 1" would give "<<" and "=".
    static const char* const longPunct[] = {
        "<<=", ">>=", "...", "##", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||",
        "++",  "--",  "+=",  "-=", "*=", "/=", "%=", "&=", "|=", "^=", "->", "::"};
    for (const char* punct : longPunct)
    {
        const size_t len = std::strlen(punct);
        if (len <= n && std::memcmp(p, punct, len) == 0)
        {
            kind = Kind::Punct;
            return len;
        }
    }
    // strchr also finds the terminating NUL of the list, so without the first test a NUL byte
    // would count as punctuation and miss the check for it in write.
    kind = c != '\0' && std::strchr("!%&*+,-./:;<=>?^|~()[]{}#", c) ? Kind::Punct : Kind::Other;
    return 1;
}

// One object serves one text: defineGiven for each given macro, then run. The limits and the
// result are held by reference and must outlive it. Errors leave any depth of it by throwing Stop,
// so no method returns a failure code for them.
class Preprocessor
{
public:
    Preprocessor(const std::string& name, PreprocessDialect dialect, const PreprocessLimits& limits,
                 PreprocessResult& out)
        : m_name(name), m_dialect(dialect), m_limits(limits), m_out(out)
    {
        // Made once and copied by definedOperator, so that a use of `defined` adds nothing to the
        // pool.
        m_one = makeToken("1", Kind::Number, 0);
        m_zero = makeToken("0", Kind::Number, 0);
    }

    void defineGiven(const Macro& macro);
    void run(const std::string& text);

private:
    // One expansion: tokens read from a base list (a line, which may be
    // continued by the lines after it, or an argument) and the open contexts.
    struct Context
    {
        std::vector<Token> tokens;
        size_t pos = 0;
        // The macro to enable again when this context is used up.
        MacroDef* macro = nullptr;
    };
    struct Expansion
    {
        // Not owned, and not constant: pullLine replaces its content with the next source line
        // when the current one is used up.
        std::vector<Token>* base = nullptr;
        size_t basePos = 0;
        bool canPull = false; // the base may take the source lines after it
        bool inIf = false;    // `defined` is an operator
        // A nested expansion starts with an empty context stack, so the depth reached outside is
        // carried in here; the cap is tested on this plus the open contexts.
        int depthBase = 0;    // expansions open around this one
        std::vector<Context> contexts;
    };
    struct Conditional
    {
        bool active; // this group's lines are read
        bool taken;  // a group of this #if was (or cannot be) chosen
        bool sawElse;
        int line; // presumed line of the #if
    };

    const std::string m_name;
    const PreprocessDialect m_dialect;
    const PreprocessLimits& m_limits;
    PreprocessResult& m_out;

    // It only grows, so the tokens of a macro stay valid long after the line that defined it.
    // Adding to it may move it, which ends the life of views taken by `spelling`.
    std::string m_pool; // spellings of every token
    std::string m_buf;  // the logical line being read
    // Bytes of spellings made by makeToken, over the whole run.
    size_t m_generated = 0;
    Token m_one, m_zero;
    std::unordered_map<std::string, MacroDef> m_macros;
    std::vector<Conditional> m_conditionals;
    // A total for the whole run, not per line, so many modest expansions count together.
    size_t m_expansionTokens = 0;

    Source m_source;
    // True while m_ahead holds a line already taken from m_source. nextLine must hand that one out
    // before it reads on, or the line would be lost.
    bool m_haveAhead = false;
    Line m_ahead;
    int m_current = 1;   // first physical line of what is being read
    int m_consumed = 1;  // last physical line taken into it
    int m_offset = 0;    // presumed line - physical line (#line)
    std::string m_given; // the given macro being defined, if any

    // The text written: whether its line has a token yet, and the last token.
    bool m_lineHasText = false;
    // Has a meaning only while m_lineHasText is set; write tests that first.
    Token m_previous;

    [[noreturn]] void failAt(int physical, const std::string& text) const
    {
        // A given macro has no place in the source, so the message names the macro and the line is
        // simply 1.
        if (!m_given.empty())
            throw Stop{1, text + " in macro '" + m_given + "'"};
        throw Stop{physical + m_offset, text};
    }
    [[noreturn]] void fail(const std::string& text) const { failAt(m_current, text); }

    // The view points into the pool: copy it to a string before anything that may call makeToken
    // or tokenize.
    std::string_view spelling(const Token& t) const { return std::string_view(m_pool).substr(t.at, t.len); }
    bool isPunct(const Token& t, const char* p) const { return t.kind == Kind::Punct && spelling(t) == p; }
    Token makeToken(const std::string& text, Kind kind, uint8_t flags);

    // The innermost entry is enough, because an #if met inside a skipped group is itself pushed as
    // inactive and as taken.
    bool skipping() const { return !m_conditionals.empty() && !m_conditionals.back().active; }
    bool readLine(Source& source, Line& line, bool skipping);
    void readQuote(Source& source, bool skipping);
    void tokenize(Line& line);
    bool nextLine(Line& line);
    bool pullLine(std::vector<Token>& base);

    void directive(Line& line);
    void conditional(const std::string& name, const Line& line);
    void define(const Line& line, size_t from);
    void lineDirective(const Line& line);
    bool evaluate(const Line& line);

    bool nextToken(Expansion& e, Token& t, bool pull);
    void ungetToken(Expansion& e);
    void expandAll(Expansion& e, std::vector<Token>& out, bool writing);
    void expandName(Expansion& e, Token t, std::vector<Token>& out);
    void definedOperator(Expansion& e, const Token& t, std::vector<Token>& out);
    void collectArguments(Expansion& e, const MacroDef& m, const std::string& name,
                          std::vector<std::vector<Token>>& args);
    std::vector<Token> substitute(const MacroDef& m, const std::vector<std::vector<Token>>& args,
                                  const Expansion& e);
    std::vector<Token> expandArgument(const std::vector<Token>& arg, const Expansion& e);
    Token paste(const Token& left, const Token& right);
    Token stringify(const std::vector<Token>& arg, uint8_t flags);
    void countExpansion(size_t tokens);

    void write(const Token& t);
    void writeRaw(const std::string& text);
    void reserveOutput(size_t bytes);
    bool wouldMerge(const Token& previous, const Token& next) const;
    void endLines(int first, int last);

    friend class ExpressionParser;
};

Token Preprocessor::makeToken(const std::string& text, Kind kind, uint8_t flags)
{
    // Counted before the pool grows, so the cap stops a macro that keeps pasting or stringifying
    // before its next spelling is stored.
    m_generated += text.size();
    if (m_generated > m_limits.maxOutputBytes * 4)
        fail("macro expansion makes more than " + std::to_string(m_limits.maxOutputBytes * 4) +
             " bytes of new tokens");
    Token t;
    t.at = uint32_t(m_pool.size());
    t.len = uint32_t(text.size());
    t.kind = kind;
    t.flags = flags;
    m_pool += text;
    return t;
}

// ---- Reading lines

// Reads the next logical line of `source` into m_buf (splices removed, each
// comment one blank) and, unless it is a line of a skipped group that is no
// directive, its tokens. False at the end of the text.
bool Preprocessor::readLine(Source& source, Line& line, bool skipping)
{
    const std::string& s = *source.text;
    if (source.pos >= s.size())
        return false;
    line.tokens.clear();
    line.first = source.line;
    // Set before any character is read, so that a failure in tokenize is reported at the line's
    // first physical line.
    m_current = line.first;
    m_buf.clear();
    const bool semicolonComments = m_dialect == PreprocessDialect::Assembly;
    bool ended = false;
    while (source.pos < s.size())
    {
        size_t br = lineBreakAt(s, source.pos);
        if (br)
        {
            source.pos += br;
            line.last = source.line++;
            ended = true;
            break;
        }
        const char c = s[source.pos];
        const char next = source.pos + 1 < s.size() ? s[source.pos + 1] : '\0';
        // Nothing goes into the buffer for a splice, so a name cut in two by one is whole again:
        // "ab\" followed by "cd" reads as "abcd".
        if (c == '\\' && (br = lineBreakAt(s, source.pos + 1)) != 0)
        {
            source.pos += 1 + br;
            ++source.line;
        }
        else if (c == '\\' && source.pos + 1 == s.size())
            ++source.pos; // a splice with nothing after it
        else if ((c == '/' && next == '/') || (c == ';' && semicolonComments))
        {
            // To the line's end; a splice continues the comment.
            while (source.pos < s.size() && !lineBreakAt(s, source.pos))
            {
                if (s[source.pos] == '\\' && (br = lineBreakAt(s, source.pos + 1)) != 0)
                {
                    source.pos += 1 + br;
                    ++source.line;
                }
                else
                    ++source.pos;
            }
            m_buf += ' ';
        }
        else if (c == '/' && next == '*')
        {
            // Kept for the error: a comment left open is reported where it starts, not at the end
            // of the text.
            const int start = source.line;
            source.pos += 2;
            while (true)
            {
                if (source.pos >= s.size())
                    failAt(start, "comment left open at the end of the text");
                if (s[source.pos] == '*' && source.pos + 1 < s.size() && s[source.pos + 1] == '/')
                {
                    source.pos += 2;
                    break;
                }
                // A break inside a block comment advances the line count but does not end the
                // logical line, so the text after the comment still belongs to it.
                if ((br = lineBreakAt(s, source.pos)) != 0)
                {
                    source.pos += br;
                    ++source.line;
                }
                else
                    ++source.pos;
            }
            m_buf += ' ';
        }
        else if (c == '"' || c == '\'')
            readQuote(source, skipping);
        else
        {
            m_buf += c;
            ++source.pos;
        }
    }
    if (!ended)
        line.last = source.line; // the text ends without a line break
    if (!skipping)
        tokenize(line);
    else
    {
        // In a skipped group only lines starting with "#" are cut into tokens, since nested
        // conditionals must still be matched. The limits on tokens therefore do not apply to the
        // other skipped lines.
        const size_t first = m_buf.find_first_not_of(" \t\v\f");
        if (first != std::string::npos && m_buf[first] == '#')
            tokenize(line);
    }
    return true;
}

// A quoted literal into m_buf. Outside a skipped group a quote that its line
// leaves open, or that holds a NUL byte, is an error.
void Preprocessor::readQuote(Source& source, bool skipping)
{
    // The literal is taken here in one go, so comment openers inside it, and ';' in assembly, stay
    // plain text.
    const std::string& s = *source.text;
    const char quote = s[source.pos];
    const int start = source.line;
    m_buf += quote;
    ++source.pos;
    while (true)
    {
        if (source.pos >= s.size() || lineBreakAt(s, source.pos))
        {
            // Skipped text may be prose: the apostrophe in "don't" opens a quote that nothing
            // closes. The break is left unread, so readLine ends the line as usual.
            if (skipping)
                return;
            failAt(start, "quote left open at the end of the line");
        }
        const char c = s[source.pos];
        if (c == '\0' && !skipping)
            failAt(source.line, "a NUL byte inside a quote");
        if (c == '\\')
        {
            // A splice inside a literal vanishes like one outside; the literal goes on with the
            // next physical line.
            const size_t br = lineBreakAt(s, source.pos + 1);
            if (br)
            {
                source.pos += 1 + br;
                ++source.line;
                continue;
            }
            if (source.pos + 1 < s.size() && !lineBreakAt(s, source.pos + 1))
            {
                if (s[source.pos + 1] == '\0' && !skipping)
                    failAt(source.line, "a NUL byte inside a quote");
                // Both characters are copied together, so an escaped quote does not reach the
                // closing test below. A backslash that is the last byte of the text is copied
                // alone, and the next round reports the open quote.
                m_buf.append(s, source.pos, 2);
                source.pos += 2;
                continue;
            }
        }
        m_buf += c;
        ++source.pos;
        if (c == quote)
            return;
    }
}

void Preprocessor::tokenize(Line& line)
{
    // Offsets are 32 bits wide, so the pool must not outgrow them; the test comes before the line
    // is added.
    if (m_pool.size() + m_buf.size() > std::numeric_limits<uint32_t>::max())
        fail("text too large");
    const uint32_t base = uint32_t(m_pool.size());
    // The line is added whole and its tokens point into it: a token at index 4 of the buffer has
    // the offset base + 4.
    m_pool += m_buf;
    const char* b = m_buf.data();
    const size_t n = m_buf.size();
    uint8_t space = 0;
    for (size_t i = 0; i < n;)
    {
        const unsigned char c = static_cast<unsigned char>(b[i]);
        if (c != 0 && std::isspace(c))
        {
            space = Space;
            ++i;
            continue;
        }
        Token t;
        t.len = uint32_t(scanToken(b + i, n - i, t.kind));
        if (t.len > m_limits.maxTokenLength)
            fail("token longer than " + std::to_string(m_limits.maxTokenLength) + " bytes");
        if (line.tokens.size() >= m_limits.maxLineTokens)
            fail("line with more than " + std::to_string(m_limits.maxLineTokens) + " tokens");
        t.at = base + uint32_t(i);
        t.flags = space;
        line.tokens.push_back(t);
        // The flag goes to the one token after the blanks. In "a +b" it is set on "+" and not on
        // "b".
        space = 0;
        i += t.len;
    }
}

// The next line of the text, the one read ahead if there is one.
bool Preprocessor::nextLine(Line& line)
{
    if (m_haveAhead)
    {
        m_haveAhead = false;
        // The line was taken while another was being expanded, and pullLine put m_current back
        // then, so it is set for this line now.
        std::swap(line, m_ahead);
        m_current = line.first;
        return true;
    }
    return readLine(m_source, line, skipping());
}

// Appends the next source line to `base` when it is no directive (a macro's
// name and its arguments may spread over several lines).
bool Preprocessor::pullLine(std::vector<Token>& base)
{
    if (!m_haveAhead)
    {
        // readLine moves m_current to the line it reads. Restoring it keeps errors and __LINE__ in
        // a call that spreads over lines at the line where the call's text began.
        const int current = m_current;
        m_haveAhead = readLine(m_source, m_ahead, false);
        m_current = current;
        if (!m_haveAhead)
            return false;
    }
    // The directive stays in m_ahead for run to handle. A macro call still open at this point
    // cannot go on and fails in collectArguments; a function-like name still looking for its "("
    // is written as a plain name.
    if (!m_ahead.tokens.empty() && isPunct(m_ahead.tokens[0], "#"))
        return false;
    base.clear(); // every token of it was read
    base.swap(m_ahead.tokens);
    // The line break between the two lines counts as white space.
    if (!base.empty())
        base[0].flags |= Space;
    // Tells run how far the text reached, so that endLines writes breaks for the lines taken in
    // here as well.
    m_consumed = m_ahead.last;
    m_haveAhead = false;
    return true;
}

// ---- Writing

bool Preprocessor::wouldMerge(const Token& previous, const Token& next) const
{
    // True when the two spellings written side by side would be read back as other tokens. Both
    // must have at least one character, which is why write drops placemarkers first.
    const std::string_view a = spelling(previous), b = spelling(next);
    const char last = a.back(), first = b.front();
    switch (previous.kind)
    {
    case Kind::Identifier:
        // "a" followed by "1" would read back as the one name "a1".
        return isIdentChar(first);
    case Kind::Number:
        return isIdentChar(first) || first == '.' ||
               ((first == '+' || first == '-') && (last == 'e' || last == 'E' || last == 'p' || last == 'P'));
    case Kind::Punct:
    {
        // scanToken knows nothing of comments, so "/" before "/" or "*" is tested on its own.
        if (last == '/' && (first == '/' || first == '*'))
            return true;
        // Two characters of the next token are enough, as the longest punctuation has three. "<"
        // before "<=" gives "<<=", which scans as 3 characters instead of 1, so a blank is needed;
        // "-" before "1" scans as 1 and needs none.
        std::string joined(a);
        joined.append(b.substr(0, 2));
        Kind kind;
        return scanToken(joined.data(), joined.size(), kind) != a.size();
    }
    default:
        return false;
    }
}

void Preprocessor::write(const Token& t)
{
    if (t.kind == Kind::Placemarker)
        return;
    const std::string_view s = spelling(t);
    if (t.kind == Kind::Punct && s[0] == '#')
        fail("'" + std::string(s) + "' outside a directive");
    if (t.kind == Kind::Other && s[0] == '\0')
        fail("a NUL byte in the text");
    if (t.kind == Kind::Other && s[0] == '\\')
        fail("a backslash that does not end the line");
    // Assembly has no literals, and MojoShader's assembler reads past the
    // end of one.
    if (t.kind == Kind::String && m_dialect == PreprocessDialect::Assembly)
        fail("a quoted literal in assembly");
    // MojoShader always runs its own preprocessor, which knows __FILE__ (a
    // literal) and __LINE__; its lexer ends a number where C's does, so
    // "1__FILE__", one token here, would give it the name.
    if (m_dialect == PreprocessDialect::Assembly &&
        (s.find("__FILE__") != std::string_view::npos || s.find("__LINE__") != std::string_view::npos))
        fail("'" + std::string(s) + "' holds a name the assembler's preprocessor expands");
    // The second test covers neighbours that only expansion brought together: with N defined as
    // -1, "-N" is written as "- -1" and not as "--1". Indentation is dropped, as a line's first
    // token gets no blank.
    const bool space = m_lineHasText && ((t.flags & Space) || wouldMerge(m_previous, t));
    // One byte more than the spelling, for the blank that may go before it.
    reserveOutput(s.size() + 1);
    if (space)
        m_out.text += ' ';
    m_out.text += s;
    m_previous = t;
    m_lineHasText = true;
}

void Preprocessor::writeRaw(const std::string& text)
{
    reserveOutput(text.size());
    m_out.text += text;
    m_lineHasText = false; // what follows is spaced by its own flags
}

// Every byte written counts against the cap: tokens, line breaks and raw
// copies alike. The line table holds one entry per line break written, so it
// is bounded by the same cap.
void Preprocessor::reserveOutput(size_t bytes)
{
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (bytes > m_limits.maxOutputBytes || m_out.text.size() > m_limits.maxOutputBytes - bytes)
        fail("expanded text larger than " + std::to_string(m_limits.maxOutputBytes) + " bytes");
}

// Ends the written lines standing for physical lines first..last.
void Preprocessor::endLines(int first, int last)
{
    if (last >= first)
        reserveOutput(size_t(last - first) + 1);
    // One break is written per physical line, even when several were joined into one logical line.
    // Output lines thus match source lines, and lines[k] is the presumed number of output line k:
    // a logical line over 3 to 5 gives its text and then three breaks.
    for (int line = first; line <= last; ++line)
    {
        m_out.text += '\n';
        m_out.lines.push_back(line + m_offset);
    }
    m_lineHasText = false;
}

// ---- Directives

void Preprocessor::directive(Line& line)
{
    if (line.tokens.size() == 1)
        return; // "#" alone
    const Token& d = line.tokens[1];
    // The name stays empty when the word after "#" is no identifier, as in "# 12"; the end of the
    // chain then reports it.
    const std::string name = d.kind == Kind::Identifier ? std::string(spelling(d)) : std::string();
    // Conditionals come before the test for a skipped group, because #else and #endif are what
    // ends the skipping. Any other directive in a skipped group is ignored, even an unknown one.
    if (name == "if" || name == "ifdef" || name == "ifndef" || name == "elif" || name == "else" ||
        name == "endif")
    {
        conditional(name, line);
        return;
    }
    if (skipping())
        return;
    if (name == "define")
        define(line, 2);
    else if (name == "undef")
    {
        if (line.tokens.size() < 3 || line.tokens[2].kind != Kind::Identifier)
            fail("#undef without a macro name");
        // Removing a name that is not defined is no error. __LINE__ and __FILE__ are not in the
        // table, so #undef does not touch them.
        m_macros.erase(std::string(spelling(line.tokens[2])));
    }
    else if (name == "include")
        fail("#include is not supported (the text is compiled on its own)");
    else if (name == "error")
    {
        std::string text = "#error";
        for (size_t i = 2; i < line.tokens.size(); ++i)
            text += std::string((line.tokens[i].flags & Space) || i == 2 ? " " : "") +
                    std::string(spelling(line.tokens[i]));
        fail(text);
    }
    else if (name == "line")
        lineDirective(line);
    else if (name == "pragma")
    {
        if (m_dialect != PreprocessDialect::Hlsl)
            return;
        writeRaw("#pragma");
        m_lineHasText = true;
        m_previous = d;
        for (size_t i = 2; i < line.tokens.size(); ++i)
        {
            Token t = line.tokens[i];
            if (i == 2)
                t.flags |= Space;
            write(t);
        }
    }
    else if (name.empty())
        fail("'" + std::string(spelling(d)) + "' is no directive");
    else
        fail("unknown directive '#" + name + "'");
}

void Preprocessor::conditional(const std::string& name, const Line& line)
{
    if (name == "if" || name == "ifdef" || name == "ifndef")
    {
        if (int(m_conditionals.size()) >= m_limits.maxConditionalDepth)
            fail("#if nested deeper than " + std::to_string(m_limits.maxConditionalDepth));
        const bool parentActive = !skipping();
        bool value = false;
        // Under a skipped parent the expression is not evaluated and the name is not looked at, so
        // mistakes in them are not reported.
        if (parentActive)
        {
            if (name == "if")
                value = evaluate(line);
            else
            {
                if (line.tokens.size() < 3 || line.tokens[2].kind != Kind::Identifier)
                    fail("#" + name + " without a macro name");
                const std::string macro(spelling(line.tokens[2]));
                // The two built-in names count as defined although the table does not hold them;
                // definedOperator uses the same test.
                const bool defined = m_macros.count(macro) || macro == "__LINE__" || macro == "__FILE__";
                value = name == "ifdef" ? defined : !defined;
            }
        }
        // Under a skipped parent the entry starts as taken, so none of its #elif or #else groups
        // can become active later. Under an active parent "#if 0" gives active false and taken
        // false, which leaves the next group its chance.
        m_conditionals.push_back({value, value || !parentActive, false, m_current + m_offset});
        return;
    }
    if (m_conditionals.empty())
        fail("#" + name + " without #if");
    Conditional& c = m_conditionals.back();
    if (name == "endif")
    {
        m_conditionals.pop_back();
        return;
    }
    if (c.sawElse)
        fail("#" + name + " after #else");
    if (name == "else")
    {
        c.sawElse = true;
        // `active` must be set from `taken` before the next line overwrites it, or no #else group
        // would be read.
        c.active = !c.taken;
        c.taken = true;
        return;
    }
    // #elif
    if (c.taken)
        c.active = false;
    else
    {
        // Reached only when no earlier group was chosen: the expression of an #elif after the
        // chosen group is not evaluated, so an error in it does not count.
        c.active = evaluate(line);
        c.taken = c.active;
    }
}

// A definition from tokens[from] on: the name, parameters and body.
void Preprocessor::define(const Line& line, size_t from)
{
    // `from` is 2 for a directive, past "#" and "define", and 0 for a given macro, whose line
    // starts with the name.
    const std::vector<Token>& t = line.tokens;
    if (from >= t.size() || t[from].kind != Kind::Identifier)
        fail("#define without a macro name");
    const std::string name(spelling(t[from]));
    if (name == "defined" || name == "__LINE__" || name == "__FILE__")
        fail("'" + name + "' cannot be defined");
    MacroDef m;
    size_t i = from + 1;
    // The parenthesis must touch the name. "#define F(x) x" takes a parameter, while "#define F
    // (x)" is object-like with the body "(x)".
    if (i < t.size() && isPunct(t[i], "(") && !(t[i].flags & Space))
    {
        m.functionLike = true;
        ++i;
        bool closed = false;
        // Parameter name -> index, for the checks below and the body.
        std::unordered_map<std::string_view, int> index;
        while (i < t.size() && !closed)
        {
            // An empty list is accepted only before the first parameter, so "F()" passes while
            // "F(a,)" ends in the error about a missing name.
            if (isPunct(t[i], ")") && m.params.empty())
            {
                closed = true;
                ++i;
                break;
            }
            if (isPunct(t[i], "..."))
                fail("macro '" + name + "': variable argument lists are not supported");
            if (t[i].kind != Kind::Identifier)
                fail("macro '" + name + "': a parameter name is missing");
            const std::string_view param = spelling(t[i]);
            // The keys are views into the pool; they stay valid because nothing is added to it
            // while a definition is read.
            if (!index.emplace(param, int(m.params.size())).second)
                fail("macro '" + name + "': parameter '" + std::string(param) + "' named twice");
            m.params.push_back(t[i]);
            ++i;
            if (i < t.size() && isPunct(t[i], ","))
                ++i;
            else if (i < t.size() && isPunct(t[i], ")"))
            {
                closed = true;
                ++i;
            }
            else
                break;
        }
        if (!closed)
            fail("macro '" + name + "': parameter list not closed");
        m.body.assign(t.begin() + long(i), t.end());
        for (const Token& b : m.body)
        {
            const auto found = b.kind == Kind::Identifier ? index.find(spelling(b)) : index.end();
            m.bodyParam.push_back(found != index.end() ? found->second : -1);
        }
    }
    else
    {
        m.body.assign(t.begin() + long(i), t.end());
        m.bodyParam.assign(m.body.size(), -1);
    }
    // White space between the name and the body is not part of the body, so it plays no role in
    // the comparison of a redefinition.
    if (!m.body.empty())
        m.body[0].flags &= uint8_t(~Space);
    for (size_t k = 0; k < m.body.size(); ++k)
    {
        // substitute relies on both of these checks: "##" has an operand on either side, and "#"
        // in a function-like macro has a parameter right after it, which it looks up without
        // testing.
        if (isPunct(m.body[k], "##") && (k == 0 || k + 1 == m.body.size()))
            fail("macro '" + name + "': '##' at the edge of the definition");
        m.pastes = m.pastes || isPunct(m.body[k], "##");
        if (m.functionLike && isPunct(m.body[k], "#") && (k + 1 == m.body.size() || m.bodyParam[k + 1] < 0))
            fail("macro '" + name + "': '#' is not followed by a parameter");
    }
    const auto found = m_macros.find(name);
    if (found != m_macros.end())
    {
        const MacroDef& old = found->second;
        // An identical second definition is accepted and changes nothing; the old one stays.
        // Spacing counts as present or absent only, so "a + b" matches "a  +  b" but not "a+b".
        bool same = old.functionLike == m.functionLike && old.params.size() == m.params.size() &&
                    old.body.size() == m.body.size();
        for (size_t k = 0; same && k < m.params.size(); ++k)
            same = spelling(old.params[k]) == spelling(m.params[k]);
        for (size_t k = 0; same && k < m.body.size(); ++k)
            same = spelling(old.body[k]) == spelling(m.body[k]) &&
                   (old.body[k].flags & Space) == (m.body[k].flags & Space);
        if (!same)
            fail("macro '" + name + "' redefined");
        return;
    }
    m_macros.emplace(name, std::move(m));
}

void Preprocessor::lineDirective(const Line& line)
{
    std::vector<Token> rest(line.tokens.begin() + 2, line.tokens.end());
    Expansion e;
    e.base = &rest;
    std::vector<Token> out;
    // Macros are expanded first, so "#line N" works with N defined as a number. This expansion
    // cannot pull lines, so it ends with the directive.
    expandAll(e, out, false);
    if (out.empty() || out[0].kind != Kind::Number || out.size() > 2 ||
        (out.size() == 2 && out[1].kind != Kind::String))
        fail("#line needs a line number and, if anything, a file name");
    const std::string_view digits = spelling(out[0]);
    long number = 0;
    for (const char c : digits)
    {
        if (!std::isdigit(static_cast<unsigned char>(c)) || number > (1 << 30))
            fail("#line needs a line number from 1 to " + std::to_string(1 << 30));
        number = number * 10 + (c - '0');
    }
    if (number < 1 || number > (1 << 30))
        fail("#line needs a line number from 1 to " + std::to_string(1 << 30));
    // The number is written but a file name is not. For assembly nothing is written and only the
    // line table carries the change.
    if (m_dialect == PreprocessDialect::Hlsl)
        writeRaw("#line " + std::to_string(number));
    // The line after the directive is `number`; set once the directive's
    // own line is written.
    m_offset = int(number) - (line.last + 1);
}

// ---- Expressions of #if and #elif

class ExpressionParser
{
public:
    ExpressionParser(Preprocessor& pp, const std::vector<Token>& tokens) : m_pp(pp), m_t(tokens) {}

    // Evaluates while it parses, without building a tree. `live` says whether the value of a part
    // counts: a part that is not live is still parsed, so its syntax is checked, but a division by
    // zero in it is no error.
    int64_t whole()
    {
        const int64_t v = conditional(0, true);
        // What is left over means the text was more than one expression, as in "1 2".
        if (m_i < m_t.size())
            unexpected();
        return v;
    }

private:
    Preprocessor& m_pp;
    const std::vector<Token>& m_t;
    size_t m_i = 0;

    [[noreturn]] void unexpected() const
    {
        if (m_i >= m_t.size())
            m_pp.fail("#if expression ends early");
        m_pp.fail("unexpected '" + std::string(m_pp.spelling(m_t[m_i])) + "' in #if expression");
    }
    bool at(const char* p) const { return m_i < m_t.size() && m_pp.isPunct(m_t[m_i], p); }
    void expect(const char* p)
    {
        if (!at(p))
            unexpected();
        ++m_i;
    }

    int64_t conditional(int depth, bool live)
    {
        const int64_t c = binary(1, depth, live);
        if (!at("?"))
            return c;
        ++m_i;
        // Both branches must be parsed to move past their tokens, but only the chosen one is live:
        // "1 ? 2 : 1/0" gives 2. Recursing on both sides of ":" makes the operator group to the
        // right.
        const int64_t a = conditional(depth + 1, live && c);
        expect(":");
        const int64_t b = conditional(depth + 1, live && !c);
        return c ? a : b;
    }

    static int precedence(std::string_view op)
    {
        static const std::pair<const char*, int> table[] = {
            {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},  {">", 7},
            {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10},
        };
        for (const auto& entry : table)
            if (op == entry.first)
                return entry.second;
        // Zero marks what is no binary operator, such as ")", "?" or ":", and ends the loop in
        // binary; the caller decides whether that token may stand there.
        return 0;
    }

    // Operators of at least `minimum` precedence, left to right; each step
    // of the recursion raises the precedence, so it is at most ten deep.
    int64_t binary(int minimum, int depth, bool live)
    {
        int64_t lhs = unary(depth, live);
        while (m_i < m_t.size() && m_t[m_i].kind == Kind::Punct)
        {
            const std::string op(m_pp.spelling(m_t[m_i]));
            const int prec = precedence(op);
            if (prec == 0 || prec < minimum)
                break;
            ++m_i;
            // The right side of "&&" and "||" does not count when the left has settled the result,
            // so "0 && 1/0" is 0 and no error.
            const bool rightLive = live && !(op == "&&" && !lhs) && !(op == "||" && lhs);
            // The right side takes only operators that bind tighter, which makes equal ones group
            // to the left. In "8-3-2" it stops after 3, giving 5 and then 3; in "1+2*3" it takes
            // in 2*3 first, giving 7.
            const int64_t rhs = binary(prec + 1, depth, rightLive);
            lhs = apply(op, lhs, rhs, live);
        }
        return lhs;
    }

    int64_t apply(const std::string& op, int64_t a, int64_t b, bool live)
    {
        // Sums, differences, products and left shifts are done unsigned, where overflow wraps
        // around instead of being undefined.
        const uint64_t ua = uint64_t(a), ub = uint64_t(b);
        if (op == "||")
            return a || b;
        if (op == "&&")
            return a && b;
        if (op == "|")
            return int64_t(ua | ub);
        if (op == "^")
            return int64_t(ua ^ ub);
        if (op == "&")
            return int64_t(ua & ub);
        if (op == "==")
            return a == b;
        if (op == "!=")
            return a != b;
        if (op == "<")
            return a < b;
        if (op == ">")
            return a > b;
        if (op == "<=")
            return a <= b;
        if (op == ">=")
            return a >= b;
        // Shift counts outside 0 to 63 are undefined in C++, so their result is set here: 0 for a
        // left shift, and for a right shift what is left when only copies of the sign remain, -1
        // or 0.
        if (op == "<<")
            return b < 0 || b >= 64 ? 0 : int64_t(ua << b);
        if (op == ">>")
            return b < 0 || b >= 64 ? (a < 0 ? -1 : 0) : a >> b;
        if (op == "+")
            return int64_t(ua + ub);
        if (op == "-")
            return int64_t(ua - ub);
        if (op == "*")
            return int64_t(ua * ub);
        // "/" and "%"
        if (b == 0)
        {
            if (live)
                m_pp.fail("division by zero in #if expression");
            return 0;
        }
        // The one quotient that does not fit: it would overflow, and many processors trap on it.
        // The result is the wrapped one, with remainder 0.
        if (a == std::numeric_limits<int64_t>::min() && b == -1)
            return op == "/" ? a : 0;
        return op == "/" ? a / b : a % b;
    }

    int64_t unary(int depth, bool live)
    {
        // Parentheses, prefix operators and the branches of "?:" each add one to the depth, and
        // each of those paths comes through here, so this single test bounds the recursion.
        if (depth > m_pp.m_limits.maxExpressionDepth)
            m_pp.fail("#if expression nested deeper than " +
                      std::to_string(m_pp.m_limits.maxExpressionDepth));
        if (m_i >= m_t.size())
            unexpected();
        const Token& t = m_t[m_i];
        if (t.kind == Kind::Punct)
        {
            const std::string op(m_pp.spelling(t));
            if (op == "(")
            {
                ++m_i;
                const int64_t v = conditional(depth + 1, live);
                expect(")");
                return v;
            }
            if (op == "+" || op == "-" || op == "~" || op == "!")
            {
                ++m_i;
                const int64_t v = unary(depth + 1, live);
                // Negating through unsigned keeps the smallest 64-bit value defined; it gives
                // itself.
                return op == "+" ? v : op == "-" ? int64_t(0 - uint64_t(v)) : op == "~" ? ~v : !v;
            }
            unexpected();
        }
        ++m_i;
        if (t.kind == Kind::Identifier)
            return 0; // a name that is no macro
        if (t.kind == Kind::Number)
            return number(std::string(m_pp.spelling(t)));
        // Steps back so that the message names this token, such as a string, and not the one after
        // it.
        --m_i;
        unexpected();
    }

    int64_t number(std::string s)
    {
        // Suffixes are dropped without effect, so "10UL" is 10 and the arithmetic stays signed.
        while (!s.empty() && (s.back() == 'u' || s.back() == 'U' || s.back() == 'l' || s.back() == 'L'))
            s.pop_back();
        int base = 10;
        size_t i = 0;
        if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        {
            base = 16;
            i = 2;
        }
        else if (s.size() > 1 && s[0] == '0')
            base = 8;
        uint64_t v = 0;
        if (i >= s.size())
            m_pp.fail("'" + s + "' is no integer in #if expression");
        for (; i < s.size(); ++i)
        {
            const char c = char(std::tolower(static_cast<unsigned char>(s[i])));
            // 99 is above every base used here, so a letter past "f" or the "." of "1.5" fails the
            // test below, as does the 8 in "08".
            const int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : c >= 'a' && c <= 'f'                      ? c - 'a' + 10
                                                                          : 99;
            if (digit >= base)
                m_pp.fail("'" + s + "' is no integer in #if expression");
            // Tests whether v * base + digit still fits before computing it, since the unsigned
            // product would otherwise wrap unnoticed.
            if (v > (std::numeric_limits<uint64_t>::max() - uint64_t(digit)) / uint64_t(base))
                m_pp.fail("integer '" + s + "' too large in #if expression");
            v = v * uint64_t(base) + uint64_t(digit);
        }
        // Values of 2^63 and above turn negative: 0xFFFFFFFFFFFFFFFF becomes -1.
        return int64_t(v);
    }
};

bool Preprocessor::evaluate(const Line& line)
{
    std::vector<Token> rest(line.tokens.begin() + 2, line.tokens.end());
    if (rest.empty())
        fail("#" + std::string(spelling(line.tokens[1])) + " without an expression");
    Expansion e;
    // canPull stays false, so a macro call left open at the end of the directive is an error and
    // does not read on into the next line.
    e.base = &rest;
    e.inIf = true;
    std::vector<Token> out;
    expandAll(e, out, false);
    ExpressionParser parser(*this, out);
    return parser.whole() != 0;
}

// ---- Expansion

bool Preprocessor::nextToken(Expansion& e, Token& t, bool pull)
{
    while (true)
    {
        if (!e.contexts.empty())
        {
            // The innermost context is read first and the base list last, which is how the result
            // of an expansion is itself scanned for macros.
            Context& c = e.contexts.back();
            if (c.pos < c.tokens.size())
            {
                t = c.tokens[c.pos++];
                return true;
            }
            // The macro is enabled again only when a token is asked for after its last one, so its
            // whole result has been read with the macro disabled.
            if (c.macro)
                --c.macro->disabled;
            e.contexts.pop_back();
            continue;
        }
        if (e.basePos < e.base->size())
        {
            t = (*e.base)[e.basePos++];
            return true;
        }
        // Only the search for "(" and the arguments ask to pull; ordinary reading ends with the
        // line. An empty line pulled in just brings the loop round to the next.
        if (!pull || !e.canPull || !pullLine(*e.base))
            return false;
        e.basePos = 0;
    }
}

// Puts back the token nextToken gave last (no context was closed since).
void Preprocessor::ungetToken(Expansion& e)
{
    if (!e.contexts.empty())
        --e.contexts.back().pos;
    else
        --e.basePos;
}

void Preprocessor::countExpansion(size_t tokens)
{
    // Arguments as they are collected, arguments as they are put in and the results of
    // substitution all add to this, so macros that double their text at each level hit the cap
    // early.
    m_expansionTokens += tokens;
    if (m_expansionTokens > m_limits.maxExpansionTokens)
        fail("macro expansion makes more than " + std::to_string(m_limits.maxExpansionTokens) + " tokens");
}

// Expands everything `e` reads into `out`; when `writing`, `out` is written
// out as it fills.
void Preprocessor::expandAll(Expansion& e, std::vector<Token>& out, bool writing)
{
    Token t;
    // expandName pushes what a macro gives as a context, and this loop reads it back, so the
    // rescan needs no recursion; only arguments do.
    while (nextToken(e, t, false))
    {
        if (t.kind == Kind::Identifier && !(t.flags & NoExpand))
            expandName(e, t, out);
        else
            out.push_back(t);
        // Written in portions, so a line with a huge expansion does not gather in memory and the
        // cap on the output is met while it is being expanded.
        if (writing && out.size() >= 1024)
        {
            for (const Token& w : out)
                write(w);
            out.clear();
        }
    }
    if (writing)
    {
        for (const Token& w : out)
            write(w);
        out.clear();
    }
}

void Preprocessor::expandName(Expansion& e, Token t, std::vector<Token>& out)
{
    // Copied, since the steps below may add to the pool and move it.
    const std::string name(spelling(t));
    // Must come before the macro lookup: the operand of `defined` is read as it stands, not
    // expanded.
    if (e.inIf && name == "defined")
    {
        definedOperator(e, t, out);
        return;
    }
    if (name == "__LINE__" || name == "__FILE__")
    {
        std::string text = std::to_string(m_current + m_offset);
        if (name == "__FILE__")
        {
            text = "\"";
            // Quotes and backslashes in the name are escaped so that the literal closes where it
            // should: a\b is written as "a\\b".
            for (const char c : m_name)
                text += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            text += "\"";
        }
        out.push_back(makeToken(text, name == "__FILE__" ? Kind::String : Kind::Number, t.flags & Space));
        return;
    }
    const auto found = m_macros.find(name);
    if (found == m_macros.end())
    {
        out.push_back(t);
        return;
    }
    MacroDef& m = found->second;
    if (m.disabled)
    {
        // The mark stays with the token. With "#define f f + 1" the inner f is not expanded again,
        // even if it is read once more after the context of f has closed.
        t.flags |= NoExpand;
        out.push_back(t);
        return;
    }
    std::vector<std::vector<Token>> args;
    if (m.functionLike)
    {
        Token open;
        // The "(" may come after the macro's own tokens or on a following line. When nothing
        // follows, the name stands for itself.
        if (!nextToken(e, open, e.canPull))
        {
            out.push_back(t);
            return;
        }
        if (!isPunct(open, "("))
        {
            // If this token came from a pulled line, that line is now the base list, and its text
            // is written on the same output line as the name.
            ungetToken(e);
            out.push_back(t);
            return;
        }
        collectArguments(e, m, name, args);
    }
    if (e.depthBase + int(e.contexts.size()) >= m_limits.maxExpansionDepth)
        fail("macro expansion nested deeper than " + std::to_string(m_limits.maxExpansionDepth) +
             " (macro '" + name + "')");
    Context c;
    // Substitution runs before the macro is disabled, so its arguments may use it: in "F(F(1))"
    // both calls are expanded.
    c.tokens = substitute(m, args, e);
    countExpansion(c.tokens.size());
    // The result takes the place of the name, so its first token has the spacing the name had.
    if (!c.tokens.empty())
        c.tokens[0].flags = uint8_t((c.tokens[0].flags & ~Space) | (t.flags & Space));
    c.macro = &m;
    ++m.disabled;
    e.contexts.push_back(std::move(c));
}

void Preprocessor::definedOperator(Expansion& e, const Token& t, std::vector<Token>& out)
{
    Token name;
    bool paren = false;
    // The tokens may come from a macro's context too, so "#define HAS defined(X)" followed by "#if
    // HAS" works.
    if (nextToken(e, name, false) && isPunct(name, "("))
    {
        paren = true;
        if (!nextToken(e, name, false))
            name.kind = Kind::Other;
    }
    if (name.kind != Kind::Identifier)
        fail("'defined' without a macro name");
    Token close;
    if (paren && (!nextToken(e, close, false) || !isPunct(close, ")")))
        fail("')' missing after 'defined'");
    const std::string macro(spelling(name));
    const bool defined = m_macros.count(macro) || macro == "__LINE__" || macro == "__FILE__";
    Token v = defined ? m_one : m_zero;
    v.flags = t.flags & Space;
    out.push_back(v);
}

void Preprocessor::collectArguments(Expansion& e, const MacroDef& m, const std::string& name,
                                    std::vector<std::vector<Token>>& args)
{
    int depth = 1;
    args.emplace_back();
    while (true)
    {
        Token a;
        // Asks for further lines, which succeeds only where the expansion may pull: in the text,
        // but not in a directive or inside an argument.
        if (!nextToken(e, a, true))
            fail("argument list of macro '" + name + "' not closed");
        // Only parentheses shield a comma: "F((a, b), c)" has two arguments, and so has "F({a,
        // b})".
        if (isPunct(a, "("))
            ++depth;
        else if (isPunct(a, ")") && --depth == 0)
            break;
        else if (isPunct(a, ",") && depth == 1)
        {
            // Fails at the first comma too many instead of reading the rest. The list starts with
            // one argument even for a macro without parameters, hence the minimum of 1.
            if (args.size() >= std::max<size_t>(m.params.size(), 1))
                fail("macro '" + name + "' takes " + std::to_string(m.params.size()) + " argument" +
                     (m.params.size() == 1 ? "" : "s") + ", given more");
            args.emplace_back();
            continue;
        }
        args.back().push_back(a);
        countExpansion(1);
    }
    // "M()" is no argument for a macro without parameters, but one empty argument for a macro with
    // one.
    if (m.params.empty() && args.size() == 1 && args[0].empty())
        args.clear();
    if (args.size() != m.params.size())
        fail("macro '" + name + "' takes " + std::to_string(m.params.size()) + " argument" +
             (m.params.size() == 1 ? "" : "s") + ", given " + std::to_string(args.size()));
}

std::vector<Token> Preprocessor::expandArgument(const std::vector<Token>& arg, const Expansion& e)
{
    // Works on a copy: the caller may still need the tokens as they were written, for "#" or "##".
    // canPull stays false, so a name at the argument's end cannot take a "(" from behind the call.
    std::vector<Token> base = arg;
    Expansion sub;
    sub.base = &base;
    // Passed on so that `defined` inside an argument is still an operator in #if.
    sub.inIf = e.inIf;
    sub.depthBase = e.depthBase + int(e.contexts.size()) + 1;
    if (sub.depthBase >= m_limits.maxExpansionDepth)
        fail("macro expansion nested deeper than " + std::to_string(m_limits.maxExpansionDepth));
    std::vector<Token> out;
    expandAll(sub, out, false);
    return out;
}

std::vector<Token> Preprocessor::substitute(const MacroDef& m, const std::vector<std::vector<Token>>& args,
                                            const Expansion& e)
{
    if (!m.functionLike && !m.pastes)
        return m.body;
    std::vector<Token> out;
    // Filled on first need: a parameter used twice is expanded once, and one used only beside "#"
    // or "##" not at all.
    std::vector<std::vector<Token>> expanded(args.size());
    std::vector<bool> isExpanded(args.size(), false);
    bool pasting = false;
    // Appends a group of tokens (an empty one as a placemarker), its first
    // pasted onto the last one written when a "##" came before it.
    auto append = [&](const Token* first, size_t count, uint8_t space)
    {
        Token placemarker;
        placemarker.kind = Kind::Placemarker;
        if (count == 0)
        {
            first = &placemarker;
            count = 1;
        }
        Token head = first[0];
        // The spacing comes from the body, not from the call: the group's first token takes the
        // flag of the parameter it replaces, and the others keep their own.
        head.flags = uint8_t((head.flags & ~Space) | space);
        if (pasting)
        {
            // Only the tokens that touch are joined. With x as "a b" and y as "c d", "x ## y"
            // gives a, bc, d.
            out.back() = paste(out.back(), head);
            pasting = false;
        }
        else
            out.push_back(head);
        out.insert(out.end(), first + 1, first + count);
    };
    for (size_t i = 0; i < m.body.size(); ++i)
    {
        const Token& b = m.body[i];
        const uint8_t space = b.flags & Space;
        if (isPunct(b, "##"))
        {
            pasting = true;
            continue;
        }
        if (m.functionLike && isPunct(b, "#"))
        {
            // Takes the argument as written, not its expansion. The index is valid because define
            // accepts "#" only before a parameter.
            const Token s = stringify(args[size_t(m.bodyParam[i + 1])], space);
            append(&s, 1, space);
            ++i;
            continue;
        }
        const int p = m.bodyParam[i];
        if (p < 0)
        {
            append(&b, 1, space);
            continue;
        }
        // An operand on either side of "##" goes in unexpanded, so pasting works on the names
        // written in the call.
        const bool raw = pasting || (i + 1 < m.body.size() && isPunct(m.body[i + 1], "##"));
        const std::vector<Token>* group = &args[size_t(p)];
        if (!raw)
        {
            if (!isExpanded[size_t(p)])
            {
                expanded[size_t(p)] = expandArgument(args[size_t(p)], e);
                isExpanded[size_t(p)] = true;
            }
            group = &expanded[size_t(p)];
        }
        append(group->data(), group->size(), space);
        countExpansion(group->size());
    }
    std::vector<Token> result;
    result.reserve(out.size());
    for (const Token& t : out)
        if (t.kind != Kind::Placemarker)
            result.push_back(t);
    return result;
}

Token Preprocessor::paste(const Token& left, const Token& right)
{
    // With an empty left side the right token is kept as it is, apart from the spacing; with two
    // empty sides a placemarker is left, which a further "##" can use.
    if (left.kind == Kind::Placemarker)
    {
        Token t = right;
        t.flags = uint8_t((t.flags & ~Space) | (left.flags & Space));
        return t;
    }
    if (right.kind == Kind::Placemarker)
        return left;
    if (size_t(left.len) + right.len > m_limits.maxTokenLength)
        fail("pasting makes a token longer than " + std::to_string(m_limits.maxTokenLength) + " bytes");
    const std::string joined = std::string(spelling(left)) + std::string(spelling(right));
    Kind kind;
    // The joined text must scan as one token to its end: "x" and "1" give "x1", while "+" and "1"
    // scan as 1 character of 2 and fail.
    if (scanToken(joined.data(), joined.size(), kind) != joined.size() ||
        (kind == Kind::Punct && joined[0] == '/' && (joined[1] == '/' || joined[1] == '*')))
        fail("pasting '" + std::string(spelling(left)) + "' and '" + std::string(spelling(right)) +
             "' gives no token");
    // The new token carries no NoExpand mark, so a macro name made by pasting is expanded when the
    // result is read again.
    return makeToken(joined, kind, left.flags & Space);
}

Token Preprocessor::stringify(const std::vector<Token>& arg, uint8_t flags)
{
    std::string s = "\"";
    for (size_t i = 0; i < arg.size(); ++i)
    {
        // White space between tokens becomes one blank whatever its length, and blanks before the
        // first token are dropped.
        if (i > 0 && (arg[i].flags & Space))
            s += ' ';
        const std::string_view t = spelling(arg[i]);
        // A backslash outside a literal would escape the closing quote.
        if (arg[i].kind == Kind::Other && (t[0] == '\\' || t[0] == '\0'))
            fail(t[0] ? "a backslash that does not end the line" : "a NUL byte in the text");
        if (arg[i].kind == Kind::String)
        {
            for (const char c : t)
            {
                // Quotes and backslashes inside a literal are escaped, so the argument "a" becomes
                // "\"a\"".
                if (c == '"' || c == '\\')
                    s += '\\';
                s += c;
            }
        }
        else
            s += t;
        // Reaching the limit already fails, which leaves room for the closing quote.
        if (s.size() >= m_limits.maxTokenLength)
            fail("'#' makes a string longer than " + std::to_string(m_limits.maxTokenLength) + " bytes");
    }
    s += '"';
    return makeToken(s, Kind::String, flags);
}

// ---- The run

void Preprocessor::defineGiven(const Macro& macro)
{
    m_given = macro.name.empty() ? std::string("?") : macro.name;
    // The text reads like what follows "#define", so a name "F(x)" makes a function-like macro.
    // The blank keeps a value that starts with "(" from being taken for parameters.
    std::string text = macro.name + " " + macro.value;
    // Only one logical line is read below, so a break in the value would cut it off.
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    Source source;
    source.text = &text;
    Line line;
    readLine(source, line, false);
    define(line, 0);
    // Cleared only on success: until then, failures are reported under the macro's name.
    m_given.clear();
}

void Preprocessor::run(const std::string& text)
{
    if (text.size() > m_limits.maxInputBytes)
        throw Stop{1, "text larger than " + std::to_string(m_limits.maxInputBytes) + " bytes"};
    m_source.text = &text;
    Line line;
    std::vector<Token> base;
    std::vector<Token> out;
    while (nextLine(line))
    {
        m_consumed = line.last;
        const int offsetBefore = m_offset;
        if (!line.tokens.empty() && isPunct(line.tokens[0], "#"))
        {
            directive(line);
            const int offsetAfter = m_offset;
            // The directive's own line is recorded with the old offset; what a #line sets counts
            // from the line after it.
            m_offset = offsetBefore;
            endLines(line.first, line.last);
            m_offset = offsetAfter;
        }
        else if (skipping())
            endLines(line.first, line.last);
        else
        {
            // The line's tokens become the base list, which pullLine may replace with those of
            // later lines while expandAll runs.
            base.swap(line.tokens);
            Expansion e;
            e.base = &base;
            e.canPull = true;
            expandAll(e, out, true);
            // Ends at m_consumed and not at line.last, because a macro call may have taken in
            // further lines, and they need their breaks as well.
            endLines(line.first, m_consumed);
        }
    }
    // Names the innermost #if still open, by the presumed line stored when it was met.
    if (!m_conditionals.empty())
        throw Stop{m_conditionals.back().line, "#if without #endif"};
}

} // namespace

bool preprocess(const std::string& text, const std::string& name, const std::vector<Macro>& macros,
                PreprocessDialect dialect, PreprocessResult& out, const PreprocessLimits& limits)
{
    // Clears what an earlier call may have left, since the text and the line table are only
    // appended to.
    out = PreprocessResult();
    try
    {
        Preprocessor pp(name, dialect, limits, out);
        // Given macros are defined before the text is read, so a #define in the text with another
        // body for the same name is a redefinition error.
        for (const Macro& m : macros)
            pp.defineGiven(m);
        pp.run(text);
        return true;
    }
    catch (const Stop& stop)
    {
        // The text written before the error is dropped, so a failed run leaves only the error and
        // its line. Exceptions other than Stop, such as a failed allocation, pass through to the
        // caller.
        out.text.clear();
        out.lines.clear();
        out.errorLine = stop.line;
        out.error = stop.text;
        return false;
    }
}

} // namespace ShaderTrans
