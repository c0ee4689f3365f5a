// The animated texture of particles: several image files of one size stacked
// into one power-of-two RGBA texture (the atlas), with the texture
// coordinates of each frame's four corners in the quads' vertex order
// (0, 1, 2, 3 = top-left, top-right, bottom-right, bottom-left).
//
// Frame k shows file k: the atlas holds image k at rows (N - 1 - k) h (the
// bitmaps are bottom-up and uploaded as they are), and frame k's rectangle
// spans v from f - k h / H down to f - (k + 1) h / H, with f = N h / H.
//
// The atlas is built on the first getBitmap (the reader asks at once); any
// failure (no frame, images of unequal sizes, a load error, a side above
// 2048) gives the 16 x 16 question mark (red on black) with N full-picture
// frames. Two groups of the same file names share one device texture.
//
// Texture records of effect files (readParticleTexture, writeParticleTexture):
// an 8-byte id, then on the first occurrence a class name and its data:
//   "CTextureFile": version a (<= 1), version b (<= 1), int32 clamp-v, int32
//     clamp-u, three unused int32, one unused byte when b >= 1, the file name,
//     one unused byte when a >= 1 -> an RGBA CTexture2DFile, remembered under
//     its id;
//   "CTextureGrouped": version (<= 1), uint32 count, count "CTextureFile"
//     records (their file names become the frames) -> a new group, not
//     remembered;
//   "CTextureBump": version a (<= 3), version (<= 1), five unused int32, one
//     unused byte when a >= 1, the height map's record, one unused byte, one
//     more when a >= 1 and again when a >= 2 -> a DU/DV CTexture2DFile of the
//     height map's file, without mip-maps, not remembered;
//   any other name -> no texture.
// The file textures met inside group and bump records stay remembered and
// are held by the stream (IMStream::holdReference) until it ends.
#pragma once

#include "driver3d/texture_2d.h"
#include "util/bitmap.h"
#include "util/smart_ptr.h"

#include <string>
#include <vector>

namespace Util
{
class IMStream;
}

namespace FXLIB
{
// The (u, v) of the four corners of one frame.
struct CTextureFrame
{
    float uv[8];
};

class CTextureGrouped : public Driver3D::CTexture2D
{
public:
    static constexpr uint32_t maxAtlasSide = 2048;

    explicit CTextureGrouped(const std::vector<std::string>& fileNames = {});

    std::string getClassName() const override { return "CTextureGrouped"; }
    int getFormat() override { return FMT_A8R8G8B8; }
    bool isStatic() override { return true; }
    bool isShared() override { return true; }
    bool needsRefresh() override { return false; }
    void releaseBitmaps() override { m_bitmap.clear(); }
    std::string getShareName() override { return m_shareName; }
    bool takeContentsLost(bool) override { return false; }
    int readBack(Util::CBitmap&, bool) override { return 0; }
    std::string getFileName() override { return std::string(); }
    // Builds the atlas when it is empty.
    Util::CBitmap* getBitmap() override;
    bool hasBitmap() override { return true; }

    const std::vector<std::string>& getFileNames() const { return m_fileNames; }
    uint32_t getNumFrames() const { return static_cast<uint32_t>(m_frames.size()); }
    // Frame `index` modulo the frame count (-1 the last, -count the first);
    // the full rectangle (0, 1), (1, 1), (1, 0), (0, 0) when there is none.
    const CTextureFrame& getFrame(int32_t index) const;

    // The full rectangle in the quads' corner order.
    static const CTextureFrame fullFrame;

private:
    void buildAtlas();
    void useFallback();

    std::vector<std::string> m_fileNames;
    std::vector<CTextureFrame> m_frames;
    std::string m_shareName;
    Util::CBitmap m_bitmap;
};

// Reads one texture record (see the banner); null for an unknown class name.
// Throws the stream's exceptions (EStreamEndOfData, EVersionException, and
// EStreamFormat for an id recorded for something that is not a texture).
Util::CSmartPtr<Driver3D::CTexture> readParticleTexture(Util::IMStream& f);
// Writes `texture` as a record readParticleTexture reads back: an RGBA file
// texture as "CTextureFile" (a = b = 1, its clamp flags; later occurrences as
// the id alone), a DU/DV one as "CTextureBump" around its file, a group as
// "CTextureGrouped"; anything else, or null, as id 0 and an empty name.
void writeParticleTexture(Util::IMStream& f, Driver3D::CTexture* texture);
// Reads or writes one record through `texture`.
void serialParticleTexture(Util::IMStream& f, Util::CSmartPtr<Driver3D::CTexture>& texture);
} // namespace FXLIB
