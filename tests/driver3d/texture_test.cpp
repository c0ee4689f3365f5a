/*
 * Checks what a texture keeps for itself: the bytes it saves and reloads, the changed flags it
 * raises, its buffer type names and its hold on a device record. A minimal subclass fills in the
 * overrides so that the base class code does the work. A second helper counts its own destructions
 * in a test's local counter, which shows whether a record was deleted.
 */
#include "driver3d/texture.h"

#include "util/memory_stream.h"

#include <gtest/gtest.h>

using namespace Driver3D;

namespace
{
class CPlainTexture : public CTexture
{
public:
    int getType() override { return TEXTURE_2D; }
    void releaseBitmaps() override {}
    std::string getShareName() override { return "plain"; }
    int getDimension() override { return 2; }
};

// The counter must outlive the record, which is why the test declares it outside the scopes that
// hold the textures.
class CCountedDrvInfo : public CTextureDrvInfo
{
public:
    explicit CCountedDrvInfo(int* deaths) : m_deaths(deaths) {}
    ~CCountedDrvInfo() override { ++*m_deaths; }

private:
    int* m_deaths;
};
} // namespace

TEST(Texture, NewTextureSerialForm)
{
    CPlainTexture texture;
    Util::CMemoryStream out(true);
    texture.serial(out);
    // The 32 bytes are four characters, one zero byte, six little-endian 32-bit values of 1 and
    // three one-byte flags: 4 + 1 + 24 + 3. A changed default or field order breaks the match.
    const std::vector<uint8_t> expected = {'t', 'x', 'e', 't', 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0,
                                           0,   1,   0,   0,   0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1};
    EXPECT_EQ(expected, out.getBuffer());
}

TEST(Texture, ReadingRestoresFieldsAndMarksSamplerStateChanged)
{
    CPlainTexture source;
    source.minFilter = TFILTER_POINT;
    source.magFilter = TFILTER_NONE;
    source.mipFilter = TFILTER_LINEAR;
    source.addressU = TADDRESS_CLAMP;
    source.addressV = TADDRESS_MIRROR;
    source.addressW = TADDRESS_MIRRORONCE;
    source.projected = true;
    source.mipmaps = false;
    source.compressible = false;
    Util::CMemoryStream out(true);
    source.serial(out);

    CPlainTexture copy;
    // Cleared first, so that finding the flags raised later proves the read raised them.
    copy.filterChanged = false;
    copy.addressChanged = false;
    Util::CMemoryStream in(false);
    in.setBuffer(out.getBuffer());
    copy.serial(in);
    EXPECT_EQ(TFILTER_POINT, copy.minFilter);
    EXPECT_EQ(TFILTER_NONE, copy.magFilter);
    EXPECT_EQ(TFILTER_LINEAR, copy.mipFilter);
    EXPECT_EQ(TADDRESS_CLAMP, copy.addressU);
    EXPECT_EQ(TADDRESS_MIRROR, copy.addressV);
    EXPECT_EQ(TADDRESS_MIRRORONCE, copy.addressW);
    EXPECT_TRUE(copy.projected);
    EXPECT_FALSE(copy.mipmaps);
    EXPECT_FALSE(copy.compressible);
    EXPECT_TRUE(copy.filterChanged);
    EXPECT_TRUE(copy.addressChanged);

    // Reading values equal to the old ones still marks them changed.
    copy.filterChanged = false;
    copy.addressChanged = false;
    in.setPos(0);
    copy.serial(in);
    EXPECT_TRUE(copy.filterChanged);
    EXPECT_TRUE(copy.addressChanged);
}

TEST(Texture, BufferTypeNames)
{
    // The last column is false for 0 and 4 but true for unnamed values such as -1 and 27, so an
    // unknown name doesn't imply a non-colour type.
    const struct
    {
        int id;
        const char* name;
        bool color;
    } cases[] = {
        {0, "DepthStencilBuffer", false},
        {1, "ColorBuffer", true},
        {2, "ColorBufferFP16", true},
        {3, "PBuffer", true},
        {4, "unknown CTexture::TBufferType value", false},
        {6, "unknown CTexture::TBufferType value", true},
        {27, "unknown CTexture::TBufferType value", true},
        {-1, "unknown CTexture::TBufferType value", true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(c.name, CTexture::bufferTypeToString(c.id)) << c.id;
        EXPECT_EQ(c.color, CTexture::isColorBufferType(c.id)) << c.id;
    }
}

TEST(Texture, DeletingTheTextureDeletesItsDeviceRecord)
{
    int deaths = 0;
    {
        // The smart pointer owns the texture, so the closing brace destroys it and with it the
        // record: deaths goes from 0 to 1.
        Util::CSmartPtr<CTexture> texture = new CPlainTexture;
        texture->setDrvInfo(new CCountedDrvInfo(&deaths));
        EXPECT_NE(nullptr, texture->getDrvInfo());
    }
    EXPECT_EQ(1, deaths);

    // A record the device layer deleted first reads null and is not deleted again.
    {
        Util::CSmartPtr<CTexture> texture = new CPlainTexture;
        CCountedDrvInfo* info = new CCountedDrvInfo(&deaths);
        texture->setDrvInfo(info);
        // Takes deaths from 1 to 2, where it must stay once the texture is gone too.
        delete info;
        EXPECT_EQ(nullptr, texture->getDrvInfo());
    }
    EXPECT_EQ(2, deaths);
}

TEST(Texture, PointFilteringAndRenderTargetBases)
{
    CPlainTexture texture;
    texture.filterChanged = false;
    texture.setPointFiltering();
    EXPECT_EQ(TFILTER_POINT, texture.minFilter);
    EXPECT_EQ(TFILTER_POINT, texture.magFilter);
    EXPECT_EQ(TFILTER_POINT, texture.mipFilter);
    EXPECT_FALSE(texture.mipmaps);
    EXPECT_TRUE(texture.filterChanged);
    // Point filtering leaves the addressing mode at its default.
    EXPECT_EQ(TADDRESS_WRAP, texture.addressU);

    EXPECT_EQ(CTexture::FMT_A8R8G8B8, texture.getFormat());
    EXPECT_TRUE(texture.isStatic());
    EXPECT_FALSE(texture.takeContentsLost(true));
    EXPECT_EQ(0, texture.getWidth());
    EXPECT_EQ("", texture.getFileName());
}
