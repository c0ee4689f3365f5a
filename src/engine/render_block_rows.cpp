/*
 * Holds batched geometry as blocks arranged in rows, streams it, and draws the parts queued for a
 * view. A row list has one entry per block, with part numbers and an index count; renderRow walks
 * blocks and entries side by side, and each block copies the indices of its listed parts into one
 * shared streamed buffer, chooses a shader by row number and draws. Drawing empties the entry, so
 * parts must be queued again before the row is drawn again.
 */
#include "engine/render_block_rows.h"

#include "driver3d/driver.h"
#include "driver3d/texture.h"
#include "driver3d/vertex_format.h"
#include "engine/light_material.h"
#include "engine/omni_light.h"
#include "engine/scene_render_context.h"
#include "sl/shader.h"
#include "util/log.h"
#include "util/stream.h"

#include <cstring>

namespace Engine
{
// ---------------------------------------------------------------- blocks

CRenderBlock::CRenderBlock() = default;
CRenderBlock::~CRenderBlock() = default;

// Turns the loaded bytes into a managed vertex buffer the first time the block is drawn or
// written. Later calls find no raw bytes, or a filled buffer, and return. The vertex count rounds
// down: 100 bytes at 32 bytes a vertex make 3 vertices, and the last 4 bytes are dropped.
void CRenderBlock::moveRawVertices()
{
    if (rawVertices.empty() || vertexBuffer.getDeviceBuffer() || !vertexBuffer.getCopy().empty())
        return;
    const uint32_t size = Driver3D::getVertexSize(uint32_t(vertexFormat));
    // A format without a size would make the division below divide by zero, so the bytes are
    // discarded.
    if (size == 0)
    {
        // Swapping with an empty temporary frees the memory, which clear() need not do.
        std::vector<uint8_t>().swap(rawVertices);
        return;
    }
    const uint32_t count = uint32_t(rawVertices.size() / size);
    vertexBuffer.init(uint32_t(vertexFormat), Driver3D::BUFFER_MANAGED, count, false);
    void* to = vertexBuffer.lock(count);
    std::memcpy(to, rawVertices.data(), size_t(count) * size);
    vertexBuffer.unlock();
    std::vector<uint8_t>().swap(rawVertices);
}

// Reading and writing share this one sequence, so the order of the calls is the stored format.
void CRenderBlock::serial(Util::IMStream& stream)
{
    stream.serial(vertexFormat);
    stream.serialPtr(material);
    stream.serialPtr(lightMaterial);
    stream.serial(useLightMap);
    stream.serial(useLightShader);
    stream.serial(perIndexShaders);
    stream.serial(lightMapMode);
    stream.serialPtr(texture);
    // Only the vertex buffer is streamed, so vertices still held as raw bytes have to go into it
    // first.
    if (stream.isWriting())
        moveRawVertices();
    vertexBuffer.serial(stream);

    uint32_t count = uint32_t(parts.size());
    stream.serial(count);
    if (stream.isReading())
    {
        // The count comes from the stream, so it is checked before it sizes an allocation.
        stream.checkReadCount(count, 8);
        parts.assign(count, CRenderBlockPart());
    }
    for (CRenderBlockPart& part : parts)
    {
        stream.serial(part.attribute);
        uint32_t indexCount = uint32_t(part.indices.size());
        stream.serial(indexCount);
        if (stream.isReading())
        {
            stream.checkReadCount(indexCount, 2);
            part.indices.resize(indexCount);
        }
        if (indexCount)
            stream.serialBuffer(part.indices.data(), indexCount * 2);
    }
    stream.serial(requestFlag);
}

// Rows 1 and 4 ask the block's material for a shader, rows 2 and 3 use a lit shader, and row 0
// draws with the shader the caller has set up. The light may be null.
void CRenderBlock::render(CSceneRenderContext* ctx, Driver3D::CIndexBufferHolder& indexBuffer, int row,
                          CRowListEntry& entry, COmniLight* light, int shaderIndex, bool additive)
{
    // Runs on every return below and on a throw, so parts that could not be drawn are not left
    // over for a later draw.
    struct CEmptyOnExit
    {
        CRowListEntry& entry;
        ~CEmptyOnExit()
        {
            entry.count = 0;
            entry.parts.clear();
        }
    } emptyOnExit{entry};

    if (entry.count <= 0)
        return;
    // Blocks without per-index shaders keep to slot 0, whatever index the caller passes.
    if (!perIndexShaders)
        shaderIndex = 0;
    if (shaderIndex < 0 || shaderIndex >= ShaderSlots)
        return;
    // Rows 2 and 3 are also drawn without a light: a block that takes its
    // shader from the light has nothing to draw then. Rows 1 to 4 need the
    // block's material for their shaders.
    if ((row == 2 || row == 3) && useLightShader && !light)
        return;
    if (row != 0 && !material)
        return;

    Driver3D::IDriver* driver = ctx->driver;
    SL::CShadingContext& sc = ctx->shadingContext;
    const uint32_t format = uint32_t(vertexFormat);
    // Null only for row 0, because the other rows have returned without a material; the cases
    // below therefore read it untested.
    const CMaterialDesc* desc = material ? &material->getDescription(ctx) : nullptr;
    if (desc)
        sc.specularity = desc->specularity;

    SL::CShader* shader = nullptr;
    switch (row)
    {
    case 1:
        shader = desc->lighted ? material->getLightMapShader(ctx, format, 0)
                               : material->getMaskedShader(ctx, format, 0, nullptr, 128);
        break;
    case 4:
        shader = material->getBlendedShader(ctx, format, 0);
        break;
    case 2:
    case 3:
        sc.spotTexture = light ? light->getSpotTexture() : texture.get();
        if (useLightShader)
        {
            sc.localLight = light->getWorldPosition();
            shader = light->getLitShader(material, ctx, format);
        }
        else if (shaders[shaderIndex])
            shader = shaders[shaderIndex];
        else
        {
            // Batched geometry carries its light in the vertex stream: the
            // position in the last texture-coordinate set, the spot
            // coordinates in the one before it (light-map mode 1), the
            // colour in the second vertex colour. The set numbers are the
            // stream's own (0-based, as the lit programs' TEXCOORDn): stream
            // set 0 is the tangent, so the programs count their sets from 1.
            CLightShaderRequest request;
            request.material = material;
            request.lightMaterial = lightMaterial;
            if (useLightMap && material->usesLightMap(ctx))
                request.lightMapTree = material->buildLightMapTree(ctx);
            request.ambientNode = desc->emissive;
            // With 4 sets, light-map mode 1 gives position set 3 and spot set 2; other modes give
            // position set 3 and spot set 0.
            const int sets = int(Driver3D::getNumTexCoordSets(format));
            request.vertexStream.enabled = 1;
            request.vertexStream.lightPosSet = sets - 1;
            request.vertexStream.spotCoordSet = lightMapMode == 1 ? sets - 2 : 0;
            request.lightKind = lightMapMode == 1 ? COmniLight::KindSpot : COmniLight::KindOmni;
            request.attenuation = requestFlag;
            request.staticGeometry = 1;
            request.mode = shaderIndex;
            request.vertexFormat = format;
            request.skinning = 0;
            shader = getOmniLightR200Shader(shaders[shaderIndex], ctx, request);
        }
        break;
    default:
        break;
    }

    // Vertices and the entry's indices.
    moveRawVertices();
    if (!vertexBuffer.getVertexBuffer(driver))
        return;
    uint16_t* to = indexBuffer.lock(uint32_t(entry.count));
    uint32_t written = 0;
    for (uint32_t p : entry.parts)
    {
        // Unknown part numbers are skipped, so fewer indices than were locked may be written. The
        // triangle count is therefore taken from `written`, not from the entry.
        if (p >= parts.size())
            continue;
        const std::vector<uint16_t>& from = parts[p].indices;
        // Keeps the copy inside the locked range: with a count of 12 and 9 already written, a part
        // of 6 indices gives only 3.
        const uint32_t n = std::min<uint32_t>(uint32_t(from.size()), uint32_t(entry.count) - written);
        // Parts are a few triangles each: a plain loop beats a memcpy call.
        const uint16_t* src = from.data();
        uint16_t* dst = to + written;
        for (uint32_t k = 0; k < n; ++k)
            dst[k] = src[k];
        written += n;
    }
    indexBuffer.unlock();
    Driver3D::IIndexBuffer* ib = indexBuffer.getIndexBuffer(driver);
    if (!ib)
        return;
    const uint32_t triangles = written / 3;
    auto draw = [&] { driver->drawIndexedTriList(ib, 0, triangles, 0); };

    // Row 3 and additive calls draw over an earlier pass, so they ask for the state of a later
    // one.
    bool first = row != 3 && !additive;
    const bool fog = driver->isFogEnabled();
    const bool hasLight = light != nullptr;
    // Row 0 arrives here and draws with the shader already set on the device.
    if (!shader)
        draw();
    else if (shader->hasOverridePass())
    {
        // Such a shader draws the same indices up to three times: the alternate pass, the override
        // pass without fog, then the normal pass.
        if (shader->hasAlternatePasses())
        {
            shader->enableAlternatePasses();
            setupLightPassStateBlock(shader, fog, first, 0, false, hasLight);
            shader->setup(driver, sc);
            draw();
            shader->disableAlternatePasses();
            additive = true;
        }
        driver->enableFog(false);
        shader->enableOverridePass();
        shader->setup(driver, sc);
        draw();
        shader->disableOverridePass();
        driver->enableFog(fog);
        // Worked out again because the alternate pass may have set `additive`. In row 2 it is then
        // true for the alternate draw and false for this one.
        first = row != 3 && !additive;
        setupLightPassStateBlock(shader, fog, first, 1, false, hasLight);
        shader->setup(driver, sc);
        draw();
    }
    else
    {
        // The blended shaders of row 4 keep their own state block settings.
        if (row != 4)
            setupLightPassStateBlock(shader, fog, first, 0, light && light->getLightingMode(ctx) == 1,
                                     hasLight);
        shader->setup(driver, sc);
        draw();
    }
}

// ---------------------------------------------------------------- rows

void CRenderBlockRows::serial(Util::IMStream& stream)
{
    // The number of rows is not stored, only the block count of each row, so RowCount is part of
    // the format.
    for (auto& row : rows)
    {
        uint32_t count = uint32_t(row.size());
        stream.serial(count);
        if (stream.isReading())
        {
            stream.checkReadCount(count, 40);
            row.clear();
            row.reserve(count);
            for (uint32_t i = 0; i < count; ++i)
                row.emplace_back(new CRenderBlock);
        }
        for (auto& block : row)
            block->serial(stream);
    }
}

void CRenderBlockRows::prepareRowLists(CRowLists& lists) const
{
    // Entry i of a list belongs to block i of the same row.
    for (int r = 0; r < RowCount; ++r)
        lists[r].resize(rows[r].size());
}

void CRenderBlockRows::ignorePair(int row, const std::pair<int32_t, int32_t>& pair)
{
    // Only the first bad pair is logged, so one repeated in every frame does not flood the log.
    if (!m_badPairLogged)
        Util::debugPrintf("Render blocks: ignored part (%d, %d) of row %d", pair.first, pair.second, row);
    m_badPairLogged = true;
}

void queueBlockPrimitives(CRenderBlockRows* rows, CRowLists& lists, int row,
                          const std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    for (const auto& pair : pairs)
        rows->addVisiblePart(lists, row, pair);
}

// With a material given, its masked shader is set up here for the blocks; with null, each block
// finds its own. An out-of-range or empty row draws nothing.
void CRenderBlockRows::renderRow(CSceneRenderContext* ctx, int row, CRowLists& lists, COmniLight* light,
                                 int shaderIndex, bool additive, CMaterialBase* material)
{
    if (row < 0 || row >= RowCount || rows[row].empty())
        return;
    // Block vertices get no transform of their own, so they must already be in world space.
    ctx->setupIdentityWorldMatrix();
    if (!indexBufferReady)
    {
        indexBuffer.init(Driver3D::BUFFER_STREAMED, 0, false);
        indexBufferReady = 1;
    }
    std::vector<CRowListEntry>& list = lists[row];
    if (list.size() < rows[row].size())
        list.resize(rows[row].size());

    bool previousMasked = false;
    for (size_t i = 0; i < rows[row].size(); ++i)
    {
        CRenderBlock& block = *rows[row][i];
        if (material)
        {
            const CMaterialDesc* d = block.material ? &block.material->getDescription(ctx) : nullptr;
            SL::CNode* mask = d && d->alphaTest ? d->diffuse.get() : nullptr;
            // The shader is set up again only when the mask may differ. For blocks with masks
            // none, A, none, none it is set up at 0, 1 and 2, and block 3 reuses the setup of
            // block 2. This relies on row 0, where block.render sets no shader itself.
            if (i == 0 || mask || previousMasked)
            {
                SL::CShader* shader = material->getMaskedShader(ctx, Driver3D::VF_POSITION, 0, mask,
                                                                d ? d->alphaTestThreshold : 128);
                shader->setup(ctx->driver, ctx->shadingContext);
            }
            previousMasked = mask != nullptr;
        }
        block.render(ctx, indexBuffer, row, list[i], light, shaderIndex, additive);
    }
}
} // namespace Engine
