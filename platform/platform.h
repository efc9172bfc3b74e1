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
// while another one holds it.
std::optional<File> open_for_replace(std::u16string_view path);

// Writes `size` bytes as one request: partial writes and interruptions are carried
// on until every byte is out or an error stops it. Returns the bytes written.
std::uint32_t write_all(const File& file, const void* data, std::uint32_t size);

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
    bool numbered_reports;     // the device puts a report ID before every report
};
std::optional<HidCaps> hid_caps(const HidInterface& device);
// The descriptor parser behind hid_caps, for any bytes a device may send.
std::optional<HidCaps> parse_report_descriptor(const std::uint8_t* data, std::size_t size);

// How a transfer started, in the manner of overlapped I/O.
enum class IoStart { done, pending, failed };
enum class IoWait { signalled, timed_out, failed };

// An open HID node with at most one read and one write in flight. Input reports
// come with their report-ID byte first, also from devices without numbered reports
// (a 0 is put in front).
class HidDevice {
public:
    static std::unique_ptr<HidDevice> open(const HidInterface& device, bool numbered_reports);
    virtual ~HidDevice() = default;

    // Starts reading one report into `buffer` (at most `size` bytes).
    virtual IoStart start_read(std::uint8_t* buffer, std::uint32_t size) = 0;
    // Starts writing `size` bytes of `buffer`, report-ID byte first. The buffer is
    // not touched again once the call returns.
    virtual IoStart start_write(const std::uint8_t* buffer, std::uint32_t size) = 0;
    virtual IoWait wait_read(std::uint32_t timeout_ms) = 0;
    virtual IoWait wait_write(std::uint32_t timeout_ms) = 0;
    virtual void cancel_read() = 0;
    virtual void cancel_write() = 0;
    // The finished transfer's byte count; nullopt when it failed (last_error() tells why).
    virtual std::optional<std::uint32_t> read_result() = 0;
    virtual std::optional<std::uint32_t> write_result() = 0;
};

}  // namespace platform
