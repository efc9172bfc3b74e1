// Operating-system services the device link needs, in the device link's own terms.
// This is the only header above platform/ that stands for the operating system; the
// implementation for Linux lives in platform/linux/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// ---- System root ------------------------------------------------------------
// /proc, /sys and /dev are looked up under this root ("/" unless a test points
// the layer at a fake system tree).
void set_system_root(std::string root);
// `absolute` ("/proc/self/mountinfo") as seen under the system root.
std::string system_path(std::string_view absolute);

// ---- Text -------------------------------------------------------------------
// Paths are UTF-16 above this layer and UTF-8 below it.
std::string to_utf8(std::u16string_view text);
// Strict: nullopt for bytes that are not UTF-8.
std::optional<std::u16string> from_utf8(std::string_view text);

// ---- Files ------------------------------------------------------------------
// Buffers of uncached reads start at a multiple of this, and uncached reads
// above 1024 bytes are whole multiples of it.
constexpr std::size_t io_alignment = 4096;

// An open file that closes itself.
class File {
public:
    File() = default;
    explicit File(int fd) : fd_(fd) {}
    File(File&& other) noexcept : fd_(other.release()) {}
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    int fd() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

// Opens `path` for writing only, creating it (0666 less the umask) or emptying it.
// No other opener may hold the file: the open fails, leaving the file unchanged,
// while another one holds it. A file system without locks gives no such shield.
std::optional<File> open_for_replace(std::u16string_view path);

// Writes `size` bytes as one request: partial writes and interruptions are carried
// on until every byte is out or an error stops it. Returns the bytes written.
std::uint32_t write_all(const File& file, const void* data, std::uint32_t size);

// Replaces the file at `path` with `size` bytes of `data` (open_for_replace, then
// write_all) and returns only once they are on the device and the file is closed.
// Returns the bytes written; 0 when the file cannot be opened, or when the sync or
// the close fails, since then nothing is known to be on the device.
std::uint32_t replace_file(std::u16string_view path, const void* data, std::uint32_t size);

// Opens an existing file for reading with the system's file cache bypassed, so
// that every read goes to the device.
std::optional<File> open_uncached(std::u16string_view path);

// Moves the file position to `offset` bytes from the start.
bool seek(const File& file, std::int64_t offset);

// Reads until `size` bytes, the end of the file or an error. Returns the bytes read.
std::uint32_t read_up_to(const File& file, void* data, std::uint32_t size);

// ---- Drives -----------------------------------------------------------------
// The roots of the mounted drives, in mount order, each ending in '/'.
// nullopt when the list cannot be read.
std::optional<std::vector<std::u16string>> drive_roots();

enum class DriveType { removable, fixed, unknown };
// The kind of the drive mounted at `root` (one of drive_roots()).
DriveType drive_type(std::u16string_view root);

// ---- Errors -----------------------------------------------------------------
// The calling thread's last error code (errno).
long last_error();
// The system's message text for `code`.
std::string error_text(long code);

// ---- HID devices ------------------------------------------------------------
// One present HID interface.
struct HidInterface {
    std::string node;       // device node, "/dev/hidraw0" under the system root
    std::string sysfs_dir;  // its class directory, "/sys/class/hidraw/hidraw0" under the system root
};

// The present HID interfaces in the platform's order; nullopt when the list cannot be read.
std::optional<std::vector<HidInterface>> hid_interfaces();

struct HidAttributes {
    std::uint16_t vendor_id;
    std::uint16_t product_id;
};
std::optional<HidAttributes> hid_attributes(const HidInterface& device);

struct HidCaps {
    std::uint16_t usage_page;  // of the first top-level collection
    std::uint16_t usage;
    bool numbered_reports;  // the device puts a report ID before every report
};
std::optional<HidCaps> hid_caps(const HidInterface& device);
// The descriptor parser behind hid_caps, for any bytes a device may send.
std::optional<HidCaps> parse_report_descriptor(const std::uint8_t* data, std::size_t size);

// How a transfer started, and how waiting for it ended.
enum class IoStart { done, pending, failed };
enum class IoWait { signalled, timed_out, failed };

// A manual-reset event: set by a transfer when it finishes, until it is reset.
class IoEvent {
public:
    // nullopt when the system has no event to give (last_error() tells why).
    static std::optional<IoEvent> create();

    void set();
    void reset();
    // Waits up to `timeout_ms` for the event to be set.
    IoWait wait(std::uint32_t timeout_ms) const;

private:
    explicit IoEvent(File fd) : fd_(std::move(fd)) {}
    File fd_;
};

enum class HidDirection { read, write };

// An open HID node with at most one read and one write in flight. Input reports come
// with their report-ID byte first, also from devices without numbered reports (a 0 is
// put in front). Closing it never waits for a write that the device is still holding:
// the node leaves the process's descriptors at once and is closed as soon as that write
// returns; a write that has not reached the device by then never does.
class HidDevice {
public:
    // nullopt when the node cannot be opened (last_error() tells why).
    static std::optional<HidDevice> open(const HidInterface& device, bool numbered_reports);
    HidDevice(HidDevice&&) noexcept;
    HidDevice& operator=(HidDevice&&) noexcept;
    ~HidDevice();

    // Starts reading one report into `buffer` (at most `size` bytes); sets `finished`
    // when the report is in.
    IoStart start_read(std::uint8_t* buffer, std::uint32_t size, IoEvent& finished);
    // Starts writing `size` bytes of `buffer`, report-ID byte first, as one report in
    // one write to the node; sets `finished` when the node has taken it (result() tells
    // how many bytes it took, and the rest is never sent). Returns once the write is
    // under way, or at once when it queues behind a write the device still holds. The
    // bytes are copied: the buffer is free again once the call returns.
    IoStart start_write(const std::uint8_t* buffer, std::uint32_t size, IoEvent& finished);
    // Waits up to `timeout_ms` for the started transfer to finish.
    IoWait wait(HidDirection direction, std::uint32_t timeout_ms);
    // Gives up the started transfer. A write that the device already holds goes on
    // from a copy of its own; its result is dropped and it never sets the event.
    void cancel(HidDirection direction);
    // The finished transfer's byte count; nullopt when it failed (last_error() tells why).
    std::optional<std::uint32_t> result(HidDirection direction);

private:
    struct State;  // shared with the thread that carries the writes out
    explicit HidDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform
