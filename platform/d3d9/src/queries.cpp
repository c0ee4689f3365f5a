// Queries: occlusion (GL samples-passed queries, never waited on), event
// (a fence) and the vertex-cache description.
#include "device.h"
#include "exit_guard.h"

#include "direct3d9.h"
#include "win32_standin.h"

#include <cstring>

namespace D3D9Impl
{
namespace
{
// Wraps Direct3D 9 queries around GL objects and lets the device create them. CreateQuery filters
// the type and builds a CQuery; Issue then starts or ends the GL work, and GetData polls for the
// outcome, with S_FALSE meaning not ready yet. Occlusion runs on a samples-passed query tracked by
// two flags, event on a fence replaced at each END, and vertex-cache answers from constants
// without GL. Occlusion and event queries need an END before GetData can succeed.
class CQuery : public CComObject<IDirect3DQuery9>
{
public:
    // Does not make the context current itself, so CreateQuery has to do that before constructing.
    // An event gets its fence later, in Issue.
    CQuery(CDevice* device, D3DQUERYTYPE type) : m_device(device), m_type(type)
    {
        m_device->childCreated(D3DPOOL_DEFAULT, false);
        if (type == D3DQUERYTYPE_OCCLUSION)
            glCreateQueries(GL_SAMPLES_PASSED, 1, &m_query);
    }
    ~CQuery() override
    {
        // Once exit has begun the GL objects are left alone, but the device is still told that its
        // child is gone.
        if (!exitBegun())
        {
            m_device->makeCurrent();
            if (m_query)
                glDeleteQueries(1, &m_query);
            if (m_fence)
                glDeleteSync(m_fence);
        }
        m_device->childDestroyed(D3DPOOL_DEFAULT, false);
    }

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** device) override
    {
        if (!device)
            return D3DERR_INVALIDCALL;
        *device = m_device;
        m_device->AddRef();
        return D3D_OK;
    }
    D3DQUERYTYPE STDMETHODCALLTYPE GetType() override { return m_type; }
    DWORD STDMETHODCALLTYPE GetDataSize() override
    {
        switch (m_type)
        {
        case D3DQUERYTYPE_OCCLUSION:
            return sizeof(DWORD);
        case D3DQUERYTYPE_EVENT:
            return sizeof(BOOL);
        case D3DQUERYTYPE_VCACHE:
            return sizeof(D3DDEVINFO_VCACHE);
        default:
            return 0;
        }
    }

    HRESULT STDMETHODCALLTYPE Issue(DWORD flags) override
    {
        m_device->makeCurrent();
        if (m_type == D3DQUERYTYPE_OCCLUSION)
        {
            // BEGIN is tested first, so a call carrying both flags only begins.
            if (flags & D3DISSUE_BEGIN)
            {
                // GL refuses to begin a query while one is active on the same target. A second
                // BEGIN therefore closes the running count and starts over.
                if (m_active)
                    glEndQuery(GL_SAMPLES_PASSED);
                glBeginQuery(GL_SAMPLES_PASSED, m_query);
                m_active = true;
                // Withdraws the earlier result: until the next END, GetData answers S_FALSE.
                m_issued = false;
            }
            else if (flags & D3DISSUE_END)
            {
                if (!m_active)
                {
                    // END without BEGIN: an empty count.
                    glBeginQuery(GL_SAMPLES_PASSED, m_query);
                }
                glEndQuery(GL_SAMPLES_PASSED);
                m_active = false;
                m_issued = true;
            }
            return D3D_OK;
        }
        // BEGIN on an event, and any Issue on a vertex-cache query, succeeds without doing
        // anything.
        if (m_type == D3DQUERYTYPE_EVENT && (flags & D3DISSUE_END))
        {
            // Each END replaces the fence, so GetData reports on the latest one and the old sync
            // object is not leaked.
            if (m_fence)
                glDeleteSync(m_fence);
            m_fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
            m_issued = true;
        }
        return D3D_OK;
    }

    HRESULT STDMETHODCALLTYPE GetData(void* data, DWORD size, DWORD flags) override
    {
        m_device->makeCurrent();
        // Null data is a plain poll and skips the size check. A larger buffer is fine; for
        // occlusion a size of 2 fails because 4 bytes are written.
        if (data && size < GetDataSize())
            return D3DERR_INVALIDCALL;
        switch (m_type)
        {
        case D3DQUERYTYPE_OCCLUSION:
        {
            // Between BEGIN and END the caller is told to keep polling; a query that was never
            // begun or ended is an error.
            if (!m_issued)
                return m_active ? S_FALSE : D3DERR_INVALIDCALL;
            GLuint available = 0;
            // At a fixed frame rate (an automated run) the first poll waits for
            // the result, so what is visible does not depend on timing.
            if (Win32StandIn::fixedFrameRate())
                available = 1;
            else
                glGetQueryObjectuiv(m_query, GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available)
            {
                // Without a flush the commands could stay queued on the client side, and a caller
                // spinning on this query might never see it finish.
                if (flags & D3DGETDATA_FLUSH)
                    glFlush();
                return S_FALSE;
            }
            GLuint samples = 0;
            // Reading GL_QUERY_RESULT blocks until the count exists. After a positive availability
            // check it returns at once; with `available` forced to 1 this is where the wait
            // happens.
            glGetQueryObjectuiv(m_query, GL_QUERY_RESULT, &samples);
            if (data)
                memcpy(data, &samples, sizeof(DWORD));
            return S_OK;
        }
        case D3DQUERYTYPE_EVENT:
        {
            if (!m_fence)
                return D3DERR_INVALIDCALL;
            // A timeout of 0 makes this a poll, not a wait.
            const GLenum state =
                glClientWaitSync(m_fence, (flags & D3DGETDATA_FLUSH) ? GL_SYNC_FLUSH_COMMANDS_BIT : 0, 0);
            if (state == GL_TIMEOUT_EXPIRED)
                return S_FALSE;
            if (data)
            {
                const BOOL done = TRUE;
                memcpy(data, &done, sizeof done);
            }
            return S_OK;
        }
        case D3DQUERYTYPE_VCACHE:
        {
            if (data)
            {
                D3DDEVINFO_VCACHE info = {MAKEFOURCC('C', 'A', 'C', 'H'), 1, 16, 7};
                memcpy(data, &info, sizeof info);
            }
            return S_OK;
        }
        default:
            return D3DERR_INVALIDCALL;
        }
    }

private:
    CDevice* m_device;
    D3DQUERYTYPE m_type;
    GLuint m_query = 0;
    GLsync m_fence = nullptr;
    bool m_active = false;
    bool m_issued = false;
};
} // namespace

HRESULT CDevice::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query)
{
    const bool supported =
        type == D3DQUERYTYPE_OCCLUSION || type == D3DQUERYTYPE_EVENT || type == D3DQUERYTYPE_VCACHE;
    if (!supported)
        return D3DERR_NOTAVAILABLE;
    // Lets a hook make occlusion queries look unsupported, for support checks and real creation
    // alike.
    if (type == D3DQUERYTYPE_OCCLUSION && currentHooks().failOcclusionQuery)
        return D3DERR_NOTAVAILABLE;
    // Comes after the type tests, so a null pointer still learns whether the type is available.
    if (!query)
        return D3D_OK; // a support check only
    makeCurrent();
    *query = new CQuery(this, type);
    return D3D_OK;
}
} // namespace D3D9Impl
