// Collects what the system logs while a test runs; restores stderr on scope exit.
#pragma once

#include "util/log.h"

#include <string>

class LogCapture
{
public:
    LogCapture() { Util::setLogSink(&LogCapture::append, this); }
    ~LogCapture() { Util::setLogSink(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::string& text() const { return m_text; }
    void clear() { m_text.clear(); }

private:
    static void append(const char* text, void* user) { static_cast<LogCapture*>(user)->m_text += text; }
    std::string m_text;
};
