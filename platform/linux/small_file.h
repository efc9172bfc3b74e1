// Reading the small text and binary files of /proc and /sys.
#pragma once

#include "platform/platform.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <string>

namespace platform {

// The whole content of `path`; nullopt when it cannot be read or holds more than `limit` bytes.
inline std::optional<std::string> read_small_file(const std::string& path, std::size_t limit) {
    File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd() < 0) return std::nullopt;
    std::string content;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::read(file.fd(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return content;
        if (content.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
        content.append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace platform
