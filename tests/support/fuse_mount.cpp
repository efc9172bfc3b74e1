#define FUSE_USE_VERSION 35
#include "tests/support/fuse_mount.h"

#include <fuse.h>
#include <sys/mount.h>

#include <stdexcept>

namespace sim {

FuseMount::FuseMount(const fuse_operations& operations, void* private_data, const std::string& name) {
    std::string program = name;
    std::string dash_o = "-o";
    std::string options = "fsname=" + name + ",subtype=" + name;
    char* argv[] = {program.data(), dash_o.data(), options.data(), nullptr};
    fuse_args args = FUSE_ARGS_INIT(3, argv);
    session_ = fuse_new(&args, &operations, sizeof operations, private_data);
    fuse_opt_free_args(&args);
    if (session_ == nullptr || fuse_mount(session_, path_.c_str()) != 0) {
        if (session_ != nullptr) fuse_destroy(session_);
        throw std::runtime_error("cannot mount " + name + " at " + path_);
    }
    fuse* session = session_;
    loop_ = std::thread([session] { fuse_loop(session); });
}

FuseMount::~FuseMount() {
    fuse_exit(session_);
    // Detaching the mount ends the connection, which ends the loop. Without the
    // right to unmount, libfuse asks fusermount3 to do it.
    if (::umount2(path_.c_str(), MNT_DETACH) != 0) fuse_unmount(session_);
    loop_.join();
    fuse_unmount(session_);
    fuse_destroy(session_);
}

}  // namespace sim
