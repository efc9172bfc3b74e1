// HID channel: the list of open HID devices and one-report transfers with a time-out.
#pragma once

#include <cstdint>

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
