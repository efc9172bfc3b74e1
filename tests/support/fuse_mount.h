// A FUSE file system mounted on a fresh private temporary folder and served by a
// thread of its own.
#pragma once

#include <string>
#include <thread>

#include "tests/support/temp_dir.h"

struct fuse;
struct fuse_operations;

namespace sim {

class FuseMount {
public:
    // Mounts a file system named `name` whose handlers are (a copy of) `operations`, with
    // `private_data` as their context's private data; throws std::runtime_error when
    // it cannot mount.
    FuseMount(const fuse_operations& operations, void* private_data, const std::string& name);
    // Unmounts (no handler runs after it) and removes the folder.
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Absolute, without a trailing '/'.
    const std::string& path() const { return path_; }

private:
    TempDir folder_;
    std::string path_ = folder_.path().string();
    fuse* session_ = nullptr;
    std::thread loop_;
};

}  // namespace sim
