// Cube texture composed of six 2D textures (any may be null), one per face in
// the order +X, -X, +Y, -Y, +Z, -Z. Shared by a name built from the faces'
// share names. Serialisable as "CCubicTextureComposite": the faces are
// written as polymorphic pointers, so they must be serialisable kinds. Faces
// of unequal or non-square size are the device layer's to refuse.
#pragma once

#include "driver3d/cubic_texture.h"
#include "util/smart_ptr.h"

#include <string>

namespace Driver3D
{
class CCubicTextureComposite : public CCubicTexture
{
public:
    // Serial tag ('ocxt').
    static const uint32_t SERIAL_TAG = 0x7478636F;

    CCubicTextureComposite() = default;
    ~CCubicTextureComposite() override;

    // Replaces face `face` (0-5); null clears it.
    void setFace(int face, CTexture* texture);
    CTexture* getFace(int face) const { return m_faces[face].get(); }

    void releaseBitmaps() override;
    // "%CT%", then for each face its share name (nothing for a null face)
    // followed by "$".
    std::string getShareName() override;
    // The face texture's bitmap when it is a 2D texture; null otherwise.
    Util::CBitmap* getFaceBitmap(int face) override;
    // Each face's file name, empty for a null face.
    void getFaceFileNames(std::string names[6]) override;
    // Slot 16: false when a face that is set is not static, else true.
    virtual bool areFacesStatic();
    // Slot 17: true when a face that is set does not need a refresh.
    virtual bool hasFaceWithoutRefresh();

    std::string getClassName() const override { return "CCubicTextureComposite"; }
    // Tag, then the six faces as polymorphic pointers (no texture part).
    // Reading refuses (EStreamFormat) a face that is a cube texture, this
    // composite included, leaving that face empty.
    void serial(Util::IMStream& stream) override;

private:
    Util::CSmartPtr<CTexture> m_faces[CUBE_FACE_COUNT];
    std::string m_shareName;
};
} // namespace Driver3D
