// The NES dump: identify the cartridge by its fixed bank, read and verify the
// seven switchable banks, save the iNES image.
#include <cstring>

#include "device/cart.h"
#include "device/crc32.h"
#include "device/discovery.h"
#include "device/file_writer.h"
#include "worker/cart_table.h"
#include "worker/dump_thread.h"

namespace {

constexpr std::uint32_t BANK_SIZE = 16384;
constexpr std::uint32_t HEADER_SIZE = 16;
constexpr std::uint32_t IMAGE_SIZE = HEADER_SIZE + CART_BANKS * BANK_SIZE;  // 131,088
constexpr std::uint32_t FIXED_BANK_ADDRESS = 0xC000;
constexpr std::uint32_t SWITCHED_BANK_ADDRESS = 0x8000;
constexpr std::uint32_t BANK_SELECT_ADDRESS = 0xFFF0;
constexpr int FAIL_LIMIT = 128;
// Room for 259 UTF-16 units and the terminator.
constexpr int OUTPUT_PATH_SIZE = 260;

// iNES: 8 program banks, no character ROM, mapper 2, vertical mirroring.
constexpr std::uint8_t nes_header[HEADER_SIZE] = {
    0x4E, 0x45, 0x53, 0x1A, 0x08, 0x00, 0x21, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// The header slot followed by the eight bank slots, written as one piece.
std::uint8_t image[IMAGE_SIZE];
std::uint8_t* const rom_image = image + HEADER_SIZE;
// Uncached reads land here, so it is sector-aligned.
alignas(4096) std::uint8_t bank_buf[BANK_SIZE];

std::uint8_t* bank_slot(int bank) {
    return rom_image + bank * BANK_SIZE;
}

}  // namespace

void DumpThread::dump_nes() {
    if (!device_open()) {
        emit err(tr("Open device error."));
        emit set_progress(1, 1);
        emit error(0);
        return;
    }
    // The name comes from the device: the console shows HTML, so it is escaped.
    emit msg(tr("Open device :") + QString::fromUtf16(dev_name).toHtmlEscaped());

    device_identify();
    std::memcpy(image, nes_header, HEADER_SIZE);

    cart_read(FIXED_BANK_ADDRESS, bank_buf, BANK_SIZE);
    std::uint32_t crc = crc32_calc(bank_buf, BANK_SIZE);
    const std::uint32_t* row = nullptr;
    for (const auto& candidate : cart_crc_tables) {
        if (candidate[FIXED_BANK] == crc) row = candidate;
    }
    if (!row) {
        emit err(QStringLiteral("Not support this cartridge."));
        emit error(0);
        return;
    }
    std::memcpy(bank_slot(FIXED_BANK), bank_buf, BANK_SIZE);

    int fail_count = 0;
    for (int i = 0; i < FIXED_BANK;) {
        cart_write_byte(BANK_SELECT_ADDRESS + i, static_cast<std::uint8_t>(0xF0 + i));
        cart_read(SWITCHED_BANK_ADDRESS, bank_buf, BANK_SIZE);
        crc = crc32_calc(bank_buf, BANK_SIZE);
        if (crc == row[i]) {
            std::memcpy(bank_slot(i), bank_buf, BANK_SIZE);
            ++i;
            emit msg(QString::asprintf("Dump bank %d %.8X.", i, crc));
            continue;
        }
        emit err(QStringLiteral("Error crc, try again\n"));
        if (++fail_count == FAIL_LIMIT) {
            emit err(tr("Dump failed. please try again."));
            emit error(0);
            return;
        }
    }

    // A longer path is refused rather than cut.
    std::uint32_t written = 0;
    if (file_name.size() < OUTPUT_PATH_SIZE) {
        char16_t path[OUTPUT_PATH_SIZE] = {};
        std::memcpy(path, file_name.utf16(), file_name.size() * sizeof(char16_t));
        written = save_file(path, image, IMAGE_SIZE);
    }
    // Only a whole image is a saved file.
    if (written != IMAGE_SIZE) {
        emit err(tr("Save file error."));
        emit error(0);
        return;
    }
    const std::uint32_t file_crc = crc32_calc(image, IMAGE_SIZE);
    emit msg(tr("Save file success.") + file_name.toHtmlEscaped());
    emit msg(tr("File CRC: 0x") + QString::number(file_crc, 16));
    emit error(1);
}
