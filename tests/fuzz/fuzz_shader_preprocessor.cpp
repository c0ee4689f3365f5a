// Fuzz target: the shader preprocessor alone (both compile routes read every
// text through it first).
//
// An even first byte reads the rest as HLSL, an odd one as assembly; bit 1
// gives a macro of the caller's. Failures are reported through the result;
// nothing is thrown. What it writes keeps one line per source line and holds
// no directive but the ones the HLSL route keeps.
#include "fuzz_support.h"

#include "preprocessor.h"

#include <algorithm>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool hlsl = data[0] % 2 == 0;
    std::vector<ShaderTrans::Macro> macros;
    if (data[0] & 2)
        macros.push_back({"M(x)", "x ## x M(x)"});
    ShaderTrans::PreprocessResult r;
    if (!ShaderTrans::preprocess(
            text, "fuzz", macros,
            hlsl ? ShaderTrans::PreprocessDialect::Hlsl : ShaderTrans::PreprocessDialect::Assembly, r))
    {
        LF_FUZZ_CHECK(!r.error.empty() && r.errorLine >= 1);
        return 0;
    }
    LF_FUZZ_CHECK(r.lines.size() == size_t(std::count(r.text.begin(), r.text.end(), '\n')));
    size_t at = 0;
    while (at < r.text.size())
    {
        const size_t end = r.text.find('\n', at);
        const std::string line = r.text.substr(at, end - at);
        if (!line.empty() && line[0] == '#')
            LF_FUZZ_CHECK(hlsl && (line.rfind("#pragma", 0) == 0 || line.rfind("#line ", 0) == 0));
        LF_FUZZ_CHECK(line.find('\0') == std::string::npos);
        at = end + 1;
    }
    return 0;
}
