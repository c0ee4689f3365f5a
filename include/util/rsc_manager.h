// Named, reference-counted resources with a bounded cache of idle ones.
//
// A resource is either active (someone besides the manager holds it) or idle
// (only the manager holds it), never both:
// - active: the active map holds one reference, every user another;
// - idle: the idle map's reference is the only one; the idle list keeps idle
//   resources oldest first, and the sum of their getSize never exceeds the
//   size limit.
// The manager learns about users through the reference counter's creator
// hooks: when the count of a managed resource drops to the manager's own
// reference it becomes idle (or dies when it does not fit), and when a user
// takes an idle resource again it becomes active. Single threaded.
#pragma once

#include "util/ref_counter.h"
#include "util/smart_ptr.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

namespace Util
{
// Base of managed resources. The creator of a managed resource is its manager.
class CRsc : public CRefCounter
{
public:
    explicit CRsc(const std::string& name = std::string()) : m_name(name) {}
    ~CRsc() override {}
    // The key in the manager.
    virtual const std::string& getName() const { return m_name; }
    // What the resource counts against the idle size limit.
    virtual uint32_t getSize() const { return 1; }
    // False keeps the resource out of the idle cache: it dies with its last user.
    virtual bool isCacheable() const { return true; }

protected:
    std::string m_name;
};

template <class T> class CRscManager : public CRefCounterCreator, public CRefCounter
{
public:
    CRscManager() = default;
    CRscManager(const CRscManager&) = delete;
    CRscManager& operator=(const CRscManager&) = delete;

    // No resource may outlive the manager while still telling it about its
    // users: every active resource forgets its creator first.
    ~CRscManager() override
    {
        for (auto& entry : m_active)
            entry.second->setCreator(nullptr);
        m_idleList.clear();
        m_idle.clear();
        m_active.clear();
    }

    // Stores a resource under its name as active; the manager becomes its creator.
    void add(T* resource)
    {
        resource->setCreator(this);
        m_active[resource->getName()] = resource;
    }

    // The active resource of that name, else the idle one, else null.
    T* find(const std::string& name) const
    {
        auto active = m_active.find(name);
        if (active != m_active.end())
            return active->second.get();
        auto idle = m_idle.find(name);
        if (idle != m_idle.end())
            return idle->second.first.get();
        return nullptr;
    }

    // Takes an idle resource out of the idle state (deleting it when the idle
    // map held its last reference).
    void remove(T* resource)
    {
        auto it = m_idle.find(resource->getName());
        if (it == m_idle.end() || it->second.first.get() != resource)
            return;
        m_idleSize -= resource->getSize();
        typename TIdleList::iterator place = it->second.second;
        m_idle.erase(it); // drops the idle reference
        m_idleList.erase(place);
    }

    void onSoleReference(CRefCounter* object) override
    {
        T* resource = static_cast<T*>(object);
        const std::string name = resource->getName();
        if (resource->isCacheable() && resource->getSize() <= m_maxSize)
        {
            while (!m_idleList.empty() && m_idleSize + resource->getSize() > m_maxSize)
                remove(m_idleList.front());
            // The references moved below must not call back into the manager.
            resource->setCreator(nullptr);
            m_idleList.push_back(resource);
            m_idle[name] = std::make_pair(CSmartPtr<T>(resource), std::prev(m_idleList.end()));
            m_idleSize += resource->getSize();
            m_active.erase(name);
            resource->setCreator(this);
        }
        else
        {
            m_active.erase(name); // the last reference: the resource dies
        }
    }

    void onSharedReference(CRefCounter* object) override
    {
        T* resource = static_cast<T*>(object);
        auto it = m_idle.find(resource->getName());
        if (it == m_idle.end() || it->second.first.get() != resource)
            return;
        resource->setCreator(nullptr);
        m_active[resource->getName()] = resource;
        resource->setCreator(this);
        remove(resource);
    }

    // A lower limit drops idle resources, oldest first, until they fit.
    void setMaxSize(uint32_t limit)
    {
        if (limit < m_maxSize)
            while (!m_idleList.empty() && limit < m_idleSize)
                remove(m_idleList.front());
        m_maxSize = limit;
    }
    uint32_t getMaxSize() const { return m_maxSize; }
    uint32_t getIdleSize() const { return m_idleSize; }
    size_t getNumActive() const { return m_active.size(); }
    size_t getNumIdle() const { return m_idleList.size(); }

    // Calls f(T*) on every resource: those in use (by name), then the idle
    // ones (oldest first). f must not add or release resources of this manager.
    template <class F> void forEach(F&& f) const
    {
        for (const auto& entry : m_active)
            f(entry.second.get());
        for (T* resource : m_idleList)
            f(resource);
    }

    // Drops every idle resource.
    void clearIdle()
    {
        while (!m_idleList.empty())
            remove(m_idleList.front());
        m_idleSize = 0;
    }

private:
    typedef std::list<T*> TIdleList;

    std::map<std::string, CSmartPtr<T>> m_active;
    TIdleList m_idleList;
    std::map<std::string, std::pair<CSmartPtr<T>, typename TIdleList::iterator>> m_idle;
    uint32_t m_idleSize = 0;
    uint32_t m_maxSize = 0;
};
} // namespace Util
