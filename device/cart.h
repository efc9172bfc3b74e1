// Cartridge commands carried through the file mailbox.
#pragma once

#include <cstdint>

enum : std::uint8_t {
    CART_PREFIX = 0x0E,
    OP_IDENTIFY = 0x01,
    OP_READ = 0x04,
    OP_WRITE = 0x05,
};

// Reads `count` bytes of cartridge address space from `address` (its low 16 bits)
// into `buffer`, in chunks of at most 8192 bytes.
void cart_read(std::uint32_t address, std::uint8_t* buffer, std::uint16_t count);
// Writes one byte to a cartridge address (its low 16 bits); selects banks.
void cart_write_byte(std::uint32_t address, std::uint8_t value);
// Sends the identify command and reads its answer.
void device_identify();
