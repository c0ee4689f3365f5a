// A fresh directory under the system's temporary folder, removed with its
// content on scope exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lf_test_XXXXXX").string();
        if (!::mkdtemp(&pattern[0]))
            std::abort();
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // Writes `content` to the relative path inside the directory.
    void write(const std::string& relative, const std::string& content) const
    {
        std::ofstream out(m_path + "/" + relative, std::ios::binary);
        out << content;
    }
    void makeDir(const std::string& relative) const
    {
        std::filesystem::create_directory(m_path + "/" + relative);
    }

private:
    std::string m_path;
};
