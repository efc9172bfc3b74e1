// Private temporary folders for tests, and read-only views of them.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace sim {

// A fresh folder under the system's temporary directory, removed with its content.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X's in place and creates the folder with mode 0700; it fails
        // with errno set, which is thrown.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvane-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "mkdtemp");
        // Resolves any symbolic links in the temporary directory, so path() is absolute and
        // canonical.
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ignored;
        // Errors are ignored so that the destructor never throws.
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A read-only bind mount of `source` on a fresh folder (needs root).
class ReadOnlyView {
public:
    explicit ReadOnlyView(const std::filesystem::path& source) {
        const std::string target = view_.path().string();
        // A bind mount cannot be made read-only in the same call, so a second remount adds
        // MS_RDONLY.
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw std::system_error(errno, std::generic_category(), "bind mount");
        if (::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            const int error = errno;
            ::umount2(target.c_str(), MNT_DETACH);
            throw std::system_error(error, std::generic_category(), "read-only remount");
        }
    }
    // A detached unmount succeeds even while the view is busy; view_ is destroyed afterwards and
    // removes the folder.
    ~ReadOnlyView() { ::umount2(view_.path().c_str(), MNT_DETACH); }
    ReadOnlyView(const ReadOnlyView&) = delete;
    ReadOnlyView& operator=(const ReadOnlyView&) = delete;

    const std::filesystem::path& path() const { return view_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return view_ / name; }

private:
    // Built before the constructor body runs, so the mount point exists when mount() is called.
    TempDir view_;
};

}  // namespace sim
