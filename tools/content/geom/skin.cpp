// Bone groups. Vertices are ordered so that each run skinned by one bone set is
// consecutive; such a run is a group. Every vertex's palette and first three
// weights repeat its group's bones and weights (unused slots: the group's first
// bone with weight 0), and the weights are adjusted so that the shader's
// weight3 = 1 - (w0 + w1 + w2), summed as the shader sums them in single
// precision, is exactly the group's fourth weight (or exactly 0 for groups of
// fewer bones). Software and shader skinning then use the same numbers.
#include "build_internal.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace Content
{
namespace
{
// The shader's sum of the first three weights.
float shaderSum(const float w[4])
{
    return (w[0] + w[1]) + w[2];
}

// Nudges the largest of the first n (< 4) weights until the shader's sum is 1.
void makeSumExact(float w[4], uint32_t n)
{
    const uint32_t largest = uint32_t(std::max_element(w, w + n) - w);
    for (int step = 0; step < 64 && shaderSum(w) != 1.f; ++step)
    {
        const float correction = 1.f - shaderSum(w);
        const float moved = w[largest] + correction;
        w[largest] = moved != w[largest] ? moved : std::nextafter(w[largest], correction > 0.f ? 2.f : -1.f);
    }
}
} // namespace

void buildBoneGroups(std::vector<CFinalVertex>& vertices, std::vector<uint32_t>& newIndex,
                     std::vector<CBoneGroup>& groups)
{
    // Group of every vertex by its bone set in ascending order.
    std::map<std::vector<uint8_t>, std::vector<uint32_t>> members;
    for (uint32_t i = 0; i < vertices.size(); ++i)
    {
        const CFinalVertex& v = vertices[i];
        std::vector<uint8_t> set(v.bones, v.bones + v.influenceCount);
        std::sort(set.begin(), set.end());
        members[set].push_back(i);
    }
    std::vector<CFinalVertex> ordered;
    ordered.reserve(vertices.size());
    newIndex.assign(vertices.size(), 0);
    groups.clear();
    for (const auto& entry : members)
    {
        const std::vector<uint8_t>& bones = entry.first;
        const uint32_t n = static_cast<uint32_t>(bones.size());
        CBoneGroup group;
        group.count = n;
        for (uint32_t k = 0; k < 4; ++k)
            group.bones[k] = k < n ? bones[k] : 0;
        group.spare = 0;
        for (uint32_t old : entry.second)
        {
            CFinalVertex v = vertices[old];
            float w[4] = {0.f, 0.f, 0.f, 0.f};
            for (uint32_t k = 0; k < n; ++k)
                for (uint32_t j = 0; j < v.influenceCount; ++j)
                    if (v.bones[j] == bones[k])
                        w[k] = v.weights[j];
            if (n < 4)
                makeSumExact(w, n);
            else
                w[3] = 1.f - shaderSum(w);
            for (uint32_t k = 0; k < 4; ++k)
            {
                v.bones[k] = k < n ? bones[k] : bones[0];
                v.weights[k] = w[k];
            }
            group.weights.insert(group.weights.end(), w, w + n);
            newIndex[old] = static_cast<uint32_t>(ordered.size());
            ordered.push_back(v);
        }
        groups.push_back(std::move(group));
    }
    vertices.swap(ordered);
}
} // namespace Content
