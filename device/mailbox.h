// The reader's file mailbox: sealed 512-byte command sectors go to "CMD.CMD",
// answers come from "K-VANTOR.DMP", both under root_path.
#pragma once

#include <cstdint>

constexpr std::uint32_t SECTOR_SIZE = 512;
constexpr std::uint8_t SECTOR_MARKER = 0x5A;

// Offsets of the command sector's fields.
enum : std::uint32_t {
    SECTOR_PREFIX = 1,
    SECTOR_OPCODE = 2,
    SECTOR_ADDRESS = 4,  // little-endian, 32 bits
    SECTOR_LENGTH = 8,   // little-endian, 32 bits
    SECTOR_PAYLOAD = 12,
    SECTOR_SEAL = 510,  // CRC-16/XMODEM of bytes 0 to 509, high byte first
};

// Places in the data file.
constexpr std::int32_t DMP_DATA_OFFSET = 0;         // cartridge data, the answer of a read
constexpr std::int32_t DMP_IDENTITY_OFFSET = 8192;  // the reader's identity block
constexpr std::uint32_t DMP_IDENTITY_SIZE = 1024;
// Reads up to this size go through an internal buffer; larger ones straight to the caller's.
constexpr std::uint32_t DMP_SHORT_READ_SIZE = 1024;

extern const std::uint16_t crc16_table[256];

// CRC-16/XMODEM (polynomial 0x1021, initial value 0).
std::uint16_t crc16_calc(const std::uint8_t* data, std::uint32_t size);

// Seals every 512-byte record of `buffer` in place (marker and seal) and replaces
// the command file with the buffer, on the drive when it returns. Returns the bytes
// written; 0 when the file cannot be created or the bytes cannot be synced.
std::uint32_t write_cmd_file(std::uint8_t* buffer, std::uint32_t size);
// The same operation, under the name the cartridge commands use.
std::uint32_t send_command(std::uint8_t* buffer, std::uint32_t size);

// Reads `size` bytes at `offset` of the data file, cache bypassed, through a fresh
// open. Returns the bytes delivered into `buffer`.
std::uint32_t read_dmp_file(std::int32_t offset, std::uint8_t* buffer, std::uint32_t size);
// The path of read_dmp_file for reads above 1024 bytes: straight into `buffer`,
// which must be aligned to platform::io_alignment.
std::uint32_t read_file_direct(const char16_t* name, std::uint8_t* buffer, std::uint32_t size,
                               std::int32_t offset);
