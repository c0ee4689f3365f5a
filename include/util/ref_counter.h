// Intrusive reference counting.
//
// A counted object starts at count 0 (held by nobody); the release that takes
// it from 1 to 0 deletes it through its virtual destructor. An optional creator
// (a resource manager) is told when the count drops from 2 to 1 (only its own
// reference is left) and when it rises from 1 to 2 (shared again). Single
// threaded: the count is a plain integer.
#pragma once

#include <cstdint>

namespace Util
{
class CRefCounter;

// Told about sharing changes of the objects it created (slot order matters:
// sole reference first, then shared reference).
class CRefCounterCreator
{
public:
    // The object's count has just dropped from 2 to 1.
    virtual void onSoleReference(CRefCounter* object) = 0;
    // The object's count has just risen from 1 to 2.
    virtual void onSharedReference(CRefCounter* object) = 0;

protected:
    ~CRefCounterCreator() = default;
};

class CRefCounter
{
public:
    CRefCounter() = default;
    // A copy is a new object: nobody holds it and it has no creator.
    CRefCounter(const CRefCounter&) {}
    CRefCounter& operator=(const CRefCounter&) { return *this; }
    // Deleting an object that is still referenced is a programming error: it
    // breaks into an attached debugger, else it is logged.
    virtual ~CRefCounter();

    // count + 1; tells the creator "shared" on 1 -> 2.
    void addRef()
    {
        ++m_refCount;
        if (m_refCount == 2 && m_creator)
            m_creator->onSharedReference(this);
    }

    // count - 1; deletes the object on 1 -> 0; tells the creator "sole" on 2 -> 1.
    void release()
    {
        --m_refCount;
        if (m_refCount == 0)
            delete this;
        else if (m_refCount == 1 && m_creator)
            m_creator->onSoleReference(this);
    }

    int32_t getRefCount() const { return m_refCount; }
    CRefCounterCreator* getCreator() const { return m_creator; }
    // An owner stores itself after creating the object, and null again when it
    // goes away before the object.
    void setCreator(CRefCounterCreator* creator) { m_creator = creator; }

private:
    int32_t m_refCount = 0;
    CRefCounterCreator* m_creator = nullptr;
};
} // namespace Util
