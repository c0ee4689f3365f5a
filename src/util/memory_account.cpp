/*
 * Keeps a current memory account for each thread and swaps it for the lifetime of a scope object,
 * so nested scopes restore in reverse order.
 */
#include "util/memory_account.h"

namespace Util
{
namespace
{
thread_local CMemoryAccount* t_scriptAccount = nullptr;
} // namespace

CMemoryAccount* getScriptMemoryAccount()
{
    return t_scriptAccount;
}

CScriptMemoryScope::CScriptMemoryScope(CMemoryAccount* account) : m_previous(t_scriptAccount)
{
    t_scriptAccount = account;
}

CScriptMemoryScope::~CScriptMemoryScope()
{
    t_scriptAccount = m_previous;
}
} // namespace Util
