// Hostile shader texts for the compile routes' bound tests, and a way to run
// one compile in a child process that is stopped if it outlives its time, so
// that a hang or a crash shows as a failed row instead of ending the test
// program. Each row is one class of input that once crashed or froze a
// compiler's preprocessor.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace BadTexts
{

struct Row
{
    const char* what;
    std::string text;
    int line;          // the line the message names, 0: any
    const char* error; // expected in the message after "error <code>: ", nullptr: ends either way
    // Processor seconds the row may take. A row of a class whose pass once
    // grew faster than its input is sized so that the linear pass takes a
    // fraction of this and the old pass far more (see sharedRows).
    double seconds = 10;
    const char* code = "X1000";
};

// Names of one length ("a000000"), so that comparing two of them reads the
// whole name, as a pass that compares each with every other did.
inline std::string numbered(const char* prefix, int i)
{
    std::string digits = std::to_string(i);
    return prefix + std::string(7 - std::min<size_t>(7, digits.size()), '0') + digits;
}

// Processor seconds a row of a size class of the preprocessor may take. The
// texts are sized so that the pass as it once was (each name compared with
// every other, output written before the cap was checked) takes far longer
// and the linear one a fraction of it. A definition cannot be longer than a
// line's 262,144 tokens, which keeps the old pass at 20-30 s and the margin
// on either side of this bound near ten.
constexpr double kSizeClassSeconds = 2;

// The classes both routes share; `body` is a line that uses `v` in the
// route's language, after which a program would follow.
inline std::vector<Row> sharedRows(const std::string& body)
{
    auto nested = [](const std::string& open, int n, const std::string& middle, const std::string& close)
    {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += open;
        s += middle;
        for (int i = 0; i < n; ++i)
            s += close;
        return s;
    };
    auto doubling = [](const std::string& first, const std::string& step, int n)
    {
        std::string s = "#define D0 " + first + "\n";
        for (int i = 1; i <= n; ++i)
        {
            std::string d = step;
            for (size_t at; (at = d.find('@')) != std::string::npos;)
                d.replace(at, 1, "D" + std::to_string(i - 1));
            s += "#define D" + std::to_string(i) + " " + d + "\n";
        }
        return s;
    };
    std::string chain;
    for (int i = 0; i < 2000; ++i)
        chain += "#define M" + std::to_string(i) + " M" + std::to_string(i + 1) + "\n";
    std::string bigParagraph;
    for (int i = 0; i < 300000; ++i)
        bigParagraph += "a ";
    // One definition as long as a line may be: 130,000 parameters, each once
    // compared with every earlier one (8.5e9 comparisons, about 20 s; the
    // table lookup: 0.1-0.2 s).
    std::string manyParameters = "#define F(";
    for (int i = 0; i < 130000; ++i)
        manyParameters += (i ? "," : "") + numbered("a", i);
    manyParameters += ") " + numbered("a", 129999) + "\n";
    // 60,000 parameters and a body of 120,000 other names, each once looked
    // for among the parameters (7.2e9 comparisons and 1.8e9 for the
    // parameters, about 30 s; the lookups: 0.1-0.2 s).
    std::string manyBodyNames = "#define G(";
    for (int i = 0; i < 60000; ++i)
        manyBodyNames += (i ? "," : "") + numbered("p", i);
    manyBodyNames += ")";
    for (int i = 0; i < 120000; ++i)
        manyBodyNames += " " + numbered("n", i);
    manyBodyNames += "\n";
    // Line breaks are output: 4 Mi of them pass the output cap. Written in
    // full, the text and its line table took 16 bytes and more a line (the
    // memory bound of expectEndsWell catches that).
    const size_t inputCap = size_t(16) << 20;
    return {
        {"#if nested 100 deep", nested("#if 1\n", 100, "", "#endif\n"), 65, "#if nested deeper than 64"},
        {"parentheses nested 5000 deep in #if", "#if " + nested("(", 5000, "1", ")") + "\n#endif\n", 1,
         "#if expression nested deeper than 128"},
        {"unary operators 5000 deep in #if", "#if " + std::string(5000, '!') + "1\n#endif\n", 1,
         "#if expression nested deeper than 128"},
        {"a 10 MB token", "\n" + std::string(10 << 20, 'a') + "\n", 2, "token longer than 4096 bytes"},
        {"a 10 MB token in a definition", "#define T " + std::string(10 << 20, '7') + "\n", 1,
         "token longer than 4096 bytes"},
        {"a macro naming itself", "#define v (v)\n" + body, 0, nullptr},
        {"a macro naming itself through three", "#define v (a)\n#define a b\n#define b v + 1\n" + body, 0,
         nullptr},
        {"a function-like macro calling itself", "#define v(x) v(x) + v(x)\n" + body, 0, nullptr},
        {"behind a vertical tab", "\v#define v (v)\n" + body, 0, nullptr},
        {"behind a form feed", "\f#define v (v)\n" + body, 0, nullptr},
        {"behind a carriage return", "\r#define v (v)\r" + body, 0, nullptr},
        {"a definition continued by a block comment", "#define v /*\n*/ (v)\n" + body, 0, nullptr},
        {"a chain of doubling ## macros",
         "#define CAT(a,b) CAT_(a,b)\n#define CAT_(a,b) a##b\n" + doubling("a", "CAT(@,@)", 30) + "D30\n", 34,
         "pasting makes a token longer than 4096 bytes"},
        {"doubling macros without ##", doubling("a", "@ @", 30) + "D30\n", 32,
         "macro expansion makes more than"},
        {"doubling function-like macros", "#define F(x) x x\n" + doubling("a", "F(@)", 30) + "D30\n", 33,
         "macro expansion makes more than"},
        {"doubling macros that expand to nothing", doubling("", "@ @", 60) + "D60\n", 62,
         "macro expansion makes more than"},
        {"a chain of 2000 macros", chain + "M0\n", 2001, "macro expansion nested deeper than 256"},
        {"arguments nested 300 deep", "#define f(x) x\n" + nested("f(", 300, "1", ")") + "\n", 2,
         "macro expansion nested deeper than 256"},
        {"a long line", bigParagraph + "\n", 1, "line with more than"},
        {"a quote left open", "#define Q \"\nQ\n", 1, "quote left open at the end of the line"},
        {"a quote left open in an argument", "#define f(x) x\nf(\")\n", 2, "quote left open"},
        {"a quote left open at the end", body + "\"", int(std::count(body.begin(), body.end(), '\n')) + 1,
         "quote left open"},
        {"a NUL byte in a quote", std::string("\n\"a\0b\"\n", 7), 2, "a NUL byte inside a quote"},
        {"a stray backslash made a string", "#define s(x) #x\ns(\\)\n", 2,
         "a backslash that does not end the line"},
        {"#include", "\n#include \"other.h\"\n", 2, "#include is not supported"},
        {"#if left open", "#if 1\n#ifdef X\n#endif\n", 1, "#if without #endif"},
        {"#else after #else", "#if 0\n#else\n#else\n#endif\n", 3, "#else after #else"},
        {"#elif after #else", "#if 0\n#else\n#elif 1\n#endif\n", 3, "#elif after #else"},
        {"#endif without #if", "\n#endif\n", 2, "#endif without #if"},
        {"a comment left open", "\n/* \n\n", 2, "comment left open"},
        {"an argument list left open", "#define f(x, y) x\nf(1,\n", 2,
         "argument list of macro 'f' not closed"},
        {"division by zero in #if", "#if 1 / 0\n#endif\n", 1, "division by zero"},
        {"#error", "\n#error stop here\n", 2, "#error stop here"},
        {"a directive made by expansion", "#define H #\nH define v (v)\n", 2, "'#' outside a directive"},
        {"an unknown directive", "#definev (v)\n", 1, "unknown directive '#definev'"},
        {"#line then an error", "#line 40\n#if\n#endif\n", 40, "#if without an expression"},
        {"a definition of 130,000 parameters", manyParameters + body, 0, nullptr, kSizeClassSeconds},
        {"a definition naming 120,000 words besides its 60,000 parameters", manyBodyNames + body, 0, nullptr,
         kSizeClassSeconds},
        {"16 MB of line breaks", std::string(inputCap - 4096, '\n') + body, (4 << 20) + 1,
         "expanded text larger than 4194304 bytes", kSizeClassSeconds},
        {"a text past the input cap", std::string(inputCap + 1, '\n') + body, 1,
         "text larger than 16777216 bytes", kSizeClassSeconds},
    };
}

struct Outcome
{
    enum Kind
    {
        Refused,  // false, with a message
        Accepted, // compiled
        Silent,   // refused without a message
        Hung,     // no answer within the time limit
        Crashed,
    } kind = Crashed;
    std::string messages;
    double seconds = 0;      // processor time of the child (a loaded machine stretches its wall time)
    long extraMegabytes = 0; // the child's peak resident size over the parent's
};

inline const char* name(Outcome::Kind k)
{
    const char* const names[] = {"refused", "accepted", "refused without a message", "hung", "crashed"};
    return names[int(k)];
}

inline long residentMegabytes()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r"))
    {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE) / (1 << 20);
}

// Runs `compile` (true: compiled; messages out) in a child; stops it after
// `timeoutMs`.
inline Outcome runInChild(const std::function<bool(std::string&)>& compile, int timeoutMs)
{
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0)
        return outcome;
    const long parentMegabytes = residentMegabytes();
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        std::string messages;
        const bool ok = compile(messages);
        const std::string answer = std::string(ok ? "a" : messages.empty() ? "s" : "r") + messages;
        (void)!write(fds[1], answer.data(), answer.size());
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    bool ended = false;
    while (!ended)
    {
        const int left = timeoutMs - int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count());
        pollfd wait{fds[0], POLLIN, 0};
        if (left <= 0 || poll(&wait, 1, left) != 1)
            break;
        char buffer[4096];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            ended = true;
        else
            answer.append(buffer, size_t(n));
    }
    close(fds[0]);
    if (!ended)
        kill(child, SIGKILL);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    auto toSeconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    outcome.seconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
    outcome.extraMegabytes = usage.ru_maxrss / 1024 - parentMegabytes;
    if (!ended)
        outcome.kind = Outcome::Hung;
    else if (answer.empty() || !WIFEXITED(status))
        outcome.kind = Outcome::Crashed;
    else
    {
        outcome.kind = answer[0] == 'a'   ? Outcome::Accepted
                       : answer[0] == 's' ? Outcome::Silent
                                          : Outcome::Refused;
        outcome.messages = answer.substr(1);
    }
    return outcome;
}

// Under AddressSanitizer a run is several times slower, and freed memory is
// held back (its quarantine, 256 MB) instead of reused.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kSlowdown = 5;
constexpr long kExtraMegabytes = 400;
#else
constexpr double kSlowdown = 1;
constexpr long kExtraMegabytes = 64;
#endif
// The wall time after which a child counts as hung: far above the processor
// time a row may take, so that a loaded machine does not make it one.
constexpr int kHangMs = int(60000 * kSlowdown);

// A row's outcome: refused (or, for a row without an error, compiled),
// within ten seconds of processor time and 64 MB more than the parent, with a
// message of the compiler's form naming `file`, the row's line and its error.
// On a quiet machine every row takes well under a second; a test run that
// loads every core stretched the processor time of trivial rows to 4 s. The
// classes these rows stand for once took 16 s and gigabytes, or never ended.
inline void expectEndsWell(const Row& row, const Outcome& outcome, const std::string& file)
{
    if (row.error)
    {
        EXPECT_EQ(outcome.kind, Outcome::Refused) << name(outcome.kind);
    }
    else
    {
        EXPECT_TRUE(outcome.kind == Outcome::Refused || outcome.kind == Outcome::Accepted)
            << name(outcome.kind);
    }
    EXPECT_LT(outcome.seconds, row.seconds * kSlowdown);
    EXPECT_LT(outcome.extraMegabytes, kExtraMegabytes);
    if (outcome.kind != Outcome::Refused)
        return;
    const std::string where = file + "(" + (row.line ? std::to_string(row.line) + ",1)" : std::string());
    EXPECT_EQ(outcome.messages.find(where), 0u) << outcome.messages;
    if (row.error)
    {
        EXPECT_NE(outcome.messages.find(std::string(",1): error ") + row.code + ": " + row.error),
                  std::string::npos)
            << outcome.messages;
    }
}

} // namespace BadTexts
