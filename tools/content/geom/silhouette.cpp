// Weld and silhouette data. Positions are welded by exact equality
// (meshoptimizer's shadow index buffer over positions only); faces, edges and
// planes are made over the welded positions. A closed, consistently wound mesh
// has every edge met by exactly two faces, the second traversing it end to
// start, which is what lets the engine orient silhouette segments by the lit
// face's winding.
#include "build_internal.h"
#include "content/geom/conventions.h"

#include <meshoptimizer.h>

#include <cmath>
#include <map>
#include <numeric>

namespace Content
{
void buildSilhouette(const std::vector<CFinalVertex>& vertices, const std::vector<uint32_t>& indices,
                     bool caster, const std::string& mesh, CMeshData& out)
{
    const size_t vertexCount = vertices.size();
    std::vector<float> positions(vertexCount * 3);
    for (size_t i = 0; i < vertexCount; ++i)
    {
        positions[i * 3] = vertices[i].position.x;
        positions[i * 3 + 1] = vertices[i].position.y;
        positions[i * 3 + 2] = vertices[i].position.z;
    }
    // Each vertex's first vertex with the same position, then compact numbers.
    // (The index list is padded to whole triangles, as the library asks.)
    const size_t padded = (vertexCount + 2) / 3 * 3;
    std::vector<unsigned int> identity(padded, 0u), first(padded);
    std::iota(identity.begin(), identity.begin() + vertexCount, 0u);
    if (vertexCount > 0)
        meshopt_generateShadowIndexBuffer(first.data(), identity.data(), padded, positions.data(),
                                          vertexCount, sizeof(float) * 3, sizeof(float) * 3);
    std::vector<uint32_t> welded(vertexCount);
    std::vector<Util::CVector> weldedPositions;
    for (size_t i = 0; i < vertexCount; ++i)
    {
        if (first[i] == i)
        {
            welded[i] = static_cast<uint32_t>(weldedPositions.size());
            weldedPositions.push_back(vertices[i].position);
        }
        else
            welded[i] = welded[first[i]];
    }
    out.weldedPositions = static_cast<uint32_t>(weldedPositions.size());

    // Edges by their welded ends; the first face fixes start and end.
    struct CEdgeUse
    {
        uint32_t start, end, firstFace, faces;
        bool consistent;
    };
    std::vector<CEdgeUse> edges;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> edgeIds;
    const size_t faceCount = indices.size() / 3;
    std::vector<uint32_t> faceEdges(faceCount * 3);
    for (size_t f = 0; f < faceCount; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t a = welded[indices[f * 3 + k]], b = welded[indices[f * 3 + (k + 1) % 3]];
            const auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto found = edgeIds.find(key);
            if (found == edgeIds.end())
            {
                found = edgeIds.emplace(key, uint32_t(edges.size())).first;
                edges.push_back(CEdgeUse{a, b, uint32_t(f), 1, a != b});
            }
            else
            {
                CEdgeUse& e = edges[found->second];
                ++e.faces;
                // The second face must run end to start.
                if (e.faces > 2 || e.start != b || e.end != a)
                    e.consistent = false;
            }
            faceEdges[f * 3 + k] = found->second;
        }
    uint32_t open = 0, nonManifold = 0;
    for (const CEdgeUse& e : edges)
    {
        if (e.faces == 1 && e.consistent)
            ++open;
        else if (e.faces != 2 || !e.consistent)
            ++nonManifold;
    }
    out.closed = faceCount > 0 && open == 0 && nonManifold == 0;
    if (!caster)
        return;

    if (!out.closed)
        throw refusal(mesh, std::string(),
                      "a shadow caster must be closed and consistently wound: " + std::to_string(open) +
                          " open and " + std::to_string(nonManifold) + " non-manifold edges");
    if (weldedPositions.size() > MAX_INDEXED)
        throw refusal(mesh, std::string(),
                      std::to_string(weldedPositions.size()) +
                          " welded positions, above the 16-bit limit of 65535");
    if (edges.size() > MAX_INDEXED)
        throw refusal(mesh, std::string(),
                      std::to_string(edges.size()) + " edges, above the 16-bit limit of 65535");

    auto silhouette = std::make_shared<CSilhouetteData>();
    silhouette->positions = weldedPositions;
    silhouette->faces.resize(faceCount);
    silhouette->planes.resize(faceCount);
    for (size_t f = 0; f < faceCount; ++f)
    {
        CSilhouetteFace& face = silhouette->faces[f];
        for (int k = 0; k < 3; ++k)
        {
            face.positions[k] = static_cast<uint16_t>(welded[indices[f * 3 + k]]);
            face.vertices[k] = static_cast<uint16_t>(indices[f * 3 + k]);
            face.edges[k] = static_cast<uint16_t>(faceEdges[f * 3 + k]);
        }
        const Util::CVector& p0 = weldedPositions[face.positions[0]];
        const Util::CVector& p1 = weldedPositions[face.positions[1]];
        const Util::CVector& p2 = weldedPositions[face.positions[2]];
        const Util::CVector n = Util::cross(p1 - p0, p2 - p0).normed();
        silhouette->planes[f] = CFacePlane{n.x, n.y, n.z, -Util::dot(n, p0)};
    }
    silhouette->edges.resize(edges.size());
    for (size_t e = 0; e < edges.size(); ++e)
    {
        silhouette->edges[e].start = static_cast<uint16_t>(edges[e].start);
        silhouette->edges[e].end = static_cast<uint16_t>(edges[e].end);
        silhouette->edges[e].firstFace = static_cast<int32_t>(edges[e].firstFace);
    }
    out.silhouette = silhouette;
}
} // namespace Content
