#include "engine/cubic_probe.h"
#include "engine/planar_probe.h"

namespace Engine
{
CCubicProbe::CCubicProbe(const std::string& probeName) : IModel(probeName) {}

CPlanarProbe::CPlanarProbe(const std::string& probeName) : IModel(probeName) {}
} // namespace Engine
