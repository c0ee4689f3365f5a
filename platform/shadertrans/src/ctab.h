// The constant table that Direct3D 9 bytecode carries in a "CTAB" comment.
#pragma once

#include "shadertrans/shadertrans.h"

namespace ShaderTrans
{

// Reads the table that follows the "CTAB" word (`bytes` long). Offsets inside
// are relative to its start; entries that point outside, or whose name is
// longer than 4096 bytes, are skipped. The result is sorted by name.
void parseConstantTable(const uint8_t* data, size_t bytes, std::vector<Constant>& out);

} // namespace ShaderTrans
