// Light-map charts and atlases of one part.
//
// Charts: a planar chart is a set of edge-connected faces on one plane
// (normals within 1e-3, offsets within 1e-4 m), laid out by projecting on the
// plane; the other charts are the primitives' own unwraps. Each chart's texel
// rectangle is ceil(extent x density) plus the gutter on every side. The
// rectangles are packed in the smallest power-of-two atlas, square or 2:1, up
// to the limit; when they do not fit, the density is halved and the halving
// recorded. Below 1 texel per metre the part is refused.
#include "build_internal.h"
#include "content/geom/conventions.h"

#include <stb_rect_pack.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>

namespace Content
{
namespace
{
struct CPlaneOf
{
    double n[3];
    double d;
};

CPlaneOf planeOf(const CBuildTriangle& tri)
{
    const Util::CVector& a = tri.corners[0].position;
    const Util::CVector& b = tri.corners[1].position;
    const Util::CVector& c = tri.corners[2].position;
    const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    CPlaneOf p;
    p.n[0] = e1[1] * e2[2] - e1[2] * e2[1];
    p.n[1] = e1[2] * e2[0] - e1[0] * e2[2];
    p.n[2] = e1[0] * e2[1] - e1[1] * e2[0];
    const double length = std::sqrt(p.n[0] * p.n[0] + p.n[1] * p.n[1] + p.n[2] * p.n[2]);
    for (double& x : p.n)
        x /= length;
    p.d = -(p.n[0] * a.x + p.n[1] * a.y + p.n[2] * a.z);
    return p;
}

bool samePlane(const CPlaneOf& a, const CPlaneOf& b)
{
    const double dx = a.n[0] - b.n[0], dy = a.n[1] - b.n[1], dz = a.n[2] - b.n[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz) <= PLANE_NORMAL_TOLERANCE &&
           std::fabs(a.d - b.d) <= PLANE_OFFSET_TOLERANCE;
}

uint32_t findRoot(std::vector<uint32_t>& parent, uint32_t i)
{
    while (parent[i] != i)
    {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

// Chart of every triangle, charts numbered by their first triangle.
std::vector<uint32_t> assignCharts(const std::vector<const CBuildTriangle*>& triangles, uint32_t& chartCount)
{
    const size_t count = triangles.size();
    std::map<std::array<float, 3>, uint32_t> positionIds;
    std::vector<uint32_t> corners(count * 3);
    for (size_t i = 0; i < count * 3; ++i)
    {
        const Util::CVector& p = triangles[i / 3]->corners[i % 3].position;
        corners[i] = positionIds.emplace(std::array<float, 3>{p.x, p.y, p.z}, uint32_t(positionIds.size()))
                         .first->second;
    }
    std::vector<uint32_t> parent(count);
    std::iota(parent.begin(), parent.end(), 0u);
    std::vector<CPlaneOf> planes(count);
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> edges;
    std::map<int32_t, uint32_t> unwrapped;
    for (uint32_t t = 0; t < count; ++t)
    {
        if (triangles[t]->chart >= 0)
        {
            // Unwrapped: one chart per id.
            auto found = unwrapped.emplace(triangles[t]->chart, t).first;
            parent[t] = found->second;
            continue;
        }
        planes[t] = planeOf(*triangles[t]);
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t a = corners[t * 3 + k], b = corners[t * 3 + (k + 1) % 3];
            edges[{std::min(a, b), std::max(a, b)}].push_back(t);
        }
    }
    for (const auto& edge : edges)
        for (size_t i = 0; i < edge.second.size(); ++i)
            for (size_t j = i + 1; j < edge.second.size(); ++j)
            {
                const uint32_t a = edge.second[i], b = edge.second[j];
                if (samePlane(planes[a], planes[b]))
                {
                    const uint32_t ra = findRoot(parent, a), rb = findRoot(parent, b);
                    parent[std::max(ra, rb)] = std::min(ra, rb);
                }
            }
    std::vector<uint32_t> chartOf(count);
    std::map<uint32_t, uint32_t> numbers;
    for (uint32_t t = 0; t < count; ++t)
    {
        const uint32_t root = findRoot(parent, t);
        chartOf[t] = numbers.emplace(root, uint32_t(numbers.size())).first->second;
    }
    chartCount = static_cast<uint32_t>(numbers.size());
    return chartOf;
}

uint32_t texels(double extent, double density)
{
    // A hair of tolerance so that 2 m at 4 texels per metre is 8 texels, not 9.
    const double n = std::ceil(extent * density - 1e-3);
    return static_cast<uint32_t>(std::max(1.0, n));
}

// Packs the rectangles (width, height) into the smallest atlas that holds them;
// false when none up to the limit does.
bool pack(const std::vector<std::pair<uint32_t, uint32_t>>& sizes, uint32_t limit, uint32_t& width,
          uint32_t& height, std::vector<std::pair<uint32_t, uint32_t>>& places)
{
    uint64_t area = 0;
    uint32_t widest = 0, tallest = 0;
    for (const auto& s : sizes)
    {
        area += uint64_t(s.first) * s.second;
        widest = std::max(widest, s.first);
        tallest = std::max(tallest, s.second);
    }
    std::vector<std::pair<uint32_t, uint32_t>> candidates;
    for (uint32_t side = 1; side <= limit; side *= 2)
    {
        candidates.emplace_back(side, side);
        if (side * 2 <= limit)
        {
            candidates.emplace_back(side * 2, side);
            candidates.emplace_back(side, side * 2);
        }
    }
    for (const auto& c : candidates)
    {
        if (c.first < widest || c.second < tallest || uint64_t(c.first) * c.second < area)
            continue;
        std::vector<stbrp_node> nodes(c.first);
        stbrp_context context;
        stbrp_init_target(&context, int(c.first), int(c.second), nodes.data(), int(nodes.size()));
        std::vector<stbrp_rect> rects(sizes.size());
        for (size_t i = 0; i < sizes.size(); ++i)
        {
            rects[i].id = int(i);
            rects[i].w = int(sizes[i].first);
            rects[i].h = int(sizes[i].second);
        }
        if (stbrp_pack_rects(&context, rects.data(), int(rects.size())) == 1)
        {
            width = c.first;
            height = c.second;
            places.resize(sizes.size());
            for (const stbrp_rect& r : rects)
                places[size_t(r.id)] = {uint32_t(r.x), uint32_t(r.y)};
            return true;
        }
    }
    return false;
}
} // namespace

void buildAtlas(const std::vector<const CBuildTriangle*>& triangles, const CFinishOptions& options,
                const std::string& mesh, const std::string& part, CLightMapAtlas& atlas,
                std::vector<float>& lightUV, std::vector<uint32_t>& triangleCharts)
{
    if (!(options.lightMapDensity >= 1.f))
        throw refusal(mesh, part, "a light-map density below 1 texel per metre");
    uint32_t chartCount = 0;
    triangleCharts = assignCharts(triangles, chartCount);

    // Chart-local coordinates of every corner, in metres.
    std::vector<double> local(triangles.size() * 6);
    std::vector<std::array<double, 3>> axesT(chartCount), axesV(chartCount);
    std::vector<bool> hasAxes(chartCount, false), planar(chartCount, false);
    std::vector<std::array<double, 4>> bounds(chartCount, {1e300, 1e300, -1e300, -1e300});
    for (size_t t = 0; t < triangles.size(); ++t)
    {
        const CBuildTriangle& tri = *triangles[t];
        const uint32_t chart = triangleCharts[t];
        if (tri.chart < 0 && !hasAxes[chart])
        {
            const CPlaneOf plane = planeOf(tri);
            Util::CVector at, av;
            planarAxes(Util::CVector(float(plane.n[0]), float(plane.n[1]), float(plane.n[2])), at, av);
            axesT[chart] = {at.x, at.y, at.z};
            axesV[chart] = {av.x, av.y, av.z};
            hasAxes[chart] = true;
            planar[chart] = true;
        }
        for (int k = 0; k < 3; ++k)
        {
            const CBuildCorner& c = tri.corners[k];
            double x = c.chartU, y = c.chartV;
            if (tri.chart < 0)
            {
                const std::array<double, 3>& at = axesT[chart];
                const std::array<double, 3>& av = axesV[chart];
                x = at[0] * c.position.x + at[1] * c.position.y + at[2] * c.position.z;
                y = av[0] * c.position.x + av[1] * c.position.y + av[2] * c.position.z;
            }
            local[t * 6 + k * 2] = x;
            local[t * 6 + k * 2 + 1] = y;
            std::array<double, 4>& b = bounds[chart];
            b[0] = std::min(b[0], x);
            b[1] = std::min(b[1], y);
            b[2] = std::max(b[2], x);
            b[3] = std::max(b[3], y);
        }
    }

    atlas.requestedDensity = options.lightMapDensity;
    atlas.halvings = 0;
    double density = options.lightMapDensity;
    std::vector<std::pair<uint32_t, uint32_t>> places;
    std::vector<std::pair<uint32_t, uint32_t>> sizes(chartCount);
    for (;;)
    {
        for (uint32_t c = 0; c < chartCount; ++c)
            sizes[c] = {texels(bounds[c][2] - bounds[c][0], density) + 2 * CHART_GUTTER,
                        texels(bounds[c][3] - bounds[c][1], density) + 2 * CHART_GUTTER};
        if (pack(sizes, options.atlasLimit, atlas.width, atlas.height, places))
            break;
        density *= 0.5;
        ++atlas.halvings;
        if (density < 1.0)
            throw refusal(mesh, part,
                          "the light-map charts do not fit a " + std::to_string(options.atlasLimit) + " x " +
                              std::to_string(options.atlasLimit) + " atlas even at 1 texel per metre");
    }
    atlas.density = float(density);
    atlas.charts.resize(chartCount);
    for (uint32_t c = 0; c < chartCount; ++c)
    {
        CChartRect& r = atlas.charts[c];
        r.x = places[c].first;
        r.y = places[c].second;
        r.width = sizes[c].first;
        r.height = sizes[c].second;
        r.gutter = CHART_GUTTER;
        r.planar = planar[c];
    }
    lightUV.assign(triangles.size() * 6, 0.f);
    for (size_t t = 0; t < triangles.size(); ++t)
    {
        const CChartRect& r = atlas.charts[triangleCharts[t]];
        const std::array<double, 4>& b = bounds[triangleCharts[t]];
        for (int k = 0; k < 3; ++k)
        {
            // Clamped to the chart's inside: the rounding tolerance above may
            // leave a chart a thousandth of a texel short.
            const double x = std::min(r.x + CHART_GUTTER + (local[t * 6 + k * 2] - b[0]) * density,
                                      double(r.x + r.width - CHART_GUTTER));
            const double y = std::min(r.y + CHART_GUTTER + (local[t * 6 + k * 2 + 1] - b[1]) * density,
                                      double(r.y + r.height - CHART_GUTTER));
            lightUV[t * 6 + k * 2] = float(x / atlas.width);
            lightUV[t * 6 + k * 2 + 1] = float(y / atlas.height);
        }
    }
}
} // namespace Content
