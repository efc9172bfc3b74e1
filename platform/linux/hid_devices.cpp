#include "platform/linux/small_file.h"
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A hid device's uevent is a few lines; the kernel takes no report descriptor
// longer than 4096 bytes.
constexpr std::size_t uevent_limit = 4096;
constexpr std::size_t report_descriptor_limit = 4096;

// poll() until `deadline`, carried on across interruptions: the number of ready
// descriptors, 0 once the time is up, -1 on failure (errno tells why).
int poll_until(pollfd* fds, nfds_t count, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const long long ms = std::clamp<long long>(left.count(), 0, INT_MAX);
        const int ready = ::poll(fds, count, static_cast<int>(ms));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && Clock::now() < deadline) continue;
        return ready;
    }
}

Clock::time_point deadline_after(std::uint32_t timeout_ms) {
    return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// "hidraw12" -> 12; nullopt for any other name.
std::optional<unsigned long> hidraw_number(const char* name) {
    constexpr std::string_view prefix = "hidraw";
    if (std::strncmp(name, prefix.data(), prefix.size()) != 0) return std::nullopt;
    const char* digits = name + prefix.size();
    if (*digits < '0' || *digits > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long number = std::strtoul(digits, &end, 10);
    if (*end != '\0' || errno == ERANGE) return std::nullopt;
    return number;
}

// One hexadecimal field of HID_ID that must hold a 16-bit value.
std::optional<std::uint16_t> hex16(std::string_view field) {
    if (field.empty() || field.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : field) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    if (value > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::vector<HidInterface>> hid_interfaces() {
    const std::string class_dir = system_path("/sys/class/hidraw");
    DIR* dir = ::opendir(class_dir.c_str());
    if (!dir) return std::nullopt;
    std::vector<std::pair<unsigned long, std::string>> found;
    while (const dirent* entry = ::readdir(dir)) {
        if (auto number = hidraw_number(entry->d_name)) found.emplace_back(*number, entry->d_name);
    }
    ::closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<HidInterface> list;
    for (const auto& [number, name] : found) {
        list.push_back({system_path("/dev/" + name), class_dir + "/" + name});
    }
    return list;
}

std::optional<HidAttributes> hid_attributes(const HidInterface& device) {
    const auto uevent = read_small_file(device.sysfs_dir + "/device/uevent", uevent_limit);
    if (!uevent) return std::nullopt;
    // HID_ID=bus:vendor:product, each in hexadecimal.
    constexpr std::string_view key = "HID_ID=";
    std::string_view rest = *uevent;
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (line.substr(0, key.size()) != key) continue;
        line.remove_prefix(key.size());
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first == line.npos ? first : first + 1);
        if (second == line.npos) return std::nullopt;
        const auto vendor = hex16(line.substr(first + 1, second - first - 1));
        const auto product = hex16(line.substr(second + 1));
        if (!vendor || !product) return std::nullopt;
        return HidAttributes{*vendor, *product};
    }
    return std::nullopt;
}

std::optional<HidCaps> hid_caps(const HidInterface& device) {
    const auto descriptor =
        read_small_file(device.sysfs_dir + "/device/report_descriptor", report_descriptor_limit);
    if (!descriptor) return std::nullopt;
    return parse_report_descriptor(reinterpret_cast<const std::uint8_t*>(descriptor->data()),
                                   descriptor->size());
}

// ---- IoEvent ----------------------------------------------------------------

std::optional<IoEvent> IoEvent::create() {
    File fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (fd.fd() < 0) return std::nullopt;
    return IoEvent(std::move(fd));
}

void IoEvent::set() {
    const std::uint64_t one = 1;
    while (::write(fd_.fd(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void IoEvent::reset() {
    std::uint64_t count;
    while (::read(fd_.fd(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

IoWait IoEvent::wait(std::uint32_t timeout_ms) const {
    pollfd event{fd_.fd(), POLLIN, 0};
    const int ready = poll_until(&event, 1, deadline_after(timeout_ms));
    if (ready < 0) return IoWait::failed;
    return ready == 0 ? IoWait::timed_out : IoWait::signalled;
}

// ---- HidDevice --------------------------------------------------------------

struct HidDevice::State {
    State(File node_fd, File wake_fd, File discard_fd, bool numbered)
        : node(std::move(node_fd)),
          wake(std::move(wake_fd)),
          discard(std::move(discard_fd)),
          numbered_reports(numbered) {}

    const File node;
    const File wake;     // eventfd that stops the writer waiting for room on the node
    const File discard;  // /dev/null, put in the node's place when closing meets a write
    const bool numbered_reports;

    // The read in progress; used on the calling thread only.
    std::uint8_t* read_buffer = nullptr;
    std::uint32_t read_size = 0;
    IoEvent* read_finished = nullptr;
    std::optional<std::uint32_t> read_bytes;
    int read_error = 0;

    // Writes, carried out by `writer` from copies of their own.
    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable taken;  // the writer has taken the request
    std::thread writer;
    std::vector<std::uint8_t> request;  // handed over, not yet taken by the writer
    bool queued = false;
    std::vector<std::uint8_t> sending;  // the write the writer is carrying out
    bool busy = false;                  // the writer is carrying out `sending`
    bool abandoned = false;             // its result is dropped
    bool in_syscall = false;            // the writer is inside write(2)
    bool stop = false;
    IoEvent* write_finished = nullptr;
    bool write_done = false;
    std::uint32_t write_bytes = 0;
    int write_error = 0;

    // One read attempt into the read in progress.
    IoStart try_read();
    // Writes `sending` as one report: a single write(2), tried again only when it moved
    // nothing (interrupted, or no room). The bytes it took and its error (0 if none).
    std::pair<std::uint32_t, int> send();
    static void write_loop(std::shared_ptr<State> state);
};

IoStart HidDevice::State::try_read() {
    // hidraw leaves the report-ID byte out for devices without numbered reports.
    std::uint8_t* into = numbered_reports ? read_buffer : read_buffer + 1;
    const std::uint32_t room = numbered_reports ? read_size : read_size - (read_size > 0);
    ssize_t n;
    do {
        n = ::read(node.fd(), into, room);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return IoStart::pending;
    if (n < 0) {
        read_error = errno;
        read_bytes.reset();
        return IoStart::failed;
    }
    read_bytes = static_cast<std::uint32_t>(n);
    if (n > 0 && !numbered_reports) {
        read_buffer[0] = 0;
        ++*read_bytes;
    }
    read_finished->set();
    return IoStart::done;
}

std::pair<std::uint32_t, int> HidDevice::State::send() {
    for (;;) {
        // Wait for room, or for the device to be closed, outside write(2): closing
        // never has to wait for a write that the node could not take.
        pollfd fds[] = {{node.fd(), POLLOUT, 0}, {wake.fd(), POLLIN, 0}};
        if (poll_until(fds, 2, Clock::time_point::max()) < 0) return {0, errno};
        {
            std::lock_guard lock(mutex);
            if (stop) return {0, ECANCELED};
            in_syscall = true;
        }
        const ssize_t n = ::write(node.fd(), sending.data(), sending.size());
        const int error = errno;
        {
            std::lock_guard lock(mutex);
            in_syscall = false;
        }
        if (n >= 0) return {static_cast<std::uint32_t>(n), 0};
        if (error != EAGAIN && error != EINTR) return {0, error};
    }
}

void HidDevice::State::write_loop(std::shared_ptr<State> state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->work.wait(lock, [&] { return state->stop || state->queued; });
        if (state->stop) return;
        std::swap(state->request, state->sending);
        state->queued = false;
        state->abandoned = false;
        state->busy = true;
        state->taken.notify_one();
        lock.unlock();
        const auto [bytes, error] = state->send();
        lock.lock();
        state->busy = false;
        if (state->abandoned) continue;
        state->write_bytes = bytes;
        state->write_error = error;
        state->write_done = true;
        if (state->write_finished) state->write_finished->set();
    }
}

std::optional<HidDevice> HidDevice::open(const HidInterface& device, bool numbered_reports) {
    // O_NOCTTY: whatever the node is, it never becomes our controlling terminal.
    File node(::open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (node.fd() < 0) return std::nullopt;
    File wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.fd() < 0) return std::nullopt;
    File discard(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (discard.fd() < 0) return std::nullopt;
    auto state =
        std::make_shared<State>(std::move(node), std::move(wake), std::move(discard), numbered_reports);
    try {
        state->writer = std::thread(State::write_loop, state);
    } catch (const std::system_error& failure) {
        errno = failure.code().value();
        return std::nullopt;
    }
    return HidDevice(std::move(state));
}

HidDevice::HidDevice(HidDevice&& other) noexcept : state_(std::move(other.state_)) {}

HidDevice& HidDevice::operator=(HidDevice&& other) noexcept {
    if (this != &other) {
        HidDevice closing(std::move(*this));
        state_ = std::move(other.state_);
    }
    return *this;
}

HidDevice::~HidDevice() {
    if (!state_) return;
    bool in_syscall;
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
        state_->write_finished = nullptr;
        in_syscall = state_->in_syscall;
    }
    state_->work.notify_one();
    const std::uint64_t one = 1;
    while (::write(state_->wake.fd(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    if (!in_syscall) {
        // The writer is idle or waiting for room, and ends now.
        state_->writer.join();
        return;
    }
    // The writer is inside write(2), where the device can hold it for seconds. The node
    // leaves the descriptor table at once; the write in flight keeps the node open until
    // it returns, and then the kernel closes it. A write not yet begun goes to /dev/null.
    while (::dup2(state_->discard.fd(), state_->node.fd()) < 0 && errno == EINTR) {
    }
    state_->writer.detach();
}

IoStart HidDevice::start_read(std::uint8_t* buffer, std::uint32_t size, IoEvent& finished) {
    state_->read_buffer = buffer;
    state_->read_size = size;
    state_->read_finished = &finished;
    return state_->try_read();
}

IoStart HidDevice::start_write(const std::uint8_t* buffer, std::uint32_t size, IoEvent& finished) {
    std::unique_lock lock(state_->mutex);
    state_->request.assign(buffer, buffer + size);
    state_->queued = true;
    state_->write_done = false;
    state_->write_finished = &finished;
    state_->work.notify_one();
    // An idle writer takes the request at once, so that the time-out counts the
    // device's time and not the time until the writer runs.
    state_->taken.wait(lock, [&] { return !state_->queued || state_->busy; });
    return IoStart::pending;
}

IoWait HidDevice::wait(HidDirection direction, std::uint32_t timeout_ms) {
    if (direction == HidDirection::write) {
        IoEvent* finished;
        {
            std::lock_guard lock(state_->mutex);
            finished = state_->write_finished;
        }
        return finished->wait(timeout_ms);
    }
    const auto deadline = deadline_after(timeout_ms);
    for (;;) {
        pollfd node{state_->node.fd(), POLLIN, 0};
        const int ready = poll_until(&node, 1, deadline);
        if (ready < 0) return IoWait::failed;
        if (ready == 0) return IoWait::timed_out;
        if (node.revents & POLLNVAL) {
            errno = EBADF;
            return IoWait::failed;
        }
        // Readable, hung up or in error: the read tells which.
        if (state_->try_read() != IoStart::pending) return IoWait::signalled;
    }
}

void HidDevice::cancel(HidDirection direction) {
    if (direction == HidDirection::read) {
        // A read happens only inside start_read and wait: nothing is left in flight.
        state_->read_buffer = nullptr;
        state_->read_finished = nullptr;
        return;
    }
    std::lock_guard lock(state_->mutex);
    if (state_->queued) {
        state_->queued = false;  // never reached the device
    } else if (!state_->write_done) {
        state_->abandoned = true;
    }
    state_->write_finished = nullptr;
    state_->write_done = false;
}

std::optional<std::uint32_t> HidDevice::result(HidDirection direction) {
    if (direction == HidDirection::read) {
        if (!state_->read_bytes) errno = state_->read_error;
        return state_->read_bytes;
    }
    std::lock_guard lock(state_->mutex);
    if (state_->write_error != 0) {
        errno = state_->write_error;
        return std::nullopt;
    }
    return state_->write_bytes;
}

}  // namespace platform
