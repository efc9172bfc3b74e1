/*
 * Checks the file dialog each Gui slot opens, and what cancelling or choosing a file does
 * afterwards. For the dialog it checks the title, filters, accept and file mode, and start
 * directory. Afterwards it checks which of file_name and map_file_name changes, the job stored,
 * whether the worker thread starts and whether the buttons turn off. A DialogAnswerer answers each
 * modal dialog from a timer while the slot waits on it. Texts are checked through a
 * MarkingTranslator, and the console must keep only its opening lines in every case.
 */
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/console.h"
#include "app/gui.h"
#include "console_html.h"
#include "dialog_answerer.h"
#include "tests/support/fake_system.h"
#include "tests/support/marking_translator.h"
#include "worker/dump_thread.h"

namespace {

// Set before each slot so a test can see whether the slot overwrote them. The paths are only
// compared, never opened.
const QString kOldRom = QStringLiteral("/earlier/rom.nes");
const QString kOldMap = QStringLiteral("/earlier/rom.map");
const QStringList kRomFilters = {"SFC ROM(*.sfc *.smc)", "BIN files (*.bin)", "All files (*.*)"};
const QStringList kMapFilters = {"SFC MAP(*.map)", "All files (*.*)"};

// Every dialog opens in the current directory. Save dialogs accept any name; open dialogs accept
// only existing files.
void check_dialog(const SeenDialog& seen, const QString& title, const QStringList& filters,
                  QFileDialog::AcceptMode mode) {
    QCOMPARE(seen.title, title);
    QCOMPARE(seen.filters, filters);
    QCOMPARE(seen.mode, mode);
    QCOMPARE(seen.fileMode,
             mode == QFileDialog::AcceptSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QCOMPARE(seen.directory, QDir::currentPath());
}

void check_buttons(const Gui& gui, bool enabled) {
    QCOMPARE(gui.dumpButton->isEnabled(), enabled);
    QCOMPARE(gui.infoButton->isEnabled(), enabled);
}

// True once start() has run, even if the thread has already ended, since a dump with nothing to do
// may finish before the check.
bool started(const DumpThread& worker) {
    return worker.isRunning() || worker.isFinished();
}

// The five slots that ask for one file to save.
void add_save_slot_rows() {
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<int>("job");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<bool>("toMap");  // the chosen name goes to map_file_name, not file_name
    QTest::addColumn<QString>("fileName");

    // job is the value the slot stores in the worker. wsram and dumpall both store JOB_DUMP_NES,
    // and only dumpmap writes to map_file_name.
    QTest::newRow("wsram") << QByteArray("wsram") << int(JOB_DUMP_NES) << "NES File"
                           << QStringList{"NES ROM File(*.nes)", "All files (*.*)"} << false << "out.nes";
    QTest::newRow("dumpall") << QByteArray("dumpall") << int(JOB_DUMP_NES) << "Save File" << kRomFilters
                             << false << "out.sfc";
    QTest::newRow("dump4mb") << QByteArray("dump4mb") << int(JOB_DUMP_4MB) << "Save File"
                             << QStringList{"Ten no Koe Bank SRAM(*.sfc *.smc)", "BIN files (*.bin)",
                                            "All files (*.*)"}
                             << false << "out.smc";
    QTest::newRow("dumpmap") << QByteArray("dumpmap") << int(JOB_DUMP_MAP) << "Map File" << kMapFilters
                             << true << "out.map";
    QTest::newRow("rsram") << QByteArray("rsram") << int(JOB_READ_SRAM) << "Save File"
                           << QStringList{"Ten no Koe Bank SRAM(*.srm *.sav)", "BIN files (*.bin)",
                                          "All files (*.*)"}
                           << false << "out.srm";
}

}  // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void save_slot_cancelled_data() { add_save_slot_rows(); }
    void save_slot_cancelled();
    void save_slot_chosen_data() { add_save_slot_rows(); }
    void save_slot_chosen();
    void dump_button_asks_for_nes_file();
    void dialog_texts_are_translated();
    void flash_data();
    void flash();

private:
    // Held for the whole run, so every Gui built by these tests sees the same fake system.
    std::unique_ptr<fake::FakeSystem> system_;
};

void DialogsTest::initTestCase() {
    // A system with no reader: the NES dumps these tests start end at once.
    system_ = std::make_unique<fake::FakeSystem>();
    // The dialogs under test are Qt's own, which a timer can answer.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
}

void DialogsTest::save_slot_cancelled() {
    QFETCH(QByteArray, slot);
    QFETCH(int, job);
    QFETCH(QString, title);
    QFETCH(QStringList, filters);

    Gui gui;
    gui.dumpThread->file_name = kOldRom;
    gui.dumpThread->map_file_name = kOldMap;
    // One empty answer rejects the first dialog. Any later dialog is rejected too, since no
    // answers remain.
    DialogAnswerer answerer({""});
    // invokeMethod calls the slot directly on this thread. It returns only after the timer has
    // rejected the dialog, so the checks below see the outcome.
    QVERIFY(QMetaObject::invokeMethod(&gui, slot.constData()));

    QCOMPARE(answerer.seen.size(), 1);
    check_dialog(answerer.seen[0], title, filters, QFileDialog::AcceptSave);
    QCOMPARE(gui.dumpThread->job, job);
    QCOMPARE(gui.dumpThread->file_name, kOldRom);
    QCOMPARE(gui.dumpThread->map_file_name, kOldMap);
    // Cancelling still stores the job, but the worker does not start and the buttons stay enabled.
    QVERIFY(!started(*gui.dumpThread));
    check_buttons(gui, true);
    QCOMPARE(gui.console->toHtml(), appended_html(gui.console->font(), kOpeningLines));
}

void DialogsTest::save_slot_chosen() {
    QFETCH(QByteArray, slot);
    QFETCH(int, job);
    QFETCH(bool, toMap);
    QFETCH(QString, fileName);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(fileName);
    Gui gui;
    gui.dumpThread->file_name = kOldRom;
    gui.dumpThread->map_file_name = kOldMap;
    DialogAnswerer answerer({path});
    QVERIFY(QMetaObject::invokeMethod(&gui, slot.constData()));

    QCOMPARE(answerer.seen.size(), 1);
    QCOMPARE(gui.dumpThread->job, job);
    QCOMPARE(gui.dumpThread->file_name, toMap ? kOldRom : path);
    QCOMPARE(gui.dumpThread->map_file_name, toMap ? path : kOldMap);
    // The buttons turn off as soon as the worker starts.
    check_buttons(gui, false);
    QVERIFY(started(*gui.dumpThread));
    // wait() blocks until the worker thread ends, so the checks below see the finished state.
    QVERIFY(gui.dumpThread->wait());

    if (job == JOB_DUMP_NES) return;  // the NES dump runs: its own tests follow it
    // No work for this code: no report, so the window stays busy, and no file is made.
    QCoreApplication::processEvents();
    check_buttons(gui, false);
    QCOMPARE(gui.console->toHtml(), appended_html(gui.console->font(), kOpeningLines));
    QVERIFY(!QFile::exists(path));
}

void DialogsTest::dump_button_asks_for_nes_file() {
    Gui gui;
    DialogAnswerer answerer({""});
    QTest::mouseClick(gui.dumpButton, Qt::LeftButton);
    QCOMPARE(answerer.seen.size(), 1);
    check_dialog(answerer.seen[0], "NES File", {"NES ROM File(*.nes)", "All files (*.*)"},
                 QFileDialog::AcceptSave);
    QCOMPARE(gui.dumpThread->job, int(JOB_DUMP_NES));
    QVERIFY(!started(*gui.dumpThread));
}

// Captions and filters are looked up in the window's context; the start directory is not.
void DialogsTest::dialog_texts_are_translated() {
    MarkingTranslator translator("Gui");
    // flash is included as well. Its first dialog is an open dialog and is checked the same way.
    for (const char* slot : {"wsram", "dumpall", "dump4mb", "dumpmap", "rsram", "flash"}) {
        Gui gui;
        DialogAnswerer answerer({""});
        QVERIFY(QMetaObject::invokeMethod(&gui, slot));
        QCOMPARE(answerer.seen.size(), 1);
        const SeenDialog& seen = answerer.seen[0];
        // A looked-up text comes back in brackets. Brackets around the title and at both ends of
        // the filter list show each went through translation.
        QVERIFY2(seen.title.startsWith('[') && seen.title.endsWith(']'), qPrintable(seen.title));
        QVERIFY2(seen.filters.first().startsWith('[') && seen.filters.last().endsWith(']'),
                 qPrintable(seen.filters.join(";;")));
        // The directory is a path, not text, so it stays untranslated.
        QCOMPARE(seen.directory, QDir::currentPath());
    }
}

void DialogsTest::flash_data() {
    QTest::addColumn<bool>("chooseRom");
    QTest::addColumn<bool>("chooseMap");

    // Rejecting the ROM dialog ends flash before the map dialog opens. There is no row for a map
    // without a ROM, since that case cannot be reached.
    QTest::newRow("ROM cancelled") << false << false;
    QTest::newRow("map cancelled") << true << false;
    QTest::newRow("both chosen") << true << true;
}

void DialogsTest::flash() {
    QFETCH(bool, chooseRom);
    QFETCH(bool, chooseMap);

    // Open dialogs take existing files.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString rom = dir.filePath("game.sfc");
    const QString map = dir.filePath("game.map");
    for (const QString& path : {rom, map}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    Gui gui;
    gui.dumpThread->file_name = kOldRom;
    gui.dumpThread->map_file_name = kOldMap;
    DialogAnswerer answerer({chooseRom ? rom : QString(), chooseMap ? map : QString()});
    // Called directly; it returns once the answerer has handled every dialog it opened.
    gui.flash();

    QCOMPARE(gui.dumpThread->job, int(JOB_FLASH));
    // A second dialog, for the map, opens only after a ROM was chosen.
    QCOMPARE(answerer.seen.size(), chooseRom ? 2 : 1);
    check_dialog(answerer.seen[0], "ROM File", kRomFilters, QFileDialog::AcceptOpen);
    if (chooseRom) check_dialog(answerer.seen[1], "Map File", kMapFilters, QFileDialog::AcceptOpen);
    QCOMPARE(gui.dumpThread->file_name, chooseRom ? rom : kOldRom);
    QCOMPARE(gui.dumpThread->map_file_name, chooseMap ? map : kOldMap);
    // Only when both files are chosen does the worker start and the buttons turn off.
    check_buttons(gui, !chooseMap);
    QCOMPARE(started(*gui.dumpThread), chooseMap);

    if (chooseMap) {
        // No work for this code: no report, and the files are left as they were.
        QVERIFY(gui.dumpThread->wait());
        QCoreApplication::processEvents();
        check_buttons(gui, false);
        // Both files were created empty and must still be empty, so nothing was written to them.
        QCOMPARE(QFileInfo(rom).size(), 0);
        QCOMPARE(QFileInfo(map).size(), 0);
    }
    // Every row leaves the console with only its opening lines.
    QCOMPARE(gui.console->toHtml(), appended_html(gui.console->font(), kOpeningLines));
}

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
