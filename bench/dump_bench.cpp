// A whole NES dump against the simulated reader, beside a bare replay of the
// same file operations: the difference is the tool's own overhead.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "tests/support/fake_system.h"
#include "tests/support/forged_cart.h"
#include "tests/support/sim_reader.h"
#include "tests/support/temp_dir.h"
#include "worker/cart_table.h"
#include "worker/dump_thread.h"

namespace {

// The size of the image the replay writes, and of the read buffer less its 4096 spare bytes.
constexpr std::size_t IMAGE_SIZE = 131088;

// CPU time of the calling thread; the lambdas below are connected without a context object, so
// they run in the worker thread that emits started and finished, and this measures the worker.
double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Bench {
    fake::FakeSystem system;
    sim::SimReader reader{sim::forge_cartridge(cart_crc_tables[0])};
    sim::TempDir out;
    Bench() {
        reader.hold_writes_until_sync(true);
        system.add_removable_mount(reader.mount_point());
    }
};

void BM_dump_nes(benchmark::State& state) {
    Bench bench;
    DumpThread worker;
    worker.job = JOB_DUMP_NES;
    worker.file_name = QString::fromStdString((bench.out / "bench.nes").string());
    // The worker thread's own CPU time, read at its start and its end.
    std::atomic<double> started{0}, cpu{0};
    QObject::connect(&worker, &QThread::started, [&] { started = thread_cpu_seconds(); });
    // The atomics are written by the worker and read by the benchmark thread; only the worker
    // writes them, so this separate load and store cannot lose an update.
    QObject::connect(&worker, &QThread::finished, [&] { cpu = cpu + (thread_cpu_seconds() - started); });
    int saved = 0;
    // The error signal carries 1 on success, as Gui::print_error reads it, so saved counts
    // successful dumps and must equal the iteration count.
    QObject::connect(&worker, &DumpThread::error, [&](int result) { saved += result; });
    for (auto _ : state) {
        // Start then wait: one dump at a time, with the same worker reused each iteration.
        worker.start();
        worker.wait();
        bench.reader.clear_events();
    }
    if (saved != state.iterations()) state.SkipWithError("a dump failed");
    state.counters["worker_cpu_us"] = benchmark::Counter(cpu * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_dump_nes)->UseRealTime()->Unit(benchmark::kMillisecond);

// One dump's file operations, recorded from the simulated reader and done by hand.
void BM_bare_replay(benchmark::State& state) {
    Bench bench;
    {
        DumpThread worker;
        worker.job = JOB_DUMP_NES;
        worker.file_name = QString::fromStdString((bench.out / "record.nes").string());
        // Events are cleared just before the recorded run, so the log holds this one dump's
        // operations only.
        bench.reader.clear_events();
        worker.start();
        worker.wait();
    }
    const std::vector<sim::Event> events = bench.reader.events();
    const std::vector<sim::Command> commands = bench.reader.commands();
    const std::string cmd = bench.reader.path("CMD.CMD");
    const std::string dmp = bench.reader.path("K-VANTOR.DMP");
    const std::string image_path = (bench.out / "replay.nes").string();
    alignas(4096) static std::uint8_t buffer[IMAGE_SIZE + 4096];

    for (auto _ : state) {
        std::size_t sector = 0;
        int fd = -1;
        // Replays in recorded order: each open is closed by the sync that follows a command write
        // or by the read of the dump file, and writes take the recorded commands one after
        // another.
        for (const sim::Event& event : events) {
            switch (event.op) {
                case sim::Op::open:
                    // The command file is opened without truncation and locked, matching the
                    // ftruncate event that follows.
                    fd = event.file == sim::CMD_FILE ? ::open(cmd.c_str(), O_WRONLY | O_CREAT, 0666)
                                                     : ::open(dmp.c_str(), O_RDONLY | O_DIRECT);
                    if (event.file == sim::CMD_FILE) ::flock(fd, LOCK_EX | LOCK_NB);
                    break;
                case sim::Op::truncate:
                    benchmark::DoNotOptimize(::ftruncate(fd, 0));
                    break;
                case sim::Op::write:
                    benchmark::DoNotOptimize(::write(fd, commands[sector++].bytes.data(), event.size));
                    break;
                case sim::Op::sync:
                    benchmark::DoNotOptimize(::fdatasync(fd));
                    ::close(fd);
                    break;
                case sim::Op::read:
                    benchmark::DoNotOptimize(::pread(fd, buffer, event.size, event.offset));
                    ::close(fd);
                    break;
            }
        }
        // The image is saved as save_file promises: created or emptied, written in one call,
        // synced before close.
        fd = ::open(image_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        benchmark::DoNotOptimize(::write(fd, buffer, IMAGE_SIZE));
        benchmark::DoNotOptimize(::fdatasync(fd));
        ::close(fd);
        bench.reader.clear_events();
    }
    // The recorded operations plus this image write.
    state.counters["file_ops"] = static_cast<double>(events.size() + 1);
}
BENCHMARK(BM_bare_replay)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
