// Simulates the reader's drive as a FUSE file system whose handlers all work on one State, found
// through the FUSE context and guarded by its mutex. Each writable file keeps the bytes the host
// sees, the bytes that reached the drive, and the written ranges still pending. A write, or an
// fsync when writes are held, runs store(), which copies the cache to the drive and, for the
// command file only, passes each completed 512-byte sector to execute(). Reads of the data file
// are built from the answer area that read commands fill and the identity block. SimReader's
// setters change the fault settings under the same mutex, and the mount is made last in the
// constructor.
#define FUSE_USE_VERSION 35
#include "tests/support/sim_reader.h"

#include <fcntl.h>
#include <fuse.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "device/discovery.h"
#include "tests/support/fuse_mount.h"

namespace sim {

namespace {

// Size of one command sector; store() steps through written ranges in multiples of it.
constexpr std::size_t SECTOR = 512;
// Offset of "BOOT" in the identity block; set_name keeps names under this length, so byte 255
// always stays zero.
constexpr std::size_t BOOT_AT = 256;

// Prints "0x" and at least `digits` uppercase hex digits, e.g. hex(0xC000, 4) is "0xC000" and
// hex(5, 2) is "0x05".
std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace

// Each byte is xored into the high half, then shifted out one bit at a time, xoring 0x1021
// whenever the top bit falls off; it starts from 0 with no final xor, and empty input gives 0.
std::uint16_t xmodem_crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The offsets match Command's accessors; for example, address 0xC000 puts 0x00 in s[4] and 0xC0 in
// s[5]. Bytes 0, 510 and 511 stay zero, so execute() rejects the sector until a test sets the
// marker and the seal.
Sector command_sector(std::uint8_t prefix, std::uint8_t opcode, std::uint16_t address, std::uint16_t length,
                      std::uint8_t value) {
    Sector s{};
    s[1] = prefix;
    s[2] = opcode;
    s[4] = static_cast<std::uint8_t>(address);
    s[5] = static_cast<std::uint8_t>(address >> 8);
    s[8] = static_cast<std::uint8_t>(length);
    s[9] = static_cast<std::uint8_t>(length >> 8);
    s[12] = value;
    return s;
}

std::string describe(const Event& event) {
    std::string line;
    switch (event.op) {
        case Op::open:
            line = "open ";
            break;
        case Op::truncate:
            line = "truncate ";
            break;
        case Op::read:
            line = "read ";
            break;
        case Op::write:
            line = "write ";
            break;
        case Op::sync:
            line = "sync ";
            break;
    }
    line += event.file;
    switch (event.op) {
        case Op::open:
            // Any access mode other than read-only or write-only is printed as "rw".
            switch (event.flags & O_ACCMODE) {
                case O_RDONLY:
                    line += " r";
                    break;
                case O_WRONLY:
                    line += " w";
                    break;
                default:
                    line += " rw";
                    break;
            }
            if (event.flags & O_TRUNC) line += " trunc";
            if (event.flags & O_DIRECT) line += " direct";
            if (event.flags & O_DSYNC) line += " dsync";
            break;
        case Op::truncate:
            line += " " + std::to_string(event.size);
            break;
        case Op::read:
        case Op::write:
            line += " " + std::to_string(event.offset) + " " + std::to_string(event.size);
            break;
        case Op::sync:
            break;
    }
    if (!event.commands.empty()) line += ": " + event.commands;
    if (event.error != 0) {
        // strerrorname_np gives null for an errno that has no name; the number is printed then.
        const char* name = strerrorname_np(event.error);
        line += std::string(" -> ") + (name ? name : std::to_string(event.error).c_str());
    }
    return line;
}

std::vector<std::string> describe(const std::vector<Event>& events) {
    std::vector<std::string> lines;
    for (const Event& event : events) lines.push_back(describe(event));
    return lines;
}

// A writable file of the drive: what the host sees of it, and what of it has
// reached the drive.
struct DriveFile {
    // What getattr and reads see; a write past the end grows it and zero-fills any gap.
    std::vector<std::uint8_t> cached;
    // Replaced as a whole by store(), or by truncate and empty_file when writes are not held;
    // SimReader::stored returns it.
    std::vector<std::uint8_t> stored;
    std::vector<std::pair<std::size_t, std::size_t>> unsynced;  // written (offset, size), not on the drive
};

struct SimReader::State {
    // Mutable so that the const accessors can lock it.
    mutable std::mutex mutex;
    std::vector<std::uint8_t> rom;

    // Starts with only the command file; sim_create adds more. The data file is never in this map:
    // reads build it from `answer` and identity().
    std::map<std::string, DriveFile> files = {{CMD_FILE, {}}};
    // Read commands overwrite only their first `length` bytes, so a shorter read leaves the tail
    // of an earlier answer.
    std::vector<std::uint8_t> answer = std::vector<std::uint8_t>(ANSWER_SIZE, 0);
    int bank = 0;
    // Both count down in execute(): corrupt_skip is used up before any corruption from
    // corrupt_left.
    int corrupt_skip = 0;
    int corrupt_left = 0;
    int drop_left = 0;
    DataFile data_kind = DataFile::normal;
    bool boot_marker = true;
    std::string name = "Sim Reader";
    bool refuse_writes = false;
    bool refuse_direct = false;
    bool hold_writes = false;
    std::string failing_sync;
    // 0 means no limit; it only applies to reads of the data file.
    std::size_t read_limit = 0;
    int lock_error = 0;
    std::vector<Event> events;
    std::vector<Command> commands;
    // Mounted last and so unmounted first: its handlers use the fields above.
    std::unique_ptr<FuseMount> mount;

    // The calls below run with `mutex` held.

    std::vector<std::uint8_t> identity() const {
        // The name sits at byte 0 and the bytes up to 255 stay zero. When the marker is on, "BOOT"
        // fills bytes 256 to 259. Each later byte holds its index mod 256, e.g. block[300] is 44.
        std::vector<std::uint8_t> block(IDENTITY_SIZE, 0);
        std::copy(name.begin(), name.end(), block.begin());
        if (boot_marker) std::memcpy(&block[BOOT_AT], "BOOT", 4);
        for (std::size_t i = BOOT_AT + 4; i < IDENTITY_SIZE; ++i) block[i] = static_cast<std::uint8_t>(i);
        return block;
    }

    std::size_t data_size() const {
        // A short file is 8192 + 512 = 8704 bytes; otherwise it is 9216.
        return data_kind == DataFile::short_file ? ANSWER_SIZE + SHORT_IDENTITY_SIZE : DATA_FILE_SIZE;
    }

    std::uint8_t cart_byte(std::uint16_t address) const {
        // For example, 0xC010 reads rom[7 * 16384 + 0x10] whatever the bank is. 0x8000 to 0xBFFF
        // reads the selected bank, and lower addresses give their high byte, e.g. 0x6123 gives
        // 0x61.
        if (address >= 0xC000) return rom[7 * BANK_SIZE + (address - 0xC000)];
        if (address >= 0x8000) return rom[bank * BANK_SIZE + (address - 0x8000)];
        return static_cast<std::uint8_t>(address >> 8);  // open bus
    }

    // Brings what the host wrote of `file` to the drive. The command sectors that this
    // completes reach the reader, each once, in order; returns what it did with them.
    std::string store(const std::string& file_name, DriveFile& file) {
        file.stored = file.cached;
        std::set<std::size_t> sector_ends;
        // Collects the end of each sector whose last byte a pending range wrote. A write of 1000
        // bytes at 100 gives ends 512 and 1024; bytes 1024 to 1099 wait for a write that reaches
        // byte 1535.
        for (const auto& [at, size] : file.unsynced)
            for (std::size_t end = (at / SECTOR + 1) * SECTOR; end <= at + size; end += SECTOR)
                sector_ends.insert(end);
        file.unsynced.clear();
        std::string done;
        // Other files are only stored, never executed.
        if (file_name != CMD_FILE) return done;
        for (const std::size_t end : sector_ends) {
            // The ends ascend, so once one lies past the stored bytes, all later ones do too. This
            // can happen after a truncate shortened the file behind pending ranges.
            if (end > file.stored.size()) break;
            if (!done.empty()) done += "; ";
            done += execute(file.stored.data() + end - SECTOR);
        }
        return done;
    }

    // Checks and carries out one sector; returns what it did.
    std::string execute(const std::uint8_t* sector) {
        Command command{};
        // Every sector is recorded before it is checked, so commands() also lists rejected ones.
        std::copy(sector, sector + SECTOR, command.bytes.begin());
        // The seal is big-endian over the first 510 bytes, unlike the little-endian address and
        // length.
        const std::uint16_t seal = static_cast<std::uint16_t>(sector[510] << 8 | sector[511]);
        command.accepted = sector[0] == 0x5A && seal == xmodem_crc16(sector, 510);
        commands.push_back(command);
        if (!command.accepted) return "rejected";

        std::string what;
        enum class Action { none, read, write } action = Action::none;
        // `what` is built before the drop check, so a dropped command still shows what it would
        // have done.
        if (command.prefix() == 0x0E && command.opcode() == 0x01) {
            what = "identify";
        } else if (command.prefix() == 0x0E && command.opcode() == 0x04) {
            action = Action::read;
            what = "read " + hex(command.address(), 4) + " " + std::to_string(command.length());
        } else if (command.prefix() == 0x0E && command.opcode() == 0x05) {
            action = Action::write;
            what = "write " + hex(command.address(), 4) + " " + hex(command.value(), 2);
        } else if (command.prefix() == 0xF0 && command.opcode() == 0x04) {
            what = "fallback";
        } else {
            what = "unknown " + hex(command.prefix(), 2) + " " + hex(command.opcode(), 2);
        }
        // Any accepted command uses up one drop, identify and unknown ones included; rejected
        // sectors return earlier and do not.
        if (drop_left > 0) {
            --drop_left;
            return "dropped " + what;
        }
        if (action == Action::read) {
            const std::size_t length = std::min<std::size_t>(command.length(), ANSWER_SIZE);
            // The address wraps at 16 bits: reading past 0xFFFF continues at 0x0000, in the
            // open-bus range.
            for (std::size_t i = 0; i < length; ++i)
                answer[i] = cart_byte(static_cast<std::uint16_t>(command.address() + i));
            // Every read command counts against the skip, zero-length ones too. Corruption flips
            // the middle byte, e.g. answer[4096] for a read of 8192 bytes.
            if (corrupt_skip > 0) {
                --corrupt_skip;
            } else if (corrupt_left > 0 && length > 0) {
                --corrupt_left;
                answer[length / 2] ^= 0xFF;
                what += " corrupted";
            }
        } else if (action == Action::write && command.address() >= 0x8000) {
            // Only the low three bits select the bank, e.g. value 0x0A selects bank 2; writes
            // below 0x8000 change nothing.
            bank = command.value() & 7;
        }
        return what;
    }
};

namespace {

SimReader::State& state() {
    // The private_data is the State pointer that the constructor gives to FuseMount and that
    // sim_init returns.
    return *static_cast<SimReader::State*>(fuse_get_context()->private_data);
}

// A handle opened to write through: its writes reach the drive at once.
constexpr std::uint64_t WRITE_THROUGH = 1;

// "/NAME" -> "NAME" for a name at the root; empty otherwise.
std::string root_name(const char* path) {
    // Rejects "/", an empty name and nested paths; the empty result matches no file.
    if (path[0] != '/' || path[1] == '\0' || std::strchr(path + 1, '/') != nullptr) return {};
    return path + 1;
}

bool is_data_file(const SimReader::State& s, const std::string& name) {
    return name == DATA_FILE && s.data_kind != DataFile::missing;
}

// The writable file `name`, or null.
DriveFile* drive_file(SimReader::State& s, const std::string& name) {
    const auto found = s.files.find(name);
    return found == s.files.end() ? nullptr : &found->second;
}

Event new_event(Op op, std::string file) {
    Event event;
    event.op = op;
    event.file = std::move(file);
    return event;
}

void* sim_init(fuse_conn_info*, fuse_config* cfg) {
    // Zero timeouts make the kernel ask getattr again on every lookup, so size changes and
    // set_data_file apply at once.
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    // What init returns becomes the context's private_data, which state() reads back in every
    // handler.
    return fuse_get_context()->private_data;
}

int sim_getattr(const char* path, struct stat* st, fuse_file_info*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::memset(st, 0, sizeof *st);
    if (std::strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    const std::string name = root_name(path);
    st->st_nlink = 1;
    // The data file is checked first, is read-only, and has the size that set_data_file chose.
    if (is_data_file(s, name)) {
        st->st_mode = S_IFREG | 0444;
        st->st_size = static_cast<off_t>(s.data_size());
        return 0;
    }
    if (const DriveFile* file = drive_file(s, name)) {
        st->st_mode = S_IFREG | 0666;
        st->st_size = static_cast<off_t>(file->cached.size());
        return 0;
    }
    return -ENOENT;
}

int sim_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (std::strcmp(path, "/") != 0) return -ENOTDIR;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    // Lists the command file, any created files and, unless missing, the data file; the offset is
    // ignored, so all entries go out in one call.
    for (const auto& entry : s.files) fill(buf, entry.first.c_str(), nullptr, 0, fuse_fill_dir_flags{});
    if (s.data_kind != DataFile::missing) fill(buf, DATA_FILE, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

// Empties `file` as the host sees it; on the drive only once the host syncs, when writes are held.
void empty_file(const SimReader::State& s, DriveFile& file) {
    file.cached.clear();
    file.unsynced.clear();
    if (!s.hold_writes) file.stored.clear();
}

int sim_open(const char* path, fuse_file_info* fi) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = root_name(path);
    DriveFile* file = drive_file(s, name);
    // Unknown names fail without an event; every other open is logged, refused ones included.
    if (file == nullptr && !is_data_file(s, name)) return -ENOENT;
    Event event = new_event(Op::open, name);
    event.flags = fi->flags;
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    // By default the page cache is bypassed, so every read and write reaches these handlers.
    fi->direct_io = 1;
    // O_SYNC on Linux sets the O_DSYNC bit too, so it also opens a write-through handle.
    fi->fh = fi->flags & (O_DSYNC | O_DIRECT) ? WRITE_THROUGH : 0;
    if (file != nullptr) {
        if (writing && s.refuse_writes)
            event.error = EROFS;
        else if (writing && (fi->flags & O_TRUNC))
            empty_file(s, *file);
    } else if (writing) {
        event.error = EACCES;
    } else if (s.refuse_direct) {
        if (fi->flags & O_DIRECT) event.error = EINVAL;
        fi->direct_io = 0;
        fi->keep_cache = 1;
    }
    s.events.push_back(event);
    return -event.error;
}

int sim_create(const char* path, mode_t, fuse_file_info* fi) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = root_name(path);
    // Refused and nested paths fail without an event.
    if (name.empty()) return -EACCES;
    Event event = new_event(Op::open, name);
    event.flags = fi->flags;
    if (s.refuse_writes) {
        event.error = EROFS;
    } else {
        // Creates an empty file, or keeps an existing one with its content as it is.
        s.files[name];
        fi->direct_io = 1;
        fi->fh = fi->flags & (O_DSYNC | O_DIRECT) ? WRITE_THROUGH : 0;
    }
    s.events.push_back(event);
    return -event.error;
}

int sim_truncate(const char* path, off_t size, fuse_file_info*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = root_name(path);
    DriveFile* file = drive_file(s, name);
    if (file == nullptr && !is_data_file(s, name)) return -ENOENT;
    Event event = new_event(Op::truncate, name);
    event.size = static_cast<std::uint64_t>(size);
    if (file == nullptr) {
        event.error = EACCES;
    } else if (s.refuse_writes) {
        event.error = EROFS;
    } else {
        // Growing pads with zeros. Pending ranges are kept, and with held writes `stored` keeps
        // its old bytes until a sync.
        file->cached.resize(static_cast<std::size_t>(size));
        if (!s.hold_writes) file->stored = file->cached;
    }
    s.events.push_back(event);
    return -event.error;
}

int sim_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = root_name(path);
    const DriveFile* file = drive_file(s, name);
    if (file == nullptr && !is_data_file(s, name)) return -ENOENT;
    Event event = new_event(Op::read, name);
    event.offset = offset;
    event.size = size;
    // Logged before the bytes are served; reads of known files never fail.
    s.events.push_back(event);

    std::vector<std::uint8_t> content;
    if (file != nullptr) {
        content = file->cached;
    } else {
        content = s.answer;
        const auto block = s.identity();
        content.insert(content.end(), block.begin(), block.end());
        // Answer plus identity is 9216 bytes; for a short file this cut keeps only the first 512
        // identity bytes.
        content.resize(s.data_size());
        // For example, a read of 1024 bytes at 8192 with a limit of 100 returns the first 100
        // identity bytes.
        if (s.read_limit != 0) size = std::min(size, s.read_limit);
    }
    const auto at = static_cast<std::size_t>(offset);
    // An offset at or past the end returns 0, the end of the file.
    if (at >= content.size()) return 0;
    const std::size_t n = std::min(size, content.size() - at);
    std::memcpy(buf, content.data() + at, n);
    return static_cast<int>(n);
}

int sim_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info* fi) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = root_name(path);
    DriveFile* file = drive_file(s, name);
    if (file == nullptr && !is_data_file(s, name)) return -ENOENT;
    Event event = new_event(Op::write, name);
    event.offset = offset;
    event.size = size;
    if (file == nullptr) {
        event.error = EACCES;
    } else if (s.refuse_writes) {
        event.error = EROFS;
    } else {
        const auto at = static_cast<std::size_t>(offset);
        if (file->cached.size() < at + size) file->cached.resize(at + size);
        std::memcpy(file->cached.data() + at, buf, size);
        // The range stays pending until store() runs: now, unless writes are held on a handle that
        // does not write through, or else at the next fsync.
        file->unsynced.emplace_back(at, size);
        if (!s.hold_writes || fi->fh == WRITE_THROUGH) event.commands = s.store(name, *file);
    }
    s.events.push_back(event);
    // A served write reports every byte as written.
    return event.error != 0 ? -event.error : static_cast<int>(size);
}

int sim_fsync(const char* path, int, fuse_file_info*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::string name = root_name(path);
    DriveFile* file = drive_file(s, name);
    if (file == nullptr && !is_data_file(s, name)) return -ENOENT;
    Event event = new_event(Op::sync, name);
    // A failed sync leaves the ranges pending, so a later successful sync still stores them and
    // runs their sectors.
    if (!s.failing_sync.empty() && name == s.failing_sync)
        event.error = EIO;
    else if (file != nullptr)
        event.commands = s.store(name, *file);
    s.events.push_back(event);
    return -event.error;
}

int sim_flock(const char*, fuse_file_info*, int op) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Unlocking always succeeds; lock requests are not logged.
    return (op & LOCK_UN) ? 0 : -s.lock_error;
}

const fuse_operations* operations() {
    // Built once on the first call; the handlers left unset stay null.
    static const fuse_operations ops = [] {
        fuse_operations o{};
        o.init = sim_init;
        o.getattr = sim_getattr;
        o.readdir = sim_readdir;
        o.open = sim_open;
        o.create = sim_create;
        o.truncate = sim_truncate;
        o.read = sim_read;
        o.write = sim_write;
        o.fsync = sim_fsync;
        o.flock = sim_flock;
        return o;
    }();
    return &ops;
}

}  // namespace

SimReader::SimReader(std::vector<std::uint8_t> rom) : state_(std::make_unique<State>()) {
    // Checked before mounting, so no handler ever sees a rom of the wrong size.
    if (rom.size() != CART_SIZE) throw std::invalid_argument("a cartridge is 131072 bytes");
    state_->rom = std::move(rom);

    // Mounted only after `rom` is in place, since handlers can run as soon as the mount exists.
    state_->mount = std::make_unique<FuseMount>(*operations(), state_.get(), "orvane-sim");
}

SimReader::~SimReader() = default;

const std::string& SimReader::mount_point() const {
    return state_->mount->path();
}

std::string SimReader::path(const std::string& name) const {
    return state_->mount->path() + "/" + name;
}

std::vector<Event> SimReader::events() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Returns a copy made under the lock, a snapshot while handlers keep appending.
    return state_->events;
}

void SimReader::clear_events() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->events.clear();
    state_->commands.clear();
}

std::vector<Command> SimReader::commands() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->commands;
}

void SimReader::corrupt_reads(int n, int skip) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Replaces the earlier counts rather than adding to them.
    state_->corrupt_skip = skip;
    state_->corrupt_left = n;
}

void SimReader::drop_answers(int n) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->drop_left = n;
}

void SimReader::set_data_file(DataFile kind) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->data_kind = kind;
}

void SimReader::set_boot_marker(bool present) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->boot_marker = present;
}

void SimReader::set_name(std::string name) {
    // The cut happens before locking; at most 255 bytes keeps the name before BOOT_AT in
    // identity().
    if (name.size() > BOOT_AT - 1) name.resize(BOOT_AT - 1);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->name = std::move(name);
}

void SimReader::refuse_writes(bool refuse) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refuse_writes = refuse;
}

void SimReader::refuse_direct_io(bool refuse) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->refuse_direct = refuse;
}

std::vector<std::uint8_t> SimReader::stored(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto found = state_->files.find(name);
    // The data file is not in the map, so its stored bytes are always empty.
    return found == state_->files.end() ? std::vector<std::uint8_t>() : found->second.stored;
}

void SimReader::hold_writes_until_sync(bool hold) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->hold_writes = hold;
}

void SimReader::fail_syncs(std::string name) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->failing_sync = std::move(name);
}

void SimReader::limit_reads(std::size_t most) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->read_limit = most;
}

void SimReader::refuse_locks(int error) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->lock_error = error;
}

int SimReader::selected_bank() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->bank;
}

std::vector<std::uint8_t> SimReader::identity_block() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->identity();
}

void set_root_path(const std::string& folder) {
    const std::u16string root =
        folder.empty() ? std::u16string() : std::filesystem::path(folder + "/").u16string();
    // The size must stay below ROOT_PATH_SIZE, leaving at least one zero after the copy.
    if (root.size() >= ROOT_PATH_SIZE) throw std::length_error("mount point too long");
    // Clearing first leaves zeros behind a shorter path than the last one set.
    std::fill(root_path, root_path + ROOT_PATH_SIZE, u'\0');
    std::copy(root.begin(), root.end(), root_path);
}

}  // namespace sim
