// Shows the real window, dumps a forged cartridge from the simulated reader into
// it and grabs the screen when the job has ended: the picture of the tool at work.
// Usage: window_after_dump OUTPUT.png (under an X server, e.g. xvfb-run).
#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

#include "app/gui.h"
#include "tests/support/fake_system.h"
#include "tests/support/forged_cart.h"
#include "tests/support/sim_reader.h"
#include "worker/cart_table.h"
#include "worker/dump_thread.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    const QString output = QString::fromLocal8Bit(argv[1]);

    fake::FakeSystem system;
    sim::SimReader reader(sim::forge_cartridge(cart_crc_tables[0]));
    reader.set_name("K-VANTOR USB");
    reader.hold_writes_until_sync(true);
    system.add_removable_mount(reader.mount_point());
    QTemporaryDir out;

    Gui gui;
    gui.resize(760, 420);  // as a user would, to see the whole log
    gui.show();
    gui.dumpThread->job = JOB_DUMP_NES;
    gui.dumpThread->file_name = out.filePath("game.nes");
    gui.call();

    bool saved = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!gui.dumpButton->isEnabled()) return;
        poll.stop();
        // Let the last lines paint, then take what the screen shows.
        QTimer::singleShot(1000, [&] {
            saved = QGuiApplication::primaryScreen()->grabWindow(gui.winId()).save(output, "PNG");
            app.quit();
        });
    });
    poll.start(50);
    app.exec();
    return saved ? 0 : 1;
}
