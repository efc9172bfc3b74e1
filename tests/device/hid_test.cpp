/*
 * Drives the hidraw channel against fake nodes: hid_open, hid_write, hid_read and
 * print_last_error. hid_open lists, in enumeration order, up to max_count devices that pass every
 * filter above zero, and first closes whatever the previous call listed. Indexes into that list
 * choose the device for each transfer. Writes go out as one report led by ID 0, and reads return
 * the payload after any report ID. Time-outs give 0 and leave the device listed; node errors give
 * -1 and an "err" line, except a read from a device that is gone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "device/hid.h"
#include "tests/support/fake_system.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t VENDOR = 0x0483;
constexpr std::uint16_t PRODUCT = 0x5750;

// The bytes first, first+1 and so on, wrapping past 255; for example, counting(516, 0) holds 0
// again at byte 256.
Bytes counting(std::size_t size, std::uint8_t first) {
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

Bytes prefixed(std::uint8_t id, const Bytes& payload) {
    // Every byte starts as the ID, and the payload then overwrites all but byte 0.
    Bytes report(payload.size() + 1, id);
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    return report;
}

class HidChannel : public ::testing::Test {
protected:
    ~HidChannel() override { hid_open(0, 0, 0, 0, 0); }  // closes the nodes before the peers go

    fake::HidPeer& reader(unsigned number, bool numbered = false) {
        // numbered chooses a descriptor whose reports carry an ID byte; number sets the device's
        // place in enumeration.
        return system.add_hid_device(number, VENDOR, PRODUCT, fake::vendor_descriptor(numbered));
    }

    fake::FakeSystem system;
};

// ---- listing ----------------------------------------------------------------

TEST_F(HidChannel, ListsOnlyTheFirstMatchingDeviceAndStopsThere) {
    fake::HidPeer& other = system.add_hid_device(0, 0x1234, PRODUCT, fake::vendor_descriptor(false));
    fake::HidPeer& first = reader(1);
    fake::HidPeer& second = reader(2);

    // The limit of 1 stops the listing at device 1, the first with both IDs, so device 2 is never
    // opened.
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);

    EXPECT_FALSE(other.opened_by_host());
    EXPECT_TRUE(first.opened_by_host());
    EXPECT_FALSE(second.opened_by_host());
    const Bytes payload = counting(64, 1);
    EXPECT_EQ(hid_write(0, payload.data(), 64, 1000), 64);
    // 65 bytes: report ID 0, then the 64-byte payload.
    EXPECT_EQ(first.take_written(65), prefixed(0, payload));
    // Index 1 is past the end of the one-entry list.
    EXPECT_EQ(hid_write(1, payload.data(), 64, 1000), -1);
}

struct FilterCase {
    const char* name;
    int vendor, product, usage_page, usage;
    std::vector<int> listed;  // devices in list order
};

std::ostream& operator<<(std::ostream& out, const FilterCase& c) {
    return out << c.name;
}

class HidFilters : public HidChannel, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(HidFilters, ListInEnumerationOrderWhatPassesEveryFilterAboveZero) {
    std::vector<fake::HidPeer*> peers = {
        &system.add_hid_device(0, 0x0483, 0x5750, fake::vendor_descriptor(false, 0xFF00, 0x01)),
        &system.add_hid_device(1, 0x0483, 0x1111, fake::vendor_descriptor(true, 0x0001, 0x06)),
        &system.add_hid_device(2, 0x1234, 0x5750, fake::vendor_descriptor(false, 0xFF00, 0x02)),
    };
    const FilterCase& c = GetParam();

    ASSERT_EQ(hid_open(10, c.vendor, c.product, c.usage_page, c.usage), static_cast<int>(c.listed.size()));

    for (std::size_t index = 0; index < c.listed.size(); ++index) {
        const std::uint8_t request = static_cast<std::uint8_t>(0x40 + index);
        ASSERT_EQ(hid_write(static_cast<int>(index), &request, 1, 1000), 1);
        // A distinct byte, 0x40+n, goes to each index n, showing that the n-th index reaches the
        // n-th device in list order.
        EXPECT_EQ(peers[c.listed[index]]->take_written(2), (Bytes{0, request})) << index;
    }
    for (int device = 0; device < 3; ++device) {
        const bool listed = std::count(c.listed.begin(), c.listed.end(), device) > 0;
        // Devices left out of the list are never opened.
        EXPECT_EQ(peers[device]->opened_by_host(), listed) << device;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, HidFilters,
                         ::testing::Values(FilterCase{"NoneAboveZero", 0, -1, 0, -1, {0, 1, 2}},
                                           FilterCase{"Vendor", 0x0483, 0, -1, -1, {0, 1}},
                                           FilterCase{"Product", -1, 0x5750, -1, -1, {0, 2}},
                                           FilterCase{"UsagePage", -1, -1, 0xFF00, -1, {0, 2}},
                                           FilterCase{"Usage", -1, -1, -1, 0x06, {1}},
                                           FilterCase{"VendorAndUsage", 0x0483, -1, -1, 0x01, {0}},
                                           FilterCase{"ReaderWhateverItsUsage", 0x0483, 0x5750, -1, -1, {0}},
                                           FilterCase{"NoMatch", 0x9999, -1, -1, -1, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Breakage { node_gone, no_uevent, no_hid_id, bad_descriptor };

class HidSkips : public HidChannel, public ::testing::WithParamInterface<Breakage> {};

TEST_P(HidSkips, AnInterfaceThatFailsAStepAndListsTheNext) {
    fake::HidPeer& broken = GetParam() == Breakage::bad_descriptor
                                ? system.add_hid_device(0, VENDOR, PRODUCT, {0x05, 0x01, 0xA1})
                                : reader(0);
    fake::HidPeer& good = reader(1);
    // Each breakage fails a different step of listing the same device: its node, its uevent, the
    // HID_ID line in the uevent, or its report descriptor.
    switch (GetParam()) {
        case Breakage::node_gone:
            broken.remove_node();
            break;
        case Breakage::no_uevent:
            broken.set_uevent("");
            break;
        case Breakage::no_hid_id:
            broken.set_uevent("HID_NAME=reader\n");
            break;
        case Breakage::bad_descriptor:
            break;
    }
    testing::internal::CaptureStdout();

    // There is room for 5, yet only the good device is listed, and no line is printed for the one
    // skipped.
    EXPECT_EQ(hid_open(5, -1, -1, -1, -1), 1);

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(broken.opened_by_host());
    EXPECT_TRUE(good.opened_by_host());
    const std::uint8_t request = 0x11;
    EXPECT_EQ(hid_write(0, &request, 1, 1000), 1);
    EXPECT_EQ(good.take_written(2), (Bytes{0, 0x11}));
}

INSTANTIATE_TEST_SUITE_P(Breakages, HidSkips,
                         ::testing::Values(Breakage::node_gone, Breakage::no_uevent, Breakage::no_hid_id,
                                           Breakage::bad_descriptor));

TEST_F(HidChannel, EveryOpenClosesWhatTheLastOneListed) {
    fake::HidPeer& peer = reader(0);
    const std::uint8_t request = 0x11;
    // A count of 0 and a negative count both list nothing, but they still close the device listed
    // before.
    for (int max_count : {0, -1}) {
        ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
        ASSERT_TRUE(peer.opened_by_host());

        EXPECT_EQ(hid_open(max_count, VENDOR, PRODUCT, -1, -1), 0);

        EXPECT_FALSE(peer.opened_by_host());
        // The old index 0 no longer reaches any device.
        EXPECT_EQ(hid_write(0, &request, 1, 1000), -1);
    }
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    // An open whose filters match nothing also closes the previous list.
    EXPECT_EQ(hid_open(1, 0x9999, PRODUCT, -1, -1), 0);  // finds nothing
    EXPECT_FALSE(peer.opened_by_host());
    // None of these opens sent the device a report.
    EXPECT_FALSE(peer.has_written());
}

TEST_F(HidChannel, NothingListedWithoutTheHidClass) {
    // Here the class folder is present but empty.
    EXPECT_EQ(hid_open(1, -1, -1, -1, -1), 0);  // the class is there but empty
    reader(0);
    // Removing the whole class folder must also give 0, even though a reader was added.
    std::filesystem::remove_all(system.root() + "/sys/class/hidraw");
    EXPECT_EQ(hid_open(1, -1, -1, -1, -1), 0);
}

// ---- transfers --------------------------------------------------------------

class HidFraming : public HidChannel, public ::testing::WithParamInterface<bool> {};

TEST_P(HidFraming, WritesReportIdZeroFirstAndReadsThePayloadAfterTheId) {
    const bool numbered = GetParam();
    // The same exchange must work whether or not the descriptor numbers its reports.
    fake::HidPeer& peer = reader(0, numbered);
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    const Bytes request = counting(64, 0x80);
    const Bytes answer = counting(64, 0x20);

    EXPECT_EQ(hid_write(0, request.data(), 64, 1000), 64);
    // The ID 0 byte goes first even when the device's reports are numbered.
    EXPECT_EQ(peer.take_written(65), prefixed(0, request));

    peer.answer(numbered ? prefixed(0x01, answer) : answer);  // hidraw leaves out an ID of 0
    Bytes got(64);
    EXPECT_EQ(hid_read(0, got.data(), 64, 1000), 64);
    // Any ID byte is dropped, and the caller gets exactly the 64 payload bytes.
    EXPECT_EQ(got, answer);
}

INSTANTIATE_TEST_SUITE_P(Reports, HidFraming, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Numbered" : "Unnumbered"; });

TEST_F(HidChannel, PayloadOf515FitsAndLargerIsRefusedUntouched) {
    fake::HidPeer& peer = reader(0, true);
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    const Bytes big = counting(516, 0);
    testing::internal::CaptureStdout();

    // 515 payload bytes plus the ID make a 516-byte report, the largest that is accepted.
    EXPECT_EQ(hid_write(0, big.data(), 515, 1000), 515);
    EXPECT_EQ(peer.take_written(516), prefixed(0, Bytes(big.begin(), big.begin() + 515)));
    // One byte more is refused with -1 before anything is written, and so is UINT32_MAX, whose
    // size plus the ID byte does not fit in 32 bits.
    EXPECT_EQ(hid_write(0, big.data(), 516, 1000), -1);
    EXPECT_EQ(hid_write(0, big.data(), UINT32_MAX, 1000), -1);

    peer.answer(prefixed(1, Bytes(big.begin(), big.begin() + 515)));
    Bytes got(516, 0xEE);
    // Reads have the same limits, and a refused read leaves the buffer unchanged.
    EXPECT_EQ(hid_read(0, got.data(), 516, 0), -1);
    EXPECT_EQ(hid_read(0, got.data(), UINT32_MAX, 0), -1);
    EXPECT_EQ(got, Bytes(516, 0xEE));
    // The queued report is still waiting, and it is read once a valid size is asked for.
    EXPECT_EQ(hid_read(0, got.data(), 515, 1000), 515);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 515, big.begin()));

    EXPECT_FALSE(peer.has_written());
    // Refused sizes print no error line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(HidChannel, ReadCopiesAtMostSizeAndAnIdAloneIsNoPayload) {
    fake::HidPeer& peer = reader(0, true);
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);

    // A report holding only the ID byte gives 0 bytes, and the buffer keeps its 0xEE.
    peer.answer({0x01});
    Bytes got(16, 0xEE);
    EXPECT_EQ(hid_read(0, got.data(), 10, 1000), 0);
    EXPECT_EQ(got, Bytes(16, 0xEE));

    peer.answer(prefixed(0x01, counting(20, 1)));
    // A 20-byte payload read into 10 bytes copies 10, and bytes 10 to 15 of got stay 0xEE.
    EXPECT_EQ(hid_read(0, got.data(), 10, 1000), 10);
    Bytes expected = counting(10, 1);
    expected.resize(16, 0xEE);
    EXPECT_EQ(got, expected);
}

TEST_F(HidChannel, NoDeviceAtTheIndexOrNotValid) {
    reader(0);
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    std::uint8_t data[64] = {};
    testing::internal::CaptureStdout();

    // Index 1 is past the end of the list, and -1 and INT_MIN are below its start.
    EXPECT_EQ(hid_write(1, data, 64, 100), -1);
    EXPECT_EQ(hid_read(1, data, 64, 100), -1);
    EXPECT_EQ(hid_write(-1, data, 64, 100), -1);
    EXPECT_EQ(hid_read(INT_MIN, data, 64, 100), -1);
    // Clearing valid on hid_head makes index 0 refused; setting it back makes the same entry work
    // again.
    hid_head->valid = 0;
    EXPECT_EQ(hid_write(0, data, 64, 100), -1);
    EXPECT_EQ(hid_read(0, data, 64, 100), -1);
    hid_head->valid = 1;
    EXPECT_EQ(hid_write(0, data, 64, 1000), 64);

    // None of these refusals prints an error line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(HidChannel, ReadTimeOutLeavesTheDeviceListed) {
    fake::HidPeer& peer = reader(0);
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    Bytes got(64, 0xEE);
    testing::internal::CaptureStdout();

    // Time-outs of 0 and 50 ms with nothing queued give 0 and leave the buffer alone.
    EXPECT_EQ(hid_read(0, got.data(), 64, 0), 0);
    EXPECT_EQ(hid_read(0, got.data(), 64, 50), 0);
    EXPECT_EQ(got, Bytes(64, 0xEE));

    peer.answer(counting(64, 9));
    // The device stays listed after the time-outs, and the next answer is read in full.
    EXPECT_EQ(hid_read(0, got.data(), 64, 1000), 64);
    EXPECT_EQ(got, counting(64, 9));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(HidChannel, WriteTimeOutNeitherCorruptsNorRacesTheWritesAfterIt) {
    fake::HidPeer& peer = reader(0);
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    const Bytes first = counting(64, 0x10), second = counting(64, 0x60), third = counting(64, 0xA0);
    testing::internal::CaptureStdout();

    peer.hold_writes();
    // The first write has gone to the device, which holds it, even with no time to
    // wait for it; the second is still waiting for it when its time is up, and so
    // never goes out.
    EXPECT_EQ(hid_write(0, first.data(), 64, 0), 0);
    EXPECT_EQ(hid_write(0, second.data(), 64, 50), 0);
    peer.release_writes();

    // Only the first report arrived; the second was dropped, not sent late.
    EXPECT_EQ(peer.take_written(65), prefixed(0, first));
    // A later write goes out whole and after the first, with nothing from the timed-out second in
    // between.
    EXPECT_EQ(hid_write(0, third.data(), 64, 1000), 64);
    EXPECT_EQ(peer.take_written(65), prefixed(0, third));
    EXPECT_FALSE(peer.has_written());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(HidChannel, ClosingGivesUpAWriteThatFindsNoRoom) {
    fake::HidPeer& peer = reader(0);
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    const Bytes request = counting(64, 1);
    peer.hold_writes();
    // The write times out at once but is still on its way to the held device.
    ASSERT_EQ(hid_write(0, request.data(), 64, 0), 0);

    // Closing with a count of 0 gives up that write, so nothing arrives after the release.
    EXPECT_EQ(hid_open(0, 0, 0, 0, 0), 0);

    EXPECT_FALSE(peer.opened_by_host());
    peer.release_writes();
    EXPECT_FALSE(peer.has_written());
}

TEST_F(HidChannel, ClosingReturnsWhileTheDeviceStillHoldsTheWrite) {
    fake::GatedHidNode& node =
        system.add_gated_hid_device(0, VENDOR, PRODUCT, fake::vendor_descriptor(false));
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    const Bytes request = counting(64, 1);
    node.hold_writes();
    ASSERT_EQ(hid_write(0, request.data(), 64, 0), 0);
    // hid_write has already returned 0 while the node is still inside write(2), so the write runs
    // apart from the caller.
    ASSERT_TRUE(node.wait_for_writes(1));  // inside write(2) now

    // Closing must not wait for that write to finish.
    EXPECT_EQ(hid_open(0, 0, 0, 0, 0), 0);

    // The write is still held after the close has returned.
    EXPECT_EQ(node.held(), 1u);
    node.let_through();
    EXPECT_TRUE(node.wait_until_closed());  // by the writer, once the write came back
    // The node got the whole report exactly once, and it was closed only after that.
    EXPECT_EQ(node.writes(), (std::vector<Bytes>{prefixed(0, request)}));
}

struct OneReportCase {
    const char* name;
    std::size_t taken;  // bytes the node takes of the 65 of the report
    int result;
};

std::ostream& operator<<(std::ostream& out, const OneReportCase& c) {
    return out << c.name;
}

class HidWriteTaken : public HidChannel, public ::testing::WithParamInterface<OneReportCase> {};

TEST_P(HidWriteTaken, IsOneReportOfOneWriteCountedLessItsId) {
    fake::GatedHidNode& node =
        system.add_gated_hid_device(0, VENDOR, PRODUCT, fake::vendor_descriptor(false));
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    // The node accepts only the first `taken` bytes of the report.
    node.take_at_most(GetParam().taken);
    const Bytes request = counting(64, 1);
    testing::internal::CaptureStdout();

    const int result = hid_write(0, request.data(), 64, 1000);

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(result, GetParam().result);
    // The node saw one write of the full 65-byte report; the part it did not take is not sent
    // again.
    EXPECT_EQ(node.writes(), (std::vector<Bytes>{prefixed(0, request)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, HidWriteTaken,
                         ::testing::Values(OneReportCase{"Whole", 65, 64}, OneReportCase{"Half", 33, 32},
                                           OneReportCase{"IdOnly", 1, 0}, OneReportCase{"Nothing", 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Failure { node_fails, hung_up };

struct FailureCase {
    const char* name;
    Failure failure;
    bool reading;
    // The line expected on stdout, or empty for none.
    const char* line;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) {
    return out << c.name;
}

class HidFailures : public HidChannel, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HidFailures, GiveMinusOneAndTheirErrorLine) {
    fake::HidPeer& peer = reader(0);
    // A failing node is set up before the open, while a hang-up comes after it, with the device
    // already listed.
    if (GetParam().failure == Failure::node_fails) peer.make_node_fail();
    ASSERT_EQ(hid_open(1, VENDOR, PRODUCT, -1, -1), 1);
    if (GetParam().failure == Failure::hung_up) peer.hang_up();
    std::uint8_t data[64] = {};
    testing::internal::CaptureStdout();

    const int result = GetParam().reading ? hid_read(0, data, 64, 1000) : hid_write(0, data, 64, 1000);

    EXPECT_EQ(result, -1);
    // The expected line is "err", the errno value and its text, the format that print_last_error
    // prints.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HidFailures,
    ::testing::Values(
        // The read fails as it starts; the write when its result is collected.
        FailureCase{"ReadRefused", Failure::node_fails, true, "err 5: Input/output error\n"},
        FailureCase{"WriteRefused", Failure::node_fails, false, "err 5: Input/output error\n"},
        FailureCase{"WriteToADeviceGone", Failure::hung_up, false, "err 5: Input/output error\n"},
        // A device gone reads as the end of its reports: no bytes moved, no line.
        FailureCase{"ReadFromADeviceGone", Failure::hung_up, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// hid_open with no descriptor left for the events, then with descriptors again;
// 0 when the first lists nothing and the second the device.
int open_without_then_with_descriptors() {
    // It uses a FakeSystem of its own, since it runs in the death test's child process.
    fake::FakeSystem system;
    system.add_hid_device(0, VENDOR, PRODUCT, fake::vendor_descriptor(false));
    rlimit limit;
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit is lowered to 64, and the hard limit is kept so the soft limit can be raised
    // again.
    const rlimit lowered = {64, limit.rlim_max};
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    std::vector<int> taken;  // every descriptor the lowered limit leaves
    // Opens /dev/null until open fails, so hid_open finds no descriptor free.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    // Expected to list nothing, since no descriptor is left for it.
    const int without = hid_open(1, VENDOR, PRODUCT, -1, -1);
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    // With descriptors free again, this call must try again and list the device.
    const int with = hid_open(1, VENDOR, PRODUCT, -1, -1);
    hid_open(0, 0, 0, 0, 0);
    // Exits with 0 only for 0 followed by 1; any other outcome exits with 1.
    return without == 0 && with == 1 ? 0 : 1;
}

TEST(HidEvents, AnOpenThatCannotMakeThemListsNothingAndTheNextOneTriesAgain) {
    // The events are made once per process: this runs in a fresh process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's exit code is the helper's result, so 0 means both opens behaved as expected.
    EXPECT_EXIT(std::exit(open_without_then_with_descriptors()), ::testing::ExitedWithCode(0), "");
}

TEST(PrintLastError, PrintsTheCodeAndItsWholeText) {
    testing::internal::CaptureStdout();
    // A known code is printed with the C library's message for it.
    errno = ENOENT;
    print_last_error();
    // A code with no message must still print the whole "Unknown error" text with the number.
    errno = 987654;
    print_last_error();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "err 2: No such file or directory\nerr 987654: Unknown error 987654\n");
}

}  // namespace
