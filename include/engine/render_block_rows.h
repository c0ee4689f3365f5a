// Static geometry baked into render blocks: each block is a vertex buffer with
// one material and a list of index parts, and the blocks stand in five rows by
// the pass that draws them (0 base and second pass, 1 light maps, 2 and 3 the
// lights, 4 after the sky). Each frame the visible instances and lights put
// (block, part) references into per-row draw lists; a row is then drawn a
// block at a time, all its visible parts gathered into one streamed index list
// and one draw call per pass. Blocks are in world space.
//
// (block, part) pairs come from scene files: a pair outside the rows is
// ignored and logged once per rows object. An entry is emptied after its draw.
#pragma once

#include "driver3d/index_buffer_holder.h"
#include "driver3d/vertex_buffer_holder.h"
#include "engine/material.h"
#include "engine/scene_pass_record.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Driver3D
{
class CTexture;
}

namespace Engine
{
class CLightMaterialBase;
class COmniLight;
class CSceneRenderContext;

struct CRenderBlockPart
{
    int32_t attribute = 0;
    std::vector<uint16_t> indices; // a triangle list into the block's vertices
};

class CRenderBlock
{
public:
    static constexpr int ShaderSlots = 9;

    std::vector<uint8_t> rawVertices; // moved into vertexBuffer before writing or drawing
    int32_t vertexFormat = 0;
    Util::CSmartPtr<CMaterialBase> material;
    Util::CSmartPtr<CLightMaterialBase> lightMaterial;
    uint8_t useLightMap = 0;
    uint8_t useLightShader = 0;
    uint8_t perIndexShaders = 1;
    uint8_t requestFlag = 1;
    int32_t lightMapMode = 0; // 1: the light map uses the last two coordinate sets
    TShaderRef shaders[ShaderSlots];
    Driver3D::CVertexBufferHolder vertexBuffer;
    std::vector<CRenderBlockPart> parts;
    Util::CSmartPtr<Driver3D::CTexture> texture;

    CRenderBlock();
    ~CRenderBlock();

    // Format, material, light material, the three flags, light-map mode,
    // texture, the vertex holder, the parts, the request flag.
    void serial(Util::IMStream& stream);
    // Once the holder has no data: rawVertices become a kind-2 holder.
    void moveRawVertices();
    // Draws the entry's parts (steps in the .cpp); the entry is emptied.
    void render(CSceneRenderContext* ctx, Driver3D::CIndexBufferHolder& indexBuffer, int row,
                CRowListEntry& entry, COmniLight* light, int shaderIndex, bool additive);
};

class CRenderBlockRows
{
public:
    static constexpr int RowCount = RENDER_BLOCK_ROW_COUNT;

    std::vector<std::unique_ptr<CRenderBlock>> rows[RowCount];
    Driver3D::CIndexBufferHolder indexBuffer; // streamed, shared by every block
    uint8_t indexBufferReady = 0;

    CRenderBlockRows() = default;
    CRenderBlockRows(const CRenderBlockRows&) = delete;
    CRenderBlockRows& operator=(const CRenderBlockRows&) = delete;

    // Per row: uint32 block count, then each block.
    void serial(Util::IMStream& stream);
    // Each list sized to its row's block count.
    void prepareRowLists(CRowLists& lists) const;
    // Appends the part to the block's entry and adds its index count; a pair
    // outside the rows (or a list not prepared for it) is ignored.
    // Hot path (every visible part of every frame): inline, no allocation once
    // the entries have grown.
    void addVisiblePart(CRowLists& lists, int row, const std::pair<int32_t, int32_t>& blockPart)
    {
        const int32_t block = blockPart.first, part = blockPart.second;
        if (unsigned(row) >= unsigned(RowCount) || block < 0 || size_t(block) >= rows[row].size() ||
            size_t(block) >= lists[row].size() || part < 0)
            return ignorePair(row, blockPart);
        const std::vector<CRenderBlockPart>& parts = rows[row][size_t(block)]->parts;
        if (size_t(part) >= parts.size())
            return ignorePair(row, blockPart);
        CRowListEntry& entry = lists[row][size_t(block)];
        entry.parts.push_back(uint32_t(part));
        entry.count += int32_t(parts[size_t(part)].indices.size());
    }
    // Draws the row's blocks with their entries. With `material` (base and
    // second passes) each block draws with that material's masked shader.
    void renderRow(CSceneRenderContext* ctx, int row, CRowLists& lists, COmniLight* light, int shaderIndex,
                   bool additive, CMaterialBase* material);

private:
    // Logs the first pair outside the rows.
    void ignorePair(int row, const std::pair<int32_t, int32_t>& blockPart);

    bool m_badPairLogged = false;
};

// addVisiblePart for every (block, part) pair of the list.
void queueBlockPrimitives(CRenderBlockRows* rows, CRowLists& lists, int row,
                          const std::vector<std::pair<int32_t, int32_t>>& pairs);
} // namespace Engine
