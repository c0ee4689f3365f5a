/*
 * Reads and writes one precomputed light map: its mesh, the instance it belongs to and its part
 * lists.
 */
#include "engine/light_map.h"

#include "engine/instance.h"
#include "engine/mesh.h"
#include "util/stream.h"

namespace Engine
{
CLightMap::CLightMap() = default;
CLightMap::~CLightMap() = default;

void CLightMap::serial(Util::IMStream& stream)
{
    if (stream.isWriting())
    {
        int64_t id = stream.writeId(mesh.get());
        stream.serial(id);
        if (id != 0 && !stream.hasObject(id))
        {
            // Recorded before the mesh is written, so references met from here on store the id
            // alone.
            stream.recordObject(id, mesh.get());
            mesh->serial(stream);
        }
    }
    else
    {
        int64_t id = 0;
        stream.serial(id);
        if (id == 0)
            mesh = nullptr;
        else if (stream.hasObject(id))
            mesh = stream.findObject<CMesh>(id);
        else
        {
            CMesh* created = new CMesh;
            // The member takes hold of the mesh before reading starts, so it is not lost if serial
            // throws.
            mesh = created;
            stream.recordObject(id, created);
            created->serial(stream);
        }
    }
    stream.serialPtr(instance);
    for (auto& list : partLists)
        stream.serialVector(list);
}
} // namespace Engine
