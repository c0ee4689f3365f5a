// Shader assembly and disassembly.
//
// Two text forms are accepted and produced:
//  - Direct3D shader assembly ("vs.1.1", "ps_2_0", ...), assembled by MojoShader
//    into a token stream and disassembled back with MojoShader's "d3d" output;
//  - the text form of our HLSL container (first word "lfsh_container"), which
//    carries the GLSL and the constant table of an HLSL-compiled program
//    verbatim (platform/README.md, "Shader container").
// Disassembling and assembling the result gives back the same program: the
// device layer's shader cache stores exactly that text.
#pragma once

#include "shadertrans/hlsl_compiler.h"
#include "shadertrans/shadertrans.h"

#include <string>
#include <vector>

namespace ShaderTrans
{

// "vs_1_1", "ps_2_0", ... for a version token; empty if unknown.
std::string profileName(uint32_t version);

// Assembles `text` (named `name` in messages) into a token stream or a
// container. Returns false with messages "<name>(line,1): error Xnnnn: text".
bool assembleShader(const std::string& text, const std::string& name, const std::vector<Macro>& macros,
                    std::vector<uint32_t>& code, std::string& messages);

// Text of a token stream or container; false with a reason if `code` is neither.
bool disassembleShader(const void* code, size_t maxBytes, std::string& text, std::string& error);

// The container's text form and its parser.
std::string containerToText(const Program& program);
bool containerFromText(const std::string& text, Program& out, std::string& error);

// Constant table of a token stream (its "CTAB" comment) or of a container.
bool constantTable(const void* code, size_t maxBytes, std::vector<Constant>& out, std::string& error);

} // namespace ShaderTrans
