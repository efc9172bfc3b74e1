/*
 * Builds a throwaway system tree for the platform tests: a temporary root holding
 * proc/self/mountinfo, sys/class/hidraw, sys/dev/block and dev. The FakeSystem constructor hands
 * this root to platform::set_system_root, and the destructor sets it back to "/". add_mount
 * appends mountinfo lines and, for block devices, a sysfs disk directory with a removable flag and
 * a sys/dev/block link by major:minor. add_hid_entry writes a hidraw uevent and report descriptor.
 * HidPeer backs a /dev/hidraw node with a pseudo-terminal, so tests can read what the host writes,
 * answer it, stall writes with flow control, or make the node go away or fail.
 */
#include "tests/support/fake_system.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace fake {

namespace {

void write_file(const std::string& path, const std::string& content) {
    // Parent folders are made first, and a failed write throws, so no test runs on a half-built
    // tree.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void append_file(const std::string& path, const std::string& content) {
    // Makes no folders; it is used only on the mountinfo file the constructor created.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path);
}

void replace_link(const std::string& target, const std::string& link) {
    // create_symlink fails if the link already exists, so any old one is removed first; removing a
    // missing path is not an error.
    fs::remove(link);
    fs::create_symlink(target, link);
}

[[noreturn]] void fail(const std::string& what) {
    // Appends errno's text, so it must be called straight after the call that failed.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// mountinfo's escapes for the characters that would break its fields.
std::string escape_mount_point(const std::string& path) {
    std::string out;
    for (char c : path) {
        // Each of these becomes a backslash and three octal digits: a space (32) becomes \040 and
        // a backslash becomes \134. The 5-byte buffer holds those four characters and the
        // terminator.
        if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned char>(c));
            out += octal;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// The usage page is stored low byte first. Only the low byte of `usage` is kept, so a usage above
// 0xFF loses its high byte.
std::vector<std::uint8_t> vendor_descriptor(bool numbered, std::uint16_t usage_page, std::uint16_t usage) {
    std::vector<std::uint8_t> d = {
        0x06,
        static_cast<std::uint8_t>(usage_page),
        static_cast<std::uint8_t>(usage_page >> 8),
        0x09,
        static_cast<std::uint8_t>(usage),  // usage (one byte)
        0xA1,
        0x01,  // collection (application)
    };
    if (numbered) d.insert(d.end(), {0x85, 0x01});  // report ID 1
    d.insert(d.end(), {
                          0x15, 0x00, 0x26, 0xFF, 0x00,  // logical 0..255
                          0x75, 0x08, 0x95, 0x40,        // 64 fields of 8 bits
                          0x09, 0x01, 0x81, 0x02,        // input
                          0x09, 0x01, 0x91, 0x02,        // output
                          0xC0,                          // end collection
                      });
    return d;
}

// ---- HidPeer ----------------------------------------------------------------

HidPeer::HidPeer(std::string root, unsigned number)
    : sysfs_dir_(root + "/sys/class/hidraw/hidraw" + std::to_string(number)),
      node_(root + "/dev/hidraw" + std::to_string(number)) {
    // The master is non-blocking. The slave's path becomes the target of the /dev/hidrawN link, so
    // what the host writes to the node arrives on master_, and what answer writes to master_ is
    // read from the node.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) fail("pty");
    slave_ = ::ptsname(master_);
    // Raw: no echo, no line editing, no flow control, every byte as it is.
    const int slave = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) fail("open " + slave_);
    termios mode;
    ::tcgetattr(slave, &mode);
    ::cfmakeraw(&mode);
    // With VMIN 1 and VTIME 0, a read of the slave returns as soon as one byte is there. The slave
    // is opened only to set this mode.
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(slave, TCSANOW, &mode);
    ::close(slave);
    fs::create_directories(root + "/dev");
    // Replaces any link left by an earlier peer with the same number.
    replace_link(slave_, node_);
}

HidPeer::~HidPeer() {
    // holder_ is still open if hold_writes was not followed by release_writes; master_ is -1 after
    // hang_up.
    if (holder_ >= 0) ::close(holder_);
    if (master_ >= 0) ::close(master_);
}

std::vector<std::uint8_t> HidPeer::take_written(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // master_ is non-blocking, so this polls in 100 ms steps for up to 5 s and retries failed
    // reads. It returns fewer than `size` bytes on timeout or after hang_up.
    while (got < size && master_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = ::read(master_, bytes.data() + got, size - got);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

bool HidPeer::has_written() {
    pollfd p{master_, POLLIN, 0};
    // A zero timeout: true only if bytes are waiting right now.
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

void HidPeer::answer(const std::vector<std::uint8_t>& bytes) {
    // Anything short of the full count throws.
    if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) fail("answer");
}

bool HidPeer::opened_by_host() const {
    int open = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // Counts this process's descriptors that lead to the slave. A failed read_symlink gives an
        // empty path, which matches nothing.
        if (fs::read_symlink(entry.path(), error) == slave_) ++open;
    }
    // The descriptor kept by hold_writes is not the host's, so it is discounted: with writes held
    // and the host open, the count is 2, which is more than 1, giving true.
    return open > (holder_ >= 0 ? 1 : 0);
}

void HidPeer::hold_writes() {
    // Output stopped as by XOFF: writes to the node find no room until it is restarted.
    holder_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The descriptor stays in holder_, so release_writes can restart output through it and
    // opened_by_host can discount it.
    if (holder_ < 0) fail("open " + slave_);
    if (::tcflow(holder_, TCOOFF) != 0) fail("tcflow");
}

void HidPeer::release_writes() {
    // Must follow hold_writes: with holder_ at -1, tcflow fails and this throws.
    if (::tcflow(holder_, TCOON) != 0) fail("tcflow");
    ::close(holder_);
    holder_ = -1;
}

void HidPeer::hang_up() {
    ::close(master_);
    // With the master closed, the terminal is hung up for the host, and take_written stops at
    // once.
    master_ = -1;
}

void HidPeer::remove_node() {
    // Only the /dev link goes; the sysfs entry stays, so the interface is still listed.
    fs::remove(node_);
}

void HidPeer::make_node_fail() {
    // The node then leads to /proc/self/mem instead of the terminal.
    replace_link("/proc/self/mem", node_);
}

void HidPeer::set_uevent(const std::string& text) {
    // Empty text removes the uevent file rather than leaving an empty one.
    if (text.empty()) {
        fs::remove(sysfs_dir_ + "/device/uevent");
    } else {
        write_file(sysfs_dir_ + "/device/uevent", text);
    }
}

// ---- FakeSystem -------------------------------------------------------------

FakeSystem::FakeSystem() : root_(dir_.path().string()) {
    // mountinfo starts empty for add_mount to append to. The directories exist even with nothing
    // added, so listings find an empty class rather than none.
    write_file(root_ + "/proc/self/mountinfo", "");
    fs::create_directories(root_ + "/sys/class/hidraw");
    fs::create_directories(root_ + "/sys/dev/block");
    fs::create_directories(root_ + "/dev");
    // Done last, once the tree exists; the destructor sets the root back to "/".
    platform::set_system_root(root_);
}

FakeSystem::~FakeSystem() {
    platform::set_system_root("/");
}

std::string FakeSystem::make_dir(const std::string& name) const {
    const std::string path = root_ + "/" + name;
    fs::create_directories(path);
    return path;
}

std::string FakeSystem::add_hid_entry(unsigned number, std::uint16_t vendor, std::uint16_t product,
                                      const std::vector<std::uint8_t>& descriptor) {
    const std::string name = "hidraw" + std::to_string(number);
    const std::string device = root_ + "/sys/class/hidraw/" + name + "/device";
    char id[64];
    // The vendor and product are written as eight uppercase hex digits after bus 0003, so 0x0483
    // becomes 00000483.
    std::snprintf(id, sizeof id, "HID_ID=0003:%08X:%08X\n", vendor, product);
    write_file(device + "/uevent",
               std::string("DRIVER=hid-generic\n") + id + "HID_NAME=Fake reader\nMODALIAS=hid:fake\n");
    write_file(device + "/report_descriptor", std::string(descriptor.begin(), descriptor.end()));
    // Returns the /dev path without making anything there; HidPeer or GatedHidNode supplies the
    // node.
    return root_ + "/dev/" + name;
}

HidPeer& FakeSystem::add_hid_device(unsigned number, std::uint16_t vendor, std::uint16_t product,
                                    const std::vector<std::uint8_t>& descriptor) {
    add_hid_entry(number, vendor, product, descriptor);
    // Held by unique_ptr, so the reference returned stays valid as more peers are added.
    peers_.push_back(std::make_unique<HidPeer>(root_, number));
    return *peers_.back();
}

GatedHidNode& FakeSystem::add_gated_hid_device(unsigned number, std::uint16_t vendor, std::uint16_t product,
                                               const std::vector<std::uint8_t>& descriptor) {
    gated_nodes_.push_back(
        std::make_unique<GatedHidNode>(add_hid_entry(number, vendor, product, descriptor)));
    return *gated_nodes_.back();
}

// k counts mounts from 1. A mount with no block device gets 0:(100+k) and no sysfs entry. For
// example, a removable partition as the second mount gets disk sdc2, a removable file holding 1 in
// devices/virtual/block/sdc2, the partition folder sdc2/sdc2p1, and the link sys/dev/block/8:33
// pointing to it.
void FakeSystem::add_mount(const std::string& path, BlockDevice device) {
    const unsigned k = ++mounts_;
    std::string numbers = "0:" + std::to_string(100 + k);
    if (device != BlockDevice::none) {
        const bool partition =
            device == BlockDevice::removable_partition || device == BlockDevice::fixed_partition;
        const bool removable =
            device == BlockDevice::removable_disk || device == BlockDevice::removable_partition;
        const std::string disk = "sd" + std::string(1, static_cast<char>('a' + k % 26)) + std::to_string(k);
        const std::string disk_dir = "devices/virtual/block/" + disk;
        write_file(root_ + "/sys/" + disk_dir + "/removable", removable ? "1\n" : "0\n");
        std::string target = disk_dir;
        if (partition) {
            target += "/" + disk + "p1";
            write_file(root_ + "/sys/" + target + "/partition", "1\n");
        }
        // 16k, plus 1 for a partition, stays below 16(k+1), so no two mounts share numbers.
        numbers = "8:" + std::to_string(16 * k + (partition ? 1 : 0));
        // Relative to sys/dev/block, "../../" is sys, so the link resolves inside the root.
        fs::create_symlink("../../" + target, root_ + "/sys/dev/block/" + numbers);
    }
    // Writes the mountinfo fields in order: mount id, parent id, major:minor, root, the escaped
    // mount point, options, the optional field shared:k, the "-" separator, file system type,
    // source and super options.
    append_file(root_ + "/proc/self/mountinfo", std::to_string(100 + k) + " 1 " + numbers + " / " +
                                                    escape_mount_point(path) +
                                                    " rw,relatime shared:" + std::to_string(k) +
                                                    " - ext4 /dev/fake" + std::to_string(k) + " rw\n");
}

}  // namespace fake
