// The generators behind the image catalogue, one per image or family; each
// fills one RGBA level of the entry's size from the entry's seed.
#pragma once

#include "content/image/catalogue.h"

namespace Content
{
// Albedo (tiling, opaque unless said otherwise).
void makeBrick(Util::CBitmap& out, const CImageEntry& entry);
void makeStone(Util::CBitmap& out, const CImageEntry& entry);
void makePlasterRed(Util::CBitmap& out, const CImageEntry& entry);
void makePlasterBlue(Util::CBitmap& out, const CImageEntry& entry);
void makeWood(Util::CBitmap& out, const CImageEntry& entry);
void makeMetalPanel(Util::CBitmap& out, const CImageEntry& entry);
void makeFabric(Util::CBitmap& out, const CImageEntry& entry);
void makeSand(Util::CBitmap& out, const CImageEntry& entry);
void makeTiles(Util::CBitmap& out, const CImageEntry& entry);
void makeMarble(Util::CBitmap& out, const CImageEntry& entry);
void makeGrating(Util::CBitmap& out, const CImageEntry& entry); // alpha 0 or 255
void makeGlass(Util::CBitmap& out, const CImageEntry& entry);   // alpha between

// Heights (grey, alpha 255, tiling).
void makeBrickHeight(Util::CBitmap& out, const CImageEntry& entry);
void makeStoneHeight(Util::CBitmap& out, const CImageEntry& entry);
void makeTilesHeight(Util::CBitmap& out, const CImageEntry& entry);
void makePanelHeight(Util::CBitmap& out, const CImageEntry& entry);
void makeWaterHeight(Util::CBitmap& out, const CImageEntry& entry);

// Lighting tables.
void makeSpecularTable(Util::CBitmap& out, const CImageEntry& entry); // nhk
void makeToonTable(Util::CBitmap& out, const CImageEntry& entry);     // aniso

// Cube faces and the sky.
void makeEnvPX(Util::CBitmap& out, const CImageEntry& entry);
void makeEnvNX(Util::CBitmap& out, const CImageEntry& entry);
void makeEnvPY(Util::CBitmap& out, const CImageEntry& entry);
void makeEnvNY(Util::CBitmap& out, const CImageEntry& entry);
void makeEnvPZ(Util::CBitmap& out, const CImageEntry& entry);
void makeEnvNZ(Util::CBitmap& out, const CImageEntry& entry);
void makeCookie(Util::CBitmap& out, const CImageEntry& entry);
void makeSpotDisc(Util::CBitmap& out, const CImageEntry& entry);
void makeBlack(Util::CBitmap& out, const CImageEntry& entry);
void makeSkyGradient(Util::CBitmap& out, const CImageEntry& entry);

// Flares (radial, black and transparent at the border).
void makeFlareMain(Util::CBitmap& out, const CImageEntry& entry);
void makeFlareRing(Util::CBitmap& out, const CImageEntry& entry);
void makeFlareHex(Util::CBitmap& out, const CImageEntry& entry);
void makeFlareGlow(Util::CBitmap& out, const CImageEntry& entry);

// Particles.
void makeBall(Util::CBitmap& out, const CImageEntry& entry);
void makeSpark(Util::CBitmap& out, const CImageEntry& entry);
void makeSmoke(Util::CBitmap& out, const CImageEntry& entry);
void makeLeaf(Util::CBitmap& out, const CImageEntry& entry);
void makeEmber(Util::CBitmap& out, const CImageEntry& entry);
// Frame n of the looping fire, n from the name "fire_<n>" (0 to 7).
void makeFire(Util::CBitmap& out, const CImageEntry& entry);
} // namespace Content
