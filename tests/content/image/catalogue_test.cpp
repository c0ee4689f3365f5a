/*
 * Generates the catalogue's images in memory and holds their texels to rules stated in numbers. A
 * test looks an entry up by name or by kind, turns it into a bitmap with makeImage and reads it
 * through texelAt; some also send the bitmap through a file in a temporary directory and load it
 * back. Lossless results are compared byte for byte, JPEG results within a tolerance. No test
 * leaves state behind for another, so they can run in any order.
 */
#include "content/image/catalogue.h"
#include "content/image/cube_faces.h"
#include "content/image/image_space.h"
#include "content/image/image_writer.h"
#include "content/image/patterns.h"

#include "driver3d/cubic_texture_proc.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <set>
#include <stdexcept>

using Content::CImageEntry;
using Content::EImageKind;
using Content::texelAt;
using Util::CBitmap;
using Util::CRGBA;

namespace
{
// Taking n - 1 flips the lowest set bit and those below it, so the AND is zero when n has a single
// bit: 8 & 7 is 0, but 12 & 11 is 8. Zero needs its own check because 0 & anything is also 0.
bool isPowerOfTwo(uint32_t n)
{
    return n != 0 && (n & (n - 1)) == 0;
}

// The size check has to come first: for a string shorter than the suffix the unsigned subtraction
// would wrap round. The comparison is case-sensitive, so "x.TGA" does not end with ".tga".
bool endsWith(const std::string& s, const std::string& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Throws instead of returning null, so a misspelt name ends the test with a message rather than a
// null dereference. The result refers to the entry findImage points at, not to a copy, which lets
// a test compare addresses.
const CImageEntry& entry(const std::string& name)
{
    const CImageEntry* found = Content::findImage(name);
    if (!found)
        throw std::logic_error("no catalogue entry " + name);
    return *found;
}

// The pointers lead to the catalogue's own elements, so this relies on imageCatalogue() handing
// out a container that outlives the call. Entries keep their catalogue order.
std::vector<const CImageEntry*> entriesOfKind(EImageKind kind)
{
    std::vector<const CImageEntry*> entries;
    for (const CImageEntry& e : Content::imageCatalogue())
        if (e.kind == kind)
            entries.push_back(&e);
    return entries;
}

// Indexes the channels as 0 to 3 for R, G, B, A, so callers can loop over them; k is not
// range-checked. Returning int keeps the difference of two channels signed.
int channel(const CRGBA& c, int k)
{
    const int values[4] = {c.R, c.G, c.B, c.A};
    return values[k];
}

// Mean absolute difference over the four channels between column (or row)
// a and b.
double lineDifference(const CBitmap& image, bool columns, uint32_t a, uint32_t b)
{
    // Comparing two columns means walking down the height, comparing two rows means walking along
    // the width.
    const uint32_t length = columns ? image.getHeight() : image.getWidth();
    double sum = 0;
    for (uint32_t t = 0; t < length; ++t)
    {
        const CRGBA& p = columns ? texelAt(image, a, t) : texelAt(image, t, a);
        const CRGBA& q = columns ? texelAt(image, b, t) : texelAt(image, t, b);
        for (int k = 0; k < 4; ++k)
            sum += std::abs(channel(p, k) - channel(q, k));
    }
    // Four channels are added per texel, so this is a mean per channel on the 0 to 255 scale. If
    // only red differs, by 8 in every texel, the result is 2.
    return sum / (4.0 * length);
}

// The device layer block-compresses an RGBA image when both sides are
// multiples of 4 and above 16.
bool blockCompressible(uint32_t width, uint32_t height)
{
    // A side of exactly 16 fails the last test although it is a multiple of 4: 256 x 16 is
    // refused, 256 x 256 passes.
    return width % 4 == 0 && height % 4 == 0 && width > 16 && height > 16;
}
} // namespace

TEST(ImageCatalogue, NamesAndSizes)
{
    std::set<std::string> names;
    for (const CImageEntry& e : Content::imageCatalogue())
    {
        SCOPED_TRACE(e.name);
        // insert() reports false in second when the name is already in the set, which is how a
        // duplicate shows up.
        EXPECT_TRUE(names.insert(e.name).second) << "listed twice";
        EXPECT_TRUE(endsWith(e.name, ".tga") || endsWith(e.name, ".jpg") || endsWith(e.name, ".bmp"));
        // Lower-case names without separators keep each image a plain file in one directory. The
        // cast is needed because isupper is undefined for negative char values.
        EXPECT_TRUE(std::none_of(
            e.name.begin(), e.name.end(),
            [](char c) { return std::isupper(static_cast<unsigned char>(c)) || c == '/' || c == '\\'; }));
        EXPECT_TRUE(isPowerOfTwo(e.width) && isPowerOfTwo(e.height)) << e.width << " x " << e.height;
        const CBitmap image = Content::makeImage(e);
        ASSERT_TRUE(image.isRGBA());
        EXPECT_EQ(image.getLevelCount(), 1u);
        EXPECT_EQ(image.getWidth(), e.width);
        EXPECT_EQ(image.getHeight(), e.height);
    }
    // All three decoders of the engine get a file.
    EXPECT_EQ(entry("tiles").name, "tiles.bmp");
    EXPECT_EQ(entry("marble").name, "marble.jpg");
    // Comparing addresses proves that the name with and without its extension reaches the very
    // same entry, not merely an equal one.
    EXPECT_EQ(&entry("brick"), &entry("brick.tga"));
    // A wrong extension does not fall back to the bare name, and lookup does not ignore case.
    EXPECT_EQ(Content::findImage("brick.png"), nullptr);
    EXPECT_EQ(Content::findImage("BRICK"), nullptr);
}

// Covers the whole path from generator to writer to engine loader for each entry, with the
// generated bitmap as the reference.
TEST(ImageCatalogue, EveryFileLoadsBackAsGenerated)
{
    TempDir dir;
    for (const CImageEntry& e : Content::imageCatalogue())
    {
        SCOPED_TRACE(e.name);
        const CBitmap image = Content::makeImage(e);
        Content::writeCatalogueImage(e, dir.path());
        CBitmap back;
        back.load(dir.path() + "/" + e.name);
        // The sizes must match before any texel is compared, since the loops below index both
        // bitmaps with the entry's width and height.
        ASSERT_EQ(back.getWidth(), e.width);
        ASSERT_EQ(back.getHeight(), e.height);
        if (!endsWith(e.name, ".jpg"))
        {
            // Targa and BMP lose nothing, so the complete pixel data of level 0 has to be equal,
            // alpha included.
            EXPECT_EQ(back.getLevels()[0].data, image.getLevels()[0].data);
            continue;
        }
        // JPEG: within a mean of 3/255 and at most 16/255 per channel.
        double sum = 0;
        int largest = 0;
        for (uint32_t y = 0; y < e.height; ++y)
            for (uint32_t x = 0; x < e.width; ++x)
                for (int k = 0; k < 4; ++k)
                {
                    const int d =
                        std::abs(channel(texelAt(back, x, y), k) - channel(texelAt(image, x, y), k));
                    sum += d;
                    largest = std::max(largest, d);
                }
        // Starting with 4.0 makes the whole product a double, so it cannot overflow 32 bits. Alpha
        // counts in the mean: where it matches exactly, the three colour channels may average up
        // to 4, because 3 * 4 / 4 is 3.
        EXPECT_LE(sum / (4.0 * e.width * e.height), 3.0);
        EXPECT_LE(largest, 16);
    }
}

TEST(ImageCatalogue, MakingAnImageTwiceGivesTheSameBytes)
{
    // Made again after every other image: nothing carries over between images.
    const CBitmap first = Content::makeImage(entry("brick"));
    // The results are thrown away on purpose. The calls are there to disturb anything a generator
    // might keep between images, such as a running random sequence.
    for (const CImageEntry& e : Content::imageCatalogue())
        Content::makeImage(e);
    EXPECT_EQ(Content::makeImage(entry("brick")).getLevels()[0].data, first.getLevels()[0].data);
}

// A repeating texture puts its last column next to its first, and its last row next to its first.
// The test measures that step against the ordinary step between neighbours inside the image.
TEST(ImageCatalogue, SurfacesTileWithoutASeam)
{
    std::vector<const CImageEntry*> surfaces = entriesOfKind(EImageKind::Albedo);
    const std::vector<const CImageEntry*> heights = entriesOfKind(EImageKind::Height);
    surfaces.insert(surfaces.end(), heights.begin(), heights.end());
    // Pins the number of albedo and height entries together. Adding or removing a surface means
    // changing this number; it also stops the loop from passing with nothing to check.
    ASSERT_EQ(surfaces.size(), 17u);
    for (const CImageEntry* e : surfaces)
    {
        SCOPED_TRACE(e->name);
        const CBitmap image = Content::makeImage(*e);
        for (bool columns : {true, false})
        {
            SCOPED_TRACE(columns ? "columns" : "rows");
            const uint32_t count = columns ? e->width : e->height;
            double interior = 0;
            // A side of count lines has count - 1 neighbouring pairs, hence the loop bound and the
            // divisor below.
            for (uint32_t i = 0; i + 1 < count; ++i)
                interior += lineDifference(image, columns, i, i + 1);
            interior /= double(count - 1);
            const double seam = lineDifference(image, columns, count - 1, 0);
            // The limit scales with how busy the image is: an average interior step of 2 allows a
            // seam of 3, an average of 10 allows 15. A completely flat image must have a seam of
            // exactly 0.
            EXPECT_LE(seam, 1.5 * interior) << "seam " << seam << ", interior " << interior;
        }
    }
}

// Each image kind has properties that its users rely on, and each block here checks one kind or
// one named image. A new entry of kind Albedo, Height or Flare is picked up automatically; the
// particle and spot checks go by name.
TEST(ImageCatalogue, KindsKeepTheirPromises)
{
    // Surfaces: opaque, except the grating (alpha test) and the glass.
    for (const CImageEntry* e : entriesOfKind(EImageKind::Albedo))
    {
        SCOPED_TRACE(e->name);
        const CBitmap image = Content::makeImage(*e);
        // Every texel lands in exactly one of these counters, so the three add up to total.
        size_t opaque = 0, clear = 0, between = 0;
        for (uint32_t y = 0; y < e->height; ++y)
            for (uint32_t x = 0; x < e->width; ++x)
            {
                const uint8_t a = texelAt(image, x, y).A;
                (a == 255 ? opaque : a == 0 ? clear : between)++;
            }
        const size_t total = size_t(e->width) * e->height;
        if (e->name == "grating.tga")
        {
            // An alpha test gives a hard edge, so no texel may have an alpha between 0 and 255.
            // Both bars and holes must cover at least a fifth of the image, which is 13107 of
            // 65536 texels at 256 x 256.
            EXPECT_EQ(between, 0u);
            EXPECT_GE(opaque, total / 5);
            EXPECT_GE(clear, total / 5);
        }
        else if (e->name == "glass.tga")
        {
            // Glass has to be translucent everywhere: a single fully opaque or fully clear texel
            // breaks the equality.
            EXPECT_EQ(between, total);
        }
        else
        {
            EXPECT_EQ(opaque, total);
        }
    }

    // Heights: grey and opaque.
    for (const CImageEntry* e : entriesOfKind(EImageKind::Height))
    {
        SCOPED_TRACE(e->name);
        const CBitmap image = Content::makeImage(*e);
        for (uint32_t y = 0; y < e->height; ++y)
            for (uint32_t x = 0; x < e->width; ++x)
            {
                const CRGBA& c = texelAt(image, x, y);
                // A failed ASSERT returns from the whole test, so a wrong image reports its first
                // bad texel rather than thousands.
                ASSERT_TRUE(c.R == c.G && c.G == c.B && c.A == 255) << x << ", " << y;
            }
    }

    // Flares: black and transparent on the border, brightest in the middle.
    for (const CImageEntry* e : entriesOfKind(EImageKind::Flare))
    {
        SCOPED_TRACE(e->name);
        const CBitmap image = Content::makeImage(*e);
        const uint32_t w = e->width, h = e->height;
        // One index runs along all four edges at once, so a flare has to be square for t to stay
        // inside the height as well.
        for (uint32_t t = 0; t < w; ++t)
            for (const CRGBA& c : {texelAt(image, t, 0), texelAt(image, t, h - 1), texelAt(image, 0, t),
                                   texelAt(image, w - 1, t)})
                ASSERT_EQ(c.toUint32(), 0u) << t;
        uint8_t brightest = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                brightest = std::max(brightest, texelAt(image, x, y).A);
        // Brightness is judged by alpha. Other texels may tie with the middle one but none may
        // exceed it, and the next check keeps a uniformly faint flare from passing.
        EXPECT_EQ(texelAt(image, w / 2, h / 2).A, brightest);
        EXPECT_GT(brightest, 200);
    }

    // The default particle: transparent corners, opaque middle.
    const CBitmap ball = Content::makeImage(entry("ball.tga"));
    // The literal 63 fixes the ball at 64 x 64; its size has to change together with these
    // coordinates.
    for (uint32_t x : {0u, 63u})
        for (uint32_t y : {0u, 63u})
            EXPECT_EQ(texelAt(ball, x, y).A, 0);
    // With 64 texels a side the true centre lies between texels 31 and 32, so two of the four
    // texels around it are sampled.
    EXPECT_EQ(texelAt(ball, 31, 32).A, 255);
    EXPECT_EQ(texelAt(ball, 32, 31).A, 255);

    // Sprites drawn with additive blending, where alpha takes no part, carry
    // their shape in the colour too: no colour where they are transparent,
    // so the quad's corners add nothing.
    for (const char* name : {"ball.tga", "spark.tga", "ember.tga", "fire_0.tga", "fire_7.tga"})
    {
        const CBitmap sprite = Content::makeImage(entry(name));
        int coloured = 0;
        for (uint32_t y = 0; y < sprite.getHeight(); ++y)
            for (uint32_t x = 0; x < sprite.getWidth(); ++x)
            {
                const CRGBA t = texelAt(sprite, x, y);
                // Bounding the strongest colour channel by alpha forces black wherever alpha is 0,
                // and lets colour rise only as fast as the shape does.
                EXPECT_LE(std::max({t.R, t.G, t.B}), t.A) << name << " at " << x << ", " << y;
                coloured += std::max({t.R, t.G, t.B}) > 0 ? 1 : 0;
            }
        // An entirely black sprite would satisfy the bound above, so at least one texel must carry
        // colour.
        EXPECT_GT(coloured, 0) << name;
    }

    // Particle frames of one effect share one size.
    for (int frame = 0; frame < 8; ++frame)
    {
        const CImageEntry& fire = entry("fire_" + std::to_string(frame));
        EXPECT_EQ(fire.width, entry("fire_0").width);
        EXPECT_EQ(fire.height, entry("fire_0").height);
        EXPECT_EQ(fire.kind, EImageKind::Particle);
    }
    // Guards against an animation whose frames are all the same picture, using the first two as
    // the sample.
    EXPECT_NE(Content::makeImage(entry("fire_0")).getLevels()[0].data,
              Content::makeImage(entry("fire_1")).getLevels()[0].data);

    // The spot's unlit faces.
    const CBitmap black = Content::makeImage(entry("black.tga"));
    for (uint32_t y = 0; y < black.getHeight(); ++y)
        for (uint32_t x = 0; x < black.getWidth(); ++x)
            ASSERT_EQ(texelAt(black, x, y), CRGBA(0, 0, 0, 255));

    // The plain spot's face: grey, full at the centre, black in the corners
    // (outside the cone), never brighter further out along a row.
    const CImageEntry& discEntry = entry("spot_disc.tga");
    EXPECT_EQ(discEntry.kind, EImageKind::CubeFace);
    const CBitmap disc = Content::makeImage(discEntry);
    const uint32_t w = disc.getWidth(), h = disc.getHeight();
    EXPECT_GE(texelAt(disc, w / 2, h / 2).R, 250);
    // Samples two opposite corners, (0, 0) and (w - 1, w - 1), using the width for both
    // coordinates.
    for (uint32_t corner : {0u, w - 1})
        EXPECT_EQ(texelAt(disc, corner, corner).R, 0);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            const CRGBA t = texelAt(disc, x, y);
            ASSERT_TRUE(t.R == t.G && t.G == t.B) << x << "," << y;
        }
    // Walks from the centre to the right edge along the middle row. Equal neighbours are accepted,
    // so a flat bright core or a flat black rim passes; the bound on x + 1 keeps the second read
    // inside the row.
    for (uint32_t x = w / 2; x + 1 < w; ++x)
        EXPECT_GE(texelAt(disc, x, h / 2).R, texelAt(disc, x + 1, h / 2).R) << x;
}

// Sorts the texels of the height image by the shared brick layout, not by their own brightness.
// The test therefore fails if the picture and the layout stop agreeing about where the joints are.
TEST(ImageCatalogue, BrickJointsLieBelowTheBrickFaces)
{
    const CImageEntry& e = entry("brick_h");
    const CBitmap image = Content::makeImage(e);
    const Content::CBrickLayout& layout = Content::brickLayout();
    double joints = 0, faces = 0;
    size_t jointCount = 0, faceCount = 0;
    for (uint32_t y = 0; y < e.height; ++y)
        for (uint32_t x = 0; x < e.width; ++x)
        {
            const uint8_t h = texelAt(image, x, y).R;
            if (layout.isJoint(Content::texelU(x, e.width), Content::texelV(y, e.height)))
                joints += h, ++jointCount;
            else
                faces += h, ++faceCount;
        }
    // Both counts are divisors below, so each must be non-zero; an empty group would also mean the
    // layout does not fit the image.
    ASSERT_GT(jointCount, 0u);
    ASSERT_GT(faceCount, 0u);
    // The gap must exceed 40 of 255 on average: joints averaging 100 need faces averaging more
    // than 140.
    EXPECT_LT(joints / double(jointCount) + 40.0, faces / double(faceCount));
}

// Recomputes each texel and demands an exact match, so the generator has to round as lround does.
// Rows select the power and columns the base, x / 255.
TEST(ImageCatalogue, SpecularTableFollowsTheFormula)
{
    const CImageEntry& e = entry("nhk.tga");
    const CBitmap table = Content::makeImage(e);
    ASSERT_EQ(table.getWidth(), 256u);
    ASSERT_EQ(table.getHeight(), 16u);
    for (uint32_t j = 0; j < 16; ++j)
    {
        SCOPED_TRACE(j);
        for (uint32_t x = 0; x < 256; ++x)
        {
            const CRGBA& c = texelAt(table, x, j);
            // The exponent grows by 16 per row, from 16 in row 0 to 256 in row 15. Column 250
            // gives 186 in row 0, since (250 / 255)^16 is about 0.728.
            const int expected = int(std::lround(255.0 * std::pow(x / 255.0, 16.0 + 240.0 * j / 15.0)));
            ASSERT_EQ(c, CRGBA(expected, expected, expected, expected)) << "column " << x;
        }
        EXPECT_EQ(texelAt(table, 0, j).R, 0);
        EXPECT_EQ(texelAt(table, 255, j).R, 255);
        // Clamped at u = 1, every row reads full brightness.
        CRGBA sample;
        // Adding 0.5 aims at the centre of row j, so neighbouring rows do not blend in. In u, the
        // value 1 lies half a texel beyond the centre of the last column; wrapping there would mix
        // in the black column 0.
        table.sampleBilinear(0, 1.f, (j + 0.5f) / 16.f, sample, false, false);
        EXPECT_EQ(sample, CRGBA(255, 255, 255, 255));
    }
    // Higher rows are sharper: the middle column falls as the power grows.
    EXPECT_GT(texelAt(table, 250, 0).R, texelAt(table, 250, 15).R);
    // The lights ask for a compressible texture; a table 16 texels high never
    // is compressed, where a square one would be.
    EXPECT_FALSE(blockCompressible(e.width, e.height));
    EXPECT_TRUE(blockCompressible(256, 256));
}

TEST(ImageCatalogue, ToonTableRisesWithBothCosines)
{
    const CImageEntry& e = entry("aniso.tga");
    const CBitmap table = Content::makeImage(e);
    for (uint32_t y = 0; y < e.height; ++y)
        for (uint32_t x = 0; x < e.width; ++x)
        {
            const CRGBA& c = texelAt(table, x, y);
            // The table is grey, so the later checks need to read only the red channel.
            ASSERT_TRUE(c.R == c.G && c.G == c.B && c.A == 255);
            // Column 0 has no left neighbour, and x - 1 would wrap round because x is unsigned.
            if (x > 0)
            {
                ASSERT_GE(c.R, texelAt(table, x - 1, y).R) << x << ", " << y;
            }
        }
    // Dark at grazing light, bright facing it, and a highlight band at high
    // half-vector cosines.
    EXPECT_LT(texelAt(table, 4, 64).R, 80);
    EXPECT_GT(texelAt(table, 120, 64).R, 200);
    // The sum is computed as int, so a red value near 255 plus 40 does not wrap. Only this pair of
    // rows checks the vertical direction; the loop above covers the horizontal one.
    EXPECT_GT(texelAt(table, 64, 124).R, texelAt(table, 64, 64).R + 40);
}

TEST(ImageCatalogue, CubeFacesFollowTheDeviceLayout)
{
    // An environment that writes its direction as a colour: every texel read
    // back from the file decodes to the face basis direction at its centre.
    Driver3D::CNormalizerCubeMapFunctor encoder;
    // Adapts the functor, which writes into an output argument, to the shape renderCubeFace
    // expects: a direction in, a colour out.
    const Content::FEnvironment encode = [&](const Util::CVector& d)
    {
        CRGBA c;
        encoder.eval(c, d);
        return c;
    };
    TempDir dir;
    const uint32_t size = 128;
    for (int face = 0; face < 6; ++face)
    {
        SCOPED_TRACE(face);
        CBitmap image;
        // Rendering, writing and loading are all in the chain, so a flip or a channel swap in any
        // of them shows up as a wrong direction.
        Content::renderCubeFace(image, face, size, encode);
        const std::string path = dir.path() + "/face.tga";
        Content::writeImage(image, path);
        CBitmap back;
        back.load(path);
        ASSERT_EQ(back.getWidth(), size);

        Util::CVector p, u, v;
        // Here p is the corner where texel counting starts, u the direction along a row and v the
        // direction from row to row.
        Driver3D::CCubicTextureProc::faceBasis(face, p, u, v);
        // The face spans 2 units, so 128 texels give a step of 1/64. The first texel centre then
        // lies 0.5/64 along u and v from p, the last 127.5/64.
        const double s = 2.0 / size;
        double worst = 0;
        for (uint32_t i = 0; i < size; ++i)
            for (uint32_t j = 0; j < size; ++j)
            {
                const double d[3] = {p.x + s * (j + 0.5) * u.x + s * (i + 0.5) * v.x,
                                     p.y + s * (j + 0.5) * u.y + s * (i + 0.5) * v.y,
                                     p.z + s * (j + 0.5) * u.z + s * (i + 0.5) * v.z};
                // The direction to a point on the face is not of unit length, so it is normalised
                // before being compared with the decoded colour.
                const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                const CRGBA& c = texelAt(back, j, i);
                const int encoded[3] = {c.R, c.G, c.B};
                // Decoding maps 0 to -1, 127 to 0 and 254 to 1. Only the largest error over the
                // whole face is kept, which gives one verdict per face instead of one per texel.
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::fabs(encoded[k] / 127.0 - 1.0 - d[k] / length));
            }
        // Truncation loses less than one step of 1/127 (plus float rounding).
        EXPECT_LE(worst, 1.0 / 127 + 1e-5);
    }

    // The catalogue's faces are the sky in that layout, in face order.
    const char* names[6] = {"env_px", "env_nx", "env_py", "env_ny", "env_pz", "env_nz"};
    for (int face = 0; face < 6; ++face)
    {
        SCOPED_TRACE(names[face]);
        CBitmap expected;
        Content::renderCubeFace(expected, face, 128, Content::skyEnvironment);
        EXPECT_EQ(Content::makeImage(entry(names[face])).getLevels()[0].data, expected.getLevels()[0].data);
    }
    // Up is sky, down is ground: the zenith is bluer than the nadir.
    const CRGBA up = Content::skyEnvironment(Util::CVector(0, 1, 0));
    const CRGBA down = Content::skyEnvironment(Util::CVector(0, -1, 0));
    EXPECT_GT(up.B, up.R);
    EXPECT_LT(down.B, down.R);
}

// Checks the name rules of writeCatalogueImage: extensions outside the content formats, names with
// a directory part and names with no extension are refused before anything reaches the disk.
TEST(ImageCatalogue, OnlyEngineFormatsAreWrittenAsContent)
{
    for (const char* name : {"preview.png", "x.jpeg", "sub/brick.tga", "..\\brick.tga", "noext"})
    {
        SCOPED_TRACE(name);
        TempDir dir;
        // The subdirectory exists so that "sub/brick.tga" could be written. The refusal must then
        // come from the name itself, not from a directory that is not there.
        dir.makeDir("sub");
        // Copying a valid entry leaves the name as the only thing that can be wrong.
        CImageEntry bad = entry("ball.tga");
        bad.name = name;
        EXPECT_THROW(Content::writeCatalogueImage(bad, dir.path()), std::invalid_argument);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/sub"));
        // The single remaining entry is "sub", so no partial or temporary file was left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    }
}
