// Any bytes as the reader's answers: the first 64 as its HID name answer, all of
// them as the identity block that device_open reads from a removable drive. Its
// seeds in fuzz/corpus/fuzz_reader_answers/ are whole identity blocks, with and
// without "BOOT", and name answers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device/discovery.h"
#include "device/mailbox.h"
#include "tests/support/fake_system.h"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

// dev_name holds `text` up to its first zero, at most 63 bytes, each as Latin-1.
void check_name(const std::uint8_t* text, std::size_t size) {
    const std::size_t length = std::find(text, text + std::min<std::size_t>(size, 63), 0) - text;
    for (std::size_t i = 0; i < length; ++i) check(dev_name[i] == text[i]);
    check(dev_name[length] == u'\0');
}

struct Drive {
    Drive() : folder(system.make_dir("stick")) { system.add_removable_mount(folder); }
    fake::FakeSystem system;
    std::string folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t answer = std::min<std::size_t>(size, 64);
    set_dev_name(data, answer);
    check_name(data, answer);

    static Drive drive;
    const std::string command_file = drive.folder + "/CMD.CMD";
    std::filesystem::remove(command_file);
    std::vector<char> file(DMP_IDENTITY_OFFSET, 0);
    file.insert(file.end(), data, data + std::min<std::size_t>(size, DMP_IDENTITY_SIZE));
    std::ofstream(drive.folder + "/K-VANTOR.DMP", std::ios::binary | std::ios::trunc)
        .write(file.data(), static_cast<std::streamsize>(file.size()));

    const bool found = device_open();

    check(found == (size >= DMP_IDENTITY_SIZE));
    if (!found) return 0;
    check_name(data, size);
    const bool boot = std::memcmp(data + 256, "BOOT", 4) == 0;
    check(std::filesystem::exists(command_file) == !boot);
    if (!boot) {
        check(std::filesystem::file_size(command_file) == SECTOR_SIZE);
        std::vector<std::uint8_t> sent(SECTOR_SIZE);
        std::ifstream(command_file, std::ios::binary)
            .read(reinterpret_cast<char*>(sent.data()), static_cast<std::streamsize>(sent.size()));
        check(std::equal(data + 3, data + SECTOR_SEAL, sent.begin() + 3));
        check(sent[0] == SECTOR_MARKER && sent[1] == 0xF0 && sent[2] == 0x04);
        const std::uint16_t seal = crc16_calc(sent.data(), SECTOR_SEAL);
        check(sent[SECTOR_SEAL] == seal >> 8 && sent[SECTOR_SEAL + 1] == (seal & 0xFF));
    }
    return 0;
}
