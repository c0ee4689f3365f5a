// Fuzz target: the mesh, render-block and light-map records of scene files.
// The first byte chooses the record: 0 a 'mesh' (then its silhouette query,
// software skinning and face indices run on what was read), 1 the five
// render-block rows (then every (block, part) pair of a small grid is offered
// to the draw lists), 2 a light map, 3 a mesh instance ('mshi').
//
// The readers' documented failures are the stream's errors (end of data,
// format, version) and the class registry's unknown-class error.
#include "fuzz_support.h"

#include "engine/light_map.h"
#include "engine/mesh.h"
#include "engine/mesh_instance.h"
#include "engine/register_classes.h"
#include "engine/render_block_rows.h"
#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/stream.h"

#include <cstring>
#include <stdexcept>

namespace
{
void exerciseMesh(Engine::CMesh& mesh)
{
    std::vector<Util::CVector> segments;
    std::vector<uint16_t> indices;
    mesh.getGeometry(0, Util::CVector(1, 2, 3), segments, indices);
    mesh.getGeometry(1, Util::CVector(-3, 0, 1), segments, indices);
    if (mesh.silhouette)
        mesh.silhouette->getFaceIndices(1, indices);
    std::vector<uint8_t> out(mesh.vertices.size());
    std::vector<Util::CObsPtr<Engine::CInstance>> bones(2);
    std::vector<Util::CVector> positions;
    if (mesh.skinned)
        mesh.skinVertices(out.data(), bones, &positions);
}

void exerciseRows(Engine::CRenderBlockRows& rows)
{
    Engine::CRowLists lists;
    rows.prepareRowLists(lists);
    for (int row = -1; row <= 5; ++row)
        for (int block = -1; block < 3; ++block)
            for (int part = -1; part < 3; ++part)
                rows.addVisiblePart(lists, row, {block, part});
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzz::quietLog();
    Engine::registerClasses();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Util::CMemoryStream in(false);
    in.setBuffer(Fuzz::bytesOf(data + 1, size - 1));
    try
    {
        switch (data[0] % 4)
        {
        case 0:
        {
            Util::CSmartPtr<Engine::CMesh> mesh = new Engine::CMesh;
            mesh->serial(in);
            exerciseMesh(*mesh);
            break;
        }
        case 1:
        {
            Engine::CRenderBlockRows rows;
            rows.serial(in);
            exerciseRows(rows);
            break;
        }
        case 2:
        {
            // The light map does not own its instance: the scene reader does.
            Util::CSmartPtr<Engine::CLightMap> map = new Engine::CLightMap;
            try
            {
                map->serial(in);
            }
            catch (...)
            {
                delete map->instance;
                throw;
            }
            delete map->instance;
            break;
        }
        default:
        {
            Engine::CMeshInstance instance;
            instance.serial(in);
            std::vector<Util::CVector> segments;
            std::vector<uint16_t> indices;
            instance.getGeometry(1, nullptr, Util::CVector(0, 0, 1), segments, indices);
            break;
        }
        }
    }
    catch (const Util::EStreamEndOfData&)
    {
    }
    catch (const Util::EStreamFormat&)
    {
    }
    catch (const Util::EVersionException&)
    {
    }
    catch (const std::runtime_error& e)
    {
        LF_FUZZ_CHECK(std::strncmp(e.what(), "Unknow class :", 14) == 0);
    }
    return 0;
}
