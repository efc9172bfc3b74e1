/*
 * Hands the whole save to platform::replace_file and returns its byte count.
 */
#include "device/file_writer.h"

#include "platform/platform.h"

std::uint32_t save_file(const char16_t* path, const std::uint8_t* buffer, std::uint32_t length) {
    return platform::replace_file(path, buffer, length);
}
