/*
 * Runs device_open against a fake system and a simulated reader to pin down how a reader is found.
 * A HID device with the reader's IDs is asked its name and identity, and no drive is looked at.
 * Otherwise the mount list is walked, and only the first removable drive is tried: its data file
 * is read at offset 8192, and a command is written only when the block is whole but lacks the boot
 * marker. Each test checks the result, dev_name, root_path and what was read, written or left on
 * disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/discovery.h"
#include "device/hid.h"
#include "tests/support/fake_system.h"
#include "tests/support/sim_reader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using fake::BlockDevice;

// Widens each char to one UTF-16 unit, which gives the right text only for ASCII such as these
// mount points.
std::u16string u16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// An identity block whose text starts with `text`, then non-zero filler up to byte 256.
Bytes identity_block(const Bytes& text, bool boot) {
    Bytes block(1024);
    // Byte i starts as the low eight bits of i*7+3; for example, byte 40 is 283 mod 256 = 27. The
    // first 256 bytes are then overwritten with 'z' and the text.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
    std::fill(block.begin(), block.begin() + 256, 'z');
    std::copy(text.begin(), text.end(), block.begin());
    if (boot) std::copy_n("BOOT", 4, block.begin() + 256);
    return block;
}

Bytes text_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The reader's data file in `folder`: the answer area, then the identity block.
void put_data_file(const std::string& folder, const Bytes& block) {
    // 8192 bytes of 0xA5 come first, so the block sits at offset 8192, where the transfers below
    // show device_open reading it.
    Bytes file(8192, 0xA5);
    file.insert(file.end(), block.begin(), block.end());
    std::ofstream(folder + "/K-VANTOR.DMP", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

std::vector<std::string> files_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted, so the comparison does not depend on directory order.
    std::sort(names.begin(), names.end());
    return names;
}

// The reads and writes the simulated reader saw, in order.
std::vector<std::string> transfers(const sim::SimReader& reader) {
    std::vector<std::string> seen;
    for (const sim::Event& event : reader.events()) {
        // Only reads and writes are kept; other events are left out of the comparison.
        if (event.op != sim::Op::read && event.op != sim::Op::write) continue;
        seen.push_back(std::string(event.op == sim::Op::read ? "read " : "write ") + event.file + " " +
                       std::to_string(event.offset) + " " + std::to_string(event.size));
    }
    return seen;
}

Bytes blank_cartridge() {
    // A cartridge image of CART_SIZE bytes, all 0xFF.
    return Bytes(sim::CART_SIZE, 0xFF);
}

class Discovery : public ::testing::Test {
protected:
    // A count of 0 closes whatever device_open left listed, before the fake system goes away.
    ~Discovery() override { hid_open(0, 0, 0, 0, 0); }

    fake::HidPeer& hid_reader() {
        // Device number 0, with the reader's vendor and product IDs and an unnumbered descriptor.
        return system.add_hid_device(0, READER_VENDOR_ID, READER_PRODUCT_ID, fake::vendor_descriptor(false));
    }
    // A plain folder mounted as a drive of the kind given.
    std::string drive(const std::string& name, BlockDevice device) {
        const std::string folder = system.make_dir(name);
        system.add_mount(folder, device);
        return folder;
    }

    fake::FakeSystem system;
};

Bytes request(std::uint8_t code) {
    // 65 bytes: report ID 0 first, then the code, then zeros, the way hid_write puts a request on
    // the node.
    Bytes report(65);
    report[1] = code;
    return report;
}

// ---- over HID ---------------------------------------------------------------

TEST_F(Discovery, HidReaderIsAskedItsNameThenItsIdentityAndNoFileIsTouched) {
    fake::HidPeer& peer = hid_reader();
    sim::SimReader drive_reader(blank_cartridge());
    system.add_removable_mount(drive_reader.mount_point());
    Bytes name = text_of("K-Vantor HID");
    // Zero padding to 64 bytes ends the name right after "K-Vantor HID".
    name.resize(64);
    Bytes identity = {1, 2, 3, 4, 5, 6, 7, 8};
    identity.resize(64);
    peer.answer(name);
    peer.answer(identity);

    ASSERT_TRUE(device_open());

    EXPECT_EQ(std::u16string(dev_name), u"K-Vantor HID");
    EXPECT_EQ(root_path[0], u'\0');
    Bytes both = request(HID_REQ_NAME);
    const Bytes second = request(HID_REQ_ID);
    both.insert(both.end(), second.begin(), second.end());
    // The node holds exactly the two 65-byte reports, the name request first, and nothing more.
    EXPECT_EQ(peer.take_written(both.size()), both);
    EXPECT_FALSE(peer.has_written());
    std::uint8_t left[64];
    EXPECT_EQ(hid_read(0, left, 64, 0), 0);  // both answers were taken
    // Once a HID reader is found, the removable drive is never touched.
    EXPECT_TRUE(drive_reader.events().empty());
}

TEST_F(Discovery, SilentHidReaderIsStillFoundWithoutAName) {
    fake::HidPeer& peer = hid_reader();
    testing::internal::CaptureStdout();

    ASSERT_TRUE(device_open());

    // With no answers queued, both reads time out without printing an error line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(dev_name[0], u'\0');
    EXPECT_EQ(root_path[0], u'\0');
    // Both requests still went out, as two reports of 65 bytes.
    EXPECT_EQ(peer.take_written(130).size(), 130u);
}

// ---- over a drive -----------------------------------------------------------

TEST_F(Discovery, FixedDrivesOnlyFindNothingAndWriteNothing) {
    const Bytes block = identity_block(text_of("R"), false);
    const std::vector<std::string> folders = {drive("fixed", BlockDevice::fixed_disk),
                                              drive("part", BlockDevice::fixed_partition),
                                              drive("virtual", BlockDevice::none)};
    // Each folder gets a valid data file, so only the kind of drive keeps it from being taken.
    for (const std::string& folder : folders) put_data_file(folder, block);

    EXPECT_FALSE(device_open());

    // Nothing was written: each folder still holds only its data file.
    for (const std::string& folder : folders)
        EXPECT_EQ(files_in(folder), std::vector<std::string>{"K-VANTOR.DMP"}) << folder;
    EXPECT_EQ(root_path[0], u'\0');
}

TEST_F(Discovery, NothingFoundWithoutAMountList) {
    put_data_file(drive("stick", BlockDevice::removable_disk), identity_block(text_of("R"), true));
    // The mount list is removed after the drive is mounted, so the drive exists but cannot be
    // found.
    std::filesystem::remove(system.root() + "/proc/self/mountinfo");

    EXPECT_FALSE(device_open());
}

TEST_F(Discovery, OnlyTheFirstRemovableDriveIsTried) {
    drive("fixed", BlockDevice::fixed_disk);
    // This first removable drive has no data file, and the search stops at it instead of going on
    // to the second.
    const std::string empty = drive("empty stick", BlockDevice::removable_disk);
    sim::SimReader second(blank_cartridge());
    system.add_removable_mount(second.mount_point());

    EXPECT_FALSE(device_open());

    EXPECT_TRUE(second.events().empty());
    // device_open created nothing on the drive it tried.
    EXPECT_TRUE(files_in(empty).empty());
}

TEST_F(Discovery, ShortIdentityBlockFindsNothing) {
    sim::SimReader reader(blank_cartridge());
    // A data file too short to hold the identity block, and no boot marker that would skip the
    // command.
    reader.set_data_file(sim::DataFile::short_file);
    reader.set_boot_marker(false);
    system.add_removable_mount(reader.mount_point());

    EXPECT_FALSE(device_open());

    // Without a whole block, no command is sent.
    EXPECT_TRUE(reader.commands().empty());
}

TEST_F(Discovery, ReaderWithBootMarkerIsReadOnceAndSentNothing) {
    sim::SimReader reader(blank_cartridge());
    reader.set_name("K-Vantor R1");
    // A fixed drive ahead of the reader is passed over without any transfer.
    system.add_mount(system.make_dir("root"), BlockDevice::fixed_disk);
    system.add_removable_mount(reader.mount_point());

    ASSERT_TRUE(device_open());

    EXPECT_EQ(std::u16string(dev_name), u"K-Vantor R1");
    EXPECT_EQ(std::u16string(root_path), u16(reader.mount_point() + "/"));
    // When the marker is there, one 1024-byte read at offset 8192 is the whole exchange.
    EXPECT_EQ(transfers(reader), std::vector<std::string>{"read K-VANTOR.DMP 8192 1024"});
    EXPECT_TRUE(reader.commands().empty());
}

TEST_F(Discovery, ReaderWithoutBootMarkerIsSentTheFallbackCommandMadeFromItsBlock) {
    sim::SimReader reader(blank_cartridge());
    reader.set_name("K-Vantor R1");
    reader.set_boot_marker(false);
    system.add_removable_mount(reader.mount_point());

    ASSERT_TRUE(device_open());

    EXPECT_EQ(std::u16string(dev_name), u"K-Vantor R1");
    // The block is read, a 512-byte command goes to CMD.CMD, and then the data file is read again
    // from offset 0.
    EXPECT_EQ(transfers(reader),
              (std::vector<std::string>{"read K-VANTOR.DMP 8192 1024", "write CMD.CMD 0 512",
                                        "read K-VANTOR.DMP 0 1024"}));
    const auto commands = reader.commands();
    ASSERT_EQ(commands.size(), 1u);
    const sim::Command& sent = commands[0];
    EXPECT_TRUE(sent.accepted);  // marker and seal
    EXPECT_EQ(sent.bytes[0], 0x5A);
    EXPECT_EQ(sent.prefix(), 0xF0);
    EXPECT_EQ(sent.opcode(), 0x04);
    const Bytes block = reader.identity_block();
    // Bytes 3 to 509 of the command are copied from the same bytes of the block.
    EXPECT_TRUE(std::equal(sent.bytes.begin() + 3, sent.bytes.begin() + 510, block.begin() + 3));
}

TEST_F(Discovery, MountPointWithABlankIsTheRoot) {
    // The mount point contains a space, which must come through the mount list intact to form the
    // root.
    const std::string folder = drive("media/READER 1", BlockDevice::removable_partition);
    // Six bytes: the name and its zero.
    put_data_file(folder, identity_block(text_of(std::string("Blank", 6)), true));

    ASSERT_TRUE(device_open());

    EXPECT_EQ(std::u16string(root_path), u16(folder + "/"));
    EXPECT_EQ(std::u16string(dev_name), u"Blank");
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"K-VANTOR.DMP"});
}

TEST_F(Discovery, RemovableMountPointTooLongForRootPathEndsTheWalk) {
    // "/" plus ROOT_PATH_SIZE x's, plus the closing '/', is two units more than root_path holds
    // even before the terminator.
    system.add_mount("/" + std::string(ROOT_PATH_SIZE, 'x'), BlockDevice::removable_disk);
    sim::SimReader second(blank_cartridge());
    system.add_removable_mount(second.mount_point());

    EXPECT_FALSE(device_open());

    // A removable drive that does not fit ends the search, and the second reader is never touched.
    EXPECT_TRUE(second.events().empty());
    EXPECT_EQ(root_path[0], u'\0');
}

TEST_F(Discovery, FixedMountPointTooLongForRootPathIsPassedOver) {
    // A fixed drive that does not fit is skipped like any other fixed drive, and the walk goes on.
    system.add_mount("/" + std::string(ROOT_PATH_SIZE, 'x'), BlockDevice::fixed_disk);
    const std::string folder = drive("stick", BlockDevice::removable_disk);
    put_data_file(folder, identity_block(text_of(std::string("Stick", 6)), true));

    ASSERT_TRUE(device_open());

    EXPECT_EQ(std::u16string(root_path), u16(folder + "/"));
}

// root_path's text, read no further than the array.
std::u16string root_path_text() {
    // Stops at the first zero or after ROOT_PATH_SIZE units, whichever comes first, so a root_path
    // with no terminator still gives a bounded string.
    return {root_path, std::find(root_path, root_path + ROOT_PATH_SIZE, u'\0')};
}

struct RootCase {
    const char* name;
    std::size_t units;  // the root: its mount point and the closing '/'
    bool taken;
};

std::ostream& operator<<(std::ostream& out, const RootCase& c) {
    return out << c.name;
}

class LongRoot : public Discovery, public ::testing::WithParamInterface<RootCase> {};

// No reader can be served under a root this long: the data file's name would pass
// PATH_MAX. device_open fails at both; root_path tells a taken root from a refused one.
TEST_P(LongRoot, IsTakenOnlyWithRoomLeftForTheTerminator) {
    const RootCase& c = GetParam();
    // The mount point is units-1 long, and the closing '/' brings the root to units.
    const std::string mount_point = "/" + std::string(c.units - 2, 'x');
    system.add_mount(mount_point, BlockDevice::removable_disk);

    EXPECT_FALSE(device_open());

    EXPECT_EQ(root_path_text(), c.taken ? u16(mount_point + "/") : u"");
}

// ROOT_PATH_SIZE-1 units plus the terminator fill root_path exactly, so that root is taken;
// ROOT_PATH_SIZE units would need one more unit and are refused.
INSTANTIATE_TEST_SUITE_P(Sizes, LongRoot,
                         ::testing::Values(RootCase{"LongestThatFits", ROOT_PATH_SIZE - 1, true},
                                           RootCase{"NoRoomForTheTerminator", ROOT_PATH_SIZE, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the reader's name, on both paths -----------------------------------------

struct NameCase {
    const char* name;
    Bytes text;
    // dev_name as device_open should leave it, one UTF-16 unit per byte.
    std::u16string expected;
};

std::ostream& operator<<(std::ostream& out, const NameCase& c) {
    return out << c.name;
}

enum class Path { hid, drive };

std::ostream& operator<<(std::ostream& out, Path path) {
    return out << (path == Path::hid ? "over HID" : "on a drive");
}

class ReaderName : public Discovery, public ::testing::WithParamInterface<std::tuple<NameCase, Path>> {};

TEST_P(ReaderName, IsTheTextUpToItsZeroAtMost63LatinOneCharacters) {
    // The same text reaches device_open either as a 64-byte HID answer or at the start of a
    // drive's identity block with the boot marker set.
    const auto& [c, path] = GetParam();
    if (path == Path::hid) {
        Bytes answer = c.text;
        // Zero padding here; on the drive, the text is followed by 'z' filler instead.
        answer.resize(64);
        hid_reader().answer(answer);
    } else {
        put_data_file(drive("stick", BlockDevice::removable_disk), identity_block(c.text, true));
    }

    ASSERT_TRUE(device_open());

    EXPECT_EQ(std::u16string(dev_name), c.expected);
}

// 64 non-zero bytes fill the whole HID answer, so only the 63-character limit ends the name.
const std::string sixty_four(64, 'N');

// Each byte becomes the code point of the same value, with no UTF-8 decoding: 0xE9 gives U+00E9
// and 0x80 gives U+0080.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReaderName,
    ::testing::Combine(
        ::testing::Values(NameCase{"EndsAtZero", text_of(std::string("Reader\0tail", 11)), u"Reader"},
                          NameCase{"Empty", text_of(std::string("\0Reader", 7)), u""},
                          NameCase{"CutAt63", text_of(sixty_four), std::u16string(63, u'N')},
                          NameCase{"LatinOne",
                                   text_of(std::string("Caf\xE9 \x80\xFF", 7) + std::string(1, '\0')),
                                   u"Caf\u00E9 \u0080\u00FF"}),
        ::testing::Values(Path::hid, Path::drive)),
    [](const auto& info) {
        // Names read like "CutAt63OverHid".
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Path::hid ? "OverHid" : "OnADrive");
    });

}  // namespace
