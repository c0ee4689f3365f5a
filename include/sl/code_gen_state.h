// What a node consults while it writes its pixel expression: the pixel
// profile and the index of every pixel parameter, vertex parameter, shader
// texture and generator of the tree (objects found equal share one index).
// Keyed by object identity; only looked up, never iterated, so generated text
// never depends on addresses.
#pragma once

#include <map>

namespace SL
{
class CShaderParam;
class CShaderTexture;
class CTexCoordGen;

struct CCodeGenState
{
    bool ps20 = true;
    std::map<const CShaderParam*, int> pixelParams;
    std::map<const CShaderParam*, int> vertexParams;
    std::map<const CShaderTexture*, int> textures;
    std::map<const CTexCoordGen*, int> generators;

    // The index of `object`, -1 when it was not numbered.
    template <class K> static int indexOf(const std::map<const K*, int>& map, const K* object)
    {
        auto found = map.find(object);
        return found == map.end() ? -1 : found->second;
    }
};
} // namespace SL
