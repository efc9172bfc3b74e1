#include "platform/linux/small_file.h"
#include "platform/platform.h"

#include <sys/stat.h>
#include <climits>
#include <cstdlib>

namespace platform {

namespace {

// The mountinfo of a system with a great many mounts stays far below this.
constexpr std::size_t mountinfo_limit = 16u << 20;

struct Mount {
    std::string root;    // mount point ending in '/'
    std::string device;  // "major:minor"
};

bool is_octal(char c) {
    return c >= '0' && c <= '7';
}

// mountinfo writes a blank, a tab, a line feed and a backslash as \ooo.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3 && is_octal(field[i + 1]) && is_octal(field[i + 2]) &&
            is_octal(field[i + 3])) {
            out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                                     (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// The mounts in mount order; nullopt when mountinfo cannot be read.
std::optional<std::vector<Mount>> mounts() {
    const auto text = read_small_file(system_path("/proc/self/mountinfo"), mountinfo_limit);
    if (!text) return std::nullopt;
    std::vector<Mount> list;
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        // mount-id parent-id major:minor root mount-point ...
        std::string_view fields[5];
        std::size_t count = 0;
        while (count < 5 && !line.empty()) {
            const std::size_t end = std::min(line.find(' '), line.size());
            if (end > 0) fields[count++] = line.substr(0, end);
            line.remove_prefix(std::min(line.size(), end + 1));
        }
        if (count < 5) continue;
        std::string root = unescape(fields[4]);
        if (root.empty() || root.back() != '/') root += '/';
        list.push_back({std::move(root), std::string(fields[2])});
    }
    return list;
}

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The disk's directory in sysfs for a block device: a partition's disk is its parent.
std::optional<std::string> disk_dir(const std::string& device) {
    const std::string dir = system_path("/sys/dev/block/" + device);
    if (!exists(dir)) return std::nullopt;
    if (!exists(dir + "/partition")) return dir;
    char resolved[PATH_MAX];
    if (!::realpath(dir.c_str(), resolved)) return std::nullopt;
    std::string parent = resolved;
    parent.erase(parent.rfind('/'));
    return parent;
}

}  // namespace

std::optional<std::vector<std::u16string>> drive_roots() {
    const auto list = mounts();
    if (!list) return std::nullopt;
    std::vector<std::u16string> roots;
    for (const Mount& mount : *list) {
        // A mount point that is not UTF-8 cannot be named above this layer.
        if (auto root = from_utf8(mount.root)) roots.push_back(std::move(*root));
    }
    return roots;
}

DriveType drive_type(std::u16string_view root) {
    const auto list = mounts();
    if (!list) return DriveType::unknown;
    const std::string wanted = to_utf8(root);
    // The last mount on a mount point is the one that is seen there.
    const Mount* found = nullptr;
    for (const Mount& mount : *list) {
        if (mount.root == wanted) found = &mount;
    }
    if (!found) return DriveType::unknown;
    const auto disk = disk_dir(found->device);
    if (!disk) return DriveType::unknown;
    const auto removable = read_small_file(*disk + "/removable", 64);
    if (!removable) return DriveType::unknown;
    if (*removable == "1\n" || *removable == "1") return DriveType::removable;
    if (*removable == "0\n" || *removable == "0") return DriveType::fixed;
    return DriveType::unknown;
}

}  // namespace platform
