// Sub-step scratch shared by every group of the library (one pass of one
// system at a time). Entries are reached by index, never kept by address
// across a growth, except collision records, which never move.
#pragma once

#include "fxlib/ps_records.h"
#include "util/vector.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace FXLIB
{
namespace PSScratch
{
// Particles of the current group queued for deletion, in queue order.
std::vector<uint32_t>& killList();
// Particle index -> position in the kill list, -1 when not queued.
std::vector<int32_t>& killIndex();
// One record per particle index; a deque so that growing keeps the records
// (and the hit list linking them) in place.
std::deque<CPSCollisionInfo>& collisionTable();
// Head of the hit list of the current sub-step.
CPSCollisionInfo*& hitListHead();
// Position of each particle created during the sub-step loop at its emission
// instant.
std::vector<Util::CVector>& spawnPositions();
} // namespace PSScratch
} // namespace FXLIB
