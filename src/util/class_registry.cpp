#include "util/class_registry.h"

#include <map>
#include <stdexcept>

namespace Util
{
namespace
{
std::map<std::string, ClassCreator>& registry()
{
    static std::map<std::string, ClassCreator> classes;
    return classes;
}
} // namespace

void registerClass(const std::string& className, ClassCreator creator)
{
    registry()[className] = creator;
}

IStreamable* createClassInstance(const std::string& className)
{
    auto found = registry().find(className);
    if (found == registry().end())
        throw std::runtime_error("Unknow class :" + className);
    return found->second ? found->second() : nullptr;
}
} // namespace Util
