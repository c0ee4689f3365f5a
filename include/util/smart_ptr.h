// Strong pointer to a reference-counted object.
//
// A non-null CSmartPtr holds exactly one counted reference on its pointee. T
// has a CRefCounter base (not necessarily its first base); the pointer reaches
// it by an ordinary base-class conversion. Access, dereference, conversion to
// the raw pointer and comparisons never touch the count.
#pragma once

#include "util/ref_counter.h"

#include <cstddef>
#include <utility>

namespace Util
{
template <class T> class CSmartPtr
{
public:
    CSmartPtr() = default;
    CSmartPtr(std::nullptr_t) {}
    CSmartPtr(T* object) : m_ptr(object) { acquire(m_ptr); }
    CSmartPtr(const CSmartPtr& other) : m_ptr(other.m_ptr) { acquire(m_ptr); }
    CSmartPtr(CSmartPtr&& other) noexcept : m_ptr(other.m_ptr) { other.m_ptr = nullptr; }
    template <class U> CSmartPtr(const CSmartPtr<U>& other) : m_ptr(other.get()) { acquire(m_ptr); }
    ~CSmartPtr() { drop(m_ptr); }

    // Assigning the object already held changes nothing; otherwise the old
    // object is released first, then the new one gets its reference.
    CSmartPtr& operator=(T* object)
    {
        if (object == m_ptr)
            return *this;
        T* old = m_ptr;
        m_ptr = nullptr;
        drop(old);
        m_ptr = object;
        acquire(m_ptr);
        return *this;
    }
    CSmartPtr& operator=(const CSmartPtr& other) { return *this = other.m_ptr; }
    CSmartPtr& operator=(CSmartPtr&& other) noexcept
    {
        if (this != &other)
        {
            T* old = m_ptr;
            m_ptr = other.m_ptr;
            other.m_ptr = nullptr;
            if (old != m_ptr)
                drop(old);
            else if (old)
                old->release(); // the moved-in reference duplicates ours
        }
        return *this;
    }
    template <class U> CSmartPtr& operator=(const CSmartPtr<U>& other) { return *this = other.get(); }

    T* get() const { return m_ptr; }
    T* operator->() const { return m_ptr; }
    T& operator*() const { return *m_ptr; }
    operator T*() const { return m_ptr; }

private:
    static void acquire(T* object)
    {
        if (object)
            static_cast<CRefCounter*>(object)->addRef();
    }
    static void drop(T* object)
    {
        if (object)
            static_cast<CRefCounter*>(object)->release();
    }

    T* m_ptr = nullptr;
};
} // namespace Util
