#include "scene_rewrite.h"

#include "scene_writer.h"

#include "engine/instance.h"
#include "engine/layout.h"
#include "engine/model.h"
#include "engine/render_block_rows.h"
#include "engine/scene.h"
#include "util/memory_stream.h"

#include <map>
#include <stdexcept>
#include <utility>

namespace SceneBuilder
{
namespace
{
struct CHeader
{
    uint8_t version = 0;
    uint32_t modelCount = 0;
};

// The version byte after the scene tag, and the length of the model list.
CHeader readHeader(const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    in.serialTag(CSceneWriter::SceneTag);
    CHeader header;
    header.version = uint8_t(in.serialVersion(1));
    in.serial(header.modelCount);
    return header;
}

// Hands the instances back to the scene that owns them, whatever happens.
struct CBorrowedInstances
{
    CSceneWriter& writer;
    ~CBorrowedInstances()
    {
        for (CInstanceEntry& entry : writer.instances)
            entry.instance = nullptr;
    }
};
} // namespace

std::vector<uint8_t> rewriteScene(const std::vector<uint8_t>& bytes)
{
    Engine::CScene scene;
    scene.setInstanceLayout(new Engine::CLinearLayout);
    scene.setLightLayout(new Engine::CLinearLayout);
    scene.modelBank = new Engine::CModelBank;
    CSceneWriter writer;
    CBorrowedInstances borrowed{writer};

    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    scene.serial(in, nullptr);
    writer.animation.serial(in);
    if (in.getBytesLeft() != 0)
        throw std::runtime_error("scene file: " + std::to_string(in.getBytesLeft()) +
                                 " bytes after the animation block");

    // A model dropped for a duplicate name is gone (and its record in the
    // stream's object table dangles): such a file cannot be written back.
    const CHeader header = readHeader(bytes);
    std::vector<Engine::IModel*> kept;
    scene.modelBank->enumerate(kept);
    if (kept.size() != header.modelCount)
        throw std::runtime_error("scene file: " + std::to_string(header.modelCount - kept.size()) +
                                 " models dropped for a name used twice");

    writer.version = header.version;
    writer.defaultStaticLightingMode = scene.defaultStaticLightingMode;
    writer.defaultLightingMode = scene.defaultLightingMode;

    // Objects carry their stream ids in the order the file met them: the
    // model list, then the instance list, in list order.
    for (Engine::IModel* model : in.recordedObjectsOf<Engine::IModel>())
        if (scene.modelBank->find(model->getName()) == model)
            writer.addModel(model, model->getName());
    std::map<const Engine::CInstance*, uint32_t> index;
    for (Engine::CInstance* instance : in.recordedObjectsOf<Engine::CInstance>())
    {
        if (!scene.instances.count(instance) || index.count(instance))
            continue;
        index[instance] = uint32_t(writer.instances.size());
        if (instance->model)
            writer.addInstanceByModel(instance->model->getName(), instance);
        else
            writer.addInstance(instance);
    }
    if (index.size() != scene.instances.size())
        throw std::runtime_error("scene file: " + std::to_string(scene.instances.size() - index.size()) +
                                 " instances read without a stream id");
    for (CInstanceEntry& entry : writer.instances)
        for (Engine::CInstance* child : entry.instance->children)
            entry.children.push_back(index.at(child));

    for (int row = 0; row < Engine::CRenderBlockRows::RowCount; ++row)
        writer.rows.rows[row] = std::move(scene.renderBlockRows->rows[row]);
    return writer.toBytes();
}
} // namespace SceneBuilder
