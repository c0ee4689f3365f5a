// Runs a program of the project as a user would, through the shell, and keeps
// its exit status and everything it printed (stdout and stderr together, or
// stdout alone); or starts one in the background for a test that signals it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

struct CProgramRun
{
    int status = -1;    // exit status; -1 when it could not run or was killed
    std::string output; // stdout and stderr
};

// A shell command line; what it writes to stdout is kept.
inline CProgramRun runShellCommand(const std::string& command)
{
    CProgramRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        r.output.append(buffer, n);
    const int raw = ::pclose(pipe);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline CProgramRun runProgram(const std::string& program, const std::string& arguments)
{
    return runShellCommand(program + " " + arguments + " 2>&1");
}

// Only what the program writes to stdout; its stderr is dropped.
inline CProgramRun runProgramStdout(const std::string& program, const std::string& arguments)
{
    return runShellCommand(program + " " + arguments + " 2>/dev/null");
}

// A shell command started in the background, its stdout and stderr written to
// a file. The command should end with "exec <program> ..." so that the
// process signalled is the program itself. A process still running when the
// object goes is killed.
class CStartedProgram
{
public:
    CStartedProgram(const std::string& command, const std::string& outputFile)
    {
        m_pid = ::fork();
        if (m_pid == 0)
        {
            const std::string line = "exec >'" + outputFile + "' 2>&1; " + command;
            ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    CStartedProgram(const CStartedProgram&) = delete;
    CStartedProgram& operator=(const CStartedProgram&) = delete;
    ~CStartedProgram()
    {
        if (running())
        {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_pid > 0; }
    bool running() const { return m_pid > 0 && !m_ended; }
    void signal(int number) const
    {
        if (running())
            ::kill(m_pid, number);
    }

    // Waits up to `seconds` for the end; true when it ended. `status` is then
    // the exit status, or -1 when a signal killed it.
    bool waitFor(double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (running())
        {
            int raw = 0;
            const pid_t done = ::waitpid(m_pid, &raw, WNOHANG);
            if (done == m_pid)
            {
                m_ended = true;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
                break;
            }
            if (done < 0 || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return m_ended;
    }

    int status = -1;

private:
    pid_t m_pid = -1;
    bool m_ended = false;
};
