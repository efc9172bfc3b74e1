#pragma once

#include <cstdint>

extern const std::uint32_t crc32_table[256];

// The standard reflected CRC-32 (polynomial 0xEDB88320, as zlib computes it).
std::uint32_t crc32_calc(const std::uint8_t* buffer, std::uint32_t length);
