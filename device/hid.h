// HID channel: the list of open HID devices and one-report transfers with a time-out.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <mutex>
#include <optional>

// A report as the device sees it: the report-ID byte and at most 515 payload bytes.
constexpr std::uint32_t HID_REPORT_SIZE = 516;

// One open device of the list.
struct hid_node {
    platform::HidDevice handle;
    std::int32_t valid;  // 1 once listed; a transfer refuses a node with 0
    hid_node* prev;
    hid_node* next;
};

// The open-device list, in the order in which the devices were found.
extern hid_node* hid_head;
extern hid_node* hid_tail;
// Made by the first hid_open that looks for devices; they live as long as the process.
extern std::optional<platform::IoEvent> hid_read_event;
extern std::optional<platform::IoEvent> hid_write_event;
// Each direction's transfers run one at a time, whatever device they address.
extern std::mutex hid_read_lock;
extern std::mutex hid_write_lock;

// Closes every listed device, then opens and lists up to `max_count` devices that
// pass the filters (a filter takes part only when above 0). Returns the count listed.
int hid_open(int max_count, int vendor_id, int product_id, int usage_page, int usage);
// Reads one report from the device at `index`; the payload without its report ID
// goes to `data`. Returns the payload bytes, 0 on time-out, -1 on failure.
int hid_read(int index, std::uint8_t* data, std::uint32_t size, std::uint32_t timeout_ms);
// Writes report ID 0 followed by `size` bytes of `data`. Returns the payload bytes
// written, 0 on time-out, -1 on failure.
int hid_write(int index, const std::uint8_t* data, std::uint32_t size, std::uint32_t timeout_ms);
// Prints "err <code>: <text>" for the calling thread's last error to standard output.
void print_last_error();
