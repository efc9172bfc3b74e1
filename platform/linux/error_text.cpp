#include "platform/platform.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
// strerror_r comes in two flavours: the GNU one returns the text, the POSIX one fills
// the buffer and returns 0.
[[maybe_unused]] const char* message(char* text, const char*) {
    return text;
}
[[maybe_unused]] const char* message(int result, const char* buffer) {
    return result == 0 ? buffer : "";
}
}  // namespace

long last_error() {
    return errno;
}

std::string error_text(long code) {
    char buffer[256] = {};
    return message(strerror_r(static_cast<int>(code), buffer, sizeof buffer), buffer);
}

}  // namespace platform
