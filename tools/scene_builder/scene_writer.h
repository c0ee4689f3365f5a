// The scene writer: builds the scene part of a ".scn" file, and the animation
// block after it, from explicit ordered lists, each object written by its own
// serial operation in write mode. Nothing in the system writes scenes; the
// writer exists to make test scenes and sample content.
//
// Output is byte-stable: object ids are sequential (1 for the first object
// met, then 2, ...), so writing the same lists twice gives the same bytes.
// Entries are written as given, unchecked, so that malformed scenes can be
// made on purpose (an unknown model name, a child index outside the list).
//
// Light materials: offer them as Engine::CLightMaterialLua; a stored
// Engine::CLightMaterial tree does not keep generator kinds, multiply
// operands and most parameter fields.
#pragma once

#include "anim/anim_set.h"
#include "engine/instance.h"
#include "engine/model.h"
#include "engine/render_block_rows.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Util
{
class IMStream;
}

namespace SceneBuilder
{
// One model of the model list: the name written before it, and the model
// (null writes a null pointer).
struct CModelEntry
{
    std::string name;
    Util::CSmartPtr<Engine::IModel> model;
};

// One instance of the instance list. With `byModel` the entry is written as
// the model name, the instance's own data and its object id; otherwise as a
// polymorphic instance pointer (a null instance writes a null pointer).
struct CInstanceEntry
{
    bool byModel = false;
    std::string modelName;
    Engine::CInstance* instance = nullptr; // owned by the writer
    std::vector<uint32_t> children;        // indices into the instance list
};

class CSceneWriter
{
public:
    static constexpr uint32_t SceneTag = 0x73636e65;     // 'scne'
    static constexpr uint32_t InstancesTag = 0x696e7374; // 'inst'
    static constexpr uint32_t EndTag = 0x656e645f;       // 'end_'

    uint8_t version = 1;
    int32_t defaultStaticLightingMode = 1; // written in version 1 and above
    int32_t defaultLightingMode = 1;
    std::vector<CModelEntry> models;
    std::vector<CInstanceEntry> instances;
    Engine::CRenderBlockRows rows;
    Anim::CAnimSet animation; // written after the scene part

    CSceneWriter() = default;
    CSceneWriter(const CSceneWriter&) = delete;
    CSceneWriter& operator=(const CSceneWriter&) = delete;
    ~CSceneWriter();

    // Appends a model entry under `name` (the model's own name by default);
    // returns its index.
    size_t addModel(Engine::IModel* model, const std::string& name = std::string());
    // Appends an instance entry (taking ownership); returns its index.
    size_t addInstance(Engine::CInstance* instance);
    size_t addInstanceByModel(const std::string& modelName, Engine::CInstance* instance);
    void addChild(size_t parent, uint32_t child) { instances[parent].children.push_back(child); }

    // Writes the scene part, then the animation block, with sequential ids.
    // The stream must be in write mode.
    void write(Util::IMStream& stream);
    std::vector<uint8_t> toBytes();
    // Throws the file stream's exception when the file cannot be written.
    void writeFile(const std::string& path);
};
} // namespace SceneBuilder
