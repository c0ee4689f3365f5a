// Fuzz target: shader assembly texts.
//
// An even first byte assembles the rest (Direct3D assembly or a container's
// text form), an odd one reads it as a container's text form. Failures are
// reported through the result and the messages; nothing is thrown.
#include "fuzz_support.h"

#include "shadertrans/assembler.h"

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
    std::string messages;
    if (data[0] % 2 == 0)
    {
        std::vector<uint32_t> code;
        if (ShaderTrans::assembleShader(text, "fuzz.asm", {}, code, messages))
        {
            // Assembled code disassembles.
            std::string again, error;
            LF_FUZZ_CHECK(ShaderTrans::disassembleShader(code.data(), code.size() * 4, again, error));
        }
    }
    else
    {
        ShaderTrans::Program program;
        ShaderTrans::containerFromText(text, program, messages);
    }
    return 0;
}
