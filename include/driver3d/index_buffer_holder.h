// 16-bit index data kept in system memory and handed to the device on first
// use; the index counterpart of CVertexBufferHolder (same upload rules).
#pragma once

#include "driver3d/index_buffer.h"
#include "util/obs_ptr.h"

#include <cstdint>
#include <vector>

namespace Driver3D
{
class IDriver;

class CIndexBufferHolder
{
public:
    CIndexBufferHolder();
    ~CIndexBufferHolder();
    CIndexBufferHolder(const CIndexBufferHolder&) = delete;
    CIndexBufferHolder& operator=(const CIndexBufferHolder&) = delete;

    void init(int kind, uint32_t count, bool keepCopy);
    // Deletes the device buffer and frees the copy (settings stay).
    void reset();

    uint16_t* lock(bool keepEarlier);
    uint16_t* lock(uint32_t n);
    uint16_t* lock(int n) { return lock(uint32_t(n)); }
    void unlock();
    bool isLocked() const { return m_locked; }

    // The device buffer, made and uploaded as needed.
    IIndexBuffer* getIndexBuffer(IDriver* driver);
    IIndexBuffer* getDeviceBuffer() const { return m_device; }

    uint32_t getNumIndices() const { return m_count; }
    int getKind() const { return m_kind; }
    bool isInitialised() const { return m_initialised; }
    const std::vector<uint16_t>& getCopy() const { return m_data; }

    bool takeContentsLost(bool clear);

private:
    void freeCopy();

    std::vector<uint16_t> m_data;
    uint32_t m_count;
    bool m_keepCopy;
    int m_kind;
    IIndexBuffer* m_device; // owned
    bool m_initialised;
    bool m_locked;
    Util::CObsPtr<IDriver> m_driver;
    bool m_contentsLost;
    bool m_lockedDevice;
};
} // namespace Driver3D
