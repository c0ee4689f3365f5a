// Collects what the process writes to stderr while alive. The device library
// keeps a log of its own that writes there, out of reach of log_capture.h.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

class CStderrCapture
{
public:
    CStderrCapture()
    {
        char name[] = "/tmp/lf_stderr_XXXXXX";
        const int fd = ::mkstemp(name);
        m_path = name;
        std::fflush(stderr);
        m_saved = ::dup(2);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~CStderrCapture() { text(); }
    CStderrCapture(const CStderrCapture&) = delete;
    CStderrCapture& operator=(const CStderrCapture&) = delete;

    // Stops the capture on the first call.
    const std::string& text()
    {
        if (m_saved >= 0)
        {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
            std::ifstream in(m_path, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            m_text = content.str();
            std::remove(m_path.c_str());
        }
        return m_text;
    }

    std::vector<std::string> lines()
    {
        std::vector<std::string> out;
        std::stringstream s(text());
        std::string line;
        while (std::getline(s, line))
            out.push_back(line);
        return out;
    }

private:
    int m_saved = -1;
    std::string m_path;
    std::string m_text;
};
