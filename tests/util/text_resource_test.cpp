/*
 * Checks text resource lookup from two sides: directly in the executable, and through a shared
 * library that is loaded at run time and carries its own copy of the lookup code. Both compare
 * with the resource's source file, so the working directory must be one where
 * data/resource_shader.txt can be opened.
 */
#include "util/text_resource.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace
{
std::string fileText(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}
} // namespace

TEST(TextResource, FindsTheExecutablesTextsByNameAndType)
{
    const std::string expected = fileText("data/resource_shader.txt");
    // A failed lookup also returns an empty text, so an unreadable file could make the comparisons
    // pass without proving anything.
    ASSERT_FALSE(expected.empty());
    struct Case
    {
        std::string name;
        std::string type;
        std::string text;
    };
    const Case cases[] = {
        {"Shadow.vsh", "VS", expected}, {"SHADOW.VSH", "vs", expected}, // names and types ignore case
        {"Shadow.vsh", "PS", ""},                                       // wrong type
        {"missing", "VS", ""},          {"#101", "TEXT", "numbered"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Util::getTextResource(c.name, c.type), c.text) << c.name << " " << c.type;
    EXPECT_EQ(Util::getTextResource(101, "TEXT"), "numbered");
}

TEST(TextResource, SharedLibraryReadsTheExecutablesTable)
{
    void* module = dlopen(LF_TEXT_RESOURCE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    using Lookup = const char* (*)(const char*, const char*);
    auto lookup = reinterpret_cast<Lookup>(dlsym(module, "lookupTextResource"));
    ASSERT_NE(lookup, nullptr);
    // The pointer leads into a static string of the module that the next lookup overwrites, so it
    // is copied at once.
    EXPECT_EQ(std::string(lookup("Shadow.vsh", "VS")), fileText("data/resource_shader.txt"));
    EXPECT_EQ(std::string(lookup("nothing", "VS")), "");
    dlclose(module);
}
