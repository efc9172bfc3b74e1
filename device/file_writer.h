#pragma once

#include <cstdint>

// Creates or empties the file at `path` (zero-terminated UTF-16) and writes
// `length` bytes of `buffer` in one request, with no other opener sharing the
// file, and returns once they are on the storage. Returns the bytes written; 0
// when the file cannot be opened or the bytes cannot be synced or closed.
std::uint32_t save_file(const char16_t* path, const std::uint8_t* buffer, std::uint32_t length);
