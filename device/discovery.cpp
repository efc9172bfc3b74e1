#include "device/discovery.h"

#include <algorithm>
#include <cstring>

#include "device/hid.h"
#include "device/mailbox.h"
#include "platform/platform.h"

char16_t dev_name[DEV_NAME_SIZE];
char16_t root_path[ROOT_PATH_SIZE];

namespace {

constexpr std::uint32_t HID_REQUEST_SIZE = 64;
constexpr std::uint32_t HID_TIMEOUT_MS = 100;
constexpr std::size_t BOOT_MARKER_AT = 256;

// One request to the listed reader and its answer; the results are not looked at:
// an answer that does not come leaves `answer` zero.
void hid_exchange(std::uint8_t request_code, std::uint8_t (&answer)[HID_REQUEST_SIZE]) {
    std::uint8_t request[HID_REQUEST_SIZE] = {};
    request[0] = request_code;
    std::fill(std::begin(answer), std::end(answer), 0);
    hid_write(0, request, HID_REQUEST_SIZE, HID_TIMEOUT_MS);
    hid_read(0, answer, HID_REQUEST_SIZE, HID_TIMEOUT_MS);
}

// Puts the first removable drive's root into root_path; false when there is none,
// or when that root leaves no room for the terminator. No later drive is looked at.
bool take_removable_drive() {
    const auto roots = platform::drive_roots();
    if (!roots) return false;
    const auto removable = std::find_if(roots->begin(), roots->end(), [](const std::u16string& root) {
        return platform::drive_type(root) == platform::DriveType::removable;
    });
    if (removable == roots->end() || removable->size() >= ROOT_PATH_SIZE) return false;
    std::copy(removable->begin(), removable->end(), root_path);
    root_path[removable->size()] = u'\0';
    return true;
}

}  // namespace

void set_dev_name(const std::uint8_t* text, std::size_t size) {
    const std::size_t length = std::find(text, text + std::min(size, DEV_NAME_SIZE - 1), 0) - text;
    std::copy(text, text + length, dev_name);
    dev_name[length] = u'\0';
}

bool device_open() {
    std::fill(std::begin(dev_name), std::end(dev_name), u'\0');
    std::fill(std::begin(root_path), std::end(root_path), u'\0');

    if (hid_open(1, READER_VENDOR_ID, READER_PRODUCT_ID, -1, -1) > 0 ||
        hid_open(1, READER_VENDOR_ID, READER_PRODUCT_ID, -1, -1) > 0) {
        std::uint8_t answer[HID_REQUEST_SIZE];
        hid_exchange(HID_REQ_NAME, answer);
        set_dev_name(answer, sizeof answer);
        hid_exchange(HID_REQ_ID, answer);  // the identity is not used further
        return true;
    }

    if (!take_removable_drive()) return false;
    std::uint8_t block[DMP_IDENTITY_SIZE];
    if (read_dmp_file(DMP_IDENTITY_OFFSET, block, sizeof block) != sizeof block) return false;
    set_dev_name(block, sizeof block);
    if (std::memcmp(block + BOOT_MARKER_AT, "BOOT", 4) == 0) return true;

    // No boot marker: the fallback command, made from the block itself, and a read of
    // its answer; neither result is looked at.
    block[SECTOR_PREFIX] = 0xF0;
    block[SECTOR_OPCODE] = 0x04;
    write_cmd_file(block, SECTOR_SIZE);
    read_dmp_file(DMP_DATA_OFFSET, block, sizeof block);
    return true;
}
