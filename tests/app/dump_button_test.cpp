// The tool as a user drives it: the real window, the real worker thread and the
// simulated reader, found as a removable drive.
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/console.h"
#include "app/gui.h"
#include "console_html.h"
#include "device/crc32.h"
#include "dialog_answerer.h"
#include "tests/support/fake_system.h"
#include "tests/support/forged_cart.h"
#include "tests/support/sim_reader.h"
#include "worker/cart_table.h"
#include "worker/dump_thread.h"

namespace {

// A 16-byte header followed by 131072 bytes of ROM.
constexpr int IMAGE_SIZE = 131088;

QByteArray ines_image(const std::vector<std::uint8_t>& rom) {
    // The header is the same for every table row; only the ROM bytes after it differ between rows.
    QByteArray image("NES\x1A\x08\x00\x21\x00\x00\x00\x00\x00\x00\x00\x00\x00", 16);
    image.append(reinterpret_cast<const char*>(rom.data()), static_cast<int>(rom.size()));
    return image;
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives an empty array, which then fails the comparison that uses
    // it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString crc_of(const QByteArray& bytes) {
    // Lower-case hex without leading zeros, as QString::number gives it: 0x00ab12cd becomes
    // "ab12cd".
    return QString::number(crc32_calc(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                      static_cast<std::uint32_t>(bytes.size())),
                           16);
}

// What the console shows after the opening lines for a dump of `row` saved to `path`.
QStringList saved_lines(int row, const QString& path, const QByteArray& image) {
    // The device line comes first. Then there is one line per bank with that row's table CRC as
    // eight upper-case hex digits. Last come the save, file CRC, success and rule lines.
    QStringList lines{white("Open device :Sim Reader")};
    for (int i = 0; i < 7; ++i)
        lines << white(QString::asprintf("Dump bank %d %.8X.", i + 1, cart_crc_tables[row][i]));
    lines << white("Save file success." + path) << white("File CRC: 0x" + crc_of(image)) << green(">Success!")
          << kRule;
    return lines;
}

bool idle(const Gui& gui) {
    return gui.dumpButton->isEnabled() && gui.infoButton->isEnabled();
}

// Idle also means the progress bar is back to range 0..1 with value 0.
void check_idle(const Gui& gui) {
    QVERIFY(idle(gui));
    QCOMPARE(gui.progressBar->minimum(), 0);
    QCOMPARE(gui.progressBar->maximum(), 1);
    QCOMPARE(gui.progressBar->value(), 0);
}

// A cartridge of one table row in the simulated reader, mounted as a removable drive,
// and a folder for the image.
struct ReaderOnDrive {
    explicit ReaderOnDrive(int row) : rom(sim::forge_cartridge(cart_crc_tables[row])), reader(rom) {
        reader.hold_writes_until_sync(true);
        // Listed as a removable mount, so the reader appears among the drives when the dump looks
        // for it.
        system.add_removable_mount(reader.mount_point());
    }
    QString path(const QString& name) const { return out.filePath(name); }

    // Members are built in declaration order. system comes first so it exists before the reader is
    // mounted in it, and is destroyed after the reader.
    fake::FakeSystem system;
    // rom must precede reader, which is constructed from it.
    const std::vector<std::uint8_t> rom;
    sim::SimReader reader;
    QTemporaryDir out;
};

}  // namespace

class DumpButtonTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }
    void dump_saves_the_cartridge();
    void dump_without_reader_fails();
    void dumpall_writes_an_ines_image_under_any_name();
    void call_repeats_the_last_dump();
};

void DumpButtonTest::dump_saves_the_cartridge() {
    ReaderOnDrive drive(3);
    const QString path = drive.path("game.nes");

    Gui gui;
    gui.show();
    DialogAnswerer answerer({path});
    QTest::mouseClick(gui.dumpButton, Qt::LeftButton);

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(answerer.seen[0].title, QStringLiteral("NES File"));
    // The buttons turn off as soon as the click returns, long before the dump ends.
    QVERIFY(!gui.dumpButton->isEnabled() && !gui.infoButton->isEnabled());
    // QTRY_VERIFY processes events while it polls, so the worker's signals reach the window.
    QTRY_VERIFY_WITH_TIMEOUT(idle(gui), 20000);

    const QByteArray image = read_all(path);
    QCOMPARE(image.size(), IMAGE_SIZE);
    QCOMPARE(image, ines_image(drive.rom));
    QCOMPARE(gui.console->toHtml(),
             appended_html(gui.console->font(), kOpeningLines + saved_lines(3, path, image)));
    check_idle(gui);
}

// A fake system with no mount: the dump finds no device, saves nothing and reports failure.
void DumpButtonTest::dump_without_reader_fails() {
    fake::FakeSystem system;
    QTemporaryDir dir;
    const QString path = dir.filePath("game.nes");

    Gui gui;
    DialogAnswerer answerer({path});
    QTest::mouseClick(gui.dumpButton, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(idle(gui), 20000);

    QCOMPARE(gui.console->toHtml(),
             appended_html(gui.console->font(),
                           kOpeningLines + QStringList{red("Open device error."), red(">Failure!"), kRule}));
    check_idle(gui);
    QVERIFY(!QFile::exists(path));
}

void DumpButtonTest::dumpall_writes_an_ines_image_under_any_name() {
    ReaderOnDrive drive(1);
    const QString path = drive.path("game.sfc");

    Gui gui;
    DialogAnswerer answerer({path});
    // The chosen name ends in .sfc, yet the saved file is still an iNES image.
    gui.dumpall();
    QTRY_VERIFY_WITH_TIMEOUT(idle(gui), 20000);

    QCOMPARE(answerer.seen[0].title, QStringLiteral("Save File"));
    QCOMPARE(read_all(path), ines_image(drive.rom));
}

void DumpButtonTest::call_repeats_the_last_dump() {
    ReaderOnDrive drive(0);
    const QString path = drive.path("game.nes");

    Gui gui;
    {
        DialogAnswerer answerer({path});
        QTest::mouseClick(gui.dumpButton, Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(idle(gui), 20000);
    // Removing the file proves the repeat writes it again to the same path.
    QVERIFY(QFile::remove(path));

    gui.call();
    QVERIFY(!idle(gui));
    QTRY_VERIFY_WITH_TIMEOUT(idle(gui), 20000);

    const QByteArray image = read_all(path);
    QCOMPARE(image, ines_image(drive.rom));
    const QStringList once = saved_lines(0, path, image);
    // The same lines appear twice, one set for each dump.
    QCOMPARE(gui.console->toHtml(), appended_html(gui.console->font(), kOpeningLines + once + once));
}

QTEST_MAIN(DumpButtonTest)
#include "dump_button_test.moc"
