#include "platform/platform.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

int File::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::optional<File> open_for_replace(std::u16string_view path) {
    // No O_TRUNC: the file is emptied only once the lock shows that nobody else holds it.
    File file(::open(to_utf8(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (file.fd() < 0) return std::nullopt;
    // Only another holder refuses the open; a file system without locks is written unshielded.
    if (::flock(file.fd(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return std::nullopt;
    if (::ftruncate(file.fd(), 0) != 0) return std::nullopt;
    return file;
}

std::uint32_t write_all(const File& file, const void* data, std::uint32_t size) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint32_t done = 0;
    while (done < size) {
        ssize_t n = ::write(file.fd(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

std::uint32_t replace_file(std::u16string_view path, const void* data, std::uint32_t size) {
    auto file = open_for_replace(path);
    if (!file) return 0;
    const std::uint32_t written = write_all(*file, data, size);
    // A drive keeps written pages in the kernel's cache for seconds after a close;
    // whoever reads the device (the reader, the next user of a saved image) sees
    // only what was synced.
    const bool synced = ::fdatasync(file->fd()) == 0;
    const bool closed = ::close(file->release()) == 0;
    return synced && closed ? written : 0;
}

std::optional<File> open_uncached(std::u16string_view path) {
    const std::string name = to_utf8(path);
    File file(::open(name.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
    if (file.fd() >= 0) return file;
    if (errno != EINVAL) return std::nullopt;
    // The file system refuses O_DIRECT: read through the cache, emptied of this file first.
    file = File(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd() < 0) return std::nullopt;
    ::posix_fadvise(file.fd(), 0, 0, POSIX_FADV_DONTNEED);
    return file;
}

bool seek(const File& file, std::int64_t offset) {
    return ::lseek(file.fd(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

std::uint32_t read_up_to(const File& file, void* data, std::uint32_t size) {
    auto* bytes = static_cast<std::uint8_t*>(data);
    std::uint32_t done = 0;
    while (done < size) {
        ssize_t n = ::read(file.fd(), bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::uint32_t>(n);
    }
    return done;
}

}  // namespace platform
