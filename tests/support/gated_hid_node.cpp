// Serves a one-file FUSE file system whose file stands in for a hidraw node, so a test can stall
// the host's writes inside write(2). The constructor fills a fuse_operations table with the
// handlers below and mounts it with the State as private data. Each handler recovers that State
// through fuse_get_context and changes it under its mutex, notifying the condition variable. The
// test-side methods lock the same mutex to turn holding on, hand out passes or cap what a write
// takes, or wait on the condition variable for writes or closes.
#define FUSE_USE_VERSION 35
#include "tests/support/gated_hid_node.h"

#include <fuse.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "tests/support/fuse_mount.h"

namespace fake {

namespace {

// The node's path inside the mount, as FUSE hands it to the handlers; the link made by the
// constructor points at the mount path plus this.
constexpr char NODE_PATH[] = "/hidraw";
// How long a wait of the test or a held write lasts at most.
constexpr auto PATIENCE = std::chrono::seconds(5);

}  // namespace

struct GatedHidNode::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> writes;
    bool holding = false;
    std::size_t passes = 0;  // let_through() calls no held write has used yet
    // Writes now blocked in node_write; it rises before the wait and falls after it.
    std::size_t held = 0;
    // The byte count node_write reports as taken is capped at this; SIZE_MAX lets every write take
    // all it is given.
    std::size_t take_limit = SIZE_MAX;
    // Open handles on the node: node_open raises it, node_release lowers it, and wait_until_closed
    // waits for zero.
    int opened = 0;
    // Mounted last and so unmounted first: its handlers use the fields above.
    std::unique_ptr<sim::FuseMount> mount;

    template <typename Ready>
    bool wait_for(Ready ready) const {
        std::unique_lock lock(mutex);
        // False when `ready` is still false after PATIENCE; the predicate is checked under the
        // lock first, so a change notified before the wait began is not missed.
        return changed.wait_for(lock, PATIENCE, ready);
    }
};

namespace {

GatedHidNode::State& state() {
    // Valid only on the FUSE loop's thread while a handler runs, where private_data is the State
    // the constructor gave to FuseMount.
    return *static_cast<GatedHidNode::State*>(fuse_get_context()->private_data);
}

int node_getattr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    // Any other path does not exist, so the node is the only file in the mount.
    if (std::strcmp(path, NODE_PATH) != 0) return -ENOENT;
    st->st_mode = S_IFREG | 0666;
    st->st_nlink = 1;
    return 0;
}

int node_open(const char* path, fuse_file_info* fi) {
    if (std::strcmp(path, NODE_PATH) != 0) return -ENOENT;
    fi->direct_io = 1;  // every write(2) reaches node_write as it is
    fi->noflush = 1;    // as on hidraw, a close asks nothing of the device
    auto& s = state();
    std::lock_guard lock(s.mutex);
    ++s.opened;
    s.changed.notify_all();
    return 0;
}

int node_write(const char*, const char* buf, size_t size, off_t, fuse_file_info*) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    // Recorded before any hold, so wait_for_writes counts a write that is still blocked.
    s.writes.emplace_back(buf, buf + size);
    if (s.holding) {
        ++s.held;
        s.changed.notify_all();
        s.changed.wait_for(lock, PATIENCE, [&] { return !s.holding || s.passes > 0; });
        // A pass is used only when one is there, so a write let go by the end of holding or by the
        // timeout costs none, and a pass given before a write arrives goes to that write.
        if (s.passes > 0) --s.passes;
        --s.held;
    }
    s.changed.notify_all();
    // With take_at_most(10), a 65-byte write is recorded whole but returns 10, a short write.
    return static_cast<int>(std::min(size, s.take_limit));
}

// As hidraw's: always room for a write.
int node_poll(const char*, fuse_file_info*, fuse_pollhandle* handle, unsigned* events) {
    if (handle) fuse_pollhandle_destroy(handle);  // never notified: nothing else becomes ready
    *events = POLLOUT | POLLWRNORM;
    return 0;
}

int node_release(const char*, fuse_file_info*) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    --s.opened;
    s.changed.notify_all();
    return 0;
}

}  // namespace

GatedHidNode::GatedHidNode(const std::string& link) : state_(std::make_unique<State>()) {
    fuse_operations operations{};
    operations.getattr = node_getattr;
    operations.open = node_open;
    operations.write = node_write;
    operations.poll = node_poll;
    operations.release = node_release;
    state_->mount = std::make_unique<sim::FuseMount>(operations, state_.get(), "orvane-hid");
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    // create_symlink fails when the name exists, so whatever is at `link` is removed first.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(state_->mount->path() + NODE_PATH, link);
}

GatedHidNode::~GatedHidNode() {
    std::lock_guard lock(state_->mutex);
    // Lets blocked handlers return before state_, and with it the mount, is destroyed, so
    // unmounting need not wait out PATIENCE.
    state_->holding = false;
    state_->changed.notify_all();
}

void GatedHidNode::hold_writes() {
    std::lock_guard lock(state_->mutex);
    state_->holding = true;
}

void GatedHidNode::let_through() {
    std::lock_guard lock(state_->mutex);
    ++state_->passes;
    state_->changed.notify_all();
}

std::size_t GatedHidNode::held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

void GatedHidNode::take_at_most(std::size_t bytes) {
    std::lock_guard lock(state_->mutex);
    state_->take_limit = bytes;
}

std::vector<std::vector<std::uint8_t>> GatedHidNode::writes() const {
    std::lock_guard lock(state_->mutex);
    return state_->writes;
}

bool GatedHidNode::wait_for_writes(std::size_t count) const {
    return state_->wait_for([&] { return state_->writes.size() >= count; });
}

bool GatedHidNode::wait_until_closed() const {
    return state_->wait_for([&] { return state_->opened == 0; });
}

}  // namespace fake
