// A light-mapped test wall for scenes made by the tests: a square at z = 5
// facing the user camera (both windings), with normal, tangent (set 0) and
// light-map coordinates (set 1), drawn by a Lua material with three grey
// light maps.
#pragma once

#include "driver3d/texture_2d_bitmap.h"
#include "driver3d/vertex_format.h"
#include "engine/lua_material.h"
#include "engine/mesh.h"
#include "util/rgba.h"

#include <cstring>
#include <string>

namespace ViewerTest
{
inline Driver3D::CTexture2DBitmap* oneTexel(const Util::CRGBA& texel)
{
    auto* texture = new Driver3D::CTexture2DBitmap;
    texture->bitmap().create(1, 1, Util::CBitmap::PixelRGBA);
    std::memcpy(texture->bitmap().getPixels(), &texel, sizeof texel);
    return texture;
}

// `halfSize` is half the side; `function` the material's entry in
// "materials.lua".
inline Engine::CMesh* makeLightMappedWall(float halfSize, const std::string& function)
{
    auto* mesh = new Engine::CMesh("wall");
    Driver3D::TVertexFormat format = Driver3D::VF_POSITION | Driver3D::VF_NORMAL;
    Driver3D::setNumTexCoordSets(format, 2);
    Driver3D::setTexCoordDim(0, 3, format);
    Driver3D::setTexCoordDim(1, 2, format);
    mesh->vertexFormat = format;
    mesh->stride = 11 * 4;
    mesh->vertexCount = 4;
    const float s = halfSize, z = 5.f;
    const float data[4 * 11] = {-s, -s, z, 0, 0, -1, 1, 0, 0, 0, 1, s,  -s, z, 0, 0, -1, 1, 0, 0, 1, 1,
                                s,  s,  z, 0, 0, -1, 1, 0, 0, 1, 0, -s, s,  z, 0, 0, -1, 1, 0, 0, 0, 0};
    mesh->vertices.resize(sizeof data);
    std::memcpy(mesh->vertices.data(), data, sizeof data);
    mesh->bbox = Util::CAABBox(Util::CVector(-s, -s, z), Util::CVector(s, s, z));
    mesh->subMeshes.resize(1);
    auto* material = new Engine::CLuaMaterial("materials.lua", function);
    material->lightMapSet = 1;
    for (int i = 0; i < 3; ++i)
        material->lightMaps[i] = oneTexel(Util::CRGBA(128, 128, 128, 255));
    mesh->subMeshes[0].material = material;
    mesh->subMeshes[0].systemSet.triLists = {Driver3D::CIndexRange{0, 4}};
    mesh->subMeshes[0].systemSet.indices = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    return mesh;
}
} // namespace ViewerTest
