// A cube texture made from six face bitmaps, face 0 to 5 in the order +X, -X,
// +Y, -Y, +Z, -Z. Each face is a square image whose row 0, column 0 is the
// corner the device layer expects for that face.
//
// Slot after the 15 of CTexture: 15 getFaceBitmap.
#pragma once

#include "driver3d/texture.h"

namespace Util
{
class CBitmap;
}

namespace Driver3D
{
enum ECubeFace
{
    CUBE_FACE_POSITIVE_X = 0,
    CUBE_FACE_NEGATIVE_X = 1,
    CUBE_FACE_POSITIVE_Y = 2,
    CUBE_FACE_NEGATIVE_Y = 3,
    CUBE_FACE_POSITIVE_Z = 4,
    CUBE_FACE_NEGATIVE_Z = 5,
    CUBE_FACE_COUNT = 6
};

class CCubicTexture : public CTexture
{
public:
    int getType() override { return TEXTURE_CUBE; }
    int getDimension() override { return 3; }

    // The bitmap of face `face` (0-5), owned by the texture (or by the face's
    // own texture); null for a face that has none.
    virtual Util::CBitmap* getFaceBitmap(int face) = 0;
};
} // namespace Driver3D
