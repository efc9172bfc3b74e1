// The simulated reader and the forged cartridges, driven by plain file calls.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/forged_cart.h"
#include "tests/support/sim_reader.h"

namespace {

using sim::Sector;

// Seals a command on its own, without the code under test: marker 0x5A, then the CRC-16/XMODEM of
// bytes 0..509 (marker included), high byte first.
Sector sealed(std::uint8_t prefix, std::uint8_t opcode, std::uint16_t address, std::uint16_t length,
              std::uint8_t value = 0) {
    Sector s = sim::command_sector(prefix, opcode, address, length, value);
    s[0] = 0x5A;
    const std::uint16_t seal = sim::xmodem_crc16(s.data(), 510);
    // The casts keep the high byte for 510 and the low byte for 511.
    s[510] = static_cast<std::uint8_t>(seal >> 8);
    s[511] = static_cast<std::uint8_t>(seal);
    return s;
}

// zlib's CRC-32 of one bank by default, starting at byte `at`. 0 is zlib's starting value.
std::uint32_t zlib_crc(const std::vector<std::uint8_t>& bytes, std::size_t at = 0,
                       std::size_t size = sim::BANK_SIZE) {
    return static_cast<std::uint32_t>(::crc32(0, bytes.data() + at, static_cast<uInt>(size)));
}

class Reader : public ::testing::Test {
protected:
    Reader() : rom(sim::forge_cartridge(crcs)), reader(rom) {}

    // Opens without O_CREAT and truncates, then closes without a sync. This fixture does not hold
    // writes, so the reader takes the command at the write.
    void send(const Sector& s) {
        const int fd = ::open(reader.path("CMD.CMD").c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::write(fd, s.data(), s.size()), 512);
        ::close(fd);
    }
    // `size` bytes at `offset` of the data file, read uncached.
    std::vector<std::uint8_t> answer(off_t offset, std::size_t size) {
        // O_DIRECT skips the cache, so the bytes come from the reader's current answer.
        const int fd = ::open(reader.path("K-VANTOR.DMP").c_str(), O_RDONLY | O_DIRECT);
        EXPECT_GE(fd, 0);
        if (fd < 0) return {};
        // Static, 4096-aligned storage serves uncached reads. `size` must stay at or below 8192.
        alignas(4096) static std::uint8_t block[8192];
        const ssize_t n = ::pread(fd, block, size, offset);
        ::close(fd);
        // A failed pread (-1) gives an empty vector, and a short read gives only the bytes that
        // arrived.
        return {block, block + std::max<ssize_t>(n, 0)};
    }
    // The commands the writes to CMD.CMD carried, as the reader logged them.
    std::vector<std::string> written() const {
        std::vector<std::string> lines;
        for (const std::string& line : sim::describe(reader.events()))
            if (line.rfind("write CMD.CMD 0 512: ", 0) == 0) lines.push_back(line.substr(21));
        return lines;
    }
    std::vector<std::uint8_t> rom_at(std::size_t at, std::size_t size) const {
        return {rom.begin() + at, rom.begin() + at + size};
    }

    // Includes 0 and 0xFFFFFFFF as extreme values, so forging must handle both ends.
    static constexpr std::uint32_t crcs[8] = {0xDEADBEEF, 0,          0xFFFFFFFF, 0xCBF43926,
                                              0x12345678, 0x9ABCDEF0, 0x0F0F0F0F, 0x80000001};
    std::vector<std::uint8_t> rom;
    sim::SimReader reader;
};

// Different second arguments must give different banks with the same CRC, so a bank is not fixed
// by its CRC alone.
TEST(ForgedCart, BanksHaveTheChosenCrc) {
    for (const std::uint32_t crc : {0u, 0xFFFFFFFFu, 0xCBF43926u, 0x5A5A0001u}) {
        const auto a = sim::forge_bank(crc, 1);
        const auto b = sim::forge_bank(crc, 2);
        ASSERT_EQ(a.size(), sim::BANK_SIZE);
        EXPECT_EQ(zlib_crc(a), crc);
        EXPECT_EQ(zlib_crc(b), crc);
        EXPECT_NE(a, b);
    }
}

// Bank k starts at k * BANK_SIZE, for eight banks.
TEST_F(Reader, CartridgeBanksHaveTheirCrcs) {
    ASSERT_EQ(rom.size(), sim::CART_SIZE);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(zlib_crc(rom, k * sim::BANK_SIZE), crcs[k]) << "bank " << k;
}

// The mount holds exactly these two files. The data file's size follows its mode, and in missing
// mode the file is removed.
TEST_F(Reader, DriveHoldsTheTwoFiles) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(reader.mount_point()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"CMD.CMD", "K-VANTOR.DMP"}));
    EXPECT_EQ(std::filesystem::file_size(reader.path("K-VANTOR.DMP")), sim::DATA_FILE_SIZE);
    reader.set_data_file(sim::DataFile::short_file);
    EXPECT_EQ(std::filesystem::file_size(reader.path("K-VANTOR.DMP")),
              sim::ANSWER_SIZE + sim::SHORT_IDENTITY_SIZE);
    reader.set_data_file(sim::DataFile::missing);
    EXPECT_FALSE(std::filesystem::exists(reader.path("K-VANTOR.DMP")));
}

// 0xA000 lies 0x2000 = 8192 bytes into the 0x8000 window, so it reads the second half of bank 3.
TEST_F(Reader, ReadsServeTheFixedAndTheSelectedBank) {
    send(sealed(0x0E, 0x04, 0xC000, 8192));
    EXPECT_EQ(answer(0, 8192), rom_at(7 * sim::BANK_SIZE, 8192));
    send(sealed(0x0E, 0x05, 0xFFF3, 1, 0xF3));
    EXPECT_EQ(reader.selected_bank(), 3);
    send(sealed(0x0E, 0x04, 0xA000, 8192));
    EXPECT_EQ(answer(0, 8192), rom_at(3 * sim::BANK_SIZE + 8192, 8192));
    // Any value selects bank value & 7; writes below 0x8000 select nothing.
    send(sealed(0x0E, 0x05, 0x8000, 1, 0xFD));
    // 0xFD & 7 = 5.
    EXPECT_EQ(reader.selected_bank(), 5);
    send(sealed(0x0E, 0x05, 0x6000, 1, 0x02));
    EXPECT_EQ(reader.selected_bank(), 5);
    // Below 0x8000 the reader sees the open bus, the address's high byte.
    send(sealed(0x0E, 0x04, 0x7FFE, 4));
    EXPECT_EQ(answer(0, 4),
              (std::vector<std::uint8_t>{0x7F, 0x7F, rom[5 * sim::BANK_SIZE], rom[5 * sim::BANK_SIZE + 1]}));
}

// Flipping one bit of the low seal byte is enough for rejection. Rejected commands are still
// logged and kept, but the answer and the bank stay as they were.
TEST_F(Reader, BadMarkerOrSealIsNotCarriedOut) {
    send(sealed(0x0E, 0x04, 0xC000, 8192));
    Sector bad_marker = sealed(0x0E, 0x04, 0x8000, 8192);
    bad_marker[0] = 0x5B;
    Sector bad_seal = sealed(0x0E, 0x05, 0xFFF2, 1, 0xF2);
    bad_seal[511] ^= 1;
    send(bad_marker);
    send(bad_seal);
    EXPECT_EQ(answer(0, 8192), rom_at(7 * sim::BANK_SIZE, 8192));
    EXPECT_EQ(reader.selected_bank(), 0);
    const auto received = reader.commands();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_TRUE(received[0].accepted);
    EXPECT_FALSE(received[1].accepted);
    EXPECT_FALSE(received[2].accepted);
    EXPECT_EQ(received[2].bytes, bad_seal);
    EXPECT_EQ(written(), (std::vector<std::string>{"read 0xC000 8192", "rejected", "rejected"}));
}

// corrupt_reads(1) spoils exactly one answer in exactly one byte. The next identical read is
// correct, so the count is used up.
TEST_F(Reader, CorruptedAnswersDifferInOneByte) {
    reader.corrupt_reads(1);
    send(sealed(0x0E, 0x04, 0xC000, 8192));
    const auto bad = answer(0, 8192);
    const auto good = rom_at(7 * sim::BANK_SIZE, 8192);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < good.size(); ++i) differing += bad[i] != good[i];
    EXPECT_EQ(differing, 1u);
    send(sealed(0x0E, 0x04, 0xC000, 8192));
    EXPECT_EQ(answer(0, 8192), good);
}

// drop_answers(2) drops the next two commands, which are logged but have no effect. The third read
// is carried out from bank 0, which is still selected.
TEST_F(Reader, DroppedCommandsLeaveTheFormerAnswerAndBank) {
    send(sealed(0x0E, 0x04, 0xC000, 8192));
    reader.drop_answers(2);
    send(sealed(0x0E, 0x05, 0xFFF4, 1, 0xF4));
    send(sealed(0x0E, 0x04, 0x8000, 8192));
    EXPECT_EQ(reader.selected_bank(), 0);
    EXPECT_EQ(answer(0, 8192), rom_at(7 * sim::BANK_SIZE, 8192));
    EXPECT_EQ(written(), (std::vector<std::string>{"read 0xC000 8192", "dropped write 0xFFF4 0xF4",
                                                   "dropped read 0x8000 8192"}));
    send(sealed(0x0E, 0x04, 0x8000, 8192));
    EXPECT_EQ(answer(0, 8192), rom_at(0, 8192));
}

// The identity block sits at offset 8192, with the NUL-terminated name at byte 0 and "BOOT" at
// bytes 256 to 259.
TEST_F(Reader, IdentityBlockHoldsNameAndBoot) {
    auto block = answer(8192, 1024);
    ASSERT_EQ(block.size(), 1024u);
    EXPECT_STREQ(reinterpret_cast<const char*>(block.data()), "Sim Reader");
    EXPECT_EQ(std::string(block.begin() + 256, block.begin() + 260), "BOOT");
    EXPECT_EQ(block, reader.identity_block());

    reader.set_boot_marker(false);
    reader.set_name(std::string(300, 'n'));
    block = answer(8192, 1024);
    // A 300-character name is cut to 255 characters, so byte 255 stays the terminator before the
    // boot area.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block.data())), std::string(255, 'n'));
    EXPECT_NE(std::string(block.begin() + 256, block.begin() + 260), "BOOT");

    reader.set_data_file(sim::DataFile::short_file);
    EXPECT_EQ(answer(8192, 1024).size(), sim::SHORT_IDENTITY_SIZE);
}

// Opening without O_TRUNC and writing 2048 zero bytes hands the reader four 512-byte sectors. The
// later send truncates the file back to 512 bytes.
TEST_F(Reader, CommandFileIsTruncatedOnOpenAndRefusesWritesOnRequest) {
    const int fd = ::open(reader.path("CMD.CMD").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::write(fd, std::vector<std::uint8_t>(2048).data(), 2048), 2048);
    ::close(fd);
    send(sealed(0x0E, 0x01, 0, 0));
    EXPECT_EQ(std::filesystem::file_size(reader.path("CMD.CMD")), 512u);

    reader.refuse_writes(true);
    EXPECT_LT(::open(reader.path("CMD.CMD").c_str(), O_WRONLY), 0);
    EXPECT_EQ(errno, EROFS);
    EXPECT_EQ(reader.commands().size(), 5u);  // four zero sectors, then the identify
    EXPECT_EQ(std::filesystem::file_size(reader.path("CMD.CMD")), 512u);
}

// A write that is only closed never reaches the reader. fdatasync delivers it at the sync, and
// O_DSYNC delivers it at the write itself.
TEST_F(Reader, HeldWritesReachTheReaderOnlyWhenSyncedOrWrittenThrough) {
    reader.hold_writes_until_sync(true);
    const Sector identify = sealed(0x0E, 0x01, 0, 0);
    struct Case {
        const char* what;
        int flags;
        bool sync;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"closed only", O_WRONLY, false, {"open CMD.CMD w trunc", "write CMD.CMD 0 512"}},
        {"synced", O_WRONLY, true, {"open CMD.CMD w trunc", "write CMD.CMD 0 512", "sync CMD.CMD: identify"}},
        {"written through",
         O_WRONLY | O_DSYNC,
         false,
         {"open CMD.CMD w trunc dsync", "write CMD.CMD 0 512: identify"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reader.clear_events();
        const int fd = ::open(reader.path("CMD.CMD").c_str(), c.flags | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, identify.data(), identify.size()), 512);
        if (c.sync) {
            EXPECT_EQ(::fdatasync(fd), 0);
        }
        ::close(fd);
        EXPECT_EQ(sim::describe(reader.events()), c.log);
        // A command is expected exactly when the last log line names the identify.
        EXPECT_EQ(reader.commands().size(), c.log.back().find("identify") != std::string::npos ? 1u : 0u);
    }
}

// file_size shows the write at once, but stored() changes only after an fsync succeeds. A failed
// sync returns EIO and keeps the earlier 5 bytes.
TEST_F(Reader, OtherFilesAreStoredWhenSynced) {
    reader.hold_writes_until_sync(true);
    const int fd = ::open(reader.path("GAME.NES").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "image", 5), 5);
    EXPECT_TRUE(reader.stored("GAME.NES").empty());
    EXPECT_EQ(std::filesystem::file_size(reader.path("GAME.NES")), 5u);
    EXPECT_EQ(::fsync(fd), 0);
    EXPECT_EQ(reader.stored("GAME.NES"), (std::vector<std::uint8_t>{'i', 'm', 'a', 'g', 'e'}));

    reader.fail_syncs("GAME.NES");
    ASSERT_EQ(::write(fd, "!", 1), 1);
    EXPECT_EQ(::fsync(fd), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
    EXPECT_EQ(reader.stored("GAME.NES").size(), 5u);
    EXPECT_EQ(sim::describe(reader.events()).back(), "sync GAME.NES -> EIO");
}

// A cartridge of the wrong size throws invalid_argument. A TMPDIR under a folder that does not
// exist makes the mount fail with runtime_error.
TEST(SimReader, RefusesAWrongCartridgeAndAFailedMount) {
    EXPECT_THROW(sim::SimReader(std::vector<std::uint8_t>(100)), std::invalid_argument);
    const char* old = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", "/nonexistent/orvane", 1);
    EXPECT_THROW(sim::SimReader(std::vector<std::uint8_t>(sim::CART_SIZE)), std::runtime_error);
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
