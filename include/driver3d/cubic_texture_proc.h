// Cube texture computed texel by texel from the texel's direction by a
// functor; every face is recomputed whenever the device layer asks for it.
// Shared by its share name. Not serialisable (texture part alone).
//
// Face layout: with edge n and step s = 2 / n, the texel of row i, column j of
// face f takes the direction P + s j U + s i V (not normalised), with
//   face  P            U            V
//   +X    ( 1, 1, 1)   ( 0, 0,-1)   ( 0,-1, 0)
//   -X    (-1, 1,-1)   ( 0, 0, 1)   ( 0,-1, 0)
//   +Y    (-1, 1,-1)   ( 1, 0, 0)   ( 0, 0, 1)
//   -Y    (-1,-1, 1)   ( 1, 0, 0)   ( 0, 0,-1)
//   +Z    (-1, 1, 1)   ( 1, 0, 0)   ( 0,-1, 0)
//   -Z    ( 1, 1,-1)   (-1, 0, 0)   ( 0,-1, 0)
// so row 0, column 0 takes the corner P itself.
#pragma once

#include "driver3d/cubic_texture.h"
#include "util/bitmap.h"
#include "util/rgba.h"
#include "util/vector.h"

#include <string>

namespace Driver3D
{
// Texel functor of procedural cube textures.
class ICubicTextureFn
{
public:
    // The colour for `direction` (not normalised).
    virtual void eval(Util::CRGBA& colour, const Util::CVector& direction) = 0;
    // True when the colour depends on the direction alone and eval may run
    // on several threads at once: large faces are then computed in bands of
    // rows on several threads (the texels are the same).
    virtual bool isPure() const { return false; }
    virtual ~ICubicTextureFn() {}
};

// Encodes the normalised direction d as ((d + 1) x 127) per channel,
// truncated; alpha 255.
class CNormalizerCubeMapFunctor : public ICubicTextureFn
{
public:
    void eval(Util::CRGBA& colour, const Util::CVector& direction) override;
    bool isPure() const override { return true; }
};

// With c the direction's z (not normalised): 255 in every channel when
// c <= 0, else (1 - c)^2 x 255, truncated.
class CFresnelCubeMapFunctor : public ICubicTextureFn
{
public:
    void eval(Util::CRGBA& colour, const Util::CVector& direction) override;
    bool isPure() const override { return true; }
};

class CCubicTextureProc : public CCubicTexture
{
public:
    // Takes ownership of `fn` (deleted with the texture).
    CCubicTextureProc(ICubicTextureFn* fn, uint32_t size, const std::string& shareName);
    ~CCubicTextureProc() override;
    CCubicTextureProc(const CCubicTextureProc&) = delete;
    CCubicTextureProc& operator=(const CCubicTextureProc&) = delete;

    void releaseBitmaps() override;
    std::string getShareName() override { return m_shareName; }
    // Rebuilds face `face` (0-5) as size x size, one level (plus mip levels
    // when `mipmaps` is set), and returns it; null for a face outside 0-5.
    Util::CBitmap* getFaceBitmap(int face) override;

    uint32_t getSize() const { return m_size; }

    // The corner direction P, column step U and row step V of a face
    // (see the table above).
    static void faceBasis(int face, Util::CVector& corner, Util::CVector& column, Util::CVector& row);

private:
    Util::CBitmap m_faces[CUBE_FACE_COUNT];
    ICubicTextureFn* m_fn;
    uint32_t m_size;
    std::string m_shareName;
};

// New cube maps of edge `size`, owned by the caller, clamped on every axis:
// the normalisation cube map "normalizerCubeMap:<size>" (not compressible)
// and the Fresnel cube map "fresnelCubeMap:<size>".
CCubicTextureProc* normalizerCubeMap(uint32_t size);
CCubicTextureProc* fresnelCubeMap(uint32_t size);
} // namespace Driver3D
