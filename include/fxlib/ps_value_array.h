// Per-particle value array: the dense storage of one attribute of a located
// group (or of a bindable or maker that keeps state per particle).
//
// Invariants: element i belongs to particle i of the owning group; removal
// moves the last element into the hole, exactly as the group moves its own
// particles; maxSize (1 after construction) is the most values the owner
// holds, and insert refuses only when the array is full and maxSize > 1.
//
// Serial form (written as version 5): maxSize, count, the elements, each in
// its own on-disk form: 4-byte numbers raw, colours as R, G, B, A bytes,
// vectors as three float32, plane bases X then Y, parametric records start
// position, start speed, start date. Counts read from a file are checked
// against the stream's bytes left and maxSize against the group's hard
// maximum (65535) before anything is reserved.
#pragma once

#include "fxlib/ps_plane_basis.h"
#include "fxlib/ps_records.h"
#include "util/stream.h"
#include "util/rgba.h"
#include "util/vector.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <utility>
#include <vector>

namespace FXLIB
{
// The hard maximum of particles in one group; also the largest maxSize a
// value array accepts from a file.
constexpr uint32_t maxLocatedSize = 65535;

// How one element travels through a stream; one overload per element type.
inline void serialElement(Util::IMStream& f, float& v)
{
    f.serial(v);
}
inline void serialElement(Util::IMStream& f, int32_t& v)
{
    f.serial(v);
}
inline void serialElement(Util::IMStream& f, uint32_t& v)
{
    f.serial(v);
}
inline void serialElement(Util::IMStream& f, Util::CRGBA& v)
{
    f.serialRGBA(v);
}
inline void serialElement(Util::IMStream& f, Util::CVector& v)
{
    f.serial(v.x);
    f.serial(v.y);
    f.serial(v.z);
}
inline void serialElement(Util::IMStream& f, CPlaneBasis& v)
{
    serialElement(f, v.X);
    serialElement(f, v.Y);
}
inline void serialElement(Util::IMStream& f, CPSParametricInfo& v)
{
    serialElement(f, v.startPos);
    serialElement(f, v.startSpeed);
    f.serial(v.startDate);
}

// Bytes one element takes in a stream.
template <class T> constexpr uint32_t serialElementSize();
template <> constexpr uint32_t serialElementSize<float>()
{
    return 4;
}
template <> constexpr uint32_t serialElementSize<int32_t>()
{
    return 4;
}
template <> constexpr uint32_t serialElementSize<uint32_t>()
{
    return 4;
}
template <> constexpr uint32_t serialElementSize<Util::CRGBA>()
{
    return 4;
}
template <> constexpr uint32_t serialElementSize<Util::CVector>()
{
    return 12;
}
template <> constexpr uint32_t serialElementSize<CPlaneBasis>()
{
    return 24;
}
template <> constexpr uint32_t serialElementSize<CPSParametricInfo>()
{
    return 28;
}

// Throws the stream's exceptions for a count of elements that the data left
// cannot hold (end of data) or a maxSize above the group's hard maximum.
void checkValueArrayHeader(Util::IMStream& f, uint32_t maxSize, uint64_t count, uint32_t elementSize);

template <class T> class CPSValueArray
{
public:
    using value_type = T;
    using iterator = typename std::vector<T>::iterator;
    using const_iterator = typename std::vector<T>::const_iterator;

    uint32_t getSize() const { return static_cast<uint32_t>(m_values.size()); }
    bool empty() const { return m_values.empty(); }
    uint32_t getMaxSize() const { return m_maxSize; }
    void setMaxSize(uint32_t maxSize) { m_maxSize = maxSize; }

    // Appends and returns the new index; -1 and nothing stored when the array
    // holds maxSize values and maxSize > 1 (a maxSize of 0 or 1 never refuses).
    int32_t insert(const T& value)
    {
        if (m_maxSize > 1 && getSize() == m_maxSize)
            return -1;
        m_values.push_back(value);
        return static_cast<int32_t>(m_values.size() - 1);
    }

    // Moves the last element into the hole, then drops the last.
    void remove(uint32_t index)
    {
        assert(index < getSize());
        if (index + 1 != getSize())
            m_values[index] = m_values.back();
        m_values.pop_back();
    }

    // Room for at least n elements; never shrinks.
    void reserve(uint32_t n) { m_values.reserve(n); }
    uint32_t capacity() const { return static_cast<uint32_t>(m_values.capacity()); }
    void resize(uint32_t n) { m_values.resize(n); }
    void clear() { m_values.clear(); }

    // Exchanges contents, capacities and maximum sizes.
    void swap(CPSValueArray& other)
    {
        m_values.swap(other.m_values);
        std::swap(m_maxSize, other.m_maxSize);
    }

    T& operator[](uint32_t i)
    {
        assert(i < getSize());
        return m_values[i];
    }
    const T& operator[](uint32_t i) const
    {
        assert(i < getSize());
        return m_values[i];
    }
    T* data() { return m_values.data(); }
    const T* data() const { return m_values.data(); }
    iterator begin() { return m_values.begin(); }
    iterator end() { return m_values.end(); }
    const_iterator begin() const { return m_values.begin(); }
    const_iterator end() const { return m_values.end(); }

    void serial(Util::IMStream& f);

private:
    // Reads n elements, keeping the first `keep` of them.
    void readElements(Util::IMStream& f, uint32_t n, uint32_t keep)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            T value{};
            serialElement(f, value);
            if (i < keep)
                m_values.push_back(value);
        }
    }

    std::vector<T> m_values;
    uint32_t m_maxSize = 1;
};

template <class T> void CPSValueArray<T>::serial(Util::IMStream& f)
{
    const uint32_t elementSize = serialElementSize<T>();
    const int version = f.serialVersion(5);
    if (!f.isReading())
    {
        uint32_t n = getSize();
        f.serial(m_maxSize);
        f.serial(n);
        for (T& value : m_values)
            serialElement(f, value);
        return;
    }

    uint32_t maxSize = 0, n = 0, capacityRead = 0, unused = 0;
    switch (version)
    {
    case 5:
    case 4:
        f.serial(maxSize);
        f.serial(n);
        checkValueArrayHeader(f, maxSize, n, elementSize);
        m_maxSize = maxSize;
        m_values.reserve(maxSize);
        m_values.clear();
        readElements(f, n, version == 5 ? n : std::min(n, maxSize));
        break;
    case 3:
        f.serial(maxSize);
        f.serial(n);
        f.serial(capacityRead);
        checkValueArrayHeader(f, maxSize, n, elementSize);
        m_maxSize = maxSize;
        m_values.reserve(maxSize);
        m_values.clear();
        readElements(f, n, std::min(n, capacityRead));
        break;
    case 1:
        f.serial(unused);
        f.serial(maxSize);
        f.serial(n);
        checkValueArrayHeader(f, maxSize, n, elementSize);
        m_maxSize = maxSize;
        m_values.reserve(maxSize);
        readElements(f, n, n);
        break;
    default: // versions 0 and 2 hold nothing
        break;
    }
}
} // namespace FXLIB
