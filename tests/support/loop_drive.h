// A drive on a real kernel file system: a small ext4 image on a loop device with
// direct I/O, mounted with noauto_da_alloc. What is written stays in the kernel's
// page cache until it is synced, as on a FAT drive mounted without "flush", and
// uncached reads meet the block layer's alignment rules (file offset, length and
// memory, 512 bytes). Needs root, mkfs.ext4, losetup and mount, and its temporary
// folder on a file system that takes direct I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace sim {

class LoopDrive {
public:
    // Makes and mounts the file system; throws std::runtime_error when it cannot.
    LoopDrive();
    // Unmounts it and removes the image.
    ~LoopDrive();
    LoopDrive(const LoopDrive&) = delete;
    LoopDrive& operator=(const LoopDrive&) = delete;

    const std::filesystem::path& mount_point() const { return mount_point_; }
    std::filesystem::path operator/(const std::string& name) const { return mount_point_ / name; }

    // Whether `bytes`, as the content of one file, have reached the device: each
    // block of them is in the image file at a block boundary of the file system.
    bool holds(const std::vector<std::uint8_t>& bytes) const;
    // Whether the first page of `file` is dirty in the page cache: written, and not
    // yet on its way to the device. Throws when the page frames cannot be seen.
    static bool dirty_in_cache(const std::filesystem::path& file);
    // Puts everything written so far on the device (syncfs), so no file is dirty.
    void settle() const;

private:
    TempDir dir_;
    std::filesystem::path image_ = dir_ / "drive.img";
    std::filesystem::path mount_point_ = dir_ / "mnt";
    std::string device_;  // the loop device, "/dev/loop0"
};

// Writeback from elsewhere (another process's sync, the kernel's flusher) can put a
// dirty file on the device at any moment. A witness tells whether it ran: made on a
// settled drive, it leaves one file of its own dirty, and writeback takes a drive's
// files oldest first, so it reaches the witness before any file written after it.
class Witness {
public:
    explicit Witness(const LoopDrive& drive);
    ~Witness();
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    // Whether writeback from elsewhere may have reached the files written since.
    bool disturbed() const { return !LoopDrive::dirty_in_cache(file_); }

private:
    std::filesystem::path file_;
};

}  // namespace sim
