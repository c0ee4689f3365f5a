// Picture of one part's light-map layout, for a person to look at: unused
// atlas space black, each chart's gutter grey, its rectangle's inside a dim
// shade of the chart's own colour and its triangles that colour in full.
// Row 0 is the atlas's v = 0, like every bitmap of the project.
#pragma once

#include "content/geom/mesh_data.h"
#include "util/bitmap.h"

#include <cstdint>

namespace Content
{
// The gutter's grey.
const uint8_t PREVIEW_GUTTER_GREY = 128;

// An RGBA bitmap of the atlas, `scale` pixels per texel. The part must be
// light-mapped and mesh must carry light-map UVs in stream set 2.
Util::CBitmap drawAtlasPreview(const CMeshData& mesh, const CPartData& part, uint32_t scale);

// Colour of chart i (red, green, blue), distinct for neighbouring numbers.
void chartColour(uint32_t chart, uint8_t rgb[3]);
} // namespace Content
