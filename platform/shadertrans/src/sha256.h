// SHA-256 (FIPS 180-4), for the keys and checksums of the translation cache.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ShaderTrans
{

class Sha256
{
public:
    Sha256();
    void add(const void* data, size_t bytes);
    // Adds the text and a terminating zero, so consecutive fields cannot run
    // into each other.
    void addField(const std::string& text);
    std::array<uint8_t, 32> finish();

private:
    void block(const uint8_t* p);
    uint32_t m_state[8];
    uint8_t m_buffer[64];
    size_t m_buffered = 0;
    uint64_t m_length = 0;
};

std::string toHex(const std::array<uint8_t, 32>& digest);

} // namespace ShaderTrans
