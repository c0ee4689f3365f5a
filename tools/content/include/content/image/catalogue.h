// The image catalogue: every image file of the demo's content, with the
// generator that makes it. Names are flat file names in lower case with the
// extension that chooses the file format (".tga", ".jpg" or ".bmp"); every
// size is a power of two, as mip chains need.
//
// An image depends only on its entry (size and seed): generators keep no
// state, draw from a hash of their own seed and run on one thread, so one
// image made alone has the same bytes as made in the full catalogue.
#pragma once

#include "util/bitmap.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Content
{
enum class EImageKind
{
    Albedo,   // surface colour; tiles
    Height,   // grey height (R = G = B, alpha 255) for normal or DU/DV maps; tiles
    Lookup,   // lighting table addressed by cosines
    CubeFace, // one face of a cube texture
    Flare,    // lens-flare sprite
    Particle, // particle sprite
    Sky       // backdrop picture
};

// "albedo", "height", "lookup", "cube-face", "flare", "particle", "sky".
const char* kindName(EImageKind kind);

struct CImageEntry;
// Fills `out` with one RGBA level of the entry's size.
using FImageGenerator = void (*)(Util::CBitmap& out, const CImageEntry& entry);

struct CImageEntry
{
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    EImageKind kind = EImageKind::Albedo;
    uint32_t seed = 0;
    FImageGenerator generator = nullptr;
};

// The whole catalogue, in a fixed order.
const std::vector<CImageEntry>& imageCatalogue();
// The entry of that file name, or of that name without its extension
// ("brick" finds "brick.tga"); null when there is none.
const CImageEntry* findImage(const std::string& name);

// Runs the entry's generator.
Util::CBitmap makeImage(const CImageEntry& entry);
// Makes the image and writes it as `dir`/name. Throws std::invalid_argument,
// writing nothing, when the name is not a flat file name with an extension the
// engine reads (".png" is for previews only); the writer's errors otherwise.
void writeCatalogueImage(const CImageEntry& entry, const std::string& dir);
} // namespace Content
