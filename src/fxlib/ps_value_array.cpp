/*
 * Checks the sizes announced by a value array's stream header, throwing EStreamFormat when the
 * maximum size is above maxLocatedSize.
 */
#include "fxlib/ps_value_array.h"

#include <string>

namespace FXLIB
{
void checkValueArrayHeader(Util::IMStream& f, uint32_t maxSize, uint64_t count, uint32_t elementSize)
{
    f.checkReadCount(count, elementSize);
    if (maxSize > maxLocatedSize)
        throw Util::EStreamFormat("Value array: maximum size " + std::to_string(maxSize) + " above " +
                                  std::to_string(maxLocatedSize));
}
} // namespace FXLIB
