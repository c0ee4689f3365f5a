// Shader description: what the device layer must compile (source text or file
// name, language, profile, encoded defines) and the cache key that names one
// compiled shader object, so each distinct shader is created once and shared.
// The HLSL entry point is always "main". A file with the extension ".pso" or
// ".vso" (any case) is an already compiled object and needs no profile or
// defines.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Driver3D
{
typedef std::pair<std::string, std::string> TDefine;
typedef std::vector<TDefine> TDefineList;

// Joins encoded defines: name, separator, value, separator, ... (one "@").
extern const std::string defineSeparator;

enum EShaderLanguage
{
    SHADER_LANGUAGE_ASM = 0, // any value but 1 is assembly
    SHADER_LANGUAGE_HLSL = 1,
};

class CShaderDesc
{
public:
    CShaderDesc() : isFile(false), language(SHADER_LANGUAGE_ASM) {}

    // source %% IsFile|IsText %% HLSL|ASM %%, then, for HLSL that is not a
    // compiled object, defines @%@% profile.
    std::string getCacheKey() const;
    // A file whose extension is ".pso" or ".vso", in any letter case.
    bool isCompiledObject() const;

    std::string source; // program text, or file name when isFile
    bool isFile;
    int language;
    std::string profile; // lower case ("ps_2_0", "vs_1_1", ...); HLSL only
    std::string defines; // encodeDefines form
};

// The pairs sorted by name (a repeated name keeps its later value), each name
// followed by the separator and its value, the pairs joined by the separator.
std::string encodeDefines(const TDefineList& defines);

// Splits at "@" and appends one pair per two fields after clearing `defines`.
// An odd number of fields means a name or value held "@": the string cannot be
// decoded, std::invalid_argument is thrown and `defines` is left empty.
void decodeDefines(const std::string& encoded, TDefineList& defines);
} // namespace Driver3D
