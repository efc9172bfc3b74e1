// The device link on a real kernel file system, where a closed file is not yet on
// the device and uncached reads must meet the block layer's alignment.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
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

    sim::LoopDrive drive;
};

TEST_F(OnKernelDrive, ClosedFileIsNotOnTheDeviceUntilSynced) {
    // What the tests below rely on: the drive keeps a closed file in the cache.
    const Bytes bytes = sim::random_bytes(512, 1);
    const int fd = ::open((drive / "plain").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), 512);
    ASSERT_EQ(::close(fd), 0);
    EXPECT_FALSE(drive.holds(bytes));
}

TEST_F(OnKernelDrive, CommandSectorIsOnTheDeviceWhenWriteCmdFileReturns) {
    Bytes sector = sim::random_bytes(SECTOR_SIZE, 2);
    ASSERT_EQ(write_cmd_file(sector.data(), SECTOR_SIZE), SECTOR_SIZE);
    EXPECT_EQ(sector[0], SECTOR_MARKER);
    EXPECT_TRUE(drive.holds(sector));
}

TEST_F(OnKernelDrive, SavedImageIsOnTheDevice) {
    const Bytes image = sim::random_bytes(131088, 3);
    const std::u16string path = (drive / "game.nes").u16string();
    ASSERT_EQ(save_file(path.c_str(), image.data(), static_cast<std::uint32_t>(image.size())), image.size());
    EXPECT_TRUE(drive.holds(image));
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
        std::function<std::uint32_t(std::uint8_t*)> read;  // the count it reports, if any
        Bytes expected;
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
        {"cartridge read of 5000", aligned,
         [](std::uint8_t* b) {
             cart_read(0xC000, b, 5000);
             return 5000u;
         },
         chunks(5000)},
        {"cartridge read of 12000", aligned,
         [](std::uint8_t* b) {
             cart_read(0xC000, b, 12000);
             return 12000u;
         },
         chunks(12000)},
        {"cartridge read of 65535", aligned,
         [](std::uint8_t* b) {
             cart_read(0x8000, b, 65535);
             return 65535u;
         },
         chunks(65535)},
        {"cartridge read into an unaligned buffer", aligned + 1,
         [](std::uint8_t* b) {
             cart_read(0x8000, b, 16384);
             return 16384u;
         },
         chunks(16384)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memset(aligned, 0xEE, sizeof aligned);
        EXPECT_EQ(c.read(c.buffer), c.expected.size());
        EXPECT_EQ(Bytes(c.buffer, c.buffer + c.expected.size()), c.expected);
    }
}

}  // namespace
