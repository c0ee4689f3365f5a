/*
 * Holds the table of content images and turns its entries into bitmaps or files. Each row ties a
 * file name, size, kind and seed to a generator function, which receives the whole row, so one
 * function can serve several images. The table is built on first use and shared from then on, and
 * findImage hands out pointers into it. writeCatalogueImage checks the name, makes the bitmap
 * through makeImage and passes it to the image writer.
 */
#include "content/image/catalogue.h"

#include "content/image/image_writer.h"
#include "generators.h"

#include <stdexcept>

namespace Content
{
namespace
{
std::vector<CImageEntry> buildCatalogue()
{
    using K = EImageKind;
    // An albedo image and its height map share a seed, so per-block
    // variations line up.
    std::vector<CImageEntry> c = {
        {"brick.tga", 256, 256, K::Albedo, 101, makeBrick},
        {"stone.tga", 256, 256, K::Albedo, 102, makeStone},
        {"plaster_red.tga", 256, 256, K::Albedo, 103, makePlasterRed},
        {"plaster_blue.tga", 256, 256, K::Albedo, 104, makePlasterBlue},
        {"wood.tga", 256, 256, K::Albedo, 105, makeWood},
        {"metal_panel.tga", 256, 256, K::Albedo, 106, makeMetalPanel},
        {"fabric.tga", 256, 256, K::Albedo, 107, makeFabric},
        {"sand.tga", 256, 256, K::Albedo, 108, makeSand},
        {"tiles.bmp", 256, 256, K::Albedo, 109, makeTiles},
        {"marble.jpg", 256, 256, K::Albedo, 110, makeMarble},
        {"grating.tga", 128, 128, K::Albedo, 111, makeGrating},
        {"glass.tga", 128, 128, K::Albedo, 112, makeGlass},

        {"brick_h.tga", 256, 256, K::Height, 101, makeBrickHeight},
        {"stone_h.tga", 256, 256, K::Height, 102, makeStoneHeight},
        {"tiles_h.tga", 256, 256, K::Height, 109, makeTilesHeight},
        {"panel_h.tga", 256, 256, K::Height, 106, makePanelHeight},
        {"water_h.tga", 256, 256, K::Height, 120, makeWaterHeight},

        {"nhk.tga", 256, 16, K::Lookup, 0, makeSpecularTable},
        {"aniso.tga", 128, 128, K::Lookup, 0, makeToonTable},

        {"env_px.tga", 128, 128, K::CubeFace, 0, makeEnvPX},
        {"env_nx.tga", 128, 128, K::CubeFace, 0, makeEnvNX},
        {"env_py.tga", 128, 128, K::CubeFace, 0, makeEnvPY},
        {"env_ny.tga", 128, 128, K::CubeFace, 0, makeEnvNY},
        {"env_pz.tga", 128, 128, K::CubeFace, 0, makeEnvPZ},
        {"env_nz.tga", 128, 128, K::CubeFace, 0, makeEnvNZ},
        {"cookie.tga", 128, 128, K::CubeFace, 0, makeCookie},
        {"spot_disc.tga", 128, 128, K::CubeFace, 0, makeSpotDisc},
        {"black.tga", 128, 128, K::CubeFace, 0, makeBlack},

        {"flare_main.tga", 128, 128, K::Flare, 0, makeFlareMain},
        {"flare_ring.tga", 128, 128, K::Flare, 0, makeFlareRing},
        {"flare_hex.tga", 128, 128, K::Flare, 0, makeFlareHex},
        {"flare_glow.tga", 128, 128, K::Flare, 0, makeFlareGlow},

        {"ball.tga", 64, 64, K::Particle, 0, makeBall},
        {"spark.tga", 64, 64, K::Particle, 0, makeSpark},
        {"smoke.tga", 64, 64, K::Particle, 130, makeSmoke},
        {"smoke_1.tga", 64, 64, K::Particle, 132, makeSmoke}, // a second puff of the smoke effect
        {"leaf.tga", 64, 64, K::Particle, 131, makeLeaf},
        {"ember.tga", 64, 64, K::Particle, 0, makeEmber},
    };
    // The fire frames share one seed: they are one animation.
    for (int frame = 0; frame < 8; ++frame)
        c.push_back({"fire_" + std::to_string(frame) + ".tga", 64, 64, K::Particle, 140, makeFire});
    c.push_back({"sky_grad.tga", 256, 256, K::Sky, 0, makeSkyGradient});
    return c;
}

// Cuts at the last dot, so "brick_h.tga" gives "brick_h". A name without a dot comes back
// unchanged.
std::string withoutExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}
} // namespace

const char* kindName(EImageKind kind)
{
    switch (kind)
    {
    case EImageKind::Albedo:
        return "albedo";
    case EImageKind::Height:
        return "height";
    case EImageKind::Lookup:
        return "lookup";
    case EImageKind::CubeFace:
        return "cube-face";
    case EImageKind::Flare:
        return "flare";
    case EImageKind::Particle:
        return "particle";
    case EImageKind::Sky:
        return "sky";
    }
    // Reached only by a value outside the cases above. The switch has no default, which lets
    // compilers warn when a new kind is not handled.
    return "?";
}

const std::vector<CImageEntry>& imageCatalogue()
{
    // A function-local static is constructed once, on the first call, even with several threads.
    // The vector is const afterwards, so pointers to its entries hold until the program ends.
    static const std::vector<CImageEntry> catalogue = buildCatalogue();
    return catalogue;
}

// Accepts the name with or without its extension, matching case: "tiles" and "tiles.bmp" find the
// same entry. Returns null if nothing matches; the caller does not own the result.
const CImageEntry* findImage(const std::string& name)
{
    for (const CImageEntry& entry : imageCatalogue())
        if (entry.name == name || withoutExtension(entry.name) == name)
            return &entry;
    return nullptr;
}

Util::CBitmap makeImage(const CImageEntry& entry)
{
    Util::CBitmap bitmap;
    // The generator gets an empty bitmap and the entry, from which it takes size and seed.
    entry.generator(bitmap, entry);
    return bitmap;
}

void writeCatalogueImage(const CImageEntry& entry, const std::string& dir)
{
    // Runs before any pixels are made, so a refused name writes nothing. Rejecting both kinds of
    // slash keeps the file directly inside dir, not in a folder below or above it.
    if (!isContentImageName(entry.name) || entry.name.find_first_of("/\\") != std::string::npos)
        throw std::invalid_argument("Not a content image name: " + entry.name);
    writeImage(makeImage(entry), dir + "/" + entry.name);
}
} // namespace Content
