/*
 * Tests the hidraw side of platform: listing interfaces from sysfs, reading vendor and product ids
 * from uevent, parsing a report descriptor into HidCaps, reading that descriptor from sysfs, and a
 * HidDevice's overlapped writes. Each test builds its entries in a FakeSystem.
 * parse_report_descriptor is fed byte vectors directly. The parameterised suites name each case by
 * its name field, so a failure is reported under that name.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fake_system.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HidInterfaces, AreTheHidrawEntriesInNumericOrder) {
    fake::FakeSystem system;
    // Only "hidraw" followed by digits counts: "hidraw", "hidrawx" and "event3" are left out.
    // Sorting is by number, so hidraw10 comes after hidraw2, unlike string order.
    for (const char* name : {"hidraw10", "hidraw2", "hidraw0", "hidraw", "hidrawx", "event3"})
        system.make_dir(std::string("sys/class/hidraw/") + name);

    const auto list = platform::hid_interfaces();

    ASSERT_TRUE(list);
    std::vector<std::string> nodes, dirs;
    for (const auto& device : *list) {
        nodes.push_back(device.node);
        dirs.push_back(device.sysfs_dir);
    }
    const std::string& root = system.root();
    EXPECT_EQ(nodes, (std::vector<std::string>{root + "/dev/hidraw0", root + "/dev/hidraw2",
                                               root + "/dev/hidraw10"}));
    EXPECT_EQ(dirs, (std::vector<std::string>{root + "/sys/class/hidraw/hidraw0",
                                              root + "/sys/class/hidraw/hidraw2",
                                              root + "/sys/class/hidraw/hidraw10"}));
}

TEST(HidInterfaces, NoListWithoutTheClassDirectory) {
    fake::FakeSystem system;
    std::filesystem::remove_all(system.root() + "/sys/class/hidraw");

    // With the class directory gone, the call gives no list at all, rather than an empty one.
    EXPECT_FALSE(platform::hid_interfaces());
}

struct AttributesCase {
    const char* name;
    const char* uevent;  // nullptr: no uevent file
    std::optional<platform::HidAttributes> expected;
};

class HidAttributesFrom : public ::testing::TestWithParam<AttributesCase> {};

TEST_P(HidAttributesFrom, Uevent) {
    fake::FakeSystem system;
    const std::string dir = system.make_dir("sys/class/hidraw/hidraw0");
    if (GetParam().uevent) {
        std::filesystem::create_directories(dir + "/device");
        std::ofstream(dir + "/device/uevent") << GetParam().uevent;
    }

    // hid_attributes reads device/uevent under the interface's sysfs directory; the /dev node
    // given with it need not exist.
    const auto attributes = platform::hid_attributes({system.root() + "/dev/hidraw0", dir});

    ASSERT_EQ(attributes.has_value(), GetParam().expected.has_value());
    if (attributes) {
        EXPECT_EQ(attributes->vendor_id, GetParam().expected->vendor_id);
        EXPECT_EQ(attributes->product_id, GetParam().expected->product_id);
    }
}

// The last two HID_ID fields are the vendor and product in hex of either case, each of which must
// fit 16 bits; for example 00000483 gives 0x0483. A missing line or field, an empty field, a
// non-hex digit or a missing uevent gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, HidAttributesFrom,
    ::testing::Values(
        AttributesCase{"UsbDevice", "DRIVER=hid-generic\nHID_ID=0003:00000483:00005750\nHID_NAME=x\n",
                       platform::HidAttributes{0x0483, 0x5750}},
        AttributesCase{"BluetoothLowerCaseHex", "HID_ID=0005:0000abcd:0000EF01",
                       platform::HidAttributes{0xABCD, 0xEF01}},
        AttributesCase{"NoHidId", "HID_NAME=x\nHID_UNIQ=\n", std::nullopt},
        AttributesCase{"NoProduct", "HID_ID=0003:00000483\n", std::nullopt},
        AttributesCase{"VendorOver16Bits", "HID_ID=0003:00010483:00005750\n", std::nullopt},  // not 16 bits
        AttributesCase{"NotHex", "HID_ID=0003:0000048G:00005750\n", std::nullopt},
        AttributesCase{"EmptyVendor", "HID_ID=0003::00005750\n", std::nullopt},
        AttributesCase{"NoUevent", nullptr, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct DescriptorCase {
    const char* name;
    Bytes descriptor;
    std::optional<platform::HidCaps> expected;
};

// Lets gtest print a case by its name instead of its bytes when it shows a parameter.
std::ostream& operator<<(std::ostream& out, const DescriptorCase& c) {
    return out << c.name;
}

class ReportDescriptor : public ::testing::TestWithParam<DescriptorCase> {};

// numbered_reports is true when a report ID appears anywhere, as FirstOfTwoTopLevelCollections
// shows: its usage comes from the first collection and its report ID from the second.
TEST_P(ReportDescriptor, GivesTheFirstTopLevelCollection) {
    const Bytes& d = GetParam().descriptor;
    const auto caps = platform::parse_report_descriptor(d.data(), d.size());

    ASSERT_EQ(caps.has_value(), GetParam().expected.has_value());
    if (caps) {
        EXPECT_EQ(caps->usage_page, GetParam().expected->usage_page);
        EXPECT_EQ(caps->usage, GetParam().expected->usage);
        EXPECT_EQ(caps->numbered_reports, GetParam().expected->numbered_reports);
    }
}

// `a` is taken by value so it can be extended and returned.
Bytes joined(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Used for NestedCollections and FirstOfTwoTopLevelCollections, where its collection gives usage
// page 0x01 and usage 0x02 with no report ID.
const Bytes mouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09,
                     0x19, 0x01, 0x29, 0x03, 0x75, 0x01, 0x95, 0x03, 0x81, 0x02, 0xC0, 0xC0};

// Per the expected values, the usage is the first one pending when the first collection opens. A
// main item before it clears pending usages, giving usage 0. Pop restores the page saved by push,
// and long items are stepped over. Anything cut short, an end with no open collection, a
// collection left open, a pop with no push, or 64 pushes gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Descriptors, ReportDescriptor,
    ::testing::Values(
        DescriptorCase{"Unnumbered", fake::vendor_descriptor(false), platform::HidCaps{0xFF00, 0x01, false}},
        DescriptorCase{"Numbered", fake::vendor_descriptor(true, 0xFF60, 0x61),
                       platform::HidCaps{0xFF60, 0x61, true}},
        DescriptorCase{"NestedCollections", mouse, platform::HidCaps{0x01, 0x02, false}},
        DescriptorCase{"FirstOfTwoTopLevelCollections", joined(mouse, fake::vendor_descriptor(true)),
                       platform::HidCaps{0x01, 0x02, true}},
        DescriptorCase{"ExtendedUsageNamesItsPage",
                       {0x05, 0x01, 0x0B, 0x01, 0x00, 0x0C, 0x00, 0xA1, 0x01, 0xC0},
                       platform::HidCaps{0x0C, 0x01, false}},
        DescriptorCase{"PageInForceAtTheCollection",
                       {0x09, 0x06, 0x05, 0x01, 0xA1, 0x01, 0xC0},
                       platform::HidCaps{0x01, 0x06, false}},
        DescriptorCase{"FirstUsageBeforeTheCollection",
                       {0x05, 0x01, 0x09, 0x06, 0x09, 0x07, 0xA1, 0x01, 0xC0},
                       platform::HidCaps{0x01, 0x06, false}},
        DescriptorCase{"UsageEndsWithAMainItem",
                       {0x05, 0x01, 0x09, 0x06, 0x81, 0x02, 0xA1, 0x01, 0xC0},
                       platform::HidCaps{0x01, 0x00, false}},
        DescriptorCase{"PopRestoresThePage",
                       {0x05, 0x01, 0xA4, 0x05, 0x09, 0xB4, 0x09, 0x02, 0xA1, 0x01, 0xC0},
                       platform::HidCaps{0x01, 0x02, false}},
        DescriptorCase{"LongItemSkipped",
                       joined({0xFE, 0x03, 0x10, 0x85, 0x85, 0x85}, fake::vendor_descriptor(false)),
                       platform::HidCaps{0xFF00, 0x01, false}},
        DescriptorCase{"Empty", {}, std::nullopt},
        DescriptorCase{"NoCollection", {0x05, 0x01, 0x09, 0x02, 0x81, 0x02}, std::nullopt},
        DescriptorCase{"EndWithoutCollection", {0x05, 0x01, 0xC0, 0xA1, 0x01, 0xC0}, std::nullopt},
        DescriptorCase{"CollectionNotClosed", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01}, std::nullopt},
        DescriptorCase{"ItemCutShort", {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0, 0x06, 0x00}, std::nullopt},
        DescriptorCase{"LongItemCutShort", joined(fake::vendor_descriptor(false), {0xFE, 0x10, 0x00, 0x01}),
                       std::nullopt},
        DescriptorCase{"PopWithoutPush", {0xB4, 0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0xC0}, std::nullopt},
        DescriptorCase{"PushesPastTheStack", Bytes(64, 0xA4), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportDescriptor, EveryCutOfAValidOneIsRefusedUntilItIsWhole) {
    const Bytes whole = fake::vendor_descriptor(true);
    // Every prefix, from empty to one byte short, is refused, so the parser needs each item
    // complete and each collection closed.
    for (std::size_t size = 0; size < whole.size(); ++size)
        EXPECT_FALSE(platform::parse_report_descriptor(whole.data(), size)) << size;
    EXPECT_TRUE(platform::parse_report_descriptor(whole.data(), whole.size()));
}

TEST(HidCaps, ComeFromTheSysfsDescriptorOfAtMost4096Bytes) {
    fake::FakeSystem system;
    const std::string dir = system.make_dir("sys/class/hidraw/hidraw0");
    const platform::HidInterface device{system.root() + "/dev/hidraw0", dir};
    // With no report_descriptor file, hid_caps gives nothing.
    EXPECT_FALSE(platform::hid_caps(device));  // no descriptor

    std::filesystem::create_directories(dir + "/device");
    const auto write = [&](Bytes bytes) {
        std::ofstream(dir + "/device/report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    Bytes descriptor = fake::vendor_descriptor(true);
    descriptor.resize(4096, 0x00);  // padded with empty main items
    write(descriptor);
    const auto caps = platform::hid_caps(device);
    ASSERT_TRUE(caps);
    EXPECT_EQ(caps->usage_page, 0xFF00);
    EXPECT_TRUE(caps->numbered_reports);

    // One byte past 4096 and hid_caps refuses the file, even though that byte is the same as the
    // padding before it.
    descriptor.push_back(0x00);
    write(descriptor);
    EXPECT_FALSE(platform::hid_caps(device));
}

// ---- HidDevice --------------------------------------------------------------

TEST(HidDeviceWrite, GivenUpFinishesLateWithoutCompletingOrSignallingTheNextOne) {
    fake::FakeSystem system;
    // Gives hidraw0 the vendor descriptor; per this test, the node's writes wait while held until
    // let_through.
    fake::GatedHidNode& node = system.add_gated_hid_device(0, 0x0483, 0x5750, fake::vendor_descriptor(false));
    const auto interfaces = platform::hid_interfaces();
    ASSERT_TRUE(interfaces && interfaces->size() == 1);
    auto first_finished = platform::IoEvent::create();
    auto second_finished = platform::IoEvent::create();
    ASSERT_TRUE(first_finished && second_finished);
    auto device = platform::HidDevice::open(interfaces->front(), false);  // closed before the events go
    ASSERT_TRUE(device);
    const Bytes first(65, 0x11), second(9, 0x22);  // told apart by their counts
    using platform::HidDirection;
    // From here, writes reach the node but do not finish.
    node.hold_writes();

    // The first write stays pending and a zero-timeout wait times out. It is then cancelled, and a
    // second write starts while the first is still held.
    ASSERT_EQ(device->start_write(first.data(), 65, *first_finished), platform::IoStart::pending);
    ASSERT_EQ(device->wait(HidDirection::write, 0), platform::IoWait::timed_out);
    device->cancel(HidDirection::write);
    ASSERT_EQ(device->start_write(second.data(), 9, *second_finished), platform::IoStart::pending);
    node.let_through();
    // The second write reaches the node only once the first has come back.
    ASSERT_TRUE(node.wait_for_writes(2));

    // The given-up first write has now finished late, yet it neither completes the device's
    // current write nor signals its own event.
    EXPECT_EQ(device->wait(HidDirection::write, 0), platform::IoWait::timed_out);
    EXPECT_EQ(first_finished->wait(0), platform::IoWait::timed_out);
    node.let_through();
    EXPECT_EQ(device->wait(HidDirection::write, 5000), platform::IoWait::signalled);
    // Only after the second let_through does the device report done, with the 9 bytes of the
    // second write, not the 65 of the first.
    EXPECT_EQ(device->result(HidDirection::write), 9u);
    // The node received both writes, in order and whole.
    EXPECT_EQ(node.writes(), (std::vector<Bytes>{first, second}));
}

}  // namespace
