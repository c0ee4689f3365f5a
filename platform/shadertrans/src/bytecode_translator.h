// Direct3D 9 token stream to GLSL (see shadertrans.h for the conventions).
#pragma once

#include "shadertrans/shadertrans.h"

namespace ShaderTrans
{

// `words` holds the whole stream including the end token.
bool translateBytecode(const uint32_t* code, size_t words, Program& out, std::string& error);

} // namespace ShaderTrans
