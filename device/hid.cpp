/*
 * Keeps the HID interfaces matched by hid_open in a linked list from hid_head to hid_tail, which
 * hid_read and hid_write address by position from 0. Each hid_open first frees the previous list,
 * so positions from an earlier call no longer hold. All transfers go through run_transfer, which
 * uses one event and one mutex per direction, shared by every device, so reads never overlap reads
 * and writes never overlap writes. Both events are made by the first hid_open that can create them
 * and are then kept.
 */
#include "device/hid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

using platform::HidDirection;

hid_node* hid_head = nullptr;
hid_node* hid_tail = nullptr;
std::optional<platform::IoEvent> hid_read_event;
std::optional<platform::IoEvent> hid_write_event;
std::mutex hid_read_lock;
std::mutex hid_write_lock;

namespace {

void close_all() {
    for (hid_node* node = hid_head; node;) {
        hid_node* next = node->next;
        delete node;
        node = next;
    }
    hid_head = nullptr;
    hid_tail = nullptr;
}

// A filter of zero or below matches anything: usage page -1 accepts every interface, vendor 0x0483
// only that vendor.
bool passes(int filter, std::uint16_t value) {
    return filter <= 0 || filter == value;
}

hid_node* node_at(int index) {
    if (index < 0) return nullptr;
    hid_node* node = hid_head;
    for (int i = 0; node && i < index; ++i) node = node->next;
    return node;
}

// One transfer of `length` bytes through `staging` under the direction's lock.
// Returns the bytes moved (report-ID byte included), 0 on time-out, -1 on failure.
int run_transfer(HidDirection direction, hid_node& node, std::uint8_t* staging, std::uint32_t length,
                 std::uint32_t timeout_ms) {
    const bool reading = direction == HidDirection::read;
    // Nodes are listed only after hid_open has made both events, so any call that gets here has
    // them.
    platform::IoEvent& event = reading ? *hid_read_event : *hid_write_event;
    std::unique_lock lock(reading ? hid_read_lock : hid_write_lock);
    // Cleared before starting, so a signal left by an earlier transfer cannot end this wait.
    event.reset();
    const platform::IoStart start = reading ? node.handle.start_read(staging, length, event)
                                            : node.handle.start_write(staging, length, event);
    if (start == platform::IoStart::failed) {
        print_last_error();
        return -1;
    }
    if (start == platform::IoStart::pending) {
        const platform::IoWait wait = node.handle.wait(direction, timeout_ms);
        // A time-out cancels the transfer and returns 0, kept apart from failure's -1.
        if (wait == platform::IoWait::timed_out) {
            node.handle.cancel(direction);
            return 0;
        }
        if (wait == platform::IoWait::failed) {
            print_last_error();
            return -1;
        }
    }
    const auto moved = node.handle.result(direction);
    if (!moved) {
        print_last_error();
        return -1;
    }
    lock.unlock();
    // Checked after the lock is released: a completed transfer of zero bytes counts as a failure.
    if (*moved == 0) return -1;
    return static_cast<int>(*moved);
}

}  // namespace

int hid_open(int max_count, int vendor_id, int product_id, int usage_page, int usage) {
    close_all();
    if (max_count < 1) return 0;
    if (!hid_read_event) {
        // Both or neither: a call that cannot make them lists nothing, and the next one tries again.
        auto read_event = platform::IoEvent::create();
        auto write_event = platform::IoEvent::create();
        if (!read_event || !write_event) return 0;
        hid_read_event = std::move(read_event);
        hid_write_event = std::move(write_event);
    }
    const auto interfaces = platform::hid_interfaces();
    if (!interfaces) return 0;
    int count = 0;
    for (const platform::HidInterface& interface : *interfaces) {
        const auto attributes = platform::hid_attributes(interface);
        if (!attributes || !passes(vendor_id, attributes->vendor_id) ||
            !passes(product_id, attributes->product_id)) {
            continue;
        }
        const auto caps = platform::hid_caps(interface);
        if (!caps || !passes(usage_page, caps->usage_page) || !passes(usage, caps->usage)) continue;
        auto device = platform::HidDevice::open(interface, caps->numbered_reports);
        if (!device) continue;
        // Appended at the tail with valid set to 1; when the list is empty, the head takes it.
        hid_node* node = new (std::nothrow) hid_node{std::move(*device), 1, hid_tail, nullptr};
        if (!node) continue;
        (hid_tail ? hid_tail->next : hid_head) = node;
        hid_tail = node;
        // device_open passes 1, so only the first matching interface is kept.
        if (++count == max_count) break;
    }
    return count;
}

int hid_read(int index, std::uint8_t* data, std::uint32_t size, std::uint32_t timeout_ms) {
    // The staging buffer holds a report-ID byte before the payload, so at most HID_REPORT_SIZE - 1
    // payload bytes fit.
    if (size > HID_REPORT_SIZE - 1) return -1;
    hid_node* node = node_at(index);
    if (!node || node->valid == 0) return -1;
    std::uint8_t staging[HID_REPORT_SIZE];
    const int moved = run_transfer(HidDirection::read, *node, staging, size + 1, timeout_ms);
    if (moved <= 0) return moved;
    // The leading report-ID byte is dropped: 65 bytes moved for a 64-byte request copy 64.
    const auto payload = std::min<std::uint32_t>(static_cast<std::uint32_t>(moved) - 1, size);
    if (payload > 0) std::memcpy(data, staging + 1, payload);
    return static_cast<int>(payload);
}

int hid_write(int index, const std::uint8_t* data, std::uint32_t size, std::uint32_t timeout_ms) {
    if (size > HID_REPORT_SIZE - 1) return -1;
    hid_node* node = node_at(index);
    if (!node || node->valid == 0) return -1;
    std::uint8_t staging[HID_REPORT_SIZE];
    staging[0] = 0;  // report ID
    if (size > 0) std::memcpy(staging + 1, data, size);
    const int moved = run_transfer(HidDirection::write, *node, staging, size + 1, timeout_ms);
    return moved <= 0 ? moved : moved - 1;
}

void print_last_error() {
    const long code = platform::last_error();
    std::printf("err %ld: %s\n", code, platform::error_text(code).c_str());
    std::fflush(stdout);
}
