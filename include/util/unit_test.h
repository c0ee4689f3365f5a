// Start-up self-tests: source files register named test functions from static
// initialisers; the viewer runs them all as the very first step of start-up.
//
// The list is a function-local static, so registration works from any static
// initialiser whatever the order of initialisation. The run only writes progress
// lines; tests report their own failures, and an exception thrown by a test
// passes to the caller of runUnitTests.
#pragma once

#include <string>
#include <vector>

namespace Util
{
struct CUnitTest
{
    std::string name;
    std::string sourceFile; // path of the registering source, relative to the build directory
    void (*function)();
};

std::vector<CUnitTest>& getUnitTests();

// Appends a record; meant for static initialisers, one per test.
void registerUnitTest(void (*function)(), const char* name, const char* sourceFile);

// Logs "Beginning unit testing" and "======================", then for each test
// in registration order "Testing <name> in <source>" followed by its call, and
// finally "Unit testing end".
void runUnitTests();

// Registers `function` under `name` from a static initialiser of the current
// source file.
struct CUnitTestRegistrar
{
    CUnitTestRegistrar(void (*function)(), const char* name, const char* sourceFile)
    {
        registerUnitTest(function, name, sourceFile);
    }
};
} // namespace Util
