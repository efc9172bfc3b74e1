#define FUSE_USE_VERSION 35
#include "tests/support/sim_reader.h"

#include <fcntl.h>
#include <fuse.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "device/discovery.h"
#include "tests/support/fuse_mount.h"

namespace sim {

namespace {

constexpr char CMD_NAME[] = "CMD.CMD";
constexpr char DATA_NAME[] = "K-VANTOR.DMP";
constexpr std::size_t SECTOR = 512;
constexpr std::size_t BOOT_AT = 256;

std::string hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

const char* file_name(FileId file) {
    return file == FileId::cmd ? CMD_NAME : DATA_NAME;
}

}  // namespace

std::uint16_t xmodem_crc16(const std::uint8_t* data, std::size_t size) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint16_t>(data[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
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
    }
    line += file_name(event.file);
    switch (event.op) {
        case Op::open:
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
            break;
        case Op::truncate:
            line += " " + std::to_string(event.size);
            break;
        case Op::read:
        case Op::write:
            line += " " + std::to_string(event.offset) + " " + std::to_string(event.size);
            if (!event.commands.empty()) line += ": " + event.commands;
            break;
    }
    if (event.error != 0) {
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

struct SimReader::State {
    mutable std::mutex mutex;
    std::vector<std::uint8_t> rom;

    std::vector<std::uint8_t> cmd_file;
    std::vector<std::uint8_t> answer = std::vector<std::uint8_t>(ANSWER_SIZE, 0);
    int bank = 0;
    int corrupt_skip = 0;
    int corrupt_left = 0;
    int drop_left = 0;
    DataFile data_kind = DataFile::normal;
    bool boot_marker = true;
    std::string name = "Sim Reader";
    bool refuse_writes = false;
    bool refuse_direct = false;
    std::vector<Event> events;
    std::vector<Command> commands;
    // Mounted last and so unmounted first: its handlers use the fields above.
    std::unique_ptr<FuseMount> mount;

    // The calls below run with `mutex` held.

    std::vector<std::uint8_t> identity() const {
        std::vector<std::uint8_t> block(IDENTITY_SIZE, 0);
        std::copy(name.begin(), name.end(), block.begin());
        if (boot_marker) std::memcpy(&block[BOOT_AT], "BOOT", 4);
        for (std::size_t i = BOOT_AT + 4; i < IDENTITY_SIZE; ++i) block[i] = static_cast<std::uint8_t>(i);
        return block;
    }

    std::size_t data_size() const {
        return data_kind == DataFile::short_file ? ANSWER_SIZE + SHORT_IDENTITY_SIZE : DATA_FILE_SIZE;
    }

    std::uint8_t cart_byte(std::uint16_t address) const {
        if (address >= 0xC000) return rom[7 * BANK_SIZE + (address - 0xC000)];
        if (address >= 0x8000) return rom[bank * BANK_SIZE + (address - 0x8000)];
        return static_cast<std::uint8_t>(address >> 8);  // open bus
    }

    // Checks and carries out one sector; returns what it did.
    std::string execute(const std::uint8_t* sector) {
        Command command{};
        std::copy(sector, sector + SECTOR, command.bytes.begin());
        const std::uint16_t seal = static_cast<std::uint16_t>(sector[510] << 8 | sector[511]);
        command.accepted = sector[0] == 0x5A && seal == xmodem_crc16(sector, 510);
        commands.push_back(command);
        if (!command.accepted) return "rejected";

        std::string what;
        enum class Action { none, read, write } action = Action::none;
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
        if (drop_left > 0) {
            --drop_left;
            return "dropped " + what;
        }
        if (action == Action::read) {
            const std::size_t length = std::min<std::size_t>(command.length(), ANSWER_SIZE);
            for (std::size_t i = 0; i < length; ++i)
                answer[i] = cart_byte(static_cast<std::uint16_t>(command.address() + i));
            if (corrupt_skip > 0) {
                --corrupt_skip;
            } else if (corrupt_left > 0 && length > 0) {
                --corrupt_left;
                answer[length / 2] ^= 0xFF;
                what += " corrupted";
            }
        } else if (action == Action::write && command.address() >= 0x8000) {
            bank = command.value() & 7;
        }
        return what;
    }
};

namespace {

SimReader::State& state() {
    return *static_cast<SimReader::State*>(fuse_get_context()->private_data);
}

enum class Node { root, cmd, data, none };

Node node_of(const SimReader::State& s, const char* path) {
    if (std::strcmp(path, "/") == 0) return Node::root;
    if (std::strcmp(path + 1, CMD_NAME) == 0) return Node::cmd;
    if (std::strcmp(path + 1, DATA_NAME) == 0 && s.data_kind != DataFile::missing) return Node::data;
    return Node::none;
}

Event new_event(Op op, Node node) {
    Event event;
    event.op = op;
    event.file = node == Node::cmd ? FileId::cmd : FileId::data;
    return event;
}

void* sim_init(fuse_conn_info*, fuse_config* cfg) {
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

int sim_getattr(const char* path, struct stat* st, fuse_file_info*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::memset(st, 0, sizeof *st);
    switch (node_of(s, path)) {
        case Node::root:
            st->st_mode = S_IFDIR | 0755;
            st->st_nlink = 2;
            return 0;
        case Node::cmd:
            st->st_mode = S_IFREG | 0666;
            st->st_nlink = 1;
            st->st_size = static_cast<off_t>(s.cmd_file.size());
            return 0;
        case Node::data:
            st->st_mode = S_IFREG | 0444;
            st->st_nlink = 1;
            st->st_size = static_cast<off_t>(s.data_size());
            return 0;
        case Node::none:
            break;
    }
    return -ENOENT;
}

int sim_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (node_of(s, path) != Node::root) return -ENOTDIR;
    fill(buf, ".", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, "..", nullptr, 0, fuse_fill_dir_flags{});
    fill(buf, CMD_NAME, nullptr, 0, fuse_fill_dir_flags{});
    if (s.data_kind != DataFile::missing) fill(buf, DATA_NAME, nullptr, 0, fuse_fill_dir_flags{});
    return 0;
}

int sim_open(const char* path, fuse_file_info* fi) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Node node = node_of(s, path);
    if (node != Node::cmd && node != Node::data) return -ENOENT;
    Event event = new_event(Op::open, node);
    event.flags = fi->flags;
    const bool writing = (fi->flags & O_ACCMODE) != O_RDONLY;
    fi->direct_io = 1;
    if (node == Node::cmd) {
        if (writing && s.refuse_writes)
            event.error = EROFS;
        else if (writing && (fi->flags & O_TRUNC))
            s.cmd_file.clear();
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

// The drive holds its two files and takes no others.
int sim_create(const char*, mode_t, fuse_file_info*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.refuse_writes ? -EROFS : -EACCES;
}

int sim_truncate(const char* path, off_t size, fuse_file_info*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Node node = node_of(s, path);
    if (node != Node::cmd && node != Node::data) return -ENOENT;
    Event event = new_event(Op::truncate, node);
    event.size = static_cast<std::uint64_t>(size);
    if (node == Node::data)
        event.error = EACCES;
    else if (s.refuse_writes)
        event.error = EROFS;
    else
        s.cmd_file.resize(static_cast<std::size_t>(size));
    s.events.push_back(event);
    return -event.error;
}

int sim_read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Node node = node_of(s, path);
    if (node != Node::cmd && node != Node::data) return -ENOENT;
    Event event = new_event(Op::read, node);
    event.offset = offset;
    event.size = size;
    s.events.push_back(event);

    std::vector<std::uint8_t> content;
    if (node == Node::cmd) {
        content = s.cmd_file;
    } else {
        content = s.answer;
        const auto block = s.identity();
        content.insert(content.end(), block.begin(), block.end());
        content.resize(s.data_size());
    }
    const auto at = static_cast<std::size_t>(offset);
    if (at >= content.size()) return 0;
    const std::size_t n = std::min(size, content.size() - at);
    std::memcpy(buf, content.data() + at, n);
    return static_cast<int>(n);
}

int sim_write(const char* path, const char* buf, size_t size, off_t offset, fuse_file_info*) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const Node node = node_of(s, path);
    if (node != Node::cmd && node != Node::data) return -ENOENT;
    Event event = new_event(Op::write, node);
    event.offset = offset;
    event.size = size;
    if (node == Node::data) {
        event.error = EACCES;
    } else if (s.refuse_writes) {
        event.error = EROFS;
    } else {
        const auto at = static_cast<std::size_t>(offset);
        if (s.cmd_file.size() < at + size) s.cmd_file.resize(at + size);
        std::memcpy(s.cmd_file.data() + at, buf, size);
        // Carry out every sector this write completes.
        for (std::size_t end = (at / SECTOR + 1) * SECTOR; end <= at + size; end += SECTOR) {
            if (!event.commands.empty()) event.commands += "; ";
            event.commands += s.execute(s.cmd_file.data() + end - SECTOR);
        }
    }
    s.events.push_back(event);
    return event.error != 0 ? -event.error : static_cast<int>(size);
}

const fuse_operations* operations() {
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
        return o;
    }();
    return &ops;
}

}  // namespace

SimReader::SimReader(std::vector<std::uint8_t> rom) : state_(std::make_unique<State>()) {
    if (rom.size() != CART_SIZE) throw std::invalid_argument("a cartridge is 131072 bytes");
    state_->rom = std::move(rom);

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
    if (root.size() >= ROOT_PATH_SIZE) throw std::length_error("mount point too long");
    std::fill(root_path, root_path + ROOT_PATH_SIZE, u'\0');
    std::copy(root.begin(), root.end(), root_path);
}

}  // namespace sim
