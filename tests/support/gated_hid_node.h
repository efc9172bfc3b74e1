// The device behind a fake dev/hidrawN that can hold the host's writes inside
// write(2), as the USB HID driver does while the device has not taken a report. The
// node is the one file of a FUSE file system, and its write handler waits for the
// test. Mounting needs root (or fusermount3); a test that cannot mount fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fake {

class GatedHidNode {
public:
    // Mounts the file system and makes `link` ("<root>/dev/hidraw0") a link to its node.
    explicit GatedHidNode(const std::string& link);
    // Lets every held write go, then unmounts.
    ~GatedHidNode();
    GatedHidNode(const GatedHidNode&) = delete;
    GatedHidNode& operator=(const GatedHidNode&) = delete;

    // From now on every write waits inside write(2) until let_through() lets it go,
    // or at the latest a few seconds, so that a host that never lets go fails its test
    // instead of hanging it.
    void hold_writes();
    // Lets the oldest held write finish (or the next one to arrive).
    void let_through();
    // How many writes are waiting inside write(2) now.
    std::size_t held() const;
    // Every write takes at most `bytes` of the bytes it is given (all of them at the start).
    void take_at_most(std::size_t bytes);

    // Every write that reached the node, in order, with all the bytes it was given.
    std::vector<std::vector<std::uint8_t>> writes() const;
    // Waits until `count` writes have reached the node; false when they have not
    // within a few seconds.
    bool wait_for_writes(std::size_t count) const;
    // Waits until the host holds the node open no more; false when it still does
    // after a few seconds.
    bool wait_until_closed() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace fake
