// The demo's shipped scripts and shader files, as the build copies them beside
// the executable (LF_DEMO_SHIPPED_FILES: names separated by commas).
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> demoShippedFiles()
{
    std::vector<std::string> files;
    std::istringstream list(LF_DEMO_SHIPPED_FILES);
    for (std::string name; std::getline(list, name, ',');)
        if (!name.empty())
            files.push_back(name);
    return files;
}
