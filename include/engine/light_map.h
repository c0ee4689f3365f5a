// Precomputed light data a light keeps for one lit instance: the geometry the
// light lights as a mesh of its own, the instance it belongs to, four lists of
// render-block parts and two integers the lights use. Counted: lights share a
// record through the stream's object ids.
//
// The mesh is held by counted reference, since its stream id may also name it
// for another light map or the model bank. The instance is not owned.
#pragma once

#include "util/ref_counter.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Util
{
class IMStream;
}

namespace Engine
{
class CInstance;
class CMesh;

class CLightMap : public Util::CRefCounter
{
public:
    Util::CSmartPtr<CMesh> mesh;
    CInstance* instance = nullptr;
    std::vector<std::pair<int32_t, int32_t>> partLists[4];
    int32_t values[2] = {-1, -1}; // not stored

    CLightMap();
    ~CLightMap() override;

    // No tag, no version: the mesh by stream id (its 'mesh' record the first
    // time, created directly), the instance as a polymorphic pointer, then the
    // four part lists.
    void serial(Util::IMStream& stream);
};
} // namespace Engine
