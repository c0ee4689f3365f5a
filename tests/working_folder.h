// A test's working folder: enter() makes a folder (with its parents) and
// changes the process's working directory into it, so that files the code
// under test names relatively are found there; leave(), or the destructor,
// changes back to the directory enter() was called from. Single-threaded
// tests only: the working directory belongs to the whole process.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

class CWorkingFolder
{
public:
    CWorkingFolder() = default;
    CWorkingFolder(const CWorkingFolder&) = delete;
    CWorkingFolder& operator=(const CWorkingFolder&) = delete;
    ~CWorkingFolder() { leave(); }

    // A fatal test failure when the folder cannot be made or entered: call it
    // through ASSERT_NO_FATAL_FAILURE so that the caller stops too.
    void enter(const std::string& folder)
    {
        ASSERT_EQ(std::system(("mkdir -p " + folder).c_str()), 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_previous = cwd;
        ASSERT_EQ(chdir(folder.c_str()), 0);
    }

    // Back where enter() was called from; nothing when enter() did not get
    // that far.
    void leave()
    {
        if (m_previous.empty())
            return;
        EXPECT_EQ(chdir(m_previous.c_str()), 0);
        m_previous.clear();
    }

private:
    std::string m_previous;
};
