/*
 * Checks crc32_table and crc32_calc against independent results: a table rebuilt by passing each
 * byte value through eight reflected shift steps, the known CRC-32 check value of "123456789" with
 * 0 for an empty buffer, and zlib's crc32 on random buffers.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "device/crc32.h"

namespace {

TEST(Crc32, TableEntriesAreEightReflectedSteps) {
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t value = n;
        for (int step = 0; step < 8; ++step) value = value & 1 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        EXPECT_EQ(crc32_table[n], value) << "entry " << n;
    }
}

TEST(Crc32, CheckValueAndEmptyBuffer) {
    EXPECT_EQ(crc32_calc(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(crc32_calc(nullptr, 0), 0u);
}

TEST(Crc32, EqualsZlibOverRandomBuffers) {
    std::mt19937 gen(2021);
    // The fixed seed gives every run the same bytes; the lengths run from one byte to past 128 KiB
    // and include odd sizes.
    for (const std::size_t length : {1u, 2u, 3u, 255u, 4096u, 16384u, 131088u, 99991u}) {
        std::vector<std::uint8_t> data(length);
        for (auto& b : data) b = static_cast<std::uint8_t>(gen());
        EXPECT_EQ(crc32_calc(data.data(), static_cast<std::uint32_t>(length)),
                  ::crc32(0, data.data(), static_cast<uInt>(length)))
            << "length " << length;
    }
}

}  // namespace
