// Builders of the shading language: functions that make shade-tree nodes
// already wired to the right generator, parameters and textures, the
// composite builders (operators with value-type inference, tangent-space
// transforms, reflection, Fresnel term), the specular cube map and the error
// shade trees that stand in for shaders that cannot be built.
//
// Every builder returns a new node (count 0: the caller takes the first
// reference). A device texture given to a builder is wrapped in a new
// CShaderTextureFromPtr; a shader texture is used as given. A node input given
// as a node takes the automatic channel unless a builder says otherwise.
// "Texture or none" builders give a kind-2 rgba node sampling the texture at
// the generator's interpolant, or, without a texture, the kind-3 rgb
// interpolant itself.
#pragma once

#include "driver3d/cubic_texture_proc.h"
#include "sl/node.h"
#include "util/matrix4.h"
#include "util/rgba.h"
#include "util/vector4.h"

#include <cstdint>
#include <string>

namespace Driver3D
{
class CTexture;
}

namespace SL
{
class CShaderParam;
class CShaderTexture;

// ---- leaves
CNode* vertexColor0();
CNode* vertexColor1();
CNode* texCoord(int set);
CNode* vertexPosition();
CNode* param(CShaderParam* parameter);
CNode* constant(float x, float y, float z, float w);
CNode* normalLookup(Driver3D::CTexture* texture);
CNode* tangentLookup(Driver3D::CTexture* texture);
CNode* tangentLookup2(Driver3D::CTexture* texture);
CNode* refractCube(CShaderTexture* texture, float ratio);
CNode* reflectCube(CShaderTexture* texture);
CNode* tangentSpaceAxis(int row, float bumpiness);
CNode* tangentSpaceViewAxis(int row, float bumpiness);
CNode* normalizedViewVector(uint32_t size);
CNode* screenProjectTex(CShaderTexture* texture, CShaderParam* scale);
CNode* screenProjectTexPerturbed(CShaderTexture* texture, float k, CShaderParam* scale);
CNode* screenProjectDriverTex(Driver3D::CTexture* texture, CShaderParam* scale);
CNode* screenProjectTexCoord(CShaderParam* scale);
CNode* tangentSpaceLightVector(Driver3D::CTexture* texture);
CNode* tangentSpaceViewVector(Driver3D::CTexture* texture);
CNode* lightViewLookup(CShaderTexture* texture, int kind);
CNode* tangentSpaceHalfVector(CShaderTexture* texture);
CNode* tangentSpaceHalfVectorDriverTex(Driver3D::CTexture* texture);
CNode* modelHalfVector(Driver3D::CTexture* texture);
CNode* lightVector(Driver3D::CTexture* texture);
// A given texture first gets clamp addressing in u and v.
CNode* lightingCoords(Driver3D::CTexture* texture);

// ---- nodes over nodes
// (a.x, b.y, c.z, d.w); trailing nodes may be null, a gap writes "0.f".
CNode* combineChannels(CNode* a, CNode* b = nullptr, CNode* c = nullptr, CNode* d = nullptr);
CNode* negate(CNode* x);
CNode* complement(CNode* x);
CNode* mul2(CNode* x);
CNode* biasX2(CNode* x);
CNode* alpha(CNode* x);
CNode* red(CNode* x);
CNode* green(CNode* x);
CNode* blue(CNode* x);
CNode* texLookup(CNode* coordinates, CShaderTexture* texture);
CNode* texLookupProj(CNode* coordinates, CShaderTexture* texture);
CNode* texLookup2D(CNode* u, CNode* v, Driver3D::CTexture* texture);
CNode* normalize(CNode* x);

// ---- operators (value type inferred from the inputs)
CNode* makeOp2(int op, const CNodeInput& a, const CNodeInput& b, bool saturate);
CNode* makeOp3(int op, const CNodeInput& a, const CNodeInput& b, const CNodeInput& c, bool saturate);
CNode* op2(int op, CNode* a, CNode* b, bool saturate = false);
CNode* op3(int op, CNode* a, CNode* b, CNode* c, bool saturate = false);
CNode* add(CNode* a, CNode* b);
CNode* mul(CNode* a, CNode* b);
CNode* dot3Sat(CNode* a, CNode* b);

// ---- composites
CNode* tangentToModel(CNode* n, float bumpiness);
CNode* tangentToViewXY(CNode* n, float bumpiness);
CNode* reflect(CNode* v, CNode* n);
CNode* lerp(CNode* a, CNode* b, CNode* t);
// scale x ((1 - weight) + weight x (1 - saturate(N.V))^2), computed from a
// tangent-space normal node, or looked up in the Fresnel cube map without one.
CNode* fresnel(float scale, float weight, CNode* normal, float bumpiness);

// A new procedural cube map (count 0) of the specular lobe cos^power about +z:
// texel (v, v, v, 255) with v = truncate(n.z^power x 255) for the normalised
// direction n, opaque black where z <= 0. Shared on the device by its share
// name "SpecCubeMap<size>:<power, six decimals>"; never compressed.
Driver3D::CCubicTextureProc* specularCubeMap(uint32_t size, float power);

// ---- error shade trees
// The 8 x 8 pattern ('*' white, anything else black; character
// trunc(7u) + 8 trunc(7v)) repeated across the screen, tinted by a blend of
// the two colours over time, plus a rim term.
CNode* buildErrorShadeTree(const std::string& pattern, const Util::CRGBA& a, const Util::CRGBA& b,
                           const std::string& name);
CNode* buildNullShadeTree();
// Substituted for trees the pixel profile cannot hold.
CNode* buildComplexShadeTree();
} // namespace SL
