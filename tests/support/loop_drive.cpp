/*
 * Builds a real block-device drive for tests and checks what reached it. LoopDrive makes a 16 MiB
 * ext4 image, attaches it to a loop device with direct I/O, confirms through sysfs that direct I/O
 * took effect and mounts it, detaching again on any failure after attaching. holds() scans the
 * image file block by block, dirty_in_cache() follows a file's first page from /proc/self/pagemap
 * to /proc/kpageflags, and settle() syncs the whole file system. Witness settles the drive and
 * then writes one fresh file, whose page turning clean reveals writeback from elsewhere.
 */
#include "tests/support/loop_drive.h"

#include <fcntl.h>
#include <linux/kernel-page-flags.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>

extern char** environ;

namespace sim {

namespace {

constexpr std::size_t FS_BLOCK_SIZE = 4096;
// 16 << 20 bytes is 16 MiB, 4096 blocks of FS_BLOCK_SIZE.
constexpr std::uintmax_t DRIVE_IMAGE_SIZE = 16 << 20;

// Runs `argv` (looked up on PATH, no shell) and returns what it printed; throws with
// that when it fails.
std::string run(std::vector<std::string> argv) {
    int out[2];
    // O_CLOEXEC keeps the pipe out of the child except through the dup2 actions, so the read below
    // ends when the child exits.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char chunk[512];
    ssize_t n;
    while ((n = ::read(out[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    // A failed spawn throws with its error code; no child exists then, so there is nothing to wait
    // for.
    if (error != 0) throw std::runtime_error(argv[0] + ": " + std::strerror(error));
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Death by a signal or a non-zero exit throws with the combined stdout and stderr as the
    // message.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed: " + output);
    return output;
}

void detach(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::ioctl(fd, LOOP_CLR_FD, 0);
    ::close(fd);
}

// Entry `index` of a kernel table of 64-bit entries (/proc/self/pagemap, /proc/kpageflags).
std::optional<std::uint64_t> kernel_table_entry(const char* table, std::uint64_t index) {
    std::uint64_t entry = 0;
    const int fd = ::open(table, O_RDONLY | O_CLOEXEC);
    // Each entry is 8 bytes, so entry i sits at offset 8 * i; a failed open or a short read gives
    // nullopt.
    const bool read =
        fd >= 0 && ::pread(fd, &entry, sizeof entry, static_cast<off_t>(index * sizeof entry)) ==
                       static_cast<ssize_t>(sizeof entry);
    if (fd >= 0) ::close(fd);
    if (!read) return std::nullopt;
    return entry;
}

}  // namespace

LoopDrive::LoopDrive() {
    std::filesystem::create_directory(mount_point_);
    // Creates the image file empty; resize_file then extends it to DRIVE_IMAGE_SIZE before mkfs
    // formats it.
    std::ofstream(image_, std::ios::binary).close();
    std::filesystem::resize_file(image_, DRIVE_IMAGE_SIZE);
    run({"mkfs.ext4", "-q", "-F", "-b", std::to_string(FS_BLOCK_SIZE), image_.string()});
    // With direct I/O the loop device refuses what a USB drive refuses: uncached
    // reads into memory that is not aligned to its sectors.
    device_ = run({"losetup", "--find", "--show", "--direct-io=on", image_.string()});
    // losetup --show prints the device name and a newline; trimming trailing newlines leaves e.g.
    // "/dev/loop0".
    device_.erase(device_.find_last_not_of('\n') + 1);
    try {
        // The sysfs dio attribute shows whether direct I/O is actually on; a '0' or an unreadable
        // file ends the setup.
        std::ifstream dio("/sys/block/" + std::filesystem::path(device_).filename().string() + "/loop/dio");
        char on = '0';
        if (!(dio >> on) || on != '1')
            throw std::runtime_error(device_ + " cannot do direct I/O on " + image_.string());
        run({"mount", "-t", "ext4", "-o", "noauto_da_alloc", device_, mount_point_.string()});
    } catch (...) {
        // A throwing constructor never runs the destructor, so the attached loop device is
        // detached here before rethrowing.
        detach(device_);
        throw;
    }
}

LoopDrive::~LoopDrive() {
    // A plain unmount fails while the mount is busy; the lazy detach then removes it from the tree
    // anyway.
    if (::umount2(mount_point_.c_str(), 0) != 0) ::umount2(mount_point_.c_str(), MNT_DETACH);
    detach(device_);
}

bool LoopDrive::holds(const std::vector<std::uint8_t>& bytes) const {
    // Files on the mounted file system whose pages are still dirty in the page cache have not
    // reached this image yet.
    std::vector<std::uint8_t> image(DRIVE_IMAGE_SIZE);
    std::ifstream(image_, std::ios::binary)
        .read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // Each 4096-byte piece must start at some block boundary of the image, in any order or place;
    // 10000 bytes give pieces of 4096, 4096 and 1808 at offsets 0, 4096 and 8192.
    for (std::size_t at = 0; at < bytes.size(); at += FS_BLOCK_SIZE) {
        const std::size_t size = std::min(FS_BLOCK_SIZE, bytes.size() - at);
        bool found = false;
        for (std::size_t block = 0; !found && block + size <= image.size(); block += FS_BLOCK_SIZE)
            found = std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + size),
                               image.begin() + static_cast<std::ptrdiff_t>(block));
        if (!found) return false;
    }
    return true;
}

bool LoopDrive::dirty_in_cache(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // A shared mapping reaches the file's own page in the page cache rather than a private copy.
    void* map = fd >= 0 ? ::mmap(nullptr, page, PROT_READ, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (fd >= 0) ::close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + file.string() + ": " + std::strerror(errno));
    // Reading the mapping maps the cached page itself; its frame number leads to its flags.
    static_cast<void>(*static_cast<const volatile std::uint8_t*>(map));
    // pagemap has one entry per virtual page, indexed by address divided by the page size.
    const auto entry = kernel_table_entry("/proc/self/pagemap", reinterpret_cast<std::uintptr_t>(map) / page);
    ::munmap(map, page);
    // Bits 0 to 54 of a pagemap entry hold the frame number and bit 63 says the page is present; a
    // frame of 0, as seen without root, ends in the throw below.
    const std::uint64_t frame = entry ? *entry & ((std::uint64_t{1} << 55) - 1) : 0;
    const auto flags =
        frame != 0 && (*entry >> 63) ? kernel_table_entry("/proc/kpageflags", frame) : std::nullopt;
    if (!flags) throw std::runtime_error("no page flags for " + file.string() + " (needs root)");
    return (*flags >> KPF_DIRTY) & 1;
}

void LoopDrive::settle() const {
    const int fd = ::open(mount_point_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // syncfs writes back only this mounted file system and waits for it.
    const bool synced = fd >= 0 && ::syncfs(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!synced) throw std::runtime_error("syncfs " + mount_point_.string() + ": " + std::strerror(errno));
}

Witness::Witness(const LoopDrive& drive) : file_(drive / "witness") {
    // Puts every earlier write on the device first, so no file older than the witness is left for
    // writeback.
    drive.settle();
    // A new file: no close writes it back, whatever the mount options.
    const std::vector<std::uint8_t> bytes(FS_BLOCK_SIZE, 0x5A);
    std::ofstream(file_, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Witness::~Witness() {
    // Removal errors are ignored, so the destructor does not throw.
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

}  // namespace sim
