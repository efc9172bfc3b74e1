/*
 * Tests the device mailbox: write_cmd_file, send_command and read_dmp_file, against a temporary
 * folder and against the simulated reader. Before writing, write_cmd_file seals each whole
 * 512-byte record in the caller's buffer: marker 0x5A in byte 0, then the CRC-16/XMODEM of bytes
 * 0..509, high byte in 510 and low byte in 511. The file is then opened, truncated, written in one
 * call and synced, and only a successful sync counts. read_dmp_file opens the data file uncached
 * and asks at least 1024 bytes of it. Both calls build their file names from the global root path
 * each time they run, so every fixture resets it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "device/discovery.h"
#include "device/mailbox.h"
#include "tests/support/forged_cart.h"
#include "tests/support/sim_reader.h"
#include "tests/support/temp_dir.h"

namespace {

using sim::command_sector;
using sim::Sector;

// Reads through stream buffer iterators, so every byte comes back as stored, with no whitespace
// skipped.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream opens with truncation, so any earlier content longer than `bytes` is gone.
void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Empties root_path after a test.
class RootPathTest : public ::testing::Test {
protected:
    // The root path is global and is read by every mailbox call, so a value left behind would send
    // the next test's files elsewhere.
    ~RootPathTest() override { sim::set_root_path(""); }
};

// The working directory for the life of the object.
class CurrentDir {
public:
    // old_ is taken in the initializer, before the body moves, so the destructor returns to the
    // directory in force when the object was built.
    explicit CurrentDir(const std::string& dir) : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~CurrentDir() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

// ---- The seal ----------------------------------------------------------------

TEST(CommandSeal, Crc16TableHoldsTheCrcOfEachSingleByte) {
    // The reference computes every entry from scratch, so a wrong entry is reported by its index.
    for (unsigned i = 0; i < 256; ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        EXPECT_EQ(crc16_table[i], sim::xmodem_crc16(&byte, 1)) << "entry " << i;
    }
}

// The fixed string pins the exact variant, and the random lengths run 1, 398, 795 and so on up to
// 2780 (seed 7), covering many lengths with no alignment in common.
TEST(CommandSeal, Crc16IsXmodem) {
    EXPECT_EQ(crc16_calc(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0x31C3);
    // The empty input must give the initial value 0 without reading through the null pointer.
    EXPECT_EQ(crc16_calc(nullptr, 0), 0);
    for (unsigned seed = 0; seed < 8; ++seed) {
        const auto data = sim::random_bytes(1 + seed * 397, seed);
        EXPECT_EQ(crc16_calc(data.data(), static_cast<std::uint32_t>(data.size())),
                  sim::xmodem_crc16(data.data(), data.size()));
    }
}

// Points the root path at a fresh temporary folder, so CMD.CMD lands there and can be read back.
class CommandFileTest : public RootPathTest {
protected:
    CommandFileTest() { sim::set_root_path(dir.path().string()); }
    sim::TempDir dir;
};

// The expected seals are the CRC's high and low bytes. For identify, 0xEE goes to byte 510 and
// 0x21 to byte 511.
TEST_F(CommandFileTest, KnownRecordsGetTheirSeals) {
    struct Case {
        const char* what;
        Sector sector;
        std::uint8_t high, low;
    };
    const Case cases[] = {
        {"identify", command_sector(0x0E, 0x01), 0xEE, 0x21},
        {"read 8192 at 0x8000", command_sector(0x0E, 0x04, 0x8000, 8192), 0xC5, 0xD8},
        {"write 0xF0 to 0xFFF0", command_sector(0x0E, 0x05, 0xFFF0, 1, 0xF0), 0x13, 0x15},
    };
    for (const Case& c : cases) {
        // The marker is written over whatever byte 0 held, and an old seal plays no part.
        for (const std::uint8_t junk : {0x00, 0xA7}) {
            SCOPED_TRACE(std::string(c.what) + ", junk " + std::to_string(junk));
            Sector s = c.sector;
            s[0] = junk;
            s[510] = junk;
            // The complement makes the two old seal bytes differ, so neither one matches by
            // chance.
            s[511] = static_cast<std::uint8_t>(~junk);
            ASSERT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), SECTOR_SIZE);

            // Built from the clean sector, so only bytes 0, 510 and 511 may differ from the
            // command. Every byte from 1 to 509 must come through untouched.
            Sector expected = c.sector;
            expected[0] = 0x5A;
            expected[510] = c.high;
            expected[511] = c.low;
            EXPECT_EQ(s, expected);
            // The file holds the sealed bytes, which shows that the seal goes into the caller's
            // buffer before the write.
            EXPECT_EQ(file_bytes(dir / "CMD.CMD"), std::vector<std::uint8_t>(s.begin(), s.end()));
        }
    }
}

// A 3000-byte file ends up exactly 512 bytes long, so the file is truncated and not just
// overwritten from the start.
TEST_F(CommandFileTest, ReplacesWhatTheFileHeld) {
    write_file(dir / "CMD.CMD", std::vector<std::uint8_t>(3000, 0x77));
    Sector s = command_sector(0x0E, 0x01);
    ASSERT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), SECTOR_SIZE);
    EXPECT_EQ(file_bytes(dir / "CMD.CMD"), std::vector<std::uint8_t>(s.begin(), s.end()));
}

// Zero bytes hold no whole record, so nothing is sealed, but the file is still created or emptied.
TEST_F(CommandFileTest, SizeZeroLeavesAnEmptyFile) {
    std::uint8_t unused = 0x33;
    EXPECT_EQ(write_cmd_file(&unused, 0), 0u);
    EXPECT_EQ(unused, 0x33);
    ASSERT_TRUE(std::filesystem::exists(dir / "CMD.CMD"));
    EXPECT_EQ(std::filesystem::file_size(dir / "CMD.CMD"), 0u);

    // An existing 512-byte file is emptied as well, not left as it was.
    write_file(dir / "CMD.CMD", std::vector<std::uint8_t>(512, 0x77));
    EXPECT_EQ(write_cmd_file(&unused, 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir / "CMD.CMD"), 0u);
}

TEST_F(CommandFileTest, TrailingPartOfARecordIsWrittenUnsealed) {
    // Sealing a record that the buffer holds only in part would write past its end.
    std::vector<std::uint8_t> buffer(600, 0x11);
    // 600 bytes hold one whole record (bytes 0 to 511) and 88 trailing bytes. Only the whole
    // record is sealed.
    ASSERT_EQ(write_cmd_file(buffer.data(), 600), 600u);
    EXPECT_EQ(buffer[0], 0x5A);
    // buffer[0] already holds the marker at this point, so this checks that the seal covers the
    // marker byte as well.
    const std::uint16_t seal = sim::xmodem_crc16(buffer.data(), 510);
    EXPECT_EQ(buffer[510], seal >> 8);
    EXPECT_EQ(buffer[511], seal & 0xFF);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 512, buffer.end()),
              std::vector<std::uint8_t>(88, 0x11));
    EXPECT_EQ(file_bytes(dir / "CMD.CMD"), buffer);
}

// With a folder that does not exist, the open fails and the call returns 0. Sealing has already
// happened by then, and the folder is not created.
TEST_F(CommandFileTest, MissingFolderGivesZero) {
    sim::set_root_path((dir / "absent").string());
    Sector s = command_sector(0x0E, 0x01);
    EXPECT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), 0u);
    EXPECT_EQ(s[0], 0x5A) << "sealed all the same";
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

// ---- On the simulated reader -----------------------------------------------

class MailboxOnReader : public RootPathTest {
protected:
    // rom is declared before reader, so it is forged before the reader is built from it.
    MailboxOnReader() : rom(sim::forge_cartridge(crcs)), reader(rom) {
        // With writes held, the reader sees a command only when it is synced. This lets the tests
        // show that write_cmd_file syncs.
        reader.hold_writes_until_sync(true);
        sim::set_root_path(reader.mount_point());
    }

    // Has the reader put the 8192 bytes at 0xC000 at offset 0 of the data file.
    void load_answer() {
        // The reader puts its answer at offset 0 of the data file. Clearing the events afterwards
        // leaves each test with only its own log.
        Sector s = command_sector(0x0E, 0x04, 0xC000, 8192);
        ASSERT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), SECTOR_SIZE);
        reader.clear_events();
    }
    // The data file as the reader serves it after load_answer().
    std::vector<std::uint8_t> data_file() const {
        // 0xC000 is served from bank 7, so the answer is bank 7's first ANSWER_SIZE bytes,
        // followed by the identity block.
        std::vector<std::uint8_t> bytes(rom.begin() + 7 * sim::BANK_SIZE,
                                        rom.begin() + 7 * sim::BANK_SIZE + sim::ANSWER_SIZE);
        const auto block = reader.identity_block();
        bytes.insert(bytes.end(), block.begin(), block.end());
        return bytes;
    }

    static constexpr std::uint32_t crcs[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<std::uint8_t> rom;
    sim::SimReader reader;
    // Aligned to 4096 for uncached reads, and larger than any read here, so bytes past the count
    // can be checked for 0xEE.
    alignas(4096) std::uint8_t buffer[16384];
};

// The reader logs the command at the sync, because the fixture holds writes until then.
TEST_F(MailboxOnReader, CommandIsOneOpenTruncateAndWrite) {
    Sector s = command_sector(0x0E, 0x01);
    EXPECT_EQ(send_command(s.data(), SECTOR_SIZE), SECTOR_SIZE);
    EXPECT_EQ(sim::describe(reader.events()),
              (std::vector<std::string>{"open CMD.CMD w", "truncate CMD.CMD 0", "write CMD.CMD 0 512",
                                        "sync CMD.CMD: identify"}));
    // The bytes received equal s, which send_command sealed in place.
    const auto received = reader.commands();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].accepted);
    EXPECT_EQ(received[0].bytes, s);
}

// Both records are sealed in one buffer and sent in a single 1024-byte write. Their seals match
// those of the same records sent on their own.
TEST_F(MailboxOnReader, TwoRecordsAreSealedEachAndWrittenAtOnce) {
    std::array<std::uint8_t, 2 * SECTOR_SIZE> two{};
    const Sector first = command_sector(0x0E, 0x01);
    const Sector second = command_sector(0x0E, 0x04, 0x8000, 8192);
    std::copy(first.begin(), first.end(), two.begin());
    std::copy(second.begin(), second.end(), two.begin() + SECTOR_SIZE);

    EXPECT_EQ(write_cmd_file(two.data(), 2 * SECTOR_SIZE), 1024u);
    EXPECT_EQ(sim::describe(reader.events()),
              (std::vector<std::string>{"open CMD.CMD w", "truncate CMD.CMD 0", "write CMD.CMD 0 1024",
                                        "sync CMD.CMD: identify; read 0x8000 8192"}));
    EXPECT_EQ(two[510], 0xEE);
    EXPECT_EQ(two[511], 0x21);
    EXPECT_EQ(two[512 + 510], 0xC5);
    EXPECT_EQ(two[512 + 511], 0xD8);
    const auto received = reader.commands();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0].accepted && received[1].accepted);
}

// Sizes up to 1024 read a whole 1024 bytes from the file but copy only size of them. Larger sizes
// read exactly size. For example, 100 at offset 8192 asks 1024 of the file.
TEST_F(MailboxOnReader, ReadSizeChoosesTheShortOrTheDirectPath) {
    load_answer();
    const auto file = data_file();
    struct Case {
        std::int32_t offset;
        std::uint32_t size;
        std::uint64_t file_read;  // bytes asked of the file
    };
    const Case cases[] = {
        {0, 1, 1024},    {0, 100, 1024},    {0, 1024, 1024},    {0, 1025, 1025},
        {0, 8192, 8192}, {8192, 100, 1024}, {8192, 1024, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " size " + std::to_string(c.size));
        reader.clear_events();
        // Filling with 0xEE makes any byte written past the count stand out.
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(read_dmp_file(c.offset, buffer, c.size), c.size);
        EXPECT_EQ(sim::describe(reader.events()),
                  (std::vector<std::string>{
                      "open K-VANTOR.DMP r direct",
                      "read K-VANTOR.DMP " + std::to_string(c.offset) + " " + std::to_string(c.file_read)}));
        EXPECT_TRUE(std::equal(buffer, buffer + c.size, file.begin() + c.offset));
        EXPECT_TRUE(std::all_of(buffer + c.size, buffer + sizeof buffer, [](std::uint8_t b) {
            return b == 0xEE;
        })) << "bytes beyond the count were written";
    }
}

// The short data file ends SHORT_IDENTITY_SIZE bytes after offset 8192. A read of 1024 or 2048
// there reports that count and writes nothing further.
TEST_F(MailboxOnReader, ReadEndingAtTheEndOfTheFileDeliversWhatItGot) {
    reader.set_data_file(sim::DataFile::short_file);
    const auto block = reader.identity_block();
    for (const std::uint32_t size : {1024u, 2048u}) {
        SCOPED_TRACE(size);
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(read_dmp_file(8192, buffer, size), sim::SHORT_IDENTITY_SIZE);
        EXPECT_TRUE(std::equal(buffer, buffer + sim::SHORT_IDENTITY_SIZE, block.begin()));
        EXPECT_EQ(buffer[sim::SHORT_IDENTITY_SIZE], 0xEE);
    }
}

// When the open fails, the call returns 0 before touching the buffer, and the reader logs no event
// at all.
TEST_F(MailboxOnReader, MissingDataFileLeavesTheBufferAsItWas) {
    reader.set_data_file(sim::DataFile::missing);
    for (const std::uint32_t size : {100u, 1024u, 8192u}) {
        SCOPED_TRACE(size);
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_EQ(read_dmp_file(0, buffer, size), 0u);
        EXPECT_TRUE(std::all_of(buffer, buffer + sizeof buffer, [](std::uint8_t b) { return b == 0xEE; }));
    }
    EXPECT_TRUE(reader.events().empty());
}

// A null buffer returns 0 before any open.
TEST_F(MailboxOnReader, DirectReadWithoutABufferOpensNothing) {
    const std::u16string name = std::filesystem::path(reader.path("K-VANTOR.DMP")).u16string();
    EXPECT_EQ(read_file_direct(name.c_str(), nullptr, 8192, 0), 0u);
    EXPECT_TRUE(reader.events().empty());
}

// The refused open returns 0 after the record is already sealed, so s keeps its marker and seal
// while the reader receives nothing.
TEST_F(MailboxOnReader, RefusedCommandFileGivesZeroAndBreaksNothing) {
    load_answer();
    reader.refuse_writes(true);
    Sector s = command_sector(0x0E, 0x04, 0x8000, 8192);
    EXPECT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), 0u);
    EXPECT_EQ(s[0], 0x5A);
    EXPECT_EQ(s[510], 0xC5);
    EXPECT_EQ(sim::describe(reader.events()), (std::vector<std::string>{"open CMD.CMD w -> EROFS"}));
    EXPECT_TRUE(reader.commands().empty());

    // The data file still answers, with the earlier answer.
    EXPECT_EQ(read_dmp_file(0, buffer, 8192), 8192u);
    EXPECT_TRUE(std::equal(buffer, buffer + 8192, data_file().begin()));

    // Sending the same already-sealed s again gives the same bytes, since the old seal plays no
    // part in the new one.
    reader.refuse_writes(false);
    EXPECT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), SECTOR_SIZE);
    EXPECT_EQ(reader.commands().size(), 1u);
}

// The write itself succeeded, but a failed sync makes the call return 0, and the held command
// never reaches the reader.
TEST_F(MailboxOnReader, CommandThatCannotBeSyncedIsAFailedWrite) {
    reader.fail_syncs("CMD.CMD");
    Sector s = command_sector(0x0E, 0x01);
    EXPECT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), 0u);
    EXPECT_EQ(sim::describe(reader.events()),
              (std::vector<std::string>{"open CMD.CMD w", "truncate CMD.CMD 0", "write CMD.CMD 0 512",
                                        "sync CMD.CMD -> EIO"}));
    EXPECT_TRUE(reader.commands().empty());
}

// Switching the root path between calls moves the next write and read to the other reader, so
// names are not cached from an earlier call.
TEST_F(MailboxOnReader, NamesFollowRootPathOnEveryCall) {
    sim::SimReader other(rom);
    Sector s = command_sector(0x0E, 0x01);
    ASSERT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), SECTOR_SIZE);
    sim::set_root_path(other.mount_point());
    ASSERT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), SECTOR_SIZE);
    ASSERT_EQ(read_dmp_file(8192, buffer, 1024), 1024u);
    EXPECT_EQ(reader.commands().size(), 1u);
    EXPECT_EQ(other.commands().size(), 1u);
    // The read at offset 8192 went to the other reader, which shows that read_dmp_file uses the
    // new root path too.
    EXPECT_EQ(sim::describe(other.events()).back(), "read K-VANTOR.DMP 8192 1024");
    EXPECT_EQ(sim::describe(reader.events()).back(), "sync CMD.CMD: identify");
}

// An empty root path gives bare names, which resolve against the current directory set by
// CurrentDir.
TEST_F(MailboxOnReader, EmptyRootPathNamesFilesInTheCurrentDirectory) {
    sim::set_root_path("");
    const CurrentDir in_reader(reader.mount_point());
    Sector s = command_sector(0x0E, 0x01);
    EXPECT_EQ(write_cmd_file(s.data(), SECTOR_SIZE), SECTOR_SIZE);
    EXPECT_EQ(read_dmp_file(8192, buffer, 1024), 1024u);
    EXPECT_EQ(sim::describe(reader.events()),
              (std::vector<std::string>{"open CMD.CMD w", "truncate CMD.CMD 0", "write CMD.CMD 0 512",
                                        "sync CMD.CMD: identify", "open K-VANTOR.DMP r direct",
                                        "read K-VANTOR.DMP 8192 1024"}));
    EXPECT_TRUE(std::equal(buffer, buffer + 1024, reader.identity_block().begin()));
}

}  // namespace
