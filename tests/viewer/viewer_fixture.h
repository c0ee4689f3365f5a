// A viewer whose configuration lives in a fresh directory: a copy of a small
// shared object is loaded there as "tallowpane.dlu", so the viewer makes that
// directory current and reads its "tallowpane_config.lua" from it, as it does
// beside the real module. The fixture puts the test's working directory back.
#pragma once

#include "scene_viewer.h"

#include "log_capture.h"
#include "temp_dir.h"

#include "util/lua_state.h"
#include "util/path.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <string>

class ViewerDirFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_oldDirectory = Util::getCurrentDirectory();
        const std::string module = dir.path() + "/tallowpane.dlu";
        std::filesystem::copy_file(LF_TALLOWPANE_MODULE, module);
        m_module = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, m_module) << ::dlerror();
    }

    void TearDown() override
    {
        viewer.reset();
        if (m_module)
            ::dlclose(m_module);
        Util::setCurrentDirectory(m_oldDirectory);
    }

    // A viewer with its Lua state, as start-up has it before the configuration.
    CSceneViewer& makeViewer()
    {
        viewer.reset(new CSceneViewer);
        viewer->luaRegister();
        return *viewer;
    }

    // Writes the configuration script and runs the configuration step.
    bool configure(const std::string& script, const std::string& sceneFile = std::string())
    {
        dir.write("tallowpane_config.lua", script);
        if (!viewer)
            makeViewer();
        return viewer->executeConfigFile(sceneFile);
    }

    int luaTop() const { return lua_gettop(viewer->lua->getState()); }

    TempDir dir;
    std::unique_ptr<CSceneViewer> viewer;

private:
    std::string m_oldDirectory;
    void* m_module = nullptr;
};
