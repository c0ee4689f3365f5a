#include "bytecode_translator.h"

namespace ShaderTrans
{

bool translateBytecode(const uint32_t* code, size_t words, Program& out, std::string& error)
{
    error = "Direct3D 9 token streams are not translated yet";
    return false;
}

} // namespace ShaderTrans
