// The NES dump end to end: the real worker thread against the simulated reader,
// found as a removable drive.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMutex>
#include <QStringList>

#include <fstream>
#include <iterator>

#include "tests/support/fake_system.h"
#include "tests/support/forged_cart.h"
#include "tests/support/marking_translator.h"
#include "tests/support/sim_reader.h"
#include "tests/support/temp_dir.h"
#include "worker/cart_table.h"
#include "worker/dump_thread.h"

namespace {

// Sixteen header bytes plus eight 16 KiB banks: 16 + 8 × 16384 = 131088.
constexpr std::size_t IMAGE_SIZE = 131088;
// The same sixteen bytes the worker copies to the front of its image, kept here separately so a
// change on either side fails the byte-for-byte test.
const std::vector<std::uint8_t> NES_HEADER = {0x4E, 0x45, 0x53, 0x1A, 0x08, 0x00, 0x21, 0x00,
                                              0,    0,    0,    0,    0,    0,    0,    0};

// Every signal of one run, in order, as "kind text".
QStringList run_job(DumpThread& worker) {
    // With no context object the lambdas run inside each emit on the worker's thread; the mutex
    // guards the list, which is read only after wait() returns.
    QStringList lines;
    QMutex lock;
    auto add = [&](const QString& line) {
        QMutexLocker locked(&lock);
        lines << line;
    };
    QObject::connect(&worker, &DumpThread::msg, [&](QString s) { add("msg " + s); });
    QObject::connect(&worker, &DumpThread::err, [&](QString s) { add("err " + s); });
    QObject::connect(&worker, &DumpThread::ok, [&](QString s) { add("ok " + s); });
    QObject::connect(&worker, &DumpThread::set_progress,
                     [&](int ile, int max) { add(QString("progress %1/%2").arg(ile).arg(max)); });
    QObject::connect(&worker, &DumpThread::error, [&](int result) { add(QString("error %1").arg(result)); });
    worker.start();
    worker.wait();
    // The lambdas hold references to this call's local list; dropping every connection keeps a
    // later run of the same worker, as in SavedAndSaveFailed, from writing to a list that no
    // longer exists.
    worker.disconnect();
    return lines;
}

std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    // A missing file leaves the stream failed and yields an empty vector, which the size checks
    // then reject.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> cartridge_of_row(int row) {
    // The tests treat the forged image as one whose bank i reads back with the row's entry i, so
    // the fixed bank identifies this row.
    return sim::forge_cartridge(cart_crc_tables[row]);
}

// The CRC-32 line of each row's image (header and forged cartridge), worked out once
// apart from the code under test, with Python's zlib.crc32.
const char* const FILE_CRC_LINES[CART_ROWS] = {
    "msg File CRC: 0xb93f5470", "msg File CRC: 0x5e6c19f2", "msg File CRC: 0xb8c436ae",
    "msg File CRC: 0xd2bbb3ee", "msg File CRC: 0xc480eb6d",
};

QStringList bank_lines(int row) {
    // Seven lines, numbered from 1 because the worker counts a bank only after it matches, with
    // the CRC as eight upper-case hex digits; row 4's first is "msg Dump bank 1 0E0BEE6D.".
    QStringList lines;
    for (int i = 0; i < 7; ++i)
        lines << QString::asprintf("msg Dump bank %d %.8X.", i + 1, cart_crc_tables[row][i]);
    return lines;
}

QString retry_line() {
    // The worker's retry text ends in a newline and is not translated, so it is matched with the
    // newline included.
    return "err Error crc, try again\n";
}

// Identifying the cartridge: the identify command, then the fixed bank read in two
// 8 KiB commands.
const std::vector<std::string> IDENTIFY_COMMANDS{"0E 01 0000 0", "0E 04 C000 8192", "0E 04 E000 8192"};

// Each test starts a simulated reader, runs one dump job on the real worker and inspects the
// signals, the commands the reader received and the saved file.
class DumpTest : public ::testing::Test {
protected:
    void start_reader(std::vector<std::uint8_t> rom) {
        // Tests that never call this leave reader null, so they must not use received(),
        // bank_selects() or the reader's paths.
        reader = std::make_unique<sim::SimReader>(std::move(rom));
        reader->set_name("K-Vantor R1");
        // As on a real drive: a command reaches the reader only once it is synced.
        reader->hold_writes_until_sync(true);
        // Registered as a removable mount so the worker's device search finds it; a fixed disk is
        // not taken for a reader, as NoReaderEndsWithProgressThenFailure shows.
        system.add_removable_mount(reader->mount_point());
    }
    QStringList dump_to(const std::filesystem::path& path) {
        // The job code and file name are read when run starts, so both are set before the thread
        // is started.
        worker.job = JOB_DUMP_NES;
        worker.file_name = QString::fromStdString(path.string());
        return run_job(worker);
    }
    int bank_selects() const {
        int count = 0;
        // Each bank attempt makes one opcode 0x05 command, so the count is the number of attempts:
        // 3 matches plus 128 misses gives 131.
        for (const auto& command : reader->commands()) count += command.opcode() == 0x05;
        return count;
    }
    // Every command the reader received, in order, as "prefix opcode address length"
    // (the length in decimal); a sector with a wrong marker or seal as "rejected".
    std::vector<std::string> received() const {
        std::vector<std::string> sent;
        for (const auto& c : reader->commands())
            sent.push_back(c.accepted ? QString::asprintf("%02X %02X %04X %u", c.prefix(), c.opcode(),
                                                          c.address(), c.length())
                                            .toStdString()
                                      : "rejected");
        return sent;
    }

    fake::FakeSystem system;
    std::unique_ptr<sim::SimReader> reader;
    sim::TempDir out;
    // Declared last, the worker is destroyed first, after its runs have been waited for and before
    // the reader and fake system it used.
    DumpThread worker;
};

// Run once for each table row, 0 to CART_ROWS - 1.
class SavedImage : public DumpTest, public ::testing::WithParamInterface<int> {};

TEST_P(SavedImage, IsTheCartridgeByteForByte) {
    const int row = GetParam();
    const auto rom = cartridge_of_row(row);
    start_reader(rom);
    // Saved on the reader's own drive: what counts is what reached it.
    const std::filesystem::path path = reader->path("GAME.NES");

    const QStringList lines = dump_to(path);

    const auto file = reader->stored("GAME.NES");
    // Checked with ASSERT so the iterator arithmetic below never runs past a short file.
    ASSERT_EQ(file.size(), IMAGE_SIZE);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 16), NES_HEADER);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), file.begin() + 16));
    // The fixed bank, row entry 7, must sit after the seven switchable banks, at 16 + 7 × 16384 =
    // 114704, even though it is read first.
    EXPECT_TRUE(std::equal(rom.begin() + 7 * 16384, rom.end(), file.begin() + 114704));

    QStringList expected{"msg Open device :K-Vantor R1"};
    // A successful run has no progress line; the path follows the success text with no space, and
    // the closing error(1) is the success code.
    expected << bank_lines(row) << "msg Save file success." + QString::fromStdString(path.string())
             << FILE_CRC_LINES[row] << "error 1";
    EXPECT_EQ(lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, SavedImage, ::testing::Range(0, CART_ROWS));

TEST_F(DumpTest, BankLinesKeepTheirLeadingZeros) {
    // Row 4's first bank CRC has a leading zero.
    start_reader(cartridge_of_row(4));
    const QStringList lines = dump_to(out / "row4.nes");
    ASSERT_GE(lines.size(), 3);
    // %.8X pads to eight digits; plain %X would give E0BEE6D.
    EXPECT_EQ(lines[1], "msg Dump bank 1 0E0BEE6D.");
}

TEST_F(DumpTest, NoReaderEndsWithProgressThenFailure) {
    // Only a fixed disk is mounted, so no reader is found and the worker stops before any
    // cartridge command.
    system.add_mount(out.path().string(), fake::BlockDevice::fixed_disk);
    const auto path = out / "never.nes";
    // A failed open is the only outcome that reports progress 1/1, always before error 0.
    EXPECT_EQ(dump_to(path), (QStringList{"err Open device error.", "progress 1/1", "error 0"}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(DumpTest, UnknownCartridgeSelectsNoBankAndLeavesTheFileAlone) {
    std::uint32_t crcs[8];
    std::copy(std::begin(cart_crc_tables[1]), std::end(cart_crc_tables[1]), crcs);
    // Entry 7 is the fixed-bank CRC, and this value matches no row's entry 7, so identification
    // fails.
    crcs[7] = 0x12345678;
    start_reader(sim::forge_cartridge(crcs));
    const auto path = out / "kept.nes";
    // Existing content shows that the worker returns before opening the output file.
    std::ofstream(path) << "earlier";

    EXPECT_EQ(dump_to(path),
              (QStringList{"msg Open device :K-Vantor R1", "err Not support this cartridge.", "error 0"}));
    // The verdict comes from the fixed bank as read, not from an answer area never filled.
    EXPECT_EQ(received(), IDENTIFY_COMMANDS);
    // No bank select was issued because the row lookup failed first.
    EXPECT_EQ(bank_selects(), 0);
    EXPECT_EQ(read_file(path), (std::vector<std::uint8_t>{'e', 'a', 'r', 'l', 'i', 'e', 'r'}));
}

TEST_F(DumpTest, ABankThatNeverMatchesFailsAtTheLimit) {
    std::uint32_t crcs[8];
    std::copy(std::begin(cart_crc_tables[2]), std::end(cart_crc_tables[2]), crcs);
    crcs[3] ^= 1;  // bank 3 never gives its table value
    start_reader(sim::forge_cartridge(crcs));
    const auto path = out / "never.nes";

    const QStringList lines = dump_to(path);

    QStringList expected{"msg Open device :K-Vantor R1"};
    expected << bank_lines(2).mid(0, 3);
    // Banks 0 to 2 match, then the fourth bank misses on every attempt until the count reaches 128
    // and stops the dump.
    for (int i = 0; i < 128; ++i) expected << retry_line();
    expected << "err Dump failed. please try again."
             << "error 0";
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(bank_selects(), 3 + 128);
    // Nothing is saved after a failed dump, so the file is never created.
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Each bank attempt is two read commands, after the two of the fixed bank.
constexpr int FIXED_BANK_READS = 2;
constexpr int READS_PER_ATTEMPT = 2;

// Misses are counted across the whole dump, not per bank: 100 on bank 0 and 28 on bank 5 reach the
// limit even though bank 0 then matches.
TEST_F(DumpTest, MismatchesAddUpAcrossBanks) {
    std::uint32_t crcs[8];
    std::copy(std::begin(cart_crc_tables[1]), std::end(cart_crc_tables[1]), crcs);
    crcs[5] ^= 1;  // bank 5 never gives its table value
    start_reader(sim::forge_cartridge(crcs));
    reader->corrupt_reads(100 * READS_PER_ATTEMPT, FIXED_BANK_READS);  // 100 bad reads of bank 0

    const QStringList lines = dump_to(out / "x.nes");

    QStringList expected{"msg Open device :K-Vantor R1"};
    for (int i = 0; i < 100; ++i) expected << retry_line();
    expected << bank_lines(1).mid(0, 5);
    // 100 + 28 = 128, the limit, so the dump stops on bank 5's 28th miss.
    for (int i = 0; i < 28; ++i) expected << retry_line();
    expected << "err Dump failed. please try again."
             << "error 0";
    EXPECT_EQ(lines, expected);
}

// 127 misses on bank 0, one under the limit, and then every bank matches.
TEST_F(DumpTest, OneMismatchBelowTheLimitStillSaves) {
    const auto rom = cartridge_of_row(2);
    start_reader(rom);
    reader->corrupt_reads(127 * READS_PER_ATTEMPT, FIXED_BANK_READS);
    const auto path = out / "x.nes";

    const QStringList lines = dump_to(path);

    EXPECT_EQ(lines.count(retry_line()), 127);
    // Entry 0 is the open line and entries 1 to 127 are retries, so the bank lines start at index
    // 128.
    EXPECT_EQ(lines.mid(128, 7), bank_lines(2));
    EXPECT_EQ(lines.last(), "error 1");
    const auto file = read_file(path);
    ASSERT_EQ(file.size(), IMAGE_SIZE);
    EXPECT_TRUE(std::equal(rom.begin(), rom.end(), file.begin() + 16));
}

TEST_F(DumpTest, ReaderNameAndPathAreShownAsText) {
    start_reader(cartridge_of_row(3));
    // Name and path both carry HTML characters; the worker escapes each because its messages are
    // shown as HTML.
    reader->set_name("<b>R&D</b>");
    const auto path = out / "a<i>&amp;.nes";

    const QStringList lines = dump_to(path);

    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.first(), "msg Open device :&lt;b&gt;R&amp;D&lt;/b&gt;");
    EXPECT_TRUE(lines.contains("msg Save file success." +
                               QString::fromStdString((out / "a&lt;i&gt;&amp;amp;.nes").string())));
    EXPECT_EQ(lines.last(), "error 1");
}

struct SaveFailure {
    const char* name;
    // Builds the output path inside the fixture's temp dir; name becomes the test's suffix.
    std::function<std::filesystem::path(const sim::TempDir&)> target;
};

class FailedSave : public DumpTest, public ::testing::WithParamInterface<SaveFailure> {};

// Both targets fail only after all seven banks are read, so the bank lines come before the save
// error and no file is left.
TEST_P(FailedSave, IsReportedAndNeverSuccess) {
    start_reader(cartridge_of_row(0));
    const auto path = GetParam().target(out);

    const QStringList lines = dump_to(path);

    QStringList expected{"msg Open device :K-Vantor R1"};
    expected << bank_lines(0) << "err Save file error."
             << "error 0";
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(Targets, FailedSave,
                         ::testing::Values(SaveFailure{"MissingFolder",
                                                       [](const sim::TempDir& dir) {
                                                           // The parent folder does not exist, so the file
                                                           // cannot be created.
                                                           return dir / "no-such-folder" / "x.nes";
                                                       }},
                                           SaveFailure{"PathOver259Units",
                                                       [](const sim::TempDir& dir) {
                                                           // 260 units in all: one over the limit, though the
                                                           // file system would take it.
                                                           const std::string base = (dir / "").string();
                                                           // Counting chars matches UTF-16 units while the temp
                                                           // path is ASCII; the worker copies only paths under
                                                           // 260 units, so this one never reaches save_file.
                                                           return std::filesystem::path(
                                                               base + std::string(260 - base.size(), 'n'));
                                                       }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DumpTest, ImageThatCannotBeSyncedIsASaveError) {
    start_reader(cartridge_of_row(0));
    // The write goes through but its sync fails, so nothing reaches the reader's stored contents.
    reader->fail_syncs("GAME.NES");
    const QStringList lines = dump_to(reader->path("GAME.NES"));
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"err Save file error.", "error 0"}));
    // The failed sync is the last event the reader saw.
    EXPECT_EQ(sim::describe(reader->events()).back(), "sync GAME.NES -> EIO");
    EXPECT_TRUE(reader->stored("GAME.NES").empty());
    // The file is left as the write left it.
    EXPECT_EQ(read_file(reader->path("GAME.NES")).size(), IMAGE_SIZE);
}

TEST_F(DumpTest, ReadOnlyTargetIsASaveError) {
    start_reader(cartridge_of_row(0));
    // Writes through the view are expected to fail; the check then looks at the underlying folder.
    sim::ReadOnlyView view(out.path());
    const QStringList lines = dump_to(view / "x.nes");
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"err Save file error.", "error 0"}));
    EXPECT_FALSE(std::filesystem::exists(out / "x.nes"));
}

// A file system with room for half the image.
class SmallTmpfs {
public:
    SmallTmpfs() {
        // 64 KiB holds about half of the 131088-byte image, so the write comes up short; mounting
        // needs privileges, and failure throws rather than testing an ordinary directory.
        if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            throw std::system_error(errno, std::generic_category(), "tmpfs mount");
    }
    // dir_ is built before the mount and destroyed after this unmount, so the folder outlives the
    // file system on it; MNT_DETACH lets the unmount go through even if something still holds it.
    ~SmallTmpfs() { ::umount2(dir_.path().c_str(), MNT_DETACH); }
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

private:
    sim::TempDir dir_;
};

TEST_F(DumpTest, ShortWriteIsASaveError) {
    start_reader(cartridge_of_row(0));
    SmallTmpfs small;
    const QStringList lines = dump_to(small / "x.nes");
    EXPECT_EQ(lines.mid(lines.size() - 2), (QStringList{"err Save file error.", "error 0"}));
    // Part of the image reached the disk, yet a short write still counts as a failed save.
    EXPECT_LT(read_file(small / "x.nes").size(), IMAGE_SIZE);
}

TEST_F(DumpTest, PathOf259UnitsIsSaved) {
    start_reader(cartridge_of_row(0));
    const std::string base = (out / "").string();
    // 259 units, one under the 260-unit buffer that also holds the terminator, is the longest path
    // the worker takes.
    const std::filesystem::path path(base + std::string(259 - base.size(), 'k'));
    const QStringList lines = dump_to(path);
    EXPECT_EQ(lines.last(), "error 1");
    EXPECT_EQ(read_file(path).size(), IMAGE_SIZE);
}

// Texts marked "[...]" went through the worker's translation lookup; the data and
// the two fixed error lines do not.
class TranslatedDump : public DumpTest {
protected:
    // QCoreApplication keeps a reference to argc and uses argv, so both are static and outlive
    // each fixture's app.
    static inline int argc = 1;
    static inline char name[] = "dump_nes_test";
    static inline char* argv[] = {name};
    // By declaration order the application is built before the translator and destroyed after it.
    QCoreApplication app{argc, argv};
    MarkingTranslator translator{"DumpThread"};
};

TEST_F(TranslatedDump, NoReader) {
    // No reader is started, so the open fails; the progress line holds only numbers and stays
    // unmarked.
    EXPECT_EQ(dump_to(out / "x.nes"), (QStringList{"err [Open device error.]", "progress 1/1", "error 0"}));
}

TEST_F(TranslatedDump, UnknownCartridge) {
    std::uint32_t crcs[8];
    std::copy(std::begin(cart_crc_tables[0]), std::end(cart_crc_tables[0]), crcs);
    crcs[7] = 0x12345678;
    start_reader(sim::forge_cartridge(crcs));
    EXPECT_EQ(dump_to(out / "x.nes"),
              (QStringList{"msg [Open device :]K-Vantor R1", "err Not support this cartridge.", "error 0"}));
    EXPECT_EQ(received(), IDENTIFY_COMMANDS);
}

TEST_F(TranslatedDump, MismatchLimit) {
    std::uint32_t crcs[8];
    std::copy(std::begin(cart_crc_tables[0]), std::end(cart_crc_tables[0]), crcs);
    crcs[0] ^= 1;
    start_reader(sim::forge_cartridge(crcs));
    const QStringList lines = dump_to(out / "x.nes");
    // Open line, 128 retries, the failure text and error 0 make 131 entries.
    ASSERT_EQ(lines.size(), 131);
    EXPECT_EQ(lines[1], retry_line());
    EXPECT_EQ(lines[129], "err [Dump failed. please try again.]");
}

TEST_F(TranslatedDump, SavedAndSaveFailed) {
    start_reader(cartridge_of_row(0));
    const auto path = out / "x.nes";
    const QStringList saved = dump_to(path);
    // Open line, seven bank lines, success, CRC and error 1 make 11.
    ASSERT_EQ(saved.size(), 11);
    EXPECT_EQ(saved.mid(1, 7), bank_lines(0));
    EXPECT_EQ(saved[8], "msg [Save file success.]" + QString::fromStdString(path.string()));
    // Only the prefix is translated; the CRC digits are appended after it.
    EXPECT_TRUE(saved[9].startsWith("msg [File CRC: 0x]"));

    // The same worker runs again; the missing folder fails the save after the same eight opening
    // lines.
    EXPECT_EQ(dump_to(out / "no-folder" / "x.nes").mid(8),
              (QStringList{"err [Save file error.]", "error 0"}));
}

}  // namespace
