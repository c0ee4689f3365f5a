// Observer pointers: pointers that do not keep their target alive and read
// null once it is destroyed.
//
// A target owns at most one proxy, created on the first observer's request and
// not counted by the target. Observers share the proxy through counted
// references. While both exist, target and proxy point at each other: the
// target's destructor clears the proxy's target, the proxy's destructor clears
// the target's proxy field (a later observer then gets a fresh proxy).
#pragma once

#include "util/ref_counter.h"
#include "util/smart_ptr.h"

#include <cstddef>

namespace Util
{
class CObsPtrProxy;

class CObsPtrTarget
{
public:
    CObsPtrTarget() = default;
    // Observers watch one object: a copy starts unobserved.
    CObsPtrTarget(const CObsPtrTarget&) {}
    CObsPtrTarget& operator=(const CObsPtrTarget&) { return *this; }
    // Observers keep their proxy and read null from now on.
    virtual ~CObsPtrTarget();

    // Null for a null target; the target's proxy, created on first request.
    static CObsPtrProxy* getProxy(CObsPtrTarget* target);

private:
    friend class CObsPtrProxy;
    CObsPtrProxy* m_proxy = nullptr;
};

class CObsPtrProxy : public CRefCounter
{
public:
    explicit CObsPtrProxy(CObsPtrTarget* target) : m_target(target) {}
    ~CObsPtrProxy() override;
    CObsPtrProxy(const CObsPtrProxy&) = delete;
    CObsPtrProxy& operator=(const CObsPtrProxy&) = delete;

    // The watched object, null once it is gone.
    CObsPtrTarget* getTarget() const { return m_target; }

private:
    friend class CObsPtrTarget;
    CObsPtrTarget* m_target;
};

// Observer pointer to a T that has a CObsPtrTarget base.
template <class T> class CObsPtr
{
public:
    CObsPtr() = default;
    CObsPtr(std::nullptr_t) {}
    CObsPtr(T* object) { *this = object; }

    CObsPtr& operator=(T* object)
    {
        m_proxy = CObsPtrTarget::getProxy(object ? static_cast<CObsPtrTarget*>(object) : nullptr);
        return *this;
    }
    CObsPtr& operator=(std::nullptr_t)
    {
        m_proxy = nullptr;
        return *this;
    }

    // Null when nothing is watched or the target has been destroyed.
    T* get() const
    {
        if (!m_proxy)
            return nullptr;
        CObsPtrTarget* target = m_proxy->getTarget();
        return target ? static_cast<T*>(target) : nullptr;
    }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    operator T*() const { return get(); }

    // The shared proxy (null when nothing was ever assigned).
    CObsPtrProxy* getProxy() const { return m_proxy.get(); }

private:
    CSmartPtr<CObsPtrProxy> m_proxy;
};
} // namespace Util
