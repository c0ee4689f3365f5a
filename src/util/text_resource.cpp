#include "util/text_resource.h"

#include "util/string_util.h"

#include <dlfcn.h>

namespace Util
{
std::string getTextResource(const std::string& name, const std::string& type)
{
    // Searched in the global scope: the executable's exported table, also
    // when this code runs inside the device library.
    const auto* table =
        static_cast<const CTextResourceTable*>(::dlsym(RTLD_DEFAULT, TextResourceTableSymbol));
    if (!table)
        return std::string();
    for (uint32_t i = 0; i < table->count; ++i)
    {
        const CTextResource& entry = table->entries[i];
        if (compareNoCase(name, entry.name) == 0 && compareNoCase(type, entry.type) == 0)
            return std::string(entry.data, entry.size);
    }
    return std::string();
}

std::string getTextResource(int id, const std::string& type)
{
    return getTextResource("#" + std::to_string(id), type);
}
} // namespace Util
