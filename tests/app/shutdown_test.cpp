#include <QApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "app/gui.h"
#include "worker/dump_thread.h"

namespace {

// The window that run_window made, while it exists.
Gui* the_window() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* gui = qobject_cast<Gui*>(widget)) return gui;
    }
    return nullptr;
}

}  // namespace

class ShutdownTest : public QObject {
    Q_OBJECT

private slots:
    void loop_result_is_returned_data();
    void loop_result_is_returned();
    void window_closed_during_job_waits_for_it();
};

void ShutdownTest::loop_result_is_returned_data() {
    QTest::addColumn<bool>("close");
    QTest::addColumn<int>("result");

    QTest::newRow("window closed") << true << 0;
    QTest::newRow("loop ended with a code") << false << 7;
}

void ShutdownTest::loop_result_is_returned() {
    QFETCH(bool, close);
    QFETCH(int, result);

    DumpThread* worker = nullptr;
    QTimer::singleShot(0, [&] {
        Gui* gui = the_window();
        if (!gui || !gui->isVisible()) return QCoreApplication::exit(-1);
        worker = gui->dumpThread;
        if (close)
            gui->close();
        else
            QCoreApplication::exit(result);
    });
    QCOMPARE(run_window(), result);
    QVERIFY(worker);
    QVERIFY(the_window() == nullptr);
}

// The window is closed while the worker is inside a job that takes a while: run_window returns
// only once that job has ended, and the signals the job sends after the window has gone do no harm.
void ShutdownTest::window_closed_during_job_waits_for_it() {
    QSemaphore inside;
    DumpThread* worker = nullptr;
    QList<QMetaObject::Connection> probes;
    int lines = 0;
    int reports = 0;

    QTimer::singleShot(0, [&] {
        Gui* gui = the_window();
        if (!gui) return QCoreApplication::exit(-1);
        worker = gui->dumpThread;
        probes << connect(
            worker, &DumpThread::msg, worker,
            [&] {
                if (lines++ == 0) {
                    inside.release();
                    QThread::msleep(300);  // a long job
                }
            },
            Qt::DirectConnection);
        probes << connect(
            worker, &DumpThread::error, worker, [&] { ++reports; }, Qt::DirectConnection);
        gui->info();
        inside.acquire();
        gui->close();
    });

    QCOMPARE(run_window(), 0);
    QVERIFY(worker);
    const bool finished = worker->isFinished();
    worker->wait();
    for (const QMetaObject::Connection& probe : probes) disconnect(probe);
    QVERIFY(finished);
    QCOMPARE(lines, 5);
    QCOMPARE(reports, 1);
}

QTEST_MAIN(ShutdownTest)
#include "shutdown_test.moc"
