// Tiling layouts shared by an albedo image and its height map, so that the
// joints of the one fall on the joints of the other. All coordinates are in
// the image space of image_space.h; every layout repeats over the unit square
// and has its joints centred on the square's edges, so the wrap from the last
// texel to the first crosses no more than any interior step.
#pragma once

#include "content/image/noise.h"

#include <cstdint>

namespace Content
{
// Where a point falls in a grid of blocks separated by joints.
struct CBlockHit
{
    int row = 0;       // block row, 0 at v = 0
    int column = 0;    // block column within its row
    float edge = 0.f;  // distance to the block's nearest edge minus half the
                       // joint width: negative in a joint (texture units)
    float fromU = 0.f; // position in the block, 0 to 1 across it
    float fromV = 0.f;
};

// Running-bond brick wall: `rows` courses (an even number, so the half-brick
// offset of odd courses repeats) of `columns` bricks each.
struct CBrickLayout
{
    int rows = 8;
    int columns = 3;
    float joint = 5.f / 256.f; // joint width, texture units

    CBlockHit at(float u, float v) const;
    bool isJoint(float u, float v) const { return at(u, v).edge < 0.f; }
};

// Square grid of blocks (floor tiles, metal panels, grating holes).
struct CGridLayout
{
    int cells = 4;
    float joint = 4.f / 256.f;

    CBlockHit at(float u, float v) const;
    bool isJoint(float u, float v) const { return at(u, v).edge < 0.f; }
};

// Cobbles of "stone" and "stone_h": cellular noise whose points keep near the
// lines of a 6 x 6 grid that crosses the image edges, so the edges run
// through stones rather than along the gaps between them.
CCellSample stoneCells(float u, float v, uint32_t seed);

// Rivets of a metal panel: near each corner and the middle of each side of a
// block. The distance from the hit to the nearest rivet centre, in rivet radii
// (below 1 on a rivet).
float rivetDistance(const CGridLayout& layout, const CBlockHit& hit);

// The layouts of the catalogue's paired images.
const CBrickLayout& brickLayout(); // brick, brick_h
const CGridLayout& tileLayout();   // tiles, tiles_h
const CGridLayout& panelLayout();  // metal_panel, panel_h
} // namespace Content
