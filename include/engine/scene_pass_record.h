// The per-view scratch record of one scene render, and the render-block draw
// lists: five lists, one per render-block row, each with one entry per block
// of that row. The render context holds two records for ordinary renders and
// two for the sky pass, by render depth. Lists are reused from frame to frame.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Engine
{
class CInstance;
class CLight;

struct CRowListEntry
{
    std::vector<uint32_t> parts; // visible part numbers of the block
    int32_t count = 0;           // their indices in all
};

static constexpr int RENDER_BLOCK_ROW_COUNT = 5;
using CRowLists = std::array<std::vector<CRowListEntry>, RENDER_BLOCK_ROW_COUNT>;

struct CScenePassRecord
{
    std::vector<CLight*> lights;
    std::vector<CInstance*> visibleInstances;
    std::vector<CInstance*> probeUsers;
    std::vector<CInstance*> secondPassInstances;
    std::vector<CInstance*> lightInstances;
    std::vector<CInstance*> transparentInstances; // also the lens flares
    std::vector<CInstance*> excludedInstances;
    std::vector<CInstance*> lateInstances; // flare queries
    CRowLists rowLists;
};
} // namespace Engine
