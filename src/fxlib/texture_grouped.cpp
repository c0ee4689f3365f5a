/*
 * Packs equally sized images into one texture, stacked vertically, and reads and writes particle
 * textures as stream records. The atlas is built on the first getBitmap call, which also fills the
 * frame coordinates that getFrame returns; if it cannot be built, a pattern takes its place and
 * the frames cover the full texture. The record functions handle single files, groups and bump
 * maps, and share one recursive reader because groups and bumps contain further records. The
 * writer emits the same field sequence that the reader expects, so the two have to change
 * together.
 */
#include "fxlib/texture_grouped.h"

#include "driver3d/texture_2d_file.h"
#include "util/log.h"
#include "util/stream.h"

#include <exception>

namespace FXLIB
{
// Corner pairs in the order top left, top right, bottom right, bottom left, with v = 1 at the top;
// buildAtlas fills its frames in the same order.
const CTextureFrame CTextureGrouped::fullFrame = {{0.f, 1.f, 1.f, 1.f, 1.f, 0.f, 0.f, 0.f}};

CTextureGrouped::CTextureGrouped(const std::vector<std::string>& fileNames) : m_fileNames(fileNames)
{
    m_shareName = "*CTextureGrouped*";
    // The name lists the files in order, so files a and b give "*CTextureGrouped*$a$b", and the
    // same files in another order give a different name.
    for (const std::string& name : m_fileNames)
        m_shareName += "$" + name;
    // Images touch in the atlas, and smaller mip levels would mix rows of neighbouring images.
    mipmaps = false;
}

const CTextureFrame& CTextureGrouped::getFrame(int32_t index) const
{
    // There are no frames until getBitmap has built the atlas.
    if (m_frames.empty())
        return fullFrame;
    const int64_t count = static_cast<int64_t>(m_frames.size());
    // Indices wrap in both directions: with 4 frames, 5 gives 1, and -1 leaves a remainder of -1
    // that becomes 3. The count is signed, since an unsigned one would turn a negative index into
    // a huge number.
    int64_t k = static_cast<int64_t>(index) % count;
    if (k < 0)
        k += count;
    return m_frames[static_cast<size_t>(k)];
}

Util::CBitmap* CTextureGrouped::getBitmap()
{
    if (m_bitmap.isEmpty())
        buildAtlas();
    return &m_bitmap;
}

namespace
{
uint32_t nextPowerOfTwo(uint64_t n)
{
    // Starts at 1, so 0 gives 1, 64 stays 64 and 65 gives 128.
    uint64_t p = 1;
    while (p < n)
        p <<= 1;
    return p > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(p);
}
} // namespace

void CTextureGrouped::useFallback()
{
    // Keeps one frame per file name, so the frame count matches the file list even when loading
    // failed.
    m_frames.assign(m_fileNames.size(), fullFrame);
    m_bitmap.makeFromPattern(Util::CRGBA(255, 0, 0, 255), Util::CRGBA(0, 0, 0, 255));
}

void CTextureGrouped::buildAtlas()
{
    const uint32_t n = static_cast<uint32_t>(m_fileNames.size());
    if (n == 0)
    {
        useFallback();
        return;
    }
    std::vector<Util::CBitmap> images(n);
    try
    {
        for (uint32_t k = 0; k < n; ++k)
        {
            images[k].load(m_fileNames[k]);
            // Comparing with the previous image is enough to make all sizes equal. The atlas is
            // not touched until every file has loaded, so a failure leaves no partial result.
            if (k > 0 && (images[k].getWidth() != images[k - 1].getWidth() ||
                          images[k].getHeight() != images[k - 1].getHeight()))
            {
                Util::debugPrintf("CTextureGrouped : all textures do not have the same size");
                useFallback();
                return;
            }
        }
    }
    catch (const std::exception& e)
    {
        Util::debugPrintf("%s", e.what());
        useFallback();
        return;
    }

    const uint32_t w = images[0].getWidth();
    const uint32_t h = images[0].getHeight();
    const uint32_t atlasW = nextPowerOfTwo(w);
    // The height is multiplied in 64 bits so that a large product reaches the size check below
    // instead of wrapping to a small value.
    const uint32_t atlasH = nextPowerOfTwo(uint64_t(n) * h);
    // Zero sizes need their own test because nextPowerOfTwo turns them into 1.
    if (w == 0 || h == 0 || atlasW > maxAtlasSide || atlasH > maxAtlasSide)
    {
        useFallback();
        return;
    }

    m_bitmap.create(atlasW, atlasH, Util::CBitmap::PixelRGBA);
    // The images cover w by n * h pixels; the padding up to the powers of two keeps this fill.
    m_bitmap.fill(0, 0xFF000000u);
    m_frames.resize(n);
    // Top edge of the used area in v. Three images 64 high need 192 rows in an atlas of 256, so f
    // is 0.75; image 0 spans v 0.75 to 0.5, matching its blit to row 128, and image 2 ends at 0.
    const float f = static_cast<float>(n * h) / static_cast<float>(atlasH);
    const float u1 = static_cast<float>(w) / static_cast<float>(atlasW);
    for (uint32_t k = 0; k < n; ++k)
    {
        // Bottom-up bitmaps: the first file goes to the top rows.
        m_bitmap.blit(images[k], 0, 0, int(w), int(h), 0, int((n - 1 - k) * h));
        const float top = f - static_cast<float>(k * h) / static_cast<float>(atlasH);
        const float bottom = f - static_cast<float>((k + 1) * h) / static_cast<float>(atlasH);
        m_frames[k] = CTextureFrame{{0.f, top, u1, top, u1, bottom, 0.f, bottom}};
    }
}

// --- texture records --------------------------------------------------------------

namespace
{
const char* const fileRecordName = "CTextureFile";
const char* const groupRecordName = "CTextureGrouped";
const char* const bumpRecordName = "CTextureBump";

void skipByte(Util::IMStream& f)
{
    // On a writing stream this emits a zero byte, on a reading one it drops a byte; the writer
    // below uses it in that way. skipInts works alike.
    uint8_t unused = 0;
    f.serial(unused);
}

void skipInts(Util::IMStream& f, int count)
{
    for (int k = 0; k < count; ++k)
    {
        int32_t unused = 0;
        f.serial(unused);
    }
}

// `depth` counts the records this one is nested in: groups are only read at
// the top, bumps at most one level down (the writer nests nothing deeper).
Util::CSmartPtr<Driver3D::CTexture> readRecord(Util::IMStream& f, int depth);

Util::CSmartPtr<Driver3D::CTexture> readFileRecord(Util::IMStream& f, int64_t id)
{
    const int a = f.serialVersion(1);
    const int b = f.serialVersion(1);
    // V comes before U in the record, here and in writeFileRecordBody.
    int32_t clampV = 0, clampU = 0;
    f.serial(clampV);
    f.serial(clampU);
    skipInts(f, 3);
    // The two version numbers control separate bytes: b the one before the file name, a the one
    // after it.
    if (b >= 1)
        skipByte(f);
    std::string fileName;
    f.serialString(fileName);
    if (a >= 1)
        skipByte(f);
    Util::CSmartPtr<Driver3D::CTexture> texture(
        new Driver3D::CTexture2DFile(fileName, Driver3D::CTexture2DFile::RGBA));
    texture->addressU = clampU ? Driver3D::TADDRESS_CLAMP : Driver3D::TADDRESS_WRAP;
    texture->addressV = clampV ? Driver3D::TADDRESS_CLAMP : Driver3D::TADDRESS_WRAP;
    texture->addressChanged = true;
    // Makes the id known, so that a later record holding just this id resolves to the same texture
    // in readRecord.
    f.recordObject(id, texture.get());
    f.holdReference(texture.get());
    return texture;
}

std::string fileNameOf(const Util::CSmartPtr<Driver3D::CTexture>& texture)
{
    auto* file = dynamic_cast<Driver3D::CTexture2DFile*>(texture.get());
    return file ? file->getFileName() : std::string();
}

Util::CSmartPtr<Driver3D::CTexture> readGroupRecord(Util::IMStream& f)
{
    f.serialVersion(1);
    uint32_t count = 0;
    f.serial(count);
    try
    {
        // An entry takes at least the 8 bytes of its id, so a count too large for the remaining
        // data is refused before the loop starts.
        f.checkReadCount(count, 8);
    }
    catch (const Util::EStreamEndOfData& e)
    {
        throw Util::EStreamEndOfData(std::string("CTextureGrouped: frames: ") + e.what());
    }
    std::vector<std::string> names;
    for (uint32_t k = 0; k < count; ++k)
    {
        // Each entry is read in full even if it is not kept, as the next one starts right behind
        // it. Entries other than RGBA files are dropped, so the group can have fewer frames than
        // count.
        const Util::CSmartPtr<Driver3D::CTexture> entry = readRecord(f, 1);
        auto* file = dynamic_cast<Driver3D::CTexture2DFile*>(entry.get());
        if (file && file->getFormatKind() == Driver3D::CTexture2DFile::RGBA)
            names.push_back(file->getFileName());
    }
    Util::CSmartPtr<CTextureGrouped> group(new CTextureGrouped(names));
    // Builds the atlas now, so getFrame has real coordinates as soon as the group is returned.
    group->getBitmap();
    return Util::CSmartPtr<Driver3D::CTexture>(group.get());
}

Util::CSmartPtr<Driver3D::CTexture> readBumpRecord(Util::IMStream& f, int depth)
{
    const int a = f.serialVersion(3);
    f.serialVersion(1);
    skipInts(f, 5);
    if (a >= 1)
        skipByte(f);
    const Util::CSmartPtr<Driver3D::CTexture> heightMap = readRecord(f, depth + 1);
    // The trailing bytes are consumed before the height map is checked; returning earlier would
    // leave the stream in the middle of the record.
    skipByte(f);
    if (a >= 1)
        skipByte(f);
    if (a >= 2)
        skipByte(f);
    if (!dynamic_cast<Driver3D::CTexture2DFile*>(heightMap.get()))
        return Util::CSmartPtr<Driver3D::CTexture>();
    // No separate bump object is made: the result is the height map's file opened again in DUDV
    // form.
    Util::CSmartPtr<Driver3D::CTexture> bump(
        new Driver3D::CTexture2DFile(fileNameOf(heightMap), Driver3D::CTexture2DFile::DUDV));
    bump->mipmaps = false;
    return bump;
}

Util::CSmartPtr<Driver3D::CTexture> readRecord(Util::IMStream& f, int depth)
{
    int64_t id = 0;
    f.serial(id);
    // A known id is the whole record, with no class name or body after it.
    if (f.hasObject(id))
        return Util::CSmartPtr<Driver3D::CTexture>(f.findObject<Driver3D::CTexture>(id));
    std::string className;
    f.serialString(className);
    if (className == fileRecordName)
        return readFileRecord(f, id);
    if (className == groupRecordName)
    {
        if (depth > 0)
            throw Util::EStreamFormat("A texture group record inside another texture record");
        return readGroupRecord(f);
    }
    if (className == bumpRecordName)
    {
        if (depth > 1)
            throw Util::EStreamFormat("A bump texture record nested too deep");
        return readBumpRecord(f, depth);
    }
    // The empty name that the writer uses for "no texture" ends up here and gives a null pointer.
    return Util::CSmartPtr<Driver3D::CTexture>();
}

// A "CTextureFile" record of version a = b = 1.
void writeFileRecordBody(Util::IMStream& f, const std::string& fileName, int32_t clampU, int32_t clampV)
{
    f.serialVersion(1);
    f.serialVersion(1);
    f.serial(clampV);
    f.serial(clampU);
    skipInts(f, 3);
    skipByte(f);
    std::string name = fileName;
    f.serialString(name);
    skipByte(f);
}

void writeName(Util::IMStream& f, const char* className)
{
    std::string name = className;
    f.serialString(name);
}
} // namespace

Util::CSmartPtr<Driver3D::CTexture> readParticleTexture(Util::IMStream& f)
{
    return readRecord(f, 0);
}

void writeParticleTexture(Util::IMStream& f, Driver3D::CTexture* texture)
{
    if (auto* group = dynamic_cast<CTextureGrouped*>(texture))
    {
        int64_t id = f.writeId(group);
        f.serial(id);
        writeName(f, groupRecordName);
        f.serialVersion(1);
        uint32_t count = static_cast<uint32_t>(group->getFileNames().size());
        f.serial(count);
        for (const std::string& fileName : group->getFileNames())
        {
            int64_t entryId = f.anonymousId();
            f.serial(entryId);
            writeName(f, fileRecordName);
            writeFileRecordBody(f, fileName, 0, 0);
        }
        return;
    }
    auto* file = dynamic_cast<Driver3D::CTexture2DFile*>(texture);
    if (file && file->getFormatKind() == Driver3D::CTexture2DFile::RGBA)
    {
        int64_t id = f.writeId(file);
        f.serial(id);
        // A file already written is represented by its id alone. The test has to come before
        // recordObject, or the first use would lose its body too.
        if (f.hasObject(id))
            return;
        f.recordObject(id, static_cast<Driver3D::CTexture*>(file));
        writeName(f, fileRecordName);
        // Any addressing mode other than wrap is stored as clamp.
        writeFileRecordBody(f, file->getFileName(), file->addressU == Driver3D::TADDRESS_WRAP ? 0 : 1,
                            file->addressV == Driver3D::TADDRESS_WRAP ? 0 : 1);
        return;
    }
    if (file && file->getFormatKind() == Driver3D::CTexture2DFile::DUDV)
    {
        int64_t id = f.writeId(file);
        f.serial(id);
        writeName(f, bumpRecordName);
        f.serialVersion(3);
        f.serialVersion(1);
        skipInts(f, 5);
        skipByte(f);
        // The height map is written as a nested file record under an anonymous id, because the
        // texture keeps just the file name and no height map object.
        int64_t heightMapId = f.anonymousId();
        f.serial(heightMapId);
        writeName(f, fileRecordName);
        writeFileRecordBody(f, file->getFileName(), 0, 0);
        // Three bytes match what readBumpRecord takes after the height map for version 2 and
        // above.
        skipByte(f);
        skipByte(f);
        skipByte(f);
        return;
    }
    // A null or unsupported texture is written as id 0 with an empty class name, which reads back
    // as null.
    int64_t none = 0;
    f.serial(none);
    writeName(f, "");
}

void serialParticleTexture(Util::IMStream& f, Util::CSmartPtr<Driver3D::CTexture>& texture)
{
    if (f.isReading())
        texture = readParticleTexture(f);
    else
        writeParticleTexture(f, texture.get());
}
} // namespace FXLIB
