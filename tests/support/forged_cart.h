// Synthetic cartridges with chosen CRC-32 values. CRC-32 is linear, so the last
// four bytes of a bank can be chosen to give the bank any CRC-32.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

// `size` pseudo-random bytes from `seed` (splitmix64), the same on every run.
std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed);
// BANK_SIZE bytes of pseudo-random content from `seed` whose CRC-32 is `crc`.
std::vector<std::uint8_t> forge_bank(std::uint32_t crc, std::uint32_t seed);
// CART_SIZE bytes: bank k has the CRC-32 crcs[k].
std::vector<std::uint8_t> forge_cartridge(const std::uint32_t crcs[8]);

}  // namespace sim
