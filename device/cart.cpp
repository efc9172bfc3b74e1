/*
 * Sends cartridge commands as fixed-size records through send_command and reads their answers back
 * from the dump file. Each public function fills a zeroed record with CART_PREFIX and an opcode.
 * cart_read splits a request into chunks of at most 8192 bytes, rewriting only address and length
 * for each, and hands every answer to read_chunk, which reads either straight into the caller's
 * buffer or through an aligned bounce buffer.
 */
#include "device/cart.h"

#include <algorithm>
#include <cstdint>

#include "device/mailbox.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t CHUNK_SIZE = 8192;

// Low byte first, low 16 bits only: 0xC000 stores 0x00 then 0xC0.
void put_u16(std::uint8_t* record, std::uint32_t at, std::uint32_t value) {
    record[at] = static_cast<std::uint8_t>(value);
    record[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Reads one chunk's answer to `dest`. An uncached read above 1024 bytes must be
// a whole number of alignment units into an aligned buffer; a chunk that is not
// goes through an aligned buffer and only its own bytes are copied out.
void read_chunk(std::uint8_t* dest, std::uint32_t length) {
    const bool direct_ok = length <= DMP_SHORT_READ_SIZE ||
                           (length % platform::io_alignment == 0 &&
                            reinterpret_cast<std::uintptr_t>(dest) % platform::io_alignment == 0);
    if (direct_ok) {
        read_dmp_file(DMP_DATA_OFFSET, dest, length);
        return;
    }
    alignas(platform::io_alignment) std::uint8_t bounce[CHUNK_SIZE];
    // Rounds up to whole units: with an alignment of 512, a 1500-byte chunk reads 1536 bytes into
    // the bounce buffer.
    const std::uint32_t whole =
        (length + platform::io_alignment - 1) / platform::io_alignment * platform::io_alignment;
    // Copies no more than the chunk asked for and no more than was actually read.
    const std::uint32_t n = std::min(length, read_dmp_file(DMP_DATA_OFFSET, bounce, whole));
    std::copy(bounce, bounce + n, dest);
}

}  // namespace

void cart_read(std::uint32_t address, std::uint8_t* buffer, std::uint16_t count) {
    std::uint8_t record[SECTOR_SIZE] = {};
    record[SECTOR_PREFIX] = CART_PREFIX;
    record[SECTOR_OPCODE] = OP_READ;
    // A count that is not a multiple of 8192 ends with a short chunk: 10000 gives 8192, then 1808.
    for (std::uint32_t offset = 0; offset < count; offset += CHUNK_SIZE) {
        const std::uint32_t length = std::min<std::uint32_t>(CHUNK_SIZE, count - offset);
        put_u16(record, SECTOR_ADDRESS, address);
        put_u16(record, SECTOR_LENGTH, length);
        send_command(record, SECTOR_SIZE);
        read_chunk(buffer + offset, length);
        address += length;
    }
}

void cart_write_byte(std::uint32_t address, std::uint8_t value) {
    std::uint8_t record[SECTOR_SIZE] = {};
    record[SECTOR_PREFIX] = CART_PREFIX;
    record[SECTOR_OPCODE] = OP_WRITE;
    put_u16(record, SECTOR_ADDRESS, address);
    put_u16(record, SECTOR_LENGTH, 1);
    record[SECTOR_PAYLOAD] = value;
    send_command(record, SECTOR_SIZE);
}

void device_identify() {
    std::uint8_t record[SECTOR_SIZE] = {};
    record[SECTOR_PREFIX] = CART_PREFIX;
    record[SECTOR_OPCODE] = OP_IDENTIFY;
    send_command(record, SECTOR_SIZE);
    std::uint8_t answer[DMP_IDENTITY_SIZE];
    read_dmp_file(DMP_IDENTITY_OFFSET, answer, DMP_IDENTITY_SIZE);
}
