/*
 * Checks save_file, which takes a UTF-16 path and a buffer and returns the number of bytes saved,
 * or 0 when the file could not be created, locked, replaced or synced. Each test works in a
 * temporary folder or on a simulated drive, then reads the file back to confirm that a failure
 * left the old content or no file at all.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fstream>
#include <iterator>
#include <string>

#include "device/file_writer.h"
#include "platform/platform.h"
#include "tests/support/sim_reader.h"
#include "tests/support/temp_dir.h"

namespace {

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The path is converted to UTF-16 first, so every test also exercises save_file's conversion back
// to a file system path.
std::uint32_t save(const std::filesystem::path& path, const std::string& text) {
    return save_file(path.u16string().c_str(), reinterpret_cast<const std::uint8_t*>(text.data()),
                     static_cast<std::uint32_t>(text.size()));
}

TEST(SaveFile, CreatesTheFileWithTheBytes) {
    sim::TempDir dir;
    // The UTF-16 path reaches the file system as UTF-8.
    const auto path = dir / "Bänk \xF0\x9F\x8E\xAE.nes";
    const std::string image(131088, 'N');
    EXPECT_EQ(save(path, image), image.size());
    EXPECT_EQ(file_text(path), image);
}

TEST(SaveFile, ReplacesALongerFileExactly) {
    sim::TempDir dir;
    write_text(dir / "out.nes", std::string(5000, 'x'));
    // The 11 new bytes replace all 5000 old ones, so the file is truncated rather than overwritten
    // in place.
    EXPECT_EQ(save(dir / "out.nes", "short image"), 11u);
    EXPECT_EQ(file_text(dir / "out.nes"), "short image");
}

TEST(SaveFile, LengthZeroLeavesAnEmptyFile) {
    sim::TempDir dir;
    EXPECT_EQ(save(dir / "new.nes", ""), 0u);
    EXPECT_TRUE(std::filesystem::exists(dir / "new.nes"));
    write_text(dir / "old.nes", "content");
    // A zero-length save still truncates an existing file, and it returns 0, the same value as a
    // failure.
    EXPECT_EQ(save(dir / "old.nes", ""), 0u);
    EXPECT_EQ(std::filesystem::file_size(dir / "old.nes"), 0u);
}

TEST(SaveFile, MissingFolderGivesZeroAndCreatesNothing) {
    sim::TempDir dir;
    EXPECT_EQ(save(dir / "absent" / "out.nes", "image"), 0u);
    // When the parent folder is missing, neither a file nor a folder is created.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SaveFile, FileHeldByAnotherOpenerIsLeftAlone) {
    sim::TempDir dir;
    write_text(dir / "held.nes", "their content");
    const platform::File holder(::open((dir / "held.nes").c_str(), O_RDWR));
    // Another descriptor holds an exclusive flock, and save_file returns 0 without waiting for it.
    ASSERT_EQ(::flock(holder.fd(), LOCK_EX), 0);
    EXPECT_EQ(save(dir / "held.nes", "image"), 0u);
    EXPECT_EQ(file_text(dir / "held.nes"), "their content");
}

TEST(SaveFile, ImageThatCannotBeSyncedGivesZeroAndStaysAsWritten) {
    sim::SimReader drive(std::vector<std::uint8_t>(sim::CART_SIZE, 0));
    // The simulated drive keeps written data pending until a sync succeeds, and syncing OUT.NES
    // fails.
    drive.hold_writes_until_sync(true);
    drive.fail_syncs("OUT.NES");
    const std::string image(131088, 'N');
    EXPECT_EQ(save(drive.path("OUT.NES"), image), 0u);
    // The file reads back whole, yet nothing reached the drive's stored content; the failed sync
    // alone makes the result 0.
    EXPECT_EQ(file_text(drive.path("OUT.NES")), image);
    EXPECT_TRUE(drive.stored("OUT.NES").empty());
}

TEST(SaveFile, ReadOnlyPlaceGivesZero) {
    sim::TempDir dir;
    write_text(dir / "old.nes", "content");
    const sim::ReadOnlyView view(dir.path());
    // Replacing an existing file and creating a new one both fail through the read-only view, and
    // the real folder is left unchanged.
    EXPECT_EQ(save(view / "old.nes", "image"), 0u);
    EXPECT_EQ(save(view / "new.nes", "image"), 0u);
    EXPECT_EQ(file_text(dir / "old.nes"), "content");
    EXPECT_FALSE(std::filesystem::exists(dir / "new.nes"));
}

}  // namespace
