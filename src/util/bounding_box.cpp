/*
 * Combines source with this box into out; an empty box contributes nothing, so out becomes source
 * alone.
 */
#include "util/bounding_box.h"

namespace Util
{
void CBoundingBox::merge(const CAABBox& source, CBoundingBox& out) const
{
    if (empty)
        out.box = source;
    else
        source.computeUnion(box, out.box);
    out.empty = false;
}
} // namespace Util
