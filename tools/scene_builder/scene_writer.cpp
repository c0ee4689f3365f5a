/*
 * Gathers models and instances in lists and serialises them as one scene file. Callers add entries
 * first, fill in child indices, modes, rows and animation, and then ask for a stream, bytes or a
 * file, which all end in the same write. List positions are the identity of an instance within the
 * file, so the order of adding decides the output.
 */
#include "scene_writer.h"

#include "util/file_stream.h"
#include "util/memory_stream.h"
#include "util/stream.h"

#include <stdexcept>

namespace SceneBuilder
{
// The writer owns its instances. A caller that only lends them must null the entries first, as
// rewriteScene does; deleting null does nothing.
CSceneWriter::~CSceneWriter()
{
    // Children first is not needed: the writer never attaches instances.
    for (CInstanceEntry& entry : instances)
        delete entry.instance;
}

size_t CSceneWriter::addModel(Engine::IModel* model, const std::string& name)
{
    CModelEntry entry;
    entry.name = name.empty() && model ? model->getName() : name;
    entry.model = model;
    models.push_back(entry);
    return models.size() - 1;
}

// The returned index is what another entry's children list refers to.
size_t CSceneWriter::addInstance(Engine::CInstance* instance)
{
    CInstanceEntry entry;
    entry.instance = instance;
    instances.push_back(entry);
    return instances.size() - 1;
}

size_t CSceneWriter::addInstanceByModel(const std::string& modelName, Engine::CInstance* instance)
{
    CInstanceEntry entry;
    entry.byModel = true;
    entry.modelName = modelName;
    entry.instance = instance;
    instances.push_back(entry);
    return instances.size() - 1;
}

void CSceneWriter::write(Util::IMStream& stream)
{
    if (!stream.isWriting())
        throw std::logic_error("CSceneWriter::write needs a stream in write mode");
    // Numbering objects in the order met, not by address, lets equal content give equal bytes.
    stream.setSequentialIds(true);

    stream.serialTag(SceneTag);
    stream.serialVersion(version);

    uint32_t modelCount = uint32_t(models.size());
    stream.serial(modelCount);
    for (CModelEntry& entry : models)
    {
        stream.serialString(entry.name);
        Engine::IModel* model = entry.model.get();
        stream.serialPtr(model);
    }

    stream.serialTag(InstancesTag);
    uint32_t instanceCount = uint32_t(instances.size());
    stream.serial(instanceCount);
    for (CInstanceEntry& entry : instances)
    {
        uint8_t byModel = entry.byModel ? 1 : 0;
        stream.serial(byModel);
        if (entry.byModel)
        {
            stream.serialString(entry.modelName);
            static_cast<Util::IStreamable*>(entry.instance)->serial(stream);
            stream.serialObjectId(entry.instance);
        }
        else
        {
            Engine::CInstance* instance = entry.instance;
            stream.serialPtr(instance);
        }
    }

    // Children are written as indices after all the instances, so a parent may precede its
    // children: one with children 1 and 2 writes 2, 1, 2.
    for (CInstanceEntry& entry : instances)
    {
        uint32_t childCount = uint32_t(entry.children.size());
        stream.serial(childCount);
        for (uint32_t child : entry.children)
            stream.serial(child);
    }

    // Links follow in a pass of their own, once every instance is in the stream; null entries have
    // none.
    for (CInstanceEntry& entry : instances)
        if (entry.instance)
            entry.instance->serialLinks(stream);

    stream.serialTag(EndTag);
    // The two lighting modes exist from version 1 on, so a version 0 file goes straight to the
    // rows.
    if (version >= 1)
    {
        stream.serial(defaultStaticLightingMode);
        stream.serial(defaultLightingMode);
    }
    rows.serial(stream);
    animation.serial(stream);
}

std::vector<uint8_t> CSceneWriter::toBytes()
{
    Util::CMemoryStream out(true);
    write(out);
    return out.getBuffer();
}

void CSceneWriter::writeFile(const std::string& path)
{
    // Serialised in full before the file is opened, so an exception from write leaves an existing
    // file alone.
    const std::vector<uint8_t> bytes = toBytes();
    Util::CFileStream file;
    file.open(path, true);
    uint8_t* data = const_cast<uint8_t*>(bytes.data());
    file.serialBuffer(data, uint32_t(bytes.size()));
    file.close();
}
} // namespace SceneBuilder
