#include "content/image/patterns.h"

#include <algorithm>
#include <cmath>

namespace Content
{
namespace
{
// Splits t (cells per unit) into a cell index in [0, count) and the fraction
// across that cell.
void split(float t, int count, int& index, float& fraction)
{
    const float cell = std::floor(t);
    fraction = t - cell;
    index = ((int(cell) % count) + count) % count;
}
} // namespace

CBlockHit CBrickLayout::at(float u, float v) const
{
    CBlockHit hit;
    split(v * float(rows), rows, hit.row, hit.fromV);
    // Odd courses are offset by half a brick.
    const float shift = (hit.row % 2) ? 0.5f : 0.f;
    split(u * float(columns) + shift, columns, hit.column, hit.fromU);
    const float du = std::min(hit.fromU, 1.f - hit.fromU) / float(columns);
    const float dv = std::min(hit.fromV, 1.f - hit.fromV) / float(rows);
    hit.edge = std::min(du, dv) - 0.5f * joint;
    return hit;
}

CBlockHit CGridLayout::at(float u, float v) const
{
    CBlockHit hit;
    split(v * float(cells), cells, hit.row, hit.fromV);
    split(u * float(cells), cells, hit.column, hit.fromU);
    const float du = std::min(hit.fromU, 1.f - hit.fromU);
    const float dv = std::min(hit.fromV, 1.f - hit.fromV);
    hit.edge = std::min(du, dv) / float(cells) - 0.5f * joint;
    return hit;
}

CCellSample stoneCells(float u, float v, uint32_t seed)
{
    const int cells = 6;
    // Half a cell of shift puts the cell centres, where the points sit, on
    // the grid lines through u = 0 and v = 0.
    const float shift = 0.5f / float(cells);
    return tilingCells(u + shift, v + shift, seed, cells, 0.7f);
}

float rivetDistance(const CGridLayout& layout, const CBlockHit& hit)
{
    const float cell = 1.f / float(layout.cells), radius = 3.f / 256.f;
    float nearest = 1e9f;
    for (float ru : {0.06f, 0.5f, 0.94f})
        for (float rv : {0.06f, 0.5f, 0.94f})
        {
            if (ru == 0.5f && rv == 0.5f)
                continue;
            const float du = (hit.fromU - ru) * cell, dv = (hit.fromV - rv) * cell;
            nearest = std::min(nearest, std::sqrt(du * du + dv * dv) / radius);
        }
    return nearest;
}

const CBrickLayout& brickLayout()
{
    static const CBrickLayout layout;
    return layout;
}

const CGridLayout& tileLayout()
{
    static const CGridLayout layout{4, 4.f / 256.f};
    return layout;
}

const CGridLayout& panelLayout()
{
    static const CGridLayout layout{2, 3.f / 256.f};
    return layout;
}
} // namespace Content
