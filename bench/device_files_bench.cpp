// CRC-32 throughput, and the cost of reading one 16 KiB bank through the file
// mailbox of the simulated reader next to the bare file calls it is made of.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <vector>

#include "device/cart.h"
#include "device/crc32.h"
#include "device/mailbox.h"
#include "tests/support/forged_cart.h"
#include "tests/support/loop_drive.h"
#include "tests/support/sim_reader.h"

namespace {

// The same table, built when the program starts.
const std::array<std::uint32_t, 256> runtime_table = [] {
    // Each entry runs its index through eight shift steps, folding in the polynomial whenever the
    // low bit is set; for n = 128, seven shifts leave 1 and the eighth gives 0xEDB88320, so that
    // is entry 128.
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t value = n;
        for (int step = 0; step < 8; ++step) value = value & 1 ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[n] = value;
    }
    return table;
}();

// Times crc32_calc alone on a buffer made once before the loop, so only the checksum is measured;
// SetBytesProcessed turns the time into throughput.
void BM_crc32_calc(benchmark::State& state) {
    const auto data = sim::random_bytes(static_cast<std::size_t>(state.range(0)), 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32_calc(data.data(), static_cast<std::uint32_t>(data.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
// 16384 is the bank size the file benchmarks below read; all three CRC variants run the same two
// sizes, so their rows compare directly.
BENCHMARK(BM_crc32_calc)->Arg(16384)->Arg(131088);

void BM_zlib_crc32(benchmark::State& state) {
    const auto data = sim::random_bytes(static_cast<std::size_t>(state.range(0)), 7);
    // zlib's crc32 takes 0 as its starting value and does the initial and final inversion itself.
    for (auto _ : state) benchmark::DoNotOptimize(::crc32(0, data.data(), static_cast<uInt>(data.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_zlib_crc32)->Arg(16384)->Arg(131088);

void BM_bytewise_runtime_table(benchmark::State& state) {
    const auto data = sim::random_bytes(static_cast<std::size_t>(state.range(0)), 7);
    for (auto _ : state) {
        // Here the inversion at start and end is done by hand, so ~crc is the same standard CRC-32
        // the other two produce.
        std::uint32_t crc = 0xFFFFFFFFu;
        for (const std::uint8_t b : data) crc = (crc >> 8) ^ runtime_table[(crc ^ b) & 0xFF];
        benchmark::DoNotOptimize(~crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_bytewise_runtime_table)->Arg(16384)->Arg(131088);

const std::uint32_t bench_crcs[8] = {1, 2, 3, 4, 5, 6, 7, 8};

void BM_cart_read_bank(benchmark::State& state) {
    sim::SimReader reader(sim::forge_cartridge(bench_crcs));
    reader.hold_writes_until_sync(true);
    // Points the mailbox at the reader's mount point for this benchmark; it is reset to empty
    // after the loop so later benchmarks start without it.
    sim::set_root_path(reader.mount_point());
    // Static and page-aligned: when platform::io_alignment divides 4096, each 8192-byte chunk
    // passes read_chunk's test and is read straight into the bank rather than through its bounce
    // buffer.
    alignas(4096) static std::uint8_t bank[16384];
    std::int64_t n = 0;
    for (auto _ : state) {
        // 16384 bytes from 0xC000 become two chunks, 8192 at 0xC000 and 8192 at 0xE000, each one
        // command and one read.
        cart_read(0xC000, bank, sizeof bank);
        benchmark::DoNotOptimize(bank);
        // Every 256 reads the reader's recorded events are dropped, so the record does not grow
        // over a long run.
        if (++n % 256 == 0) reader.clear_events();
    }
    sim::set_root_path("");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof bank));
}
BENCHMARK(BM_cart_read_bank)->UseRealTime();

// The file calls of one bank by hand: per 8 KiB chunk, open/write/sync/close of the
// command file and open/pread/close of the data file.
void BM_bare_file_calls(benchmark::State& state) {
    sim::SimReader reader(sim::forge_cartridge(bench_crcs));
    reader.hold_writes_until_sync(true);
    const std::string cmd = reader.path("CMD.CMD");
    const std::string dmp = reader.path("K-VANTOR.DMP");
    // Both records are built once, outside the timed loop; half 0 asks for 0xC000 and half 1 for
    // 0xE000 (0xC0 + 0x20), each 0x2000 = 8192 bytes, with address and length low byte first like
    // put_u16 in cart.cpp.
    std::uint8_t records[2][SECTOR_SIZE] = {};
    for (int half = 0; half < 2; ++half) {
        records[half][SECTOR_PREFIX] = CART_PREFIX;
        records[half][SECTOR_OPCODE] = OP_READ;
        records[half][SECTOR_ADDRESS + 1] = static_cast<std::uint8_t>(0xC0 + half * 0x20);
        records[half][SECTOR_LENGTH + 1] = 0x20;
        records[half][0] = SECTOR_MARKER;
        // The seal is a CRC-16 of every byte before SECTOR_SEAL, the marker at index 0 included,
        // stored high byte first.
        const std::uint16_t seal = crc16_calc(records[half], SECTOR_SEAL);
        records[half][SECTOR_SEAL] = static_cast<std::uint8_t>(seal >> 8);
        records[half][SECTOR_SEAL + 1] = static_cast<std::uint8_t>(seal);
    }
    alignas(4096) static std::uint8_t bank[16384];
    std::int64_t n = 0;
    for (auto _ : state) {
        for (int half = 0; half < 2; ++half) {
            // O_TRUNC empties the command file on open, and fdatasync waits for the record to
            // reach the drive before the answer is read.
            int fd = ::open(cmd.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            benchmark::DoNotOptimize(::write(fd, records[half], SECTOR_SIZE));
            benchmark::DoNotOptimize(::fdatasync(fd));
            ::close(fd);
            // O_DIRECT bypasses the page cache, so each pread goes to the drive rather than a
            // cached copy, into the bank at 0 or at 8192.
            fd = ::open(dmp.c_str(), O_RDONLY | O_DIRECT);
            benchmark::DoNotOptimize(::pread(fd, bank + half * 8192, 8192, 0));
            ::close(fd);
        }
        if (++n % 256 == 0) reader.clear_events();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sizeof bank));
}
BENCHMARK(BM_bare_file_calls)->UseRealTime();

// The 24 command sectors of one dump: identify, the fixed bank's two reads, then
// per switchable bank a select and two reads.
std::vector<sim::Sector> dump_commands() {
    std::vector<sim::Sector> sectors{sim::command_sector(CART_PREFIX, OP_IDENTIFY),
                                     sim::command_sector(CART_PREFIX, OP_READ, 0xC000, 8192),
                                     sim::command_sector(CART_PREFIX, OP_READ, 0xE000, 8192)};
    for (int i = 0; i < 7; ++i) {
        sectors.push_back(sim::command_sector(CART_PREFIX, OP_WRITE, static_cast<std::uint16_t>(0xFFF0 + i),
                                              1, static_cast<std::uint8_t>(0xF0 + i)));
        sectors.push_back(sim::command_sector(CART_PREFIX, OP_READ, 0x8000, 8192));
        sectors.push_back(sim::command_sector(CART_PREFIX, OP_READ, 0xA000, 8192));
    }
    return sectors;
}

// One dump's command writes on a loop-mounted ext4 drive: through write_cmd_file,
// which syncs each, or by hand with the same calls less the sync.
void BM_dump_commands_on_ext4(benchmark::State& state) {
    // Arg 0 times the bare writes, arg 1 write_cmd_file, both against a freshly mounted drive.
    const bool synced = state.range(0) != 0;
    sim::LoopDrive drive;
    sim::set_root_path(drive.mount_point().string());
    const std::string cmd = (drive / "CMD.CMD").string();
    auto sectors = dump_commands();
    // Done outside the timed loop, so the unsynced branch also writes sealed bytes and both modes
    // send identical records.
    for (auto& sector : sectors) write_cmd_file(sector.data(), SECTOR_SIZE);  // seals them
    for (auto _ : state) {
        for (auto& sector : sectors) {
            if (synced) {
                benchmark::DoNotOptimize(write_cmd_file(sector.data(), SECTOR_SIZE));
                continue;
            }
            // Opens without O_TRUNC and empties the file with ftruncate after taking a
            // non-blocking exclusive flock, the order the replay in dump_bench.cpp also uses.
            const int fd = ::open(cmd.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            ::flock(fd, LOCK_EX | LOCK_NB);
            benchmark::DoNotOptimize(::ftruncate(fd, 0));
            benchmark::DoNotOptimize(::write(fd, sector.data(), SECTOR_SIZE));
            ::close(fd);
        }
    }
    sim::set_root_path("");
    // Reports the 24 commands per dump so the per-iteration time can be divided per command.
    state.counters["commands"] = static_cast<double>(sectors.size());
}
BENCHMARK(BM_dump_commands_on_ext4)
    ->ArgName("synced")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
