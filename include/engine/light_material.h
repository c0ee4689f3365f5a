// The base of light materials (the shade tree a light draws with). The light
// materials complete it; render blocks and omni lights only hold them.
#pragma once

#include "util/ref_counter.h"
#include "util/streamable.h"

namespace Engine
{
class CLightMaterialBase : public Util::CRefCounter, public Util::IStreamable
{
public:
    ~CLightMaterialBase() override = default;
};
} // namespace Engine
