// Fuzz target: the HLSL compiler.
//
// The first byte picks the profile (vs_1_1, vs_2_0, vs_3_0, ps_1_4, ps_2_0,
// ps_3_0); the rest is compiled with the entry point "main". Failures are
// reported through the result and the messages; nothing is thrown. The
// translation cache is off.
#include "fuzz_support.h"

#include "shadertrans/hlsl_compiler.h"
#include "shadertrans/translation_cache.h"

#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    // Every input that compiles would leave an entry in the user's cache
    // (hundreds of thousands in a run), and a hit would skip the compile.
    ShaderTrans::TranslationCacheSettings cache = ShaderTrans::translationCache();
    cache.enabled = false;
    ShaderTrans::setTranslationCache(cache);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const char* const kProfiles[] = {"vs_1_1", "vs_2_0", "vs_3_0", "ps_1_4", "ps_2_0", "ps_3_0"};
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    ShaderTrans::Program program;
    std::string messages;
    if (ShaderTrans::compileHlsl(text, "fuzz.hlsl", {}, "main", kProfiles[data[0] % 6], program, messages))
        LF_FUZZ_CHECK(!program.glsl.empty());
    return 0;
}
