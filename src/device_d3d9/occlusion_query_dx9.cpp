/*
 * Counts the pixels that pass the depth test between begin and end, and reports the result without
 * waiting for it. The caller issues begin, draws, issues end and then polls until the state leaves
 * QUERY_NOT_READY. A device loss drops the device query but keeps the object, which gets a new one
 * after the reset and is usable again from the next begin.
 */
#include "occlusion_query_dx9.h"

#include "driver_dx9.h"
#include "leak_counters.h"

#include <algorithm>

namespace Driver3D
{
CDX9OcclusionQuery::CDX9OcclusionQuery(CDriverDX9* driver, IDirect3DQuery9* query)
    : m_query(query), m_driver(driver)
{
    ++leakCounters().occlusionQueries;
    driver->resources().queries.insert(this);
}

CDX9OcclusionQuery::~CDX9OcclusionQuery()
{
    detach();
    --leakCounters().occlusionQueries;
}

// Leaves the driver's set before the device query goes, so the driver cannot reach a
// half-destroyed object. Clearing currentQuery keeps it from dangling.
void CDX9OcclusionQuery::detach()
{
    if (CDriverDX9* driver = static_cast<CDriverDX9*>(m_driver.get()))
    {
        driver->resources().queries.erase(this);
        if (driver->resources().currentQuery == this)
            driver->resources().currentQuery = nullptr;
    }
    m_driver = nullptr;
    if (m_query)
        m_query->Release();
    m_query = nullptr;
}

void CDX9OcclusionQuery::begin()
{
    if (!m_query)
        return;
    m_query->Issue(D3DISSUE_BEGIN);
    if (CDriverDX9* driver = static_cast<CDriverDX9*>(m_driver.get()))
        driver->resources().currentQuery = this;
    m_state = QUERY_NOT_READY;
    m_ended = false;
    // Only a new begin ends the lost state; a query re-created after a reset has no measurement of
    // its own yet.
    m_lost = false;
}

void CDX9OcclusionQuery::end()
{
    if (!m_query)
        return;
    // After a loss, the re-created device query never saw the matching begin, so no end is issued
    // to it.
    if (!m_lost)
        m_query->Issue(D3DISSUE_END);
    if (CDriverDX9* driver = static_cast<CDriverDX9*>(m_driver.get()))
        driver->resources().currentQuery = nullptr;
    m_ended = true;
}

int CDX9OcclusionQuery::poll()
{
    // A measurement lost with the device will never deliver. Once ended it reports hidden, so a
    // caller waiting for an answer does not poll forever.
    if (!m_query || m_lost)
        return m_ended ? QUERY_HIDDEN : QUERY_NOT_READY;
    if (m_state == QUERY_NOT_READY)
    {
        DWORD count = 0;
        // Without the flush flag this returns at once, and anything but S_OK leaves the state for
        // the next poll. A result is kept, so later polls do not ask the device again.
        if (m_query->GetData(&count, sizeof(count), 0) == S_OK)
        {
            m_pixelCount = count;
            m_state = count ? QUERY_VISIBLE : QUERY_HIDDEN;
        }
    }
    return m_state;
}

uint32_t CDX9OcclusionQuery::getPixelCount()
{
    // The poll may itself fetch the result, so the count can be read without polling first; 0 also
    // stands for not ready or lost.
    if (!m_query || m_lost || poll() == QUERY_NOT_READY)
        return 0;
    return m_pixelCount;
}

void CDX9OcclusionQuery::onLostDevice()
{
    if (!m_query)
        return;
    m_lost = true;
    m_query->Release();
    m_query = nullptr;
}

void CDX9OcclusionQuery::onResetDevice(IDirect3DDevice9* device)
{
    // A query that still has its device object is left alone, so its result survives.
    if (m_query || !device)
        return;
    if (FAILED(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &m_query)))
        m_query = nullptr;
}

// ---- driver operations

IOcclusionQuery* CDriverDX9::createOcclusionQuery()
{
    IDirect3DQuery9* query = nullptr;
    if (FAILED(m_device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query)) || !query)
        return nullptr;
    return new CDX9OcclusionQuery(this, query);
}

void CDriverDX9::destroyOcclusionQuery(IOcclusionQuery* query)
{
    // Shutdown destroys every query; a pointer the host kept past it is no
    // longer the driver's and is ignored.
    // (Compared as interface pointers: a stale one must not be cast down.)
    auto found = std::find_if(m_rsc.queries.begin(), m_rsc.queries.end(),
                              [query](CDX9OcclusionQuery* live) { return live == query; });
    if (found != m_rsc.queries.end())
        delete *found;
}
} // namespace Driver3D
