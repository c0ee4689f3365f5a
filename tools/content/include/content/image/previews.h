// PNG previews of the catalogue, for a person to look at; the engine never
// reads them.
#pragma once

#include "content/image/catalogue.h"

#include <string>
#include <vector>

namespace Content
{
// The normal map that "tex_normal" makes of a height image at run time
// (Util::CBitmap::toNormalMap of its red channel, one level).
Util::CBitmap normalMapPreview(const Util::CBitmap& heights);

// A 256 x 256 plot of a specular table: one curve per row, value (0 to 255)
// up the picture against the column along it; the first row blue, the last
// orange. Dark background with a grid every 32 texels.
Util::CBitmap specularTablePlot(const Util::CBitmap& table);

// Writes the entry's previews into `dir` and returns their paths:
// "<stem>.png" for every entry, "<stem>_normal.png" for a height image and
// "<stem>_plot.png" for the specular table "nhk.tga". The writer's errors
// pass through.
std::vector<std::string> writePreviews(const CImageEntry& entry, const std::string& dir);
} // namespace Content
