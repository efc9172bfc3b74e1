/*
 * Tests cart_read, cart_write_byte and device_identify against sim::SimReader, a simulated reader
 * that serves a forged cartridge image. The fixture points sim's root path at the reader's mount
 * point and fills the buffer with a sentinel, so bytes the code did not write can be spotted. The
 * reader's events show each device call as a 512-byte command record written to CMD.CMD and acted
 * on at sync, followed by direct reads of K-VANTOR.DMP. Tests compare the commands and file reads
 * with the expected chunking, and the buffer with what cart_byte computes from the image for the
 * selected bank.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "device/cart.h"
#include "tests/support/forged_cart.h"
#include "tests/support/sim_reader.h"

namespace {

using Chunk = std::pair<std::uint16_t, std::uint16_t>;  // address, length

class CartOnReader : public ::testing::Test {
protected:
    // Points the device code at the reader's mount point; the destructor resets the root path so
    // nothing after this test reaches a reader that no longer exists.
    CartOnReader() : rom(sim::forge_cartridge(crcs)), reader(rom) {
        reader.hold_writes_until_sync(true);
        sim::set_root_path(reader.mount_point());
        std::memset(buffer, SENTINEL, sizeof buffer);
    }
    ~CartOnReader() override { sim::set_root_path(""); }

    // What the cartridge holds at `address` with `bank` selected.
    std::uint8_t cart_byte(int bank, std::uint32_t address) const {
        // Only the low 16 bits count, so 0x1C000 reads like 0xC000.
        address &= 0xFFFF;
        // 0xC000 and up always maps to bank 7 and 0x8000 to 0xBFFF to the selected bank. Below
        // that, the high address byte comes back: 0x1234 gives 0x12.
        if (address >= 0xC000) return rom[7 * sim::BANK_SIZE + address - 0xC000];
        if (address >= 0x8000) return rom[bank * sim::BANK_SIZE + address - 0x8000];
        return static_cast<std::uint8_t>(address >> 8);  // the reader's open bus
    }
    std::vector<std::uint8_t> bank(int k) const {
        return {rom.begin() + k * sim::BANK_SIZE, rom.begin() + (k + 1) * sim::BANK_SIZE};
    }
    // Checks that every command was accepted, is a read and has zero in bytes 6, 7, 10 and 11,
    // then returns each command's address and length.
    std::vector<Chunk> chunks_sent() const {
        std::vector<Chunk> chunks;
        for (const sim::Command& c : reader.commands()) {
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(c.opcode(), OP_READ);
            EXPECT_EQ(c.bytes[6] | c.bytes[7] | c.bytes[10] | c.bytes[11], 0);
            chunks.emplace_back(c.address(), c.length());
        }
        return chunks;
    }
    // Keeps only the event lines that read the data file; rfind with position 0 is a prefix test.
    std::vector<std::string> data_reads() const {
        std::vector<std::string> reads;
        for (const std::string& line : sim::describe(reader.events()))
            if (line.rfind("read K-VANTOR.DMP", 0) == 0) reads.push_back(line);
        return reads;
    }
    // True when every byte from `at` to the end still holds SENTINEL, meaning nothing was written
    // there.
    bool untouched_from(std::size_t at) const {
        return std::all_of(buffer + at, buffer + sizeof buffer, [](std::uint8_t b) { return b == SENTINEL; });
    }

    static constexpr std::uint8_t SENTINEL = 0xEE;
    static constexpr std::uint32_t crcs[8] = {0x11111111, 0x22222222, 0x33333333, 0x44444444,
                                              0x55555555, 0x66666666, 0x77777777, 0x88888888};
    std::vector<std::uint8_t> rom;
    sim::SimReader reader;
    // Page-aligned and 4096 bytes longer than the largest read, so a write past the count shows up
    // and buffer + 1 still has room.
    alignas(4096) std::uint8_t buffer[65536 + 4096];
};

TEST_F(CartOnReader, FixedBankIsReadInTwoChunks) {
    // 16384 bytes go out as two 8192-byte chunks, each with a fresh command file, a sync and one
    // direct data read.
    cart_read(0xC000, buffer, 16384);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 16384), bank(7));
    EXPECT_TRUE(untouched_from(16384));
    EXPECT_EQ(sim::describe(reader.events()),
              (std::vector<std::string>{"open CMD.CMD w", "truncate CMD.CMD 0", "write CMD.CMD 0 512",
                                        "sync CMD.CMD: read 0xC000 8192", "open K-VANTOR.DMP r direct",
                                        "read K-VANTOR.DMP 0 8192", "open CMD.CMD w", "truncate CMD.CMD 0",
                                        "write CMD.CMD 0 512", "sync CMD.CMD: read 0xE000 8192",
                                        "open K-VANTOR.DMP r direct", "read K-VANTOR.DMP 0 8192"}));
}

TEST_F(CartOnReader, WrittenByteSelectsTheBankAt0x8000) {
    // Writing 0xF0 + i to 0xFFF0 + i selects bank i, which a read at 0x8000 then returns.
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        reader.clear_events();
        cart_write_byte(0xFFF0 + i, static_cast<std::uint8_t>(0xF0 + i));
        char write[64];
        std::snprintf(write, sizeof write, "sync CMD.CMD: write 0x%04X 0x%02X", 0xFFF0 + i, 0xF0 + i);
        EXPECT_EQ(
            sim::describe(reader.events()),
            (std::vector<std::string>{"open CMD.CMD w", "truncate CMD.CMD 0", "write CMD.CMD 0 512", write}));
        EXPECT_EQ(reader.selected_bank(), i);
        cart_read(0x8000, buffer, 16384);
        EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + 16384), bank(i));
    }
}

TEST_F(CartOnReader, WriteRecordHoldsAddressLengthAndValue) {
    cart_write_byte(0xFFF0, 0xF0);
    const auto received = reader.commands();
    ASSERT_EQ(received.size(), 1u);
    std::array<std::uint8_t, 512> expected{};
    // The address 0xFFF0 appears low byte first at bytes 4 and 5, the length 1 at byte 8 and the
    // written value at byte 12.
    const std::uint8_t head[13] = {0x5A, 0x0E, 0x05, 0x00, 0xF0, 0xFF, 0x00,
                                   0x00, 0x01, 0x00, 0x00, 0x00, 0xF0};
    std::copy(head, head + 13, expected.begin());
    expected[510] = 0x13;
    expected[511] = 0x15;
    EXPECT_EQ(received[0].bytes, expected);
    EXPECT_TRUE(received[0].accepted);
}

TEST_F(CartOnReader, AddressesAndCountsAreCutIntoChunks) {
    struct Case {
        std::uint32_t address;
        std::uint16_t count;
        std::vector<Chunk> chunks;
        std::vector<std::uint32_t> file_reads;  // bytes asked of the data file per chunk
    };
    // Chunks are at most 8192 bytes and addresses wrap at 16 bits: 0xF000 + 0x2000 becomes 0x1000.
    // A chunk of 1024 bytes or fewer reads 1024 bytes of the data file; a larger one reads the
    // next multiple of 4096, so 5000 reads 8192 and 3808 reads 4096. A count of 0 sends nothing.
    const Case cases[] = {
        {0x8000, 0, {}, {}},
        {0x8000, 1, {{0x8000, 1}}, {1024}},
        {0x8000, 1024, {{0x8000, 1024}}, {1024}},
        {0x8000, 8192, {{0x8000, 8192}}, {8192}},
        {0x8000, 8193, {{0x8000, 8192}, {0xA000, 1}}, {8192, 1024}},
        {0xF000, 16384, {{0xF000, 8192}, {0x1000, 8192}}, {8192, 8192}},
        {0x1C000, 16, {{0xC000, 16}}, {1024}},
        // Chunks above 1024 bytes that are no whole number of 4096-byte units.
        {0x8000, 5000, {{0x8000, 5000}}, {8192}},
        {0xC000, 12000, {{0xC000, 8192}, {0xE000, 3808}}, {8192, 4096}},
        {0x8000,
         65535,
         {{0x8000, 8192},
          {0xA000, 8192},
          {0xC000, 8192},
          {0xE000, 8192},
          {0x0000, 8192},
          {0x2000, 8192},
          {0x4000, 8192},
          {0x6000, 8191}},
         {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("address " + std::to_string(c.address) + " count " + std::to_string(c.count));
        reader.clear_events();
        std::memset(buffer, SENTINEL, sizeof buffer);
        cart_read(c.address, buffer, c.count);

        EXPECT_EQ(chunks_sent(), c.chunks);
        std::vector<std::string> reads;
        for (const std::uint32_t n : c.file_reads)
            reads.push_back("read K-VANTOR.DMP 0 " + std::to_string(n));
        EXPECT_EQ(data_reads(), reads);
        std::size_t wrong = 0;
        // No bank was written, so bank 0 is compared.
        for (std::size_t j = 0; j < c.count; ++j)
            if (buffer[j] != cart_byte(0, c.address + j)) ++wrong;
        EXPECT_EQ(wrong, 0u);
        EXPECT_TRUE(untouched_from(c.count));
    }
}

TEST_F(CartOnReader, UnalignedBufferGetsItsBytes) {
    // Offsets the destination by one byte; the byte before it and the bytes after it must keep the
    // sentinel.
    cart_read(0xC000, buffer + 1, 16384);
    EXPECT_EQ(buffer[0], SENTINEL);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer + 1, buffer + 1 + 16384), bank(7));
    EXPECT_TRUE(untouched_from(16385));
}

TEST_F(CartOnReader, IdentifyReadsTheIdentityBlock) {
    // Identify reads 1024 bytes at offset 8192 of the data file, after a command whose only
    // nonzero bytes are its first three and its last two.
    device_identify();
    EXPECT_EQ(sim::describe(reader.events()),
              (std::vector<std::string>{"open CMD.CMD w", "truncate CMD.CMD 0", "write CMD.CMD 0 512",
                                        "sync CMD.CMD: identify", "open K-VANTOR.DMP r direct",
                                        "read K-VANTOR.DMP 8192 1024"}));
    const auto received = reader.commands();
    ASSERT_EQ(received.size(), 1u);
    std::array<std::uint8_t, 512> expected{};
    expected[0] = 0x5A;
    expected[1] = 0x0E;
    expected[2] = 0x01;
    expected[510] = 0xEE;
    expected[511] = 0x21;
    EXPECT_EQ(received[0].bytes, expected);
}

// Once command writes are refused, the data file still holds the answer to the previous read, so
// the read at 0x8000 gets bank 7's first 8192 bytes instead of bank 0's.
TEST_F(CartOnReader, RefusedCommandFileDeliversTheFormerAnswer) {
    cart_read(0xC000, buffer, 8192);
    reader.refuse_writes(true);
    std::memset(buffer, SENTINEL, sizeof buffer);
    cart_read(0x8000, buffer, 8192);
    EXPECT_EQ(
        std::vector<std::uint8_t>(buffer, buffer + 8192),
        std::vector<std::uint8_t>(rom.begin() + 7 * sim::BANK_SIZE, rom.begin() + 7 * sim::BANK_SIZE + 8192));
}

// Without a data file, commands still go out (two chunks, then one), but the buffer keeps the
// sentinel everywhere.
TEST_F(CartOnReader, MissingDataFileLeavesTheBufferAsItWas) {
    reader.set_data_file(sim::DataFile::missing);
    cart_read(0xC000, buffer, 16384);
    cart_read(0xC000, buffer, 5000);
    EXPECT_EQ(reader.commands().size(), 3u);
    EXPECT_TRUE(untouched_from(0));
}

}  // namespace
