// Reference counting shared by every object of the Direct3D 9 stand-in.
//
// CComObject<I> implements IUnknown for one interface: AddRef/Release return
// the new count and the object deletes itself when it reaches 0. Objects that
// live inside a container (texture levels, cube faces, volume slices) forward
// their counts to the container instead (CChildObject), as Direct3D does.
#pragma once

#include "d3d9.h"

#include <atomic>

namespace D3D9Impl
{
template <class I> class CComObject : public I
{
public:
    virtual ~CComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (riid == IID_IUnknown || isInterface(riid))
        {
            *out = static_cast<I*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            onFinalRelease();
        return left;
    }

protected:
    // The identifiers this object answers to besides IUnknown.
    virtual bool isInterface(REFIID riid) const { return false; }
    // Called once the count reaches 0; deletes by default.
    virtual void onFinalRelease() { delete this; }
    std::atomic<ULONG> m_refs{1};
};
} // namespace D3D9Impl
