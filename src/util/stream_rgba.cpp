/*
 * Passes a colour through serialBuffer as four single bytes, in R, G, B, A order.
 */
#include "util/stream.h"

#include "util/rgba.h"

namespace Util
{
void IMStream::serialRGBA(CRGBA& colour)
{
    serialBuffer(&colour.R, 1);
    serialBuffer(&colour.G, 1);
    serialBuffer(&colour.B, 1);
    serialBuffer(&colour.A, 1);
}
} // namespace Util
