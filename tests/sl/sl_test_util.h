// Helpers of the shading-language tests: stream round trips and comparisons
// of float4 values.
#pragma once

#include "util/memory_stream.h"
#include "util/smart_ptr.h"
#include "util/stream.h"
#include "util/streamable.h"
#include "util/vector4.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace SLTest
{
// The bytes of the object's own serial form (no class name, no id).
inline std::vector<uint8_t> serialBytes(Util::IStreamable& object)
{
    Util::CMemoryStream out(true);
    object.serial(out);
    return out.getBuffer();
}

// The object written as a polymorphic pointer, as scene files hold it.
inline std::vector<uint8_t> pointerBytes(Util::IStreamable* object)
{
    Util::CMemoryStream out(true);
    out.serialPtr(object);
    return out.getBuffer();
}

// What reading `bytes` as a polymorphic pointer to T gives (through the class
// registry); held by a counted pointer.
template <class T> Util::CSmartPtr<T> readPointer(const std::vector<uint8_t>& bytes)
{
    Util::CMemoryStream in(false);
    in.setBuffer(bytes);
    Util::CSmartPtr<T> object;
    in.serialPtr(object);
    return object;
}

// A copy of `object` written and read back as a polymorphic pointer.
template <class T> Util::CSmartPtr<T> streamedCopy(T* object)
{
    return readPointer<T>(pointerBytes(object));
}

// Every component within `epsilon`.
inline void expectVectorNear(const Util::CVector4& expected, const Util::CVector4& actual, float epsilon,
                             const std::string& what = std::string())
{
    EXPECT_NEAR(expected.x, actual.x, epsilon) << what << " x";
    EXPECT_NEAR(expected.y, actual.y, epsilon) << what << " y";
    EXPECT_NEAR(expected.z, actual.z, epsilon) << what << " z";
    EXPECT_NEAR(expected.w, actual.w, epsilon) << what << " w";
}

// Reads the pieces of a stored form in order.
class CByteReader
{
public:
    explicit CByteReader(const std::vector<uint8_t>& bytes) : m_bytes(bytes) {}
    template <class T> T read()
    {
        T value{};
        if (m_at + sizeof(T) <= m_bytes.size())
            std::memcpy(&value, m_bytes.data() + m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }
    std::string readString()
    {
        const uint32_t length = read<uint32_t>();
        std::string text;
        if (m_at + length <= m_bytes.size())
            text.assign(reinterpret_cast<const char*>(m_bytes.data() + m_at), length);
        m_at += length;
        return text;
    }
    size_t left() const { return m_bytes.size() > m_at ? m_bytes.size() - m_at : 0; }
    bool overrun() const { return m_at > m_bytes.size(); }

private:
    const std::vector<uint8_t>& m_bytes;
    size_t m_at = 0;
};

inline std::vector<uint8_t> bytesOf(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(p, p + size);
}
} // namespace SLTest
