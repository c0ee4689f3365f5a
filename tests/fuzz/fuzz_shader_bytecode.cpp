// Fuzz target: Direct3D shader programs as binary data.
//
// The first byte picks the reader: 0 translates the words (a token stream or
// our HLSL container) to GLSL, 1 disassembles them, 2 reads their constant
// table, 3 parses a container. Every reader is given the exact size, as the
// device stand-in gives the size of the code it was handed.
#include "fuzz_support.h"

#include "shadertrans/assembler.h"
#include "shadertrans/shadertrans.h"

#include <cstring>
#include <memory>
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
    const uint8_t way = data[0] % 4;
    // A copy that ends at an unreadable page, so that any read past the
    // program faults (MojoShader is not built with the sanitizer). Words are
    // read in place: the copy keeps the data 4-byte aligned when the size is.
    const size_t bytes = size - 1;
    Fuzz::CGuardedBytes guarded(data + 1, bytes);
    uint8_t* const code = guarded.data();

    std::string error;
    switch (way)
    {
    case 0:
    {
        ShaderTrans::Program program;
        if (ShaderTrans::translate(code, bytes, program, error))
            LF_FUZZ_CHECK(!program.glsl.empty());
        break;
    }
    case 1:
    {
        std::string text;
        ShaderTrans::disassembleShader(code, bytes, text, error);
        break;
    }
    case 2:
    {
        std::vector<ShaderTrans::Constant> constants;
        ShaderTrans::constantTable(code, bytes, constants, error);
        break;
    }
    default:
    {
        ShaderTrans::Program program;
        if (ShaderTrans::parseContainer(code, bytes, program, error))
        {
            // What parses writes back to a container that parses again.
            const std::vector<uint32_t> words = ShaderTrans::makeContainer(program);
            ShaderTrans::Program again;
            LF_FUZZ_CHECK(ShaderTrans::parseContainer(words.data(), words.size() * 4, again, error));
        }
        break;
    }
    }
    return 0;
}
