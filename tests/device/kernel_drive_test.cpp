// The device link on a real kernel file system, where a closed file is not yet on
// the device and uncached reads must meet the block layer's alignment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/cart.h"
#include "device/file_writer.h"
#include "device/mailbox.h"
#include "tests/support/forged_cart.h"
#include "tests/support/loop_drive.h"
#include "tests/support/sim_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class OnKernelDrive : public ::testing::Test {
protected:
    OnKernelDrive() { sim::set_root_path(drive.mount_point().string()); }
    ~OnKernelDrive() override { sim::set_root_path(""); }

    // Has `write` write `size` random bytes (which it may change in place, as the
    // seal does) and shows that they reached the device through it. An attempt that
    // writeback from elsewhere may have helped is made again.
    void expect_on_the_device(std::size_t size, const std::function<void(Bytes&)>& write) {
        for (std::uint32_t attempt = 1; attempt <= ATTEMPTS; ++attempt) {
            const sim::Witness witness(drive);
            Bytes bytes = sim::random_bytes(size, attempt);
            write(bytes);
            ASSERT_TRUE(drive.holds(bytes)) << "attempt " << attempt;
            if (!witness.disturbed()) return;
        }
        skip_as_unseen();
    }

    // Every attempt held what was asked of it, but writeback from elsewhere may have
    // helped each time: nothing was shown either way.
    static void skip_as_unseen() {
        GTEST_SKIP() << "writeback from elsewhere ran during each of " << ATTEMPTS << " attempts";
    }

    static constexpr std::uint32_t ATTEMPTS = 50;
    sim::LoopDrive drive;
};

TEST_F(OnKernelDrive, ReplacedFileStaysInTheCacheAfterItsClose) {
    // What the tests below rely on: a file replaced as the device link replaces its
    // files is still only in the cache once closed.
    const auto path = drive / "plain";
    std::ofstream(path) << "earlier content";
    for (std::uint32_t attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        const sim::Witness witness(drive);
        const Bytes bytes = sim::random_bytes(512, attempt);
        const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), 512);
        ASSERT_EQ(::close(fd), 0);
        if (sim::LoopDrive::dirty_in_cache(path)) return;
        ASSERT_TRUE(witness.disturbed()) << "the close sent the file to the device";
    }
    skip_as_unseen();
}

TEST_F(OnKernelDrive, CommandSectorIsOnTheDeviceWhenWriteCmdFileReturns) {
    expect_on_the_device(SECTOR_SIZE, [](Bytes& sector) {
        ASSERT_EQ(write_cmd_file(sector.data(), SECTOR_SIZE), SECTOR_SIZE);
        ASSERT_EQ(sector[0], SECTOR_MARKER);  // sealed in place
    });
}

TEST_F(OnKernelDrive, SavedImageIsOnTheDevice) {
    const std::u16string path = (drive / "game.nes").u16string();
    expect_on_the_device(131088, [&](Bytes& image) {
        ASSERT_EQ(save_file(path.c_str(), image.data(), static_cast<std::uint32_t>(image.size())),
                  image.size());
    });
}

TEST_F(OnKernelDrive, UncachedReadsGiveTheFileBytes) {
    const Bytes data_file = sim::random_bytes(sim::DATA_FILE_SIZE, 4);
    std::ofstream(drive / "K-VANTOR.DMP", std::ios::binary)
        .write(reinterpret_cast<const char*>(data_file.data()),
               static_cast<std::streamsize>(data_file.size()));
    const auto at = [&](std::size_t offset, std::size_t size) {
        return Bytes(data_file.begin() + static_cast<std::ptrdiff_t>(offset),
                     data_file.begin() + static_cast<std::ptrdiff_t>(offset + size));
    };
    // Every chunk of a cartridge read is answered at offset 0; this data file never changes.
    const auto chunks = [&](std::size_t count) {
        Bytes bytes;
        for (std::size_t done = 0; done < count; done += 8192) {
            const Bytes chunk = at(0, std::min<std::size_t>(8192, count - done));
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        return bytes;
    };
    alignas(4096) static std::uint8_t aligned[65536 + 4096];
    struct Case {
        const char* what;
        std::uint8_t* buffer;
        std::function<std::optional<std::uint32_t>(std::uint8_t*)> read;  // the count it reports, if any
        Bytes expected;
    };
    const auto cart = [](std::uint32_t address, std::uint16_t count) {
        return [=](std::uint8_t* b) -> std::optional<std::uint32_t> {
            cart_read(address, b, count);
            return std::nullopt;
        };
    };
    const Case cases[] = {
        {"short path, 100 at 0", aligned, [](std::uint8_t* b) { return read_dmp_file(0, b, 100); },
         at(0, 100)},
        {"short path, unaligned buffer", aligned + 1,
         [](std::uint8_t* b) { return read_dmp_file(0, b, 1000); }, at(0, 1000)},
        {"short path, identity block", aligned, [](std::uint8_t* b) { return read_dmp_file(8192, b, 1024); },
         at(8192, 1024)},
        {"whole aligned chunk", aligned, [](std::uint8_t* b) { return read_dmp_file(0, b, 8192); },
         at(0, 8192)},
        {"cartridge read of 5000", aligned, cart(0xC000, 5000), chunks(5000)},
        {"cartridge read of 12000", aligned, cart(0xC000, 12000), chunks(12000)},
        {"cartridge read of 65535", aligned, cart(0x8000, 65535), chunks(65535)},
        {"cartridge read into an unaligned buffer", aligned + 1, cart(0x8000, 16384), chunks(16384)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(aligned, 0xEE, sizeof aligned);
        const std::optional<std::uint32_t> count = c.read(c.buffer);
        if (count) {
            EXPECT_EQ(*count, c.expected.size());
        }
        EXPECT_EQ(Bytes(c.buffer, c.buffer + c.expected.size()), c.expected);
    }
}

}  // namespace
