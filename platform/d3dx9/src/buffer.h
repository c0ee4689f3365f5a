// ID3DXBuffer over a byte vector; the base of the constant table too.
#pragma once

#include "d3dx9core.h"

#include <atomic>
#include <string>
#include <vector>

namespace D3DXStandIn
{

// Supplies the IUnknown part of a COM object. An object starts with one reference, owned by
// whoever created it, and deletes itself when the last one is released, so it must live on the
// heap.
template <class Interface> class RefCounted : public Interface
{
public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because m_refs no longer exists after the delete.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualGUID(riid, IID_IUnknown))
        {
            *object = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

protected:
    // Virtual so that `delete this` reaches the derived destructor.
    virtual ~RefCounted() = default;

private:
    std::atomic<ULONG> m_refs{1};
};

class Buffer : public RefCounted<ID3DXBuffer>
{
public:
    explicit Buffer(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override
    {
        // An empty vector gives null; otherwise the pointer lasts as long as the buffer.
        return m_bytes.empty() ? nullptr : m_bytes.data();
    }
    DWORD STDMETHODCALLTYPE GetBufferSize() override { return DWORD(m_bytes.size()); }

private:
    std::vector<uint8_t> m_bytes;
};

// A buffer holding `text` and its terminator.
ID3DXBuffer* textBuffer(const std::string& text);

} // namespace D3DXStandIn
