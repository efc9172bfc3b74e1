// Finding and opening the reader: over HID, else as the first removable drive.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t DEV_NAME_SIZE = 64;
// Room for a mount point, its closing '/' and the terminator.
constexpr std::size_t ROOT_PATH_SIZE = 4096;

constexpr int READER_VENDOR_ID = 0x0483;
constexpr int READER_PRODUCT_ID = 0x5750;

// The reader's name, at most 63 characters, zero-terminated.
extern char16_t dev_name[DEV_NAME_SIZE];
// The reader drive's root ("/media/reader/"), empty on the HID path; the two
// mailbox files are named relative to it.
extern char16_t root_path[ROOT_PATH_SIZE];

// The reader's two HID requests: its name and its 8-byte identity.
constexpr std::uint8_t HID_REQ_NAME = 0x11;
constexpr std::uint8_t HID_REQ_ID = 0x10;

// Finds and opens the reader; true when one was found.
bool device_open();
// Sets dev_name from a single-byte text that ends at its first zero byte or after
// `size` bytes: at most 63 characters, each byte taken as the Latin-1 character of
// its value.
void set_dev_name(const std::uint8_t* text, std::size_t size);
