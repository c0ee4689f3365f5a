/*
 * Builds a cube texture from separate face textures kept in a fixed array of smart pointers. An
 * empty slot is a legal state, so the methods that walk the faces test for it before calling into
 * a face. Names, file names, refresh queries and bitmap release are answered by asking the faces
 * in turn, while loading from a stream rejects a cube texture as a face.
 */
#include "driver3d/cubic_texture_composite.h"

#include "driver3d/texture_2d.h"
#include "util/stream.h"

#include <cassert>

namespace Driver3D
{
CCubicTextureComposite::~CCubicTextureComposite()
{
    for (Util::CSmartPtr<CTexture>& face : m_faces)
        face = nullptr;
    m_shareName.clear();
}

void CCubicTextureComposite::setFace(int face, CTexture* texture)
{
    assert(face >= 0 && face < CUBE_FACE_COUNT);
    m_faces[face] = texture;
}

void CCubicTextureComposite::releaseBitmaps()
{
    for (Util::CSmartPtr<CTexture>& face : m_faces)
        if (face.get())
            face->releaseBitmaps();
}

// Adds a "$" even for an empty slot, so a face's position is part of the name: textures "a" in
// slot 0 and "b" in slot 2 give "%CT%a$$b$$$$".
std::string CCubicTextureComposite::getShareName()
{
    m_shareName = "%CT%";
    for (Util::CSmartPtr<CTexture>& face : m_faces)
    {
        if (face.get())
            m_shareName += face->getShareName();
        m_shareName += "$";
    }
    return m_shareName;
}

Util::CBitmap* CCubicTextureComposite::getFaceBitmap(int face)
{
    if (face < 0 || face >= CUBE_FACE_COUNT)
        return nullptr;
    CTexture* texture = m_faces[face].get();
    // Only the TEXTURE_2D type makes the static_cast below valid; other face types yield null,
    // like an empty slot.
    if (!texture || texture->getType() != TEXTURE_2D)
        return nullptr;
    return static_cast<CTexture2D*>(texture)->getBitmap();
}

void CCubicTextureComposite::getFaceFileNames(std::string names[6])
{
    for (int i = 0; i < CUBE_FACE_COUNT; ++i)
        names[i] = m_faces[i].get() ? m_faces[i]->getFileName() : std::string();
}

// Empty slots don't count against the result, so a composite with no faces is static.
bool CCubicTextureComposite::areFacesStatic()
{
    for (Util::CSmartPtr<CTexture>& face : m_faces)
        if (face.get() && !face->isStatic())
            return false;
    return true;
}

bool CCubicTextureComposite::hasFaceWithoutRefresh()
{
    for (Util::CSmartPtr<CTexture>& face : m_faces)
        if (face.get() && !face->needsRefresh())
            return true;
    return false;
}

void CCubicTextureComposite::serial(Util::IMStream& stream)
{
    stream.serialTag(SERIAL_TAG);
    for (Util::CSmartPtr<CTexture>& face : m_faces)
    {
        stream.serialPtr(face);
        // A cube face (this composite itself included) would make a cycle
        // that is never freed and that share names recurse through forever.
        if (stream.isReading() && face.get() && face->getType() == TEXTURE_CUBE)
        {
            // The name is copied first because clearing the slot may destroy the texture.
            const std::string className = face->getClassName();
            face = nullptr;
            throw Util::EStreamFormat("Unexpected class in stream :" + className);
        }
    }
}
} // namespace Driver3D
