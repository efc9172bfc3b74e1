// A simulated cartridge reader: a FUSE file system that behaves like the reader's
// drive. It holds "CMD.CMD" and "K-VANTOR.DMP" at its root, checks every command
// sector that reaches CMD.CMD and carries it out, on a 128 KiB cartridge with bank 7
// fixed at 0xC000 and a switched bank at 0x8000. K-VANTOR.DMP serves the last
// read's data at offset 0 and the identity block at offset 8192, uncached
// (direct_io). Other files can be created at the root, as on any drive.
//
// A written sector reaches the reader when the write is made, or, with
// hold_writes_until_sync(true), only once the host syncs the file or wrote it
// through, as on a real drive behind the kernel's page cache.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

constexpr std::size_t BANK_SIZE = 16384;
constexpr std::size_t CART_SIZE = 8 * BANK_SIZE;
// The data file: the answer area at 0, the identity block at 8192.
constexpr std::size_t ANSWER_SIZE = 8192;
constexpr std::size_t IDENTITY_SIZE = 1024;
constexpr std::size_t DATA_FILE_SIZE = ANSWER_SIZE + IDENTITY_SIZE;
// The identity block of a short data file is cut to this many bytes.
constexpr std::size_t SHORT_IDENTITY_SIZE = 512;

// CRC-16/XMODEM computed bit by bit, independent of the code under test.
std::uint16_t xmodem_crc16(const std::uint8_t* data, std::size_t size);

constexpr char CMD_FILE[] = "CMD.CMD";
constexpr char DATA_FILE[] = "K-VANTOR.DMP";

enum class Op { open, truncate, read, write, sync };

// One operation the host made on a file of the drive.
struct Event {
    Op op;
    std::string file;         // its name at the root: CMD_FILE, DATA_FILE or another
    int flags = 0;            // open: the open flags as the file system saw them
    std::int64_t offset = 0;  // read, write
    std::uint64_t size = 0;   // read, write: bytes asked; truncate: the new size
    int error = 0;            // the errno the operation was refused with, 0 when served
    std::string commands;     // write, sync: the sectors that reached the reader, decoded
                              // ("read 0x8000 8192")
};

// "open CMD.CMD w", "truncate CMD.CMD 0", "write CMD.CMD 0 512: read 0xC000 8192",
// "sync CMD.CMD", "open K-VANTOR.DMP r direct", "read K-VANTOR.DMP 8192 1024"; a
// refused operation ends in " -> EROFS" (the errno's name).
std::string describe(const Event& event);
std::vector<std::string> describe(const std::vector<Event>& events);

using Sector = std::array<std::uint8_t, 512>;

// A command sector with the given fields (address and length little-endian), unsealed:
// marker and seal are 0.
Sector command_sector(std::uint8_t prefix, std::uint8_t opcode, std::uint16_t address = 0,
                      std::uint16_t length = 0, std::uint8_t value = 0);

// One 512-byte command sector that the reader received.
struct Command {
    Sector bytes;
    bool accepted;  // marker 0x5A and seal were right

    std::uint8_t prefix() const { return bytes[1]; }
    std::uint8_t opcode() const { return bytes[2]; }
    std::uint16_t address() const { return static_cast<std::uint16_t>(bytes[4] | bytes[5] << 8); }
    std::uint16_t length() const { return static_cast<std::uint16_t>(bytes[8] | bytes[9] << 8); }
    std::uint8_t value() const { return bytes[12]; }
};

enum class DataFile {
    normal,      // DATA_FILE_SIZE bytes
    missing,     // no data file on the drive
    short_file,  // the identity block cut to SHORT_IDENTITY_SIZE bytes
};

class SimReader {
public:
    // `rom` is CART_SIZE bytes: bank k at rom[k * BANK_SIZE]. Mounts the reader on a
    // fresh private temporary folder; throws std::runtime_error when it cannot.
    explicit SimReader(std::vector<std::uint8_t> rom);
    // Unmounts and removes the folder.
    ~SimReader();
    SimReader(const SimReader&) = delete;
    SimReader& operator=(const SimReader&) = delete;

    // Absolute, without a trailing '/'.
    const std::string& mount_point() const;
    // mount_point() + "/" + name.
    std::string path(const std::string& name) const;

    std::vector<Event> events() const;
    // Forgets the events and the commands received so far.
    void clear_events();
    // Every sector received, in order, also the rejected ones.
    std::vector<Command> commands() const;
    // The bytes of the file `name` at the root that have reached the drive; empty
    // for a file that is not there.
    std::vector<std::uint8_t> stored(const std::string& name) const;

    // After `skip` good ones, the next n read commands answer with one byte altered.
    void corrupt_reads(int n, int skip = 0);
    // The next n commands are received but not carried out.
    void drop_answers(int n);
    void set_data_file(DataFile kind);
    // Whether the identity block holds "BOOT" at bytes 256-259 (it does at the start).
    void set_boot_marker(bool present);
    // The reader's name at the start of the identity block, at most 255 bytes.
    void set_name(std::string name);
    // The command file can be neither opened for writing nor written (EROFS).
    void refuse_writes(bool refuse);
    // The data file refuses O_DIRECT opens (EINVAL) and serves plain opens
    // through the kernel's page cache, kept across opens.
    void refuse_direct_io(bool refuse);
    // Written bytes reach the drive, and sectors the reader, only when the host
    // syncs the file or opened it with O_DSYNC, O_SYNC or O_DIRECT (off at the start:
    // every write reaches it at once).
    void hold_writes_until_sync(bool hold);
    // Syncs of the file `name` fail with EIO and bring nothing to the drive; an
    // empty name lets every sync succeed.
    void fail_syncs(std::string name);
    // Each read of the data file returns at most `most` bytes; 0 for no limit.
    void limit_reads(std::size_t most);
    // Locks taken with flock fail with `error` (EWOULDBLOCK, ENOLCK, EOPNOTSUPP, ...);
    // 0 grants every lock.
    void refuse_locks(int error);

    // The bank at 0x8000 (0 at the start).
    int selected_bank() const;
    // The identity block as served (before any cut of a short data file).
    std::vector<std::uint8_t> identity_block() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Makes the device link's root_path name `folder` (a mount point such as
// SimReader::mount_point()) with a '/' added; an empty `folder` empties it.
void set_root_path(const std::string& folder);

}  // namespace sim
