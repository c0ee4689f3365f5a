/*
 * Maps class names to creator functions, so that an object can be made from a name at run time.
 * Both tables are function-local statics built on first use, so registering from static
 * initializers elsewhere works in whatever order those run.
 */
#include "util/class_registry.h"

#include "util/string_util.h"

#include <map>
#include <stdexcept>
#include <vector>

namespace Util
{
namespace
{
std::map<std::string, ClassCreator>& registry()
{
    static std::map<std::string, ClassCreator> classes;
    return classes;
}

std::vector<std::string>& registrationOrder()
{
    static std::vector<std::string> names;
    return names;
}
} // namespace

void registerClass(const std::string& className, ClassCreator creator)
{
    auto inserted = registry().insert({className, creator});
    // A repeated name replaces the creator but keeps its first place in the order list, which
    // therefore holds no duplicates.
    if (inserted.second)
        registrationOrder().push_back(className);
    else
        inserted.first->second = creator;
}

std::vector<std::string> getRegisteredClassNames()
{
    return registrationOrder();
}

IStreamable* createClassInstance(const std::string& className)
{
    auto found = registry().find(className);
    if (found == registry().end())
        throw std::runtime_error("Unknow class :" + quoteForMessage(className));
    return found->second ? found->second() : nullptr;
}
} // namespace Util
