/*
 * Counts the ELuaException objects now alive in the process, copies included, so that a
 * CLuaStackGuard can tell at its end whether an error is still being handled.
 */
#include "util/lua_exception.h"

#include "util/log.h"

namespace Util
{
namespace
{
int g_liveLuaExceptions = 0;
}

ELuaException::ELuaException(const std::string& message) : m_message(message)
{
    debugPrintf("throwing lua exception : %s", m_message.c_str());
    ++g_liveLuaExceptions;
}

ELuaException::ELuaException(const ELuaException& other) : std::exception(other), m_message(other.m_message)
{
    ++g_liveLuaExceptions;
}

ELuaException::~ELuaException()
{
    --g_liveLuaExceptions;
}

int ELuaException::getLiveCount()
{
    return g_liveLuaExceptions;
}
} // namespace Util
