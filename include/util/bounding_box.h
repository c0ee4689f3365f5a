// A box that grows by merging; empty until something has been merged into it.
#pragma once

#include "util/aabbox.h"

namespace Util
{
class CBoundingBox
{
public:
    CAABBox box;
    bool empty = true;

    // out.box = source when this is empty, else the union of source and this box;
    // out becomes non-empty. This box is only read (out may be this).
    void merge(const CAABBox& source, CBoundingBox& out) const;
};
} // namespace Util
