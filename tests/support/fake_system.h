// A fake system tree for the platform layer: a private temporary root with
// proc/self/mountinfo, sysfs entries for hidraw and block devices, and dev/hidrawN
// nodes that a test plays the device behind. Constructing one points the platform at
// it; destroying it points the platform back at "/" and removes the tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/gated_hid_node.h"
#include "tests/support/temp_dir.h"

namespace fake {

// Report descriptors of a vendor-defined device with 64-byte input and output
// reports: usage page `usage_page`, usage `usage`, with report ID 1 when `numbered`.
std::vector<std::uint8_t> vendor_descriptor(bool numbered, std::uint16_t usage_page = 0xFF00,
                                            std::uint16_t usage = 0x01);

// The device behind a fake dev/hidrawN: the node is the slave of a raw
// pseudo-terminal, and this side holds its master.
class HidPeer {
public:
    HidPeer(std::string root, unsigned number);
    ~HidPeer();
    HidPeer(const HidPeer&) = delete;
    HidPeer& operator=(const HidPeer&) = delete;

    // The next `size` bytes the host wrote to the node; fewer when no more come
    // within a few seconds.
    std::vector<std::uint8_t> take_written(std::size_t size);
    // Whether the host has written anything not yet taken.
    bool has_written();
    // Queues bytes for the host to read.
    void answer(const std::vector<std::uint8_t>& bytes);
    // Whether a descriptor of this process other than the peer's own is open on the node.
    bool opened_by_host() const;

    // The host's writes wait for room on the node until release_writes().
    void hold_writes();
    void release_writes();

    // The device goes away: the host's reads find nothing more, its writes fail.
    void hang_up();
    // The node is no longer there.
    void remove_node();
    // The node is replaced by one on which every read and write fails with EIO.
    void make_node_fail();
    // The hid device's uevent file, replaced ("" removes it).
    void set_uevent(const std::string& text);

    const std::string& node() const { return node_; }

private:
    std::string sysfs_dir_;
    std::string node_;
    std::string slave_;
    int master_ = -1;
    int holder_ = -1;  // the node, open while writes are held
};

// The kinds of device a mount can sit on.
enum class BlockDevice { removable_disk, fixed_disk, removable_partition, fixed_partition, none };

class FakeSystem {
public:
    FakeSystem();
    ~FakeSystem();
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    // The root of the tree, without a trailing '/'.
    const std::string& root() const { return root_; }
    // Makes the folder root() + "/" + name (and its parents); returns its path.
    std::string make_dir(const std::string& name) const;

    // A hidraw device numbered `number` with HID_ID 0003:vendor:product and the given
    // report descriptor, whose node answers through the returned peer.
    HidPeer& add_hid_device(unsigned number, std::uint16_t vendor, std::uint16_t product,
                            const std::vector<std::uint8_t>& descriptor);
    // The same device, whose node is a GatedHidNode.
    GatedHidNode& add_gated_hid_device(unsigned number, std::uint16_t vendor, std::uint16_t product,
                                       const std::vector<std::uint8_t>& descriptor);

    // Appends `path` (an absolute folder) to mountinfo as a mount of the kind given.
    void add_mount(const std::string& path, BlockDevice device);
    // The simulated reader's mount, seen as a removable drive.
    void add_removable_mount(const std::string& path) { add_mount(path, BlockDevice::removable_disk); }

private:
    // The sysfs entries of hidraw device `number`; returns its node's path.
    std::string add_hid_entry(unsigned number, std::uint16_t vendor, std::uint16_t product,
                              const std::vector<std::uint8_t>& descriptor);

    sim::TempDir dir_;
    std::string root_;
    std::vector<std::unique_ptr<HidPeer>> peers_;
    std::vector<std::unique_ptr<GatedHidNode>> gated_nodes_;
    unsigned mounts_ = 0;
};

}  // namespace fake
