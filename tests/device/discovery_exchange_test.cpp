// device_open's calls into the HID channel, seen through a recording channel that
// stands in for device/hid.cpp at link time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "device/discovery.h"
#include "device/hid.h"
#include "tests/support/fake_system.h"

namespace {

// Every HID call that device_open makes, one formatted line each, in call order; the fixture
// clears it before each test.
std::vector<std::string> calls;
// hid_open hands these results out in turn; once the queue is empty it reports 0 devices.
std::deque<int> open_results;
std::deque<std::string> answers;  // one per read; "" leaves the buffer and returns 0

// Lower-case hex with two digits per byte, so a 64-byte buffer gives 128 characters.
std::string hex(const std::uint8_t* data, std::uint32_t size) {
    std::string text;
    char byte[4];
    for (std::uint32_t i = 0; i < size; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", data[i]);
        text += byte;
    }
    return text;
}

}  // namespace

// Records the arguments, with the IDs as four hex digits, and returns the next queued result.
int hid_open(int max_count, int vendor_id, int product_id, int usage_page, int usage) {
    char call[80];
    std::snprintf(call, sizeof call, "open %d %04x %04x %d %d", max_count, vendor_id, product_id, usage_page,
                  usage);
    calls.push_back(call);
    const int result = open_results.empty() ? 0 : open_results.front();
    if (!open_results.empty()) open_results.pop_front();
    return result;
}

// Reports every byte as written, so device_open always goes on to its read.
int hid_write(int index, const std::uint8_t* data, std::uint32_t size, std::uint32_t timeout_ms) {
    calls.push_back("write " + std::to_string(index) + " " + std::to_string(size) + " " +
                    std::to_string(timeout_ms) + " " + hex(data, size));
    return static_cast<int>(size);
}

// Notes whether device_open cleared the buffer before the read, then copies in the next queued
// answer; an empty answer leaves the buffer untouched and returns 0 bytes, as a silent device
// would.
int hid_read(int index, std::uint8_t* data, std::uint32_t size, std::uint32_t timeout_ms) {
    const bool zeroed = std::all_of(data, data + size, [](std::uint8_t b) { return b == 0; });
    calls.push_back("read " + std::to_string(index) + " " + std::to_string(size) + " " +
                    std::to_string(timeout_ms) + (zeroed ? " zeroed" : " dirty"));
    const std::string answer = answers.empty() ? "" : answers.front();
    if (!answers.empty()) answers.pop_front();
    std::copy(answer.begin(), answer.end(), data);
    return answer.empty() ? 0 : static_cast<int>(size);
}

namespace {

const std::string OPEN = "open 1 0483 5750 -1 -1";
// A 64-byte request whose first byte is 0x11 and whose other 63 bytes are zero, sent to index 0
// with 100 ms to finish.
const std::string NAME_REQUEST = "write 0 64 100 11" + std::string(126, '0');
const std::string ID_REQUEST = "write 0 64 100 10" + std::string(126, '0');
const std::string READ = "read 0 64 100 zeroed";

class Exchange : public ::testing::Test {
protected:
    Exchange() {
        calls.clear();
        open_results.clear();
        answers.clear();
        // A removable drive that holds a reader with its boot marker.
        const std::string folder = system.make_dir("stick");
        // 8192 filler bytes, then a 1024-byte identity block with no zero byte in it and "BOOT"
        // 256 bytes into it.
        std::vector<char> file(8192 + 1024, 'z');
        std::copy_n("BOOT", 4, file.begin() + 8192 + 256);
        std::ofstream(folder + "/K-VANTOR.DMP", std::ios::binary).write(file.data(), file.size());
        system.add_removable_mount(folder);
    }

    fake::FakeSystem system;
};

TEST_F(Exchange, AsksTheNameThenTheIdentityWith64BytesAnd100Ms) {
    open_results = {1};
    // The first answer ends the name at its zero; the second is the identity, which does not show
    // in dev_name.
    answers = {std::string("Reader\0", 7) + std::string(64 - 7, 'x'), std::string(64, '\x7f')};

    ASSERT_TRUE(device_open());

    EXPECT_EQ(calls, (std::vector<std::string>{OPEN, NAME_REQUEST, READ, ID_REQUEST, READ}));
    EXPECT_EQ(std::u16string(dev_name), u"Reader");
    EXPECT_EQ(root_path[0], u'\0');
}

TEST_F(Exchange, LooksOnceMoreAtOnceWhenTheFirstOpenFindsNothing) {
    // The second open must follow the first at once, with no HID traffic and no look at the drive
    // between them.
    open_results = {0, 1};

    ASSERT_TRUE(device_open());

    EXPECT_EQ(calls, (std::vector<std::string>{OPEN, OPEN, NAME_REQUEST, READ, ID_REQUEST, READ}));
    // No answers are queued, so both reads return 0 and the name stays empty.
    EXPECT_EQ(dev_name[0], u'\0');
    EXPECT_EQ(root_path[0], u'\0');  // the drive was not looked at
}

TEST_F(Exchange, TakesTheDriveOnlyWhenBothOpensFindNothing) {
    open_results = {0, 0};

    ASSERT_TRUE(device_open());

    EXPECT_EQ(calls, (std::vector<std::string>{OPEN, OPEN}));
    // The block has no zero in it, so the name is cut to 63 of its 'z' bytes.
    EXPECT_EQ(std::u16string(dev_name), std::u16string(63, u'z'));
    EXPECT_NE(root_path[0], u'\0');
}

TEST_F(Exchange, EveryCallStartsAfresh) {
    // The first call uses up both 0s and takes the drive; the second call gets a device at once,
    // and its two reads take the empty answers.
    open_results = {0, 0, 1};
    answers = {"", ""};
    ASSERT_TRUE(device_open());
    ASSERT_NE(root_path[0], u'\0');

    ASSERT_TRUE(device_open());

    // Both fields are cleared on entry: the drive from the first call no longer shows, and the
    // silent device left no name.
    EXPECT_EQ(dev_name[0], u'\0');
    EXPECT_EQ(root_path[0], u'\0');
}

}  // namespace
