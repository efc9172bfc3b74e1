/*
 * Keeps one process-wide root that always ends in '/', and maps absolute paths under it by
 * dropping their leading slashes.
 */
#include "platform/platform.h"

namespace platform {

namespace {
std::string& root() {
    static std::string value = "/";
    return value;
}
}  // namespace

void set_system_root(std::string path) {
    if (path.empty()) path = "/";
    // For example, "/tmp/fake" is stored as "/tmp/fake/", so "/proc/x" maps to "/tmp/fake/proc/x".
    if (path.back() != '/') path += '/';
    root() = std::move(path);
}

std::string system_path(std::string_view absolute) {
    while (!absolute.empty() && absolute.front() == '/') absolute.remove_prefix(1);
    return root() + std::string(absolute);
}

}  // namespace platform
