// The Lua exception family: the errors native code raises while it talks to
// Lua (bad arguments of native functions, bad fields, failed chunks and calls).
//
// Invariant: ELuaException::getLiveCount() is the number of Lua exception
// objects in existence (copies included). It is non-zero exactly while one is
// being thrown or handled, which is how CLuaStackGuard knows that it must put
// the Lua stack back. One thread: the count is a plain integer.
#pragma once

#include <exception>
#include <string>

namespace Util
{
class ELuaException : public std::exception
{
public:
    // Writes "throwing lua exception : <message>" to the log and counts itself.
    explicit ELuaException(const std::string& message);
    ELuaException(const ELuaException& other);
    ELuaException& operator=(const ELuaException& other) = default;
    ~ELuaException() override;

    const char* what() const noexcept override { return m_message.c_str(); }

    // Number of Lua exception objects alive right now.
    static int getLiveCount();

private:
    std::string m_message;
};

// A chunk that failed to compile, or a chunk run by executeChunk that failed.
class ELuaParseError : public ELuaException
{
public:
    using ELuaException::ELuaException;
};

// A native function called with a wrong number of arguments.
class ELuaBadArgCount : public ELuaException
{
public:
    using ELuaException::ELuaException;
};

// A named field or a function argument of the wrong type.
class ELuaBadType : public ELuaException
{
public:
    using ELuaException::ELuaException;
};

// A table operation on a value that is not a table.
class ELuaNotATable : public ELuaException
{
public:
    using ELuaException::ELuaException;
};

// A reference-counted argument that is not of the wanted class.
class ELuaBadCast : public ELuaException
{
public:
    using ELuaException::ELuaException;
};
} // namespace Util
