// Runs a program of the project as a user would, through the shell, and keeps
// its exit status and everything it printed (stdout and stderr together).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct CProgramRun
{
    int status = -1;    // exit status; -1 when it could not run or was killed
    std::string output; // stdout and stderr
};

inline CProgramRun runProgram(const std::string& program, const std::string& arguments)
{
    CProgramRun r;
    FILE* pipe = ::popen((program + " " + arguments + " 2>&1").c_str(), "r");
    if (!pipe)
        return r;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        r.output.append(buffer, n);
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}
