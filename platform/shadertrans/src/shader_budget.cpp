// Size budget of shader programs (see shader_budget.h).
//
// One pass over the tokens keeps a stack of the brackets open: what a '{'
// opens (a function's body, a struct's, an initialiser, a block) is told by
// the tokens just before it. Inside a function each ';' ends a statement and
// each ',' at statement level adds a declarator; the branch and loop words,
// '?', "&&" and "||" are counted, and every name followed by '(' is kept as a
// possible call. After the pass the calls are resolved against the functions
// the program defines (an overloaded name costs as much as its largest
// overload) and each function's counts are summed with its callees' in one
// walk of the call graph on a stack of its own.
#include "shader_budget.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <unordered_map>

namespace ShaderTrans
{
namespace
{

// Sums past any limit stay there: a chain of functions each calling the one
// before twice writes in 2^n copies.
constexpr uint64_t kSaturated = uint64_t(1) << 40;

uint64_t add(uint64_t a, uint64_t b)
{
    return std::min(a + b, kSaturated);
}

struct Counts
{
    uint64_t tokens = 0, statements = 0, branches = 0, loops = 0, calls = 0;

    void addAll(const Counts& o)
    {
        tokens = add(tokens, o.tokens);
        statements = add(statements, o.statements);
        branches = add(branches, o.branches);
        loops = add(loops, o.loops);
        calls = add(calls, o.calls);
    }
    void maxAll(const Counts& o)
    {
        tokens = std::max(tokens, o.tokens);
        statements = std::max(statements, o.statements);
        branches = std::max(branches, o.branches);
        loops = std::max(loops, o.loops);
        calls = std::max(calls, o.calls);
    }
};

struct Function
{
    size_t name = 0;             // its name's token
    Counts own;                  // its own, calls not written in
    std::vector<size_t> callees; // tokens of the names called
};

enum class Open
{
    Paren,
    Bracket,
    FunctionBody,
    Block, // a block statement inside a function
    Struct,
    Buffer, // a cbuffer or tbuffer
    Initialiser,
    Other,
};

struct Frame
{
    Open kind;
    size_t at = 0;    // the opening token
    size_t items = 1; // a bracket's ',' + 1; a struct's members; an initialiser's elements (outermost)
    // In a function's body and its blocks: the control statements (if,
    // else if, loops, switch) around the block, and those of the statement
    // being read that its next statement is nested in.
    size_t depth = 0, pending = 0;
};

bool isWord(const OutlineToken& t, const char* word)
{
    return t.identifier && t.text == word;
}

class CBudgetCount
{
public:
    CBudgetCount(const std::vector<OutlineToken>& tokens, const std::string& entry,
                 const ProgramBudget& budget)
        : m_tokens(tokens), m_entry(entry), m_budget(budget)
    {
    }

    BudgetError run()
    {
        if (m_tokens.size() > m_budget.maxTokens)
        {
            const OutlineToken& t = m_tokens[m_budget.maxTokens];
            return fail(t.line, "more than " + std::to_string(m_budget.maxTokens) + " tokens");
        }
        for (size_t i = 0; i < m_tokens.size() && m_error.line == 0; ++i)
            step(i);
        if (m_error.line == 0)
            checkFunctions();
        return m_error;
    }

private:
    const std::vector<OutlineToken>& m_tokens;
    const std::string& m_entry;
    const ProgramBudget& m_budget;
    std::vector<Frame> m_open;
    std::vector<Function> m_functions;
    bool m_inFunction = false;
    size_t m_declarators = 1;        // of the statement or file-scope declaration being read
    uint64_t m_fileDeclarations = 0; // file-scope declarators: each an assignment main makes
    size_t m_semantics = 0;
    size_t m_fileParenOpen = 0, m_fileParenClose = 0, m_fileParenItems = 0; // the last file-scope '(...)'
    bool m_haveFileParen = false;
    BudgetError m_error;

    BudgetError fail(int line, const std::string& text)
    {
        if (m_error.line == 0)
        {
            m_error.line = line > 0 ? line : 1;
            m_error.text = text;
        }
        return m_error;
    }

    void failOver(size_t at, size_t limit, const char* what)
    {
        fail(m_tokens[at].line, "more than " + std::to_string(limit) + " " + what);
    }

    bool is(size_t at, const char* text) const { return at < m_tokens.size() && m_tokens[at].text == text; }

    // The token at `at` and the one after it make "&&" or "||".
    bool isPair(size_t at, const char* one) const
    {
        return is(at, one) && is(at + 1, one) && m_tokens[at + 1].offset == m_tokens[at].offset + 1;
    }

    Open top() const { return m_open.empty() ? Open::Other : m_open.back().kind; }
    bool atFileScope() const { return m_open.empty() || top() == Open::Buffer; }
    bool atStatementLevel() const
    {
        return m_inFunction && (top() == Open::FunctionBody || top() == Open::Block);
    }

    Counts& counts() { return m_functions.back().own; }

    void addStatement()
    {
        Counts& c = counts();
        c.statements = add(c.statements, 1);
    }

    void step(size_t i)
    {
        const OutlineToken& t = m_tokens[i];
        if (m_inFunction)
            counts().tokens += 1;
        if (t.text == "(" || t.text == "[")
            return openBracket(i);
        if (t.text == ")" || t.text == "]")
            return closeBracket(i);
        if (t.text == "{")
            return openBrace(i);
        if (t.text == "}")
            return closeBrace(i);
        if (t.text == ",")
            return comma(i);
        if (t.text == ";")
            return semicolon(i);
        if (t.text == ":" && !m_inFunction)
            return colon(i);
        if (!m_inFunction)
            return;
        Counts& c = counts();
        if (t.identifier)
        {
            const bool loop = t.text == "for" || t.text == "while" || t.text == "do";
            const bool branch = t.text == "if" || t.text == "switch";
            if (loop)
                c.loops = add(c.loops, 1);
            else if (branch || t.text == "case" || (t.text == "default" && is(i + 1, ":")))
                c.branches = add(c.branches, 1);
            if ((loop || branch) && atStatementLevel())
                nestControl(i);
            return;
        }
        if (t.text == "?" || isPair(i, "&") || isPair(i, "|"))
            c.branches = add(c.branches, 1);
    }

    // A control statement at `at`: the statement after it is nested one
    // deeper. An "else" keeps the depth of its "if", so each "else if" of a
    // chain is nested in the one before, as the front end builds it.
    void nestControl(size_t at)
    {
        Frame& f = m_open.back();
        if (f.depth + ++f.pending > m_budget.maxControlDepth)
            failOver(at, m_budget.maxControlDepth, "control statements nested in one another");
    }

    // A statement of the frame on top ended before `next`.
    void endStatement(size_t next)
    {
        if (!is(next, "else"))
            m_open.back().pending = 0;
    }

    void openBracket(size_t i)
    {
        const bool paren = is(i, "(");
        if (paren && m_inFunction && i > 0 && m_tokens[i - 1].identifier)
            m_functions.back().callees.push_back(i - 1);
        m_open.push_back({paren ? Open::Paren : Open::Bracket, i, 1});
    }

    void closeBracket(size_t i)
    {
        if (m_open.empty() || (top() != Open::Paren && top() != Open::Bracket))
            return; // unbalanced: the outline check reports it
        const Frame f = m_open.back();
        m_open.pop_back();
        if (f.kind == Open::Paren && atFileScope())
        {
            m_fileParenOpen = f.at;
            m_fileParenClose = i;
            m_fileParenItems = f.items;
            m_haveFileParen = true;
        }
    }

    // What the '{' at `i` opens, from the tokens before it.
    Open braceKind(size_t i) const
    {
        if (top() == Open::Initialiser || (i > 0 && is(i - 1, "=")))
            return Open::Initialiser;
        if (m_inFunction)
            return atStatementLevel() ? Open::Block : Open::Other;
        if (!atFileScope())
            return top() == Open::Struct ? Open::Struct : Open::Other;
        // "struct S {", "struct {", "cbuffer B : register(b0) {"
        for (size_t k = i, back = 0; k-- > 0 && back < 8; ++back)
        {
            if (is(k, ";") || is(k, "}") || is(k, "{"))
                break;
            if (isWord(m_tokens[k], "struct"))
                return Open::Struct;
            if (isWord(m_tokens[k], "cbuffer") || isWord(m_tokens[k], "tbuffer"))
                return Open::Buffer;
        }
        // "name(...) {" or "name(...) : SEMANTIC {"
        if (m_haveFileParen && m_fileParenOpen > 0 && m_tokens[m_fileParenOpen - 1].identifier)
        {
            size_t k = m_fileParenClose + 1;
            while (k + 1 < i && is(k, ":") && m_tokens[k + 1].identifier)
                k += 2;
            if (k == i)
                return Open::FunctionBody;
        }
        return Open::Other;
    }

    void openBrace(size_t i)
    {
        const Open kind = braceKind(i);
        if (kind == Open::FunctionBody)
        {
            if (m_functions.size() >= m_budget.maxFunctions)
                return failOver(m_fileParenOpen - 1, m_budget.maxFunctions, "functions");
            if (m_fileParenItems > m_budget.maxParameters)
                return failOver(m_fileParenOpen - 1, m_budget.maxParameters, "parameters of a function");
            m_functions.push_back({m_fileParenOpen - 1, {}, {}});
            m_inFunction = true;
            m_declarators = 1;
        }
        size_t depth = 0;
        if (kind == Open::Block)
        {
            m_declarators = 1;
            depth = m_open.back().depth + m_open.back().pending;
        }
        m_open.push_back({kind, i, 1, depth, 0});
    }

    void closeBrace(size_t i)
    {
        if (m_open.empty() || top() == Open::Paren || top() == Open::Bracket)
            return;
        const Frame f = m_open.back();
        m_open.pop_back();
        if (f.kind == Open::Initialiser && top() != Open::Initialiser &&
            f.items > m_budget.maxInitialiserElements)
            return failOver(f.at, m_budget.maxInitialiserElements, "elements in one initialiser");
        if (f.kind == Open::Initialiser && top() == Open::Initialiser)
            m_open.back().items += f.items - 1; // each at most maxInitialiserElements
        if (f.kind == Open::FunctionBody)
            m_inFunction = false;
        if (f.kind == Open::Block || f.kind == Open::FunctionBody)
            m_declarators = 1;
        if (f.kind == Open::Block && atStatementLevel())
            endStatement(i + 1);
    }

    void comma(size_t i)
    {
        if (m_open.empty())
        {
            if (++m_declarators > m_budget.maxDeclarators)
                return failOver(i, m_budget.maxDeclarators, "names in one declaration");
            m_fileDeclarations = add(m_fileDeclarations, 1);
            return;
        }
        Frame& f = m_open.back();
        switch (f.kind)
        {
        case Open::Paren:
            // A function's parameters are checked when its body opens.
            if (++f.items > m_budget.maxArguments)
                return failOver(i, m_budget.maxArguments, "items in one bracket");
            return;
        case Open::Initialiser:
            if (++f.items > m_budget.maxInitialiserElements)
                return failOver(i, m_budget.maxInitialiserElements, "elements in one initialiser");
            return;
        case Open::Struct:
        case Open::Buffer:
            if (++f.items > m_budget.maxStructMembers + 1)
                return failOver(i, m_budget.maxStructMembers, "members of a struct or buffer");
            if (++m_declarators > m_budget.maxDeclarators)
                return failOver(i, m_budget.maxDeclarators, "names in one declaration");
            return;
        case Open::FunctionBody:
        case Open::Block:
            if (++m_declarators > m_budget.maxDeclarators)
                return failOver(i, m_budget.maxDeclarators, "names in one declaration");
            addStatement();
            return;
        default:
            return;
        }
    }

    void semicolon(size_t i)
    {
        if (m_open.empty())
        {
            m_fileDeclarations = add(m_fileDeclarations, 1);
            m_declarators = 1;
            return;
        }
        Frame& f = m_open.back();
        if (f.kind == Open::Struct || f.kind == Open::Buffer)
        {
            m_declarators = 1;
            if (++f.items > m_budget.maxStructMembers + 1)
                return failOver(i, m_budget.maxStructMembers, "members of a struct or buffer");
        }
        else if (atStatementLevel())
        {
            m_declarators = 1;
            addStatement();
            endStatement(i + 1);
        }
    }

    // ": NAME" after a parameter, a member or a function's parameter list;
    // register(...) and packoffset(...) are placements, not semantics.
    void colon(size_t i)
    {
        if (i + 1 >= m_tokens.size() || !m_tokens[i + 1].identifier || isWord(m_tokens[i + 1], "register") ||
            isWord(m_tokens[i + 1], "packoffset"))
            return;
        if (++m_semantics > m_budget.maxSemantics)
            failOver(i + 1, m_budget.maxSemantics, "semantics");
    }

    // Each function's counts with every call written in, checked in the
    // order of definition; main's holds the file-scope declarations too.
    void checkFunctions()
    {
        std::unordered_map<std::string, size_t> groupOf; // name -> group
        std::vector<std::vector<size_t>> groups;         // group -> its overloads
        for (size_t f = 0; f < m_functions.size(); ++f)
        {
            const std::string& name = m_tokens[m_functions[f].name].text;
            auto found = groupOf.emplace(name, groups.size());
            if (found.second)
                groups.emplace_back();
            groups[found.first->second].push_back(f);
        }
        // Callees resolved to groups; a name no function has is a built-in,
        // a constructor or a keyword.
        std::vector<std::vector<size_t>> calls(m_functions.size());
        std::vector<std::vector<size_t>> groupCalls(groups.size()); // the calls of all its overloads
        for (size_t f = 0; f < m_functions.size(); ++f)
            for (size_t at : m_functions[f].callees)
            {
                auto g = groupOf.find(m_tokens[at].text);
                if (g == groupOf.end())
                    continue;
                calls[f].push_back(g->second);
                groupCalls[groupOf[m_tokens[m_functions[f].name].text]].push_back(g->second);
            }
        // Depth-first on a stack: a group is summed once all its callees
        // are; a call back into a group still open (recursion, an error of
        // its own) adds nothing but the call.
        enum State : uint8_t
        {
            Unseen,
            Open,
            Done
        };
        std::vector<State> state(groups.size(), Unseen);
        std::vector<Counts> groupTotal(groups.size());
        std::vector<Counts> total(m_functions.size());
        std::vector<std::pair<size_t, size_t>> stack; // group, its next call to look at
        for (size_t root = 0; root < groups.size(); ++root)
        {
            if (state[root] != Unseen)
                continue;
            stack.emplace_back(root, 0);
            state[root] = Open;
            while (!stack.empty())
            {
                const size_t g = stack.back().first;
                size_t& next = stack.back().second;
                while (next < groupCalls[g].size() && state[groupCalls[g][next]] != Unseen)
                    ++next;
                if (next < groupCalls[g].size())
                {
                    const size_t callee = groupCalls[g][next];
                    state[callee] = Open;
                    stack.emplace_back(callee, 0);
                    continue;
                }
                Counts most;
                for (size_t f : groups[g])
                {
                    total[f] = m_functions[f].own;
                    for (size_t c : calls[f])
                    {
                        if (state[c] == Done)
                            total[f].addAll(groupTotal[c]);
                        total[f].calls = add(total[f].calls, 1);
                    }
                    most.maxAll(total[f]);
                }
                groupTotal[g] = most;
                state[g] = Done;
                stack.pop_back();
            }
        }
        for (size_t f = 0; f < m_functions.size() && m_error.line == 0; ++f)
        {
            Counts c = total[f];
            if (m_tokens[m_functions[f].name].text == m_entry)
                c.statements = add(c.statements, m_fileDeclarations);
            checkFunction(m_functions[f].name, c);
        }
    }

    void checkFunction(size_t name, const Counts& c)
    {
        const std::string quoted = "'" + m_tokens[name].text + "'";
        auto over = [&](uint64_t count, size_t limit, const char* what)
        {
            if (count > limit)
                fail(m_tokens[name].line, quoted + " has more than " + std::to_string(limit) + " " + what +
                                              ", its calls written in");
        };
        over(c.tokens, m_budget.maxTokens, "tokens");
        over(c.statements, m_budget.maxStatements, "statements");
        over(c.branches, m_budget.maxBranches, "branches");
        over(c.loops, m_budget.maxLoops, "loops");
        over(c.calls, m_budget.maxCalls, "calls");
    }
};

} // namespace

BudgetError checkProgramBudget(const std::vector<OutlineToken>& tokens, const std::string& entry,
                               const ProgramBudget& budget)
{
    return CBudgetCount(tokens, entry, budget).run();
}

BudgetError checkAssemblyBudget(const std::string& text, const std::vector<int>& lines,
                                const AssemblyBudget& budget)
{
    BudgetError e;
    auto sourceLine = [&](size_t line) { return line < lines.size() ? lines[line] : int(line) + 1; };
    size_t line = 0, instructions = 0, definitions = 0;
    for (size_t at = 0; at < text.size() && e.line == 0; ++line)
    {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (line >= budget.maxLines)
        {
            e = {sourceLine(line), "more than " + std::to_string(budget.maxLines) + " lines"};
            break;
        }
        size_t word = at;
        while (word < end && std::isspace(static_cast<unsigned char>(text[word])))
            ++word;
        if (word < end)
        {
            if (++instructions > budget.maxInstructions)
                e = {sourceLine(line),
                     "more than " + std::to_string(budget.maxInstructions) + " instructions"};
            size_t wordEnd = word;
            while (wordEnd < end && std::isalpha(static_cast<unsigned char>(text[wordEnd])))
                ++wordEnd;
            std::string first = text.substr(word, wordEnd - word);
            for (char& ch : first)
                ch = char(std::tolower(static_cast<unsigned char>(ch)));
            if ((first == "def" || first == "defi" || first == "defb") &&
                ++definitions > budget.maxConstantDefinitions)
                e = {sourceLine(line),
                     "more than " + std::to_string(budget.maxConstantDefinitions) + " constant definitions"};
        }
        at = end + 1;
    }
    return e;
}

} // namespace ShaderTrans
