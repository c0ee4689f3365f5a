/*
 * Describes a shader by its source, language, defines and profile, and turns that into a string
 * key for the cache. Defines travel as one flat string of names and values, which encodeDefines
 * writes in a fixed order and decodeDefines splits again.
 */
#include "driver3d/shader_desc.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

namespace Driver3D
{
const std::string defineSeparator = "@";

bool CShaderDesc::isCompiledObject() const
{
    if (!isFile)
        return false;
    const size_t dot = source.find_last_of('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = source.substr(dot);
    if (ext.find_first_of("/\\") != std::string::npos)
        return false;
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".pso" || ext == ".vso";
}

// Defines and profile count only for HLSL that still has to be compiled. Assembly text and .pso or
// .vso files get the same key whatever their defines are.
std::string CShaderDesc::getCacheKey() const
{
    const bool hlsl = language == SHADER_LANGUAGE_HLSL;
    std::string key = source;
    key += "%%";
    key += isFile ? "IsFile" : "IsText";
    key += "%%";
    key += hlsl ? "HLSL" : "ASM";
    key += "%%";
    if (hlsl && !isCompiledObject())
    {
        key += defines;
        key += "@%@%";
        key += profile;
    }
    return key;
}

std::string encodeDefines(const TDefineList& defines)
{
    // The map sorts by name and lets the last duplicate win, so B=1, A=2, B=3 becomes "A@2@B@3"
    // and equal sets of defines encode alike.
    std::map<std::string, std::string> sorted;
    for (const TDefine& define : defines)
        sorted[define.first] = define.second;
    std::string encoded;
    bool first = true;
    for (const auto& define : sorted)
    {
        if (!first)
            encoded += defineSeparator;
        first = false;
        encoded += define.first;
        encoded += defineSeparator;
        encoded += define.second;
    }
    return encoded;
}

void decodeDefines(const std::string& encoded, TDefineList& defines)
{
    defines.clear();
    if (encoded.empty())
        return;
    std::vector<std::string> fields(1);
    for (char c : encoded)
    {
        if (c == '@')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    // Names and values must pair up: "A@2@B" gives three fields and throws, while "A@" gives A
    // with an empty value.
    if (fields.size() % 2 != 0)
        throw std::invalid_argument("decodeDefines : malformed define string : " + encoded);
    for (size_t i = 0; i < fields.size(); i += 2)
        defines.emplace_back(fields[i], fields[i + 1]);
}
} // namespace Driver3D
