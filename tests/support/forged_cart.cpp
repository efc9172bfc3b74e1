#include "tests/support/forged_cart.h"

#include "device/crc32.h"
#include "tests/support/sim_reader.h"

namespace sim {

std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint64_t x = seed;
    for (auto& byte : bytes) {  // splitmix64
        x += 0x9E3779B97F4A7C15ull;
        std::uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        byte = static_cast<std::uint8_t>(z ^ (z >> 31));
    }
    return bytes;
}

std::vector<std::uint8_t> forge_bank(std::uint32_t crc, std::uint32_t seed) {
    std::vector<std::uint8_t> bank = random_bytes(BANK_SIZE, seed);

    // Four table steps carry the register from any value to one that depends on
    // the four table indices alone; the top byte of each table entry is unique,
    // so the indices follow from the wanted register, last one first.
    std::uint8_t index_of_top[256];
    for (unsigned i = 0; i < 256; ++i) index_of_top[crc32_table[i] >> 24] = static_cast<std::uint8_t>(i);
    std::uint8_t index[4];
    std::uint32_t want = ~crc;
    for (int k = 3; k >= 0; --k) {
        index[k] = index_of_top[want >> 24];
        want = (want ^ crc32_table[index[k]]) << 8;
    }
    std::uint32_t reg = ~crc32_calc(bank.data(), BANK_SIZE - 4);
    for (int k = 0; k < 4; ++k) {
        bank[BANK_SIZE - 4 + k] = static_cast<std::uint8_t>(reg ^ index[k]);
        reg = (reg >> 8) ^ crc32_table[index[k]];
    }
    return bank;
}

std::vector<std::uint8_t> forge_cartridge(const std::uint32_t crcs[8]) {
    std::vector<std::uint8_t> cart;
    cart.reserve(CART_SIZE);
    for (std::uint32_t k = 0; k < 8; ++k) {
        const auto bank = forge_bank(crcs[k], k + 1);
        cart.insert(cart.end(), bank.begin(), bank.end());
    }
    return cart;
}

}  // namespace sim
