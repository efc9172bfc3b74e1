/*
 * Tests the platform file calls open_for_replace, write_all, read_up_to, seek and open_uncached.
 * The files used are in a TempDir, on a small tmpfs mounted over one, in pipes, or on a SimReader.
 * The SimReader lets a test refuse locks, cap read sizes and read back a log of the calls made.
 * The pipe tests use InterruptingSignal to deliver SIGUSR1 to the test thread exactly while it
 * sleeps in write or read. A second thread drains or feeds the pipe only after that, so write_all
 * and read_up_to can finish only by resuming after the interrupted call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/forged_cart.h"
#include "tests/support/sim_reader.h"
#include "tests/support/temp_dir.h"

namespace {

std::u16string u16(const std::filesystem::path& path) {
    return path.u16string();
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(OpenForReplace, CreatesWithTheModeLessTheUmask) {
    sim::TempDir dir;
    // The umask is process-wide, so it is put back right after the one open that needs it.
    const mode_t old = ::umask(027);
    auto file = platform::open_for_replace(u16(dir / "new"));
    ::umask(old);
    ASSERT_TRUE(file);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "new").c_str(), &st), 0);
    // 0640 is what a umask of 027 leaves of the mode requested at creation.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The file is opened write-only; ReadUpTo.GivesZeroOnAFileNotOpenForReading relies on this.
    EXPECT_EQ(::fcntl(file->fd(), F_GETFL) & O_ACCMODE, O_WRONLY);
}

TEST(OpenForReplace, EmptiesTheFileItOpens) {
    sim::TempDir dir;
    write_text(dir / "old", "former content");
    auto file = platform::open_for_replace(u16(dir / "old"));
    ASSERT_TRUE(file);
    EXPECT_EQ(std::filesystem::file_size(dir / "old"), 0u);
}

TEST(OpenForReplace, FailsWhileAnotherOpenerHoldsTheFile) {
    sim::TempDir dir;
    write_text(dir / "held", "former content");
    // Either kind of flock, held through a separate open of the file, refuses the open. The
    // content check shows the file is not emptied when that happens.
    for (const int lock : {LOCK_SH, LOCK_EX}) {
        SCOPED_TRACE(lock == LOCK_SH ? "shared" : "exclusive");
        const platform::File holder(::open((dir / "held").c_str(), O_RDONLY));
        ASSERT_EQ(::flock(holder.fd(), lock), 0);
        EXPECT_FALSE(platform::open_for_replace(u16(dir / "held")));
        EXPECT_EQ(file_text(dir / "held"), "former content");
    }
    // One opened for replacing is held the same way until it is closed.
    auto first = platform::open_for_replace(u16(dir / "held"));
    ASSERT_TRUE(first);
    // open_for_replace takes such a lock itself, so a second call fails until the first File is
    // reset.
    EXPECT_FALSE(platform::open_for_replace(u16(dir / "held")));
    first.reset();
    EXPECT_TRUE(platform::open_for_replace(u16(dir / "held")));
}

TEST(OpenForReplace, OnlyAnotherHolderOfTheLockRefusesTheOpen) {
    // The reader is built from a zeroed cartridge image of sim::CART_SIZE bytes. refuse_locks
    // makes its lock attempts fail with the given errno.
    sim::SimReader reader(std::vector<std::uint8_t>(sim::CART_SIZE, 0));
    const std::string cmd = reader.path("CMD.CMD");
    struct Case {
        int lock_error;
        bool opened;
    };
    // A file system without locks gives no shield, and is written all the same.
    const Case cases[] = {{EWOULDBLOCK, false}, {ENOLCK, true}, {EOPNOTSUPP, true}};
    for (const Case& c : cases) {
        // strerrorname_np is a GNU extension that gives the errno's symbolic name for the trace.
        SCOPED_TRACE(strerrorname_np(c.lock_error));
        // Rewritten on each pass, because a pass that opens the file empties it.
        write_text(cmd, "former content");
        reader.refuse_locks(c.lock_error);
        const auto file = platform::open_for_replace(u16(cmd));
        EXPECT_EQ(file.has_value(), c.opened);
        EXPECT_EQ(file_text(cmd), c.opened ? "" : "former content");
    }
}

TEST(OpenForReplace, FailsInAMissingFolder) {
    sim::TempDir dir;
    // open_for_replace creates no parent folders, so the call fails and leaves no "absent"
    // directory behind.
    EXPECT_FALSE(platform::open_for_replace(u16(dir / "absent" / "file")));
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(WriteAll, ReturnsTheBytesWrittenWhenTheDeviceFills) {
    sim::TempDir dir;
    // Mounting needs the privilege to do so; strerror explains a refusal. The 16 KiB tmpfs runs
    // out long before the 64 KiB write is done.
    ASSERT_EQ(::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=16k"), 0) << strerror(errno);
    const std::vector<std::uint8_t> data(65536, 0x5A);
    std::uint32_t written;
    {
        auto file = platform::open_for_replace(u16(dir / "big"));
        ASSERT_TRUE(file);
        // The file is closed at the end of the block, before its size is read.
        written = platform::write_all(*file, data.data(), static_cast<std::uint32_t>(data.size()));
    }
    // Read before umount2, since after detaching, dir/big names the path in the directory
    // underneath.
    const auto size = std::filesystem::file_size(dir / "big");
    ::umount2(dir.path().c_str(), MNT_DETACH);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());
    // The count returned is exactly what reached the file, not zero and not the full 65536.
    EXPECT_EQ(written, size);
}

// Whether the thread `tid` of this process is asleep in the system call `number`.
bool blocked_in(pid_t tid, long number) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long current = -1;
    // The file's first field is the number of the call the thread is blocked in. When the thread
    // is not blocked, the field is -1 or not a number, and this gives false.
    return (in >> current) && current == number;
}

// While it lives, SIGUSR1 runs a handler installed without SA_RESTART: a blocking
// call that it interrupts ends, with EINTR or a short count, and is not restarted.
class InterruptingSignal {
public:
    InterruptingSignal() {
        // Zero-initialised, so sa_flags has no SA_RESTART and the handler's mask is empty.
        struct sigaction on_signal {};
        // A lambda with no captures converts to a plain function pointer. The handler only sets
        // the static flag.
        on_signal.sa_handler = [](int) { handled = true; };
        // installed_ records success, so the destructor restores the old action only if this one
        // replaced it.
        installed_ = ::sigaction(SIGUSR1, &on_signal, &old_) == 0;
    }
    ~InterruptingSignal() {
        if (installed_) ::sigaction(SIGUSR1, &old_, nullptr);
    }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;
    bool installed() const { return installed_; }

    // Waits until `thread` (kernel id `tid`) sleeps in the system call `number`, sends
    // it the signal and waits until the handler has run, by when that call has ended.
    // False, with no signal sent, when `returned` is set first: the thread is not
    // going to block.
    static bool interrupt(pthread_t thread, pid_t tid, long number, const std::atomic<bool>& returned) {
        // Cleared before waiting, so a flag left set by an earlier call is not taken as this
        // signal's handling.
        handled = false;
        // Polls /proc until the target sleeps in the call. `returned`, set by the test thread once
        // its call has come back, lets this give up if the thread never blocks.
        while (!blocked_in(tid, number)) {
            if (returned) return false;
            std::this_thread::yield();
        }
        ::pthread_kill(thread, SIGUSR1);
        while (!handled) std::this_thread::yield();
        // pthread_kill aims at that one thread, so the handler runs there, and once `handled` is
        // set the blocking call has been broken off.
        return true;
    }

private:
    // One flag for the process, because the handler cannot reach an instance; atomic because the
    // handler and the waiting thread both touch it.
    static inline std::atomic<bool> handled{false};
    struct sigaction old_ {};
    bool installed_ = false;
};

TEST(WriteAll, CarriesOnWhenASignalInterruptsTheWrite) {
    // A signal that comes while write(2) waits on a full pipe ends it: with a short
    // count once some bytes are in, with EINTR when none are.
    const InterruptingSignal signal;
    ASSERT_TRUE(signal.installed());
    // 1 << 18 is 262144 bytes, far past the 4096-byte pipe, so the write must block many times.
    std::vector<std::uint8_t> data(1 << 18);
    // i * 7 cut to a byte makes a pattern in which lost, repeated or reordered chunks fail the
    // comparison.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);

    // With 0 queued, 4096 bytes of data go in before write blocks, so the signal gives a short
    // count. With 4096 queued, the pipe is full from the start, so the signal gives EINTR.
    for (const std::size_t queued_before : {std::size_t{0}, std::size_t{4096}}) {
        SCOPED_TRACE(queued_before ? "pipe full before the write" : "pipe empty before the write");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const platform::File read_end(fds[0]);
        platform::File write_end(fds[1]);
        // F_SETPIPE_SZ returns the capacity actually set; it must be 4096 for the queued_before
        // figures to fill the pipe as described.
        ASSERT_EQ(::fcntl(read_end.fd(), F_SETPIPE_SZ, 4096), 4096);
        const std::vector<std::uint8_t> before(queued_before, 0xA5);
        ASSERT_EQ(::write(write_end.fd(), before.data(), before.size()), static_cast<ssize_t>(before.size()));

        std::vector<std::uint8_t> got;
        // Both ids are taken on the test thread, since the drain thread needs them to watch that
        // thread and signal it.
        const pthread_t writer = ::pthread_self();
        const pid_t writer_tid = ::gettid();
        std::atomic<bool> returned{false};
        bool interrupted = false;
        std::thread drain([&] {
            // Room is made only once the interrupted write has ended.
            interrupted = InterruptingSignal::interrupt(writer, writer_tid, SYS_write, returned);
            std::uint8_t chunk[1000];
            ssize_t n;
            // Reads until read returns 0, which happens only once every write end is closed.
            while ((n = ::read(read_end.fd(), chunk, sizeof chunk)) > 0)
                got.insert(got.end(), chunk, chunk + n);
        });
        const std::uint32_t written =
            platform::write_all(write_end, data.data(), static_cast<std::uint32_t>(data.size()));
        // Set only after write_all has come back, so interrupt gives up if the write never
        // blocked.
        returned = true;
        write_end = platform::File();  // closing it ends the drain
        drain.join();
        EXPECT_TRUE(interrupted);
        // A full count and byte-identical output show that write_all resumed from the right offset
        // after the interruption.
        EXPECT_EQ(written, data.size());
        std::vector<std::uint8_t> expected = before;
        expected.insert(expected.end(), data.begin(), data.end());
        EXPECT_EQ(got, expected);
    }
}

TEST(ReadUpTo, StopsAtTheEndOfTheFile) {
    sim::TempDir dir;
    std::string text(10000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    write_text(dir / "f", text);
    const platform::File file(::open((dir / "f").c_str(), O_RDONLY));
    std::string got(4096, '#');
    // Of the 10000 bytes, 10000 - 8192 = 1808 remain, so a request for 4096 returns 1808 and the
    // rest of the buffer keeps its '#' fill.
    ASSERT_TRUE(platform::seek(file, 8192));
    EXPECT_EQ(platform::read_up_to(file, got.data(), 4096), 1808u);
    EXPECT_EQ(got.substr(0, 1808), text.substr(8192));
    EXPECT_EQ(got.substr(1808), std::string(4096 - 1808, '#'));
    ASSERT_TRUE(platform::seek(file, 20000));
    // Past the end, read_up_to gives 0; seeking to a negative offset fails.
    EXPECT_EQ(platform::read_up_to(file, got.data(), 4096), 0u);
    EXPECT_FALSE(platform::seek(file, -1));
}

TEST(ReadUpTo, CarriesOnAfterShortReads) {
    sim::SimReader reader(std::vector<std::uint8_t>(sim::CART_SIZE, 0));
    // Each read on the reader then returns at most 512 bytes, so filling the block needs
    // sim::DATA_FILE_SIZE / 512 reads.
    reader.limit_reads(512);
    auto file = platform::open_uncached(u16(reader.path("K-VANTOR.DMP")));
    ASSERT_TRUE(file);
    // Aligned to 4096 because open_uncached may open with O_DIRECT, and direct I/O needs aligned
    // buffers.
    alignas(4096) std::uint8_t block[sim::DATA_FILE_SIZE];
    ASSERT_EQ(platform::read_up_to(*file, block, sizeof block), sizeof block);
    const auto identity = reader.identity_block();
    // The identity block starts sim::ANSWER_SIZE bytes into the data file.
    EXPECT_TRUE(std::equal(identity.begin(), identity.end(), block + sim::ANSWER_SIZE));
    std::vector<std::int64_t> offsets;
    for (const sim::Event& event : reader.events())
        if (event.op == sim::Op::read) offsets.push_back(event.offset);
    ASSERT_EQ(offsets.size(), sim::DATA_FILE_SIZE / 512);
    // Each read starts where the one before it ended: 0, 512, 1024 and so on.
    for (std::size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(offsets[i], static_cast<std::int64_t>(512 * i));
}

TEST(ReadUpTo, CarriesOnWhenASignalInterruptsTheRead) {
    // A signal that comes while read(2) waits on an empty pipe ends it with EINTR:
    // before any byte is in, or after a short read of what was there.
    const InterruptingSignal signal;
    ASSERT_TRUE(signal.installed());
    std::vector<std::uint8_t> data(8192);  // within the pipe's room: the feed never blocks
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);

    // With 1000 queued, the first read returns those 1000 bytes at once, and it is the next read,
    // for the remaining 7192, that blocks and is interrupted.
    for (const std::size_t queued_before : {std::size_t{0}, std::size_t{1000}}) {
        SCOPED_TRACE(queued_before ? "part of the data in the pipe before the read"
                                   : "pipe empty before the read");
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const platform::File read_end(fds[0]);
        const platform::File write_end(fds[1]);
        ASSERT_EQ(::write(write_end.fd(), data.data(), queued_before), static_cast<ssize_t>(queued_before));

        const pthread_t reader = ::pthread_self();
        const pid_t reader_tid = ::gettid();
        std::atomic<bool> returned{false};
        bool interrupted = false;
        ssize_t fed = -1;
        std::thread feed([&] {
            // The rest comes only once the interrupted read has ended.
            interrupted = InterruptingSignal::interrupt(reader, reader_tid, SYS_read, returned);
            fed = ::write(write_end.fd(), data.data() + queued_before, data.size() - queued_before);
        });
        std::vector<std::uint8_t> got(data.size());
        const std::uint32_t count =
            platform::read_up_to(read_end, got.data(), static_cast<std::uint32_t>(got.size()));
        // Set only after read_up_to has come back, so interrupt gives up if the read never
        // blocked.
        returned = true;
        feed.join();
        EXPECT_TRUE(interrupted);
        EXPECT_EQ(fed, static_cast<ssize_t>(data.size() - queued_before));
        // 8192 is reached only if read_up_to carried on after EINTR until every byte arrived.
        EXPECT_EQ(count, data.size());
        EXPECT_EQ(got, data);
    }
}

TEST(ReadUpTo, GivesZeroOnAFileNotOpenForReading) {
    sim::TempDir dir;
    write_text(dir / "f", "content");
    auto file = platform::open_for_replace(u16(dir / "f"));
    ASSERT_TRUE(file);
    char byte;
    // The read fails on a write-only file, and read_up_to reports that as a count of 0.
    EXPECT_EQ(platform::read_up_to(*file, &byte, 1), 0u);
}

// ---- Uncached reads, on the simulated reader ----------------------------------

class UncachedOnReader : public ::testing::Test {
protected:
    UncachedOnReader() : reader(std::vector<std::uint8_t>(sim::CART_SIZE, 0)) {}

    // Opens the data file uncached, records whether O_DIRECT is set on the descriptor, and reads
    // 1024 bytes at offset 8192. The name is what comes before the first zero byte there, going by
    // the expected values. If the open fails, the EXPECT records it and the name is empty.
    std::string read_name() {
        auto file = platform::open_uncached(u16(reader.path("K-VANTOR.DMP")));
        EXPECT_TRUE(file);
        if (!file) return {};
        direct = (::fcntl(file->fd(), F_GETFL) & O_DIRECT) != 0;
        alignas(4096) char block[1024];
        EXPECT_TRUE(platform::seek(*file, 8192));
        EXPECT_EQ(platform::read_up_to(*file, block, sizeof block), sizeof block);
        return block;
    }

    sim::SimReader reader;
    bool direct = false;
};

TEST_F(UncachedOnReader, OpensWithTheCacheBypassed) {
    EXPECT_EQ(read_name(), "Sim Reader");
    EXPECT_TRUE(direct);
    EXPECT_EQ(sim::describe(reader.events()).front(), "open K-VANTOR.DMP r direct");
}

TEST_F(UncachedOnReader, FileSystemWithoutDirectIoIsReadFreshAllTheSame) {
    // With direct I/O refused, the O_DIRECT open fails with EINVAL, as the log's first entry
    // shows. The file is still opened, with `direct` false, and read_name must still see the name
    // the reader holds at the time of the read.
    reader.refuse_direct_io(true);
    EXPECT_EQ(read_name(), "Sim Reader");
    EXPECT_FALSE(direct);
    EXPECT_EQ(sim::describe(reader.events()).front(), "open K-VANTOR.DMP r direct -> EINVAL");
    // The reader keeps its pages in the cache across opens; they must not be what is read.
    reader.set_name("Changed Name");
    EXPECT_EQ(read_name(), "Changed Name");
}

TEST_F(UncachedOnReader, MissingFileCannotBeOpened) {
    // With the data file missing, open_uncached gives nothing.
    reader.set_data_file(sim::DataFile::missing);
    EXPECT_FALSE(platform::open_uncached(u16(reader.path("K-VANTOR.DMP"))));
}

}  // namespace
