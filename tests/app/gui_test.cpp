/*
 * Tests the Gui window: its startup state, its layout tree and sizing, the translation of its
 * texts, the public slots that print reports, set progress and toggle buttons, and how the
 * DumpThread worker's signals reach those slots. Expected console content is always built as the
 * opening lines plus whatever a test adds, rendered through appended_html with the console's own
 * font, so each comparison covers the whole console. Tests that start a real job wait for the
 * buttons to come back and then for the worker thread to end, so no worker is still running when
 * its Gui is destroyed. The last tests pin down the meta-object, including that update() is Gui's
 * own slot and starts the update job.
 */
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLocale>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

#include "app/console.h"
#include "app/gui.h"
#include "console_html.h"
#include "tests/support/marking_translator.h"
#include "worker/dump_thread.h"

namespace {

// Puts kOpeningLines in front of a test's lines, so each expected list names only what that test
// added.
QStringList with_opening(const QStringList& lines) {
    return kOpeningLines + lines;
}

// Renders expected lines with the console's own font, so a mismatch can come only from the text or
// its colours, never from font markup.
QString console_html(const Gui& gui, const QStringList& lines) {
    return appended_html(gui.console->font(), lines);
}

// The idle state: both buttons enabled and the bar at range 0..1 with value 0. print_error must
// bring the window back to it even after setProgress and setEnabledButtons(false).
void check_idle(const Gui& gui) {
    QVERIFY(gui.infoButton->isEnabled());
    QVERIFY(gui.dumpButton->isEnabled());
    QCOMPARE(gui.progressBar->minimum(), 0);
    QCOMPARE(gui.progressBar->maximum(), 1);
    QCOMPARE(gui.progressBar->value(), 0);
}

// Everything one info job prints, ending with the success report and the rule.
// worker_texts_are_translated swaps only its first line, and call_runs_the_held_code_again expects
// it twice.
const QStringList kInfoLines = {
    white("Only for test:"),     white("Terra Cresta"), white("Athena"), white("Argos no Senshi"),
    white("Higemaru Makaijima"), green(">Success!"),    kRule,
};

}  // namespace

// Each private slot is a QtTest test function; a slot ending in _data supplies the rows for the
// test of the same name.
class GuiTest : public QObject {
    Q_OBJECT

private slots:
    void startup_state();
    void title_date_form();
    void layout_tree();
    void buttons_keep_height_and_place_when_resized();
    void window_texts_are_translated();
    void worker_texts_are_translated();
    void print_error_data();
    void print_error();
    void set_progress_data();
    void set_progress();
    void set_enabled_buttons();
    void log_slots_data();
    void log_slots();
    void worker_signals_reach_their_slots();
    void worker_signals_are_queued_to_the_gui_thread();
    void info_job_end_to_end();
    void call_runs_the_held_code_again();
    void start_right_after_report_is_not_lost();
    void jobs_without_report_leave_window_busy_data();
    void jobs_without_report_leave_window_busy();
    void update_hides_repaint_slot_data();
    void update_hides_repaint_slot();
    void meta_object();
};

void GuiTest::startup_state() {
    Gui gui;
    QVERIFY(gui.parent() == nullptr);
    // Only the fixed prefix is checked here; the date that follows is checked by title_date_form.
    QVERIFY(gui.windowTitle().startsWith("Orvane build - "));
    QCOMPARE(gui.console->toHtml(), console_html(gui, kOpeningLines));
    check_idle(gui);
    QCOMPARE(gui.progressBar->styleSheet(), QString("color: blue;selection-background-color: green;"));
    QCOMPARE(gui.infoButton->text(), QString("Info"));
    QCOMPARE(gui.dumpButton->text(), QString("Dump"));
    QCOMPARE(gui.groupBox->title(), QString("group"));
    for (QPushButton* button : {gui.infoButton, gui.dumpButton}) {
        QCOMPARE(button->minimumHeight(), 80);
        QCOMPARE(button->maximumHeight(), 80);
    }

    // The worker is built with the window but has no parent, was never started and holds JOB_NONE,
    // so a job begins only when a slot asks for one.
    QVERIFY(gui.dumpThread->parent() == nullptr);
    QVERIFY(!gui.dumpThread->isRunning());
    QVERIFY(!gui.dumpThread->isFinished());
    QCOMPARE(gui.dumpThread->job, int(JOB_NONE));
}

void GuiTest::title_date_form() {
    Gui gui;
    // Drops the prefix, leaving only the build date.
    const QString date = gui.windowTitle().mid(QString("Orvane build - ").size());
    // The compiler's form: "Nov  9 2021", a one-digit day right-aligned after a blank.
    static const QRegularExpression form(
        "^(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ( [1-9]|[12][0-9]|3[01]) [0-9]{4}$");
    QVERIFY2(form.match(date).hasMatch(), qPrintable(date));
    // simplified() collapses the double blank before a one-digit day, so one C-locale pattern "MMM
    // d yyyy" parses one- and two-digit days alike.
    QVERIFY2(QLocale::c().toDate(date.simplified(), "MMM d yyyy").isValid(), qPrintable(date));
}

void GuiTest::layout_tree() {
    Gui gui;
    QCOMPARE(gui.layout(), gui.mainLayout);
    QCOMPARE(gui.mainLayout->count(), 2);
    QCOMPARE(gui.mainLayout->itemAt(0)->layout(), gui.leftLayout);
    QCOMPARE(gui.mainLayout->itemAt(1)->layout(), gui.groupLayout);
    QCOMPARE(gui.leftLayout->count(), 2);
    QCOMPARE(gui.leftLayout->itemAt(0)->layout(), gui.consoleLayout);
    QCOMPARE(gui.leftLayout->itemAt(1)->layout(), gui.progressLayout);

    // Three layouts that each hold exactly one widget with default alignment.
    const QList<QPair<QLayout*, QWidget*>> single = {
        {gui.consoleLayout, gui.console},
        {gui.progressLayout, gui.progressBar},
        {gui.groupLayout, gui.groupBox},
    };
    for (const auto& [layout, widget] : single) {
        QCOMPARE(layout->count(), 1);
        QCOMPARE(layout->itemAt(0)->widget(), widget);
        QCOMPARE(layout->itemAt(0)->alignment(), Qt::Alignment());
    }

    QCOMPARE(gui.groupBox->layout(), gui.buttonLayout);
    QCOMPARE(gui.buttonLayout->count(), 2);
    QCOMPARE(gui.buttonLayout->itemAt(0)->widget(), gui.infoButton);
    QCOMPARE(gui.buttonLayout->itemAt(1)->widget(), gui.dumpButton);
    // Left-top alignment, with the zero stretches checked next, is what keeps both buttons at
    // their fixed height and at the top of the box when the box grows.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(gui.buttonLayout->itemAt(i)->alignment(), Qt::AlignLeft | Qt::AlignTop);
    for (QBoxLayout* layout :
         std::initializer_list<QBoxLayout*>{gui.mainLayout, gui.leftLayout, gui.buttonLayout})
        for (int i = 0; i < layout->count(); ++i) QCOMPARE(layout->stretch(i), 0);

    QCOMPARE(gui.console->parentWidget(), &gui);
    QCOMPARE(gui.progressBar->parentWidget(), &gui);
    QCOMPARE(gui.groupBox->parentWidget(), &gui);
    QCOMPARE(gui.infoButton->parentWidget(), gui.groupBox);
    QCOMPARE(gui.dumpButton->parentWidget(), gui.groupBox);
}

void GuiTest::buttons_keep_height_and_place_when_resized() {
    Gui gui;
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));
    QVERIFY(gui.groupBox->isVisible());
    QVERIFY(gui.width() >= 400);

    // The initial size, a larger one and a smaller one. activate() lays the widgets out at once
    // instead of waiting for the posted layout request.
    for (const QSize size : {gui.size(), QSize(1200, 900), QSize(700, 500)}) {
        gui.resize(size);
        gui.mainLayout->activate();
        QVERIFY(gui.infoButton->geometry().bottom() < gui.dumpButton->geometry().top());
        for (int i = 0; i < 2; ++i) {
            QWidget* button = gui.buttonLayout->itemAt(i)->widget();
            QCOMPARE(button->height(), 80);
            // The button's corner matches its layout cell's corner, which only holds if the
            // alignment puts it at top-left.
            QCOMPARE(button->geometry().topLeft(), gui.buttonLayout->itemAt(i)->geometry().topLeft());
        }
        // The console is to the left of the box, above the progress bar.
        QVERIFY(gui.console->geometry().right() < gui.groupBox->geometry().left());
        QVERIFY(gui.console->geometry().bottom() < gui.progressBar->geometry().top());
        QVERIFY(gui.console->width() >= 400);
    }
}

void GuiTest::window_texts_are_translated() {
    // Installed before the Gui is built, so the constructor's texts pass through it. The
    // expectations below show that it wraps every text looked up in the "Gui" context in brackets.
    MarkingTranslator translator("Gui");
    Gui gui;
    // One success and one failure report, so those texts are checked as well.
    gui.print_error(1);
    gui.print_error(0);

    // The date and the style sheet are not translated.
    QVERIFY(gui.windowTitle().startsWith("[Orvane build - ]"));
    // The title's length equals the bracketed prefix plus an eleven-character date, so the date
    // passes through unchanged.
    QCOMPARE(gui.windowTitle().size(), QString("[Orvane build - ]Nov  9 2021").size());
    QCOMPARE(gui.progressBar->styleSheet(), QString("color: blue;selection-background-color: green;"));
    QCOMPARE(gui.infoButton->text(), QString("[Info]"));
    QCOMPARE(gui.dumpButton->text(), QString("[Dump]"));
    QCOMPARE(gui.groupBox->title(), QString("[group]"));
    // The opening lines are translated too; an empty one comes back as "[]".
    QCOMPARE(gui.console->toHtml(),
             console_html(gui, {green("[For Test dump part of nes cartridge]"), green("[Only for test now.]"),
                                green("[]"), green("[>Success!]"), kRule, red("[>Failure!]"), kRule}));
}

// The worker's heading is looked up in its own context; the titles are names, not looked up.
void GuiTest::worker_texts_are_translated() {
    // Only the worker's context is marked, so the Gui's own texts, including the success report,
    // stay plain.
    MarkingTranslator translator("DumpThread");
    Gui gui;
    gui.info();
    // QTRY_VERIFY keeps processing events until the report has re-enabled the buttons; wait() then
    // lets the thread end before the Gui goes away.
    QTRY_VERIFY(gui.infoButton->isEnabled());
    QVERIFY(gui.dumpThread->wait());

    QStringList lines = kInfoLines;
    lines[0] = white("[Only for test:]");
    QCOMPARE(gui.console->toHtml(), console_html(gui, with_opening(lines)));
}

void GuiTest::print_error_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QStringList>("lines");

    // 1 prints the success report, 0 the failure report, any other code only the rule. Every row
    // must still end idle, and the last row calls print_error on a window that was never busy.
    QTest::newRow("success") << 1 << true << QStringList{green(">Success!"), kRule};
    QTest::newRow("failure") << 0 << true << QStringList{red(">Failure!"), kRule};
    QTest::newRow("other code 2") << 2 << true << QStringList{kRule};
    QTest::newRow("other code -1") << -1 << true << QStringList{kRule};
    QTest::newRow("while idle") << 1 << false << QStringList{green(">Success!"), kRule};
}

void GuiTest::print_error() {
    QFETCH(int, err);
    QFETCH(bool, busy);
    QFETCH(QStringList, lines);

    Gui gui;
    // Simulates a running job, so the test shows print_error undoing both the disabled buttons and
    // the 3 of 10 progress.
    if (busy) {
        gui.setEnabledButtons(false);
        gui.setProgress(3, 10);
    }
    gui.print_error(err);

    QCOMPARE(gui.console->toHtml(), console_html(gui, with_opening(lines)));
    check_idle(gui);
    // print_error neither starts the worker nor changes its job.
    QVERIFY(!gui.dumpThread->isRunning());
    QVERIFY(!gui.dumpThread->isFinished());
    QCOMPARE(gui.dumpThread->job, int(JOB_NONE));
}

void GuiTest::set_progress_data() {
    QTest::addColumn<int>("ile");
    QTest::addColumn<int>("max");

    // A partial bar, a full one with value equal to max, and an empty one.
    QTest::newRow("part") << 3 << 10;
    QTest::newRow("full") << 1 << 1;
    QTest::newRow("empty") << 0 << 7;
}

void GuiTest::set_progress() {
    QFETCH(int, ile);
    QFETCH(int, max);

    Gui gui;
    // setProgress sets only maximum and value; the minimum stays 0, and the buttons and console
    // are untouched.
    gui.setProgress(ile, max);
    QCOMPARE(gui.progressBar->minimum(), 0);
    QCOMPARE(gui.progressBar->maximum(), max);
    QCOMPARE(gui.progressBar->value(), ile);
    QVERIFY(gui.infoButton->isEnabled());
    QCOMPARE(gui.console->toHtml(), console_html(gui, kOpeningLines));
}

void GuiTest::set_enabled_buttons() {
    Gui gui;
    gui.setProgress(2, 5);
    gui.setEnabledButtons(false);
    QVERIFY(!gui.infoButton->isEnabled());
    QVERIFY(!gui.dumpButton->isEnabled());
    gui.setEnabledButtons(true);
    QVERIFY(gui.infoButton->isEnabled());
    QVERIFY(gui.dumpButton->isEnabled());

    // Toggling the buttons leaves the 2 of 5 progress as it was.
    QCOMPARE(gui.progressBar->value(), 2);
    QCOMPARE(gui.console->toHtml(), console_html(gui, kOpeningLines));
    QVERIFY(!gui.dumpThread->isRunning());
    QVERIFY(!gui.dumpThread->isFinished());
}

void GuiTest::log_slots_data() {
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("line");

    QTest::newRow("msg") << QByteArray("gui_log_msg") << "Dump bank 1 0A1B2C3D."
                         << white("Dump bank 1 0A1B2C3D.");
    QTest::newRow("ok") << QByteArray("gui_log_ok") << "done" << green("done");
    QTest::newRow("err") << QByteArray("gui_log_err") << "Open device error." << red("Open device error.");
    // An empty text still adds a line of its colour.
    QTest::newRow("msg empty") << QByteArray("gui_log_msg") << "" << white("");
    QTest::newRow("ok empty") << QByteArray("gui_log_ok") << "" << green("");
    QTest::newRow("err empty") << QByteArray("gui_log_err") << "" << red("");
    // The text reaches the console exactly as white() renders it, with its tags and entities
    // neither escaped nor stripped by the slot.
    QTest::newRow("markup unchanged")
        << QByteArray("gui_log_msg") << " <i>a</i>&lt; " << white(" <i>a</i>&lt; ");
}

void GuiTest::log_slots() {
    QFETCH(QByteArray, slot);
    QFETCH(QString, text);
    QFETCH(QString, line);

    Gui gui;
    // Invoked by name so one body covers all three slots; invokeMethod returns false if the slot
    // does not exist.
    QVERIFY(QMetaObject::invokeMethod(&gui, slot.constData(), Q_ARG(QString, text)));
    QCOMPARE(gui.console->toHtml(), console_html(gui, with_opening({line})));
    check_idle(gui);
}

// Each of the worker's five signals is connected to its own slot. Emitted here, on the window's
// thread, they are delivered at once.
void GuiTest::worker_signals_reach_their_slots() {
    Gui gui;
    DumpThread* worker = gui.dumpThread;
    // Sender and receiver live on the same thread, so each emit runs its slot before returning and
    // the checks can follow right away.
    emit worker->set_progress(3, 10);
    QCOMPARE(gui.progressBar->maximum(), 10);
    QCOMPARE(gui.progressBar->value(), 3);

    emit worker->msg("message");
    emit worker->ok("success");
    emit worker->err("failure");
    const QStringList lines = {white("message"), green("success"), red("failure")};
    QCOMPARE(gui.console->toHtml(), console_html(gui, with_opening(lines)));

    // Disabled first so the report's return to idle can be seen.
    gui.setEnabledButtons(false);
    emit worker->error(0);
    QCOMPARE(gui.console->toHtml(),
             console_html(gui, with_opening(lines + QStringList{red(">Failure!"), kRule})));
    check_idle(gui);
    QVERIFY(!worker->isRunning());
    QVERIFY(!worker->isFinished());
}

// Sent from another thread, the worker's signals wait until the GUI thread takes its events, then
// reach their slots there, in the order sent.
void GuiTest::worker_signals_are_queued_to_the_gui_thread() {
    // Record the thread of every console or bar change, to prove each ran on the GUI thread.
    QList<QThread*> changedOn;  // the thread of each change to the console or the progress bar
    Gui gui;
    const auto record = [&changedOn] { changedOn.append(QThread::currentThread()); };
    connect(gui.console, &QTextEdit::textChanged, record);
    connect(gui.progressBar, &QProgressBar::valueChanged, record);
    // Keeps the values the bar received, so the first one can be checked after delivery.
    QSignalSpy progress(gui.progressBar, &QProgressBar::valueChanged);
    gui.setEnabledButtons(false);

    DumpThread* worker = gui.dumpThread;
    // Emits all five signals from a plain thread. The unique_ptr deletes that thread once the test
    // ends, after wait() has returned.
    const std::unique_ptr<QThread> sender(QThread::create([worker] {
        emit worker->set_progress(3, 10);
        emit worker->msg("message");
        emit worker->ok("success");
        emit worker->err("failure");
        emit worker->error(0);
    }));
    sender->start();
    // After wait() all five signals have been emitted, but since they crossed threads they are
    // only posted events so far.
    QVERIFY(sender->wait());

    // The GUI thread has taken no events since: nothing has reached the window.
    QVERIFY(changedOn.isEmpty());
    QCOMPARE(gui.console->toHtml(), console_html(gui, kOpeningLines));
    QVERIFY(!gui.infoButton->isEnabled());

    // One pass of the event loop delivers all the posted calls, in the order they were emitted.
    QCoreApplication::processEvents();
    QCOMPARE(gui.console->toHtml(),
             console_html(gui, with_opening({white("message"), green("success"), red("failure"),
                                             red(">Failure!"), kRule})));
    check_idle(gui);
    QVERIFY(!progress.isEmpty());
    // The first change the bar saw is the 3 sent with set_progress(3, 10).
    QCOMPARE(progress.first().first().toInt(), 3);
    QVERIFY(!changedOn.isEmpty());
    for (QThread* thread : changedOn) QCOMPARE(thread, gui.thread());
}

void GuiTest::info_job_end_to_end() {
    Gui gui;
    gui.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gui));

    // The click disables both buttons and sets the job to JOB_INFO before the worker has reported
    // anything.
    QTest::mouseClick(gui.infoButton, Qt::LeftButton);
    QVERIFY(!gui.infoButton->isEnabled());
    QVERIFY(!gui.dumpButton->isEnabled());
    QCOMPARE(gui.dumpThread->job, int(JOB_INFO));

    // Polls while processing events until the worker's queued report has re-enabled the buttons.
    QTRY_VERIFY(gui.infoButton->isEnabled());
    QCOMPARE(gui.console->toHtml(), console_html(gui, with_opening(kInfoLines)));
    check_idle(gui);
    // Lets the worker thread end before the Gui is destroyed.
    QVERIFY(gui.dumpThread->wait());
}

void GuiTest::call_runs_the_held_code_again() {
    Gui gui;
    gui.info();
    QTRY_VERIFY(gui.infoButton->isEnabled());

    // call() runs the last job again: the buttons go off at once and the info lines appear a
    // second time.
    gui.call();
    QVERIFY(!gui.infoButton->isEnabled());
    QTRY_VERIFY(gui.infoButton->isEnabled());
    QCOMPARE(gui.console->toHtml(), console_html(gui, with_opening(kInfoLines + kInfoLines)));
    QVERIFY(gui.dumpThread->wait());
}

// The report reaches the window while the worker's thread has not yet returned from run; a job
// started then still runs.
void GuiTest::start_right_after_report_is_not_lost() {
    Gui gui;
    QSemaphore release;
    bool held = false;
    // A direct connection runs in the worker's thread, so this handler blocks the worker inside
    // its first error emit while the queued copy still reaches the window. The held flag blocks
    // only that first report; the semaphore starts at zero.
    const QMetaObject::Connection hold = connect(
        gui.dumpThread, &DumpThread::error, gui.dumpThread,
        [&] {
            if (held) return;
            held = true;
            release.acquire();
        },
        Qt::DirectConnection);

    gui.info();
    QTRY_VERIFY(gui.infoButton->isEnabled());
    // The window is idle again while the worker's run has not yet returned.
    QVERIFY(gui.dumpThread->isRunning());

    // Released, the first run may still be finishing when info() is called, and the second job
    // must still run in full.
    release.release();
    gui.info();
    QTRY_VERIFY(gui.infoButton->isEnabled());
    QCOMPARE(gui.console->toHtml(), console_html(gui, with_opening(kInfoLines + kInfoLines)));
    QVERIFY(gui.dumpThread->wait());
    // The handler captures locals of this test, so it is disconnected before they go away.
    disconnect(hold);
}

void GuiTest::jobs_without_report_leave_window_busy_data() {
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<int>("job");

    // update starts JOB_UPDATE; call on a worker that has run nothing keeps JOB_NONE. In both rows
    // the thread runs and ends without an error report.
    QTest::newRow("update") << QByteArray("update") << int(JOB_UPDATE);
    QTest::newRow("call on a new worker") << QByteArray("call") << int(JOB_NONE);
}

void GuiTest::jobs_without_report_leave_window_busy() {
    QFETCH(QByteArray, slot);
    QFETCH(int, job);

    Gui gui;
    gui.setProgress(3, 10);
    // The slot disables the buttons, and with no report nothing turns them back on.
    QVERIFY(QMetaObject::invokeMethod(&gui, slot.constData()));
    QCOMPARE(gui.dumpThread->job, job);
    QVERIFY(gui.dumpThread->wait());
    QVERIFY(gui.dumpThread->isFinished());
    // Delivers any signals the worker posted, so the checks below see everything that reached the
    // window.
    QCoreApplication::processEvents();

    QVERIFY(!gui.infoButton->isEnabled());
    QVERIFY(!gui.dumpButton->isEnabled());
    QCOMPARE(gui.progressBar->maximum(), 10);
    QCOMPARE(gui.progressBar->value(), 3);
    QCOMPARE(gui.console->toHtml(), console_html(gui, kOpeningLines));
}

void GuiTest::update_hides_repaint_slot_data() {
    QTest::addColumn<QString>("way");
    QTest::newRow("through the class") << "class";
    QTest::newRow("connection by signature") << "signature";
    QTest::newRow("meta-object by name") << "name";
}

void GuiTest::update_hides_repaint_slot() {
    QFETCH(QString, way);

    Gui gui;
    QPushButton sender;
    // Three routes to update: the plain C++ call, a string-based connection resolved through the
    // meta-object, and invokeMethod by name. Each must reach Gui's slot and start the update job.
    if (way == "class") {
        gui.update();
    } else if (way == "signature") {
        QVERIFY(connect(&sender, SIGNAL(clicked()), &gui, SLOT(update())));
        sender.click();
    } else {
        QVERIFY(QMetaObject::invokeMethod(&gui, "update"));
    }
    QCOMPARE(gui.dumpThread->job, int(JOB_UPDATE));
    QVERIFY(!gui.infoButton->isEnabled());
    QVERIFY(gui.dumpThread->wait());
}

void GuiTest::meta_object() {
    Gui gui;
    const QMetaObject* mo = gui.metaObject();
    QCOMPARE(mo, &Gui::staticMetaObject);
    QCOMPARE(mo->className(), "Gui");
    QCOMPARE(mo->superClass(), &QWidget::staticMetaObject);
    // Gui adds no properties, enumerators or class info of its own.
    QCOMPARE(mo->propertyCount(), mo->propertyOffset());
    QCOMPARE(mo->enumeratorCount(), mo->enumeratorOffset());
    QCOMPARE(mo->classInfoCount(), mo->classInfoOffset());
    QCOMPARE(mo->constructorCount(), 0);

    // Slots in declaration order; the three log slots declare their parameter without a name.
    const QList<QPair<QByteArray, QByteArrayList>> expected = {
        {"print_error(int)", {"err"}},
        {"setProgress(int,int)", {"ile", "max"}},
        {"setEnabledButtons(bool)", {"state"}},
        {"gui_log_msg(QString)", {""}},
        {"gui_log_ok(QString)", {""}},
        {"gui_log_err(QString)", {""}},
        {"info()", {}},
        {"update()", {}},
        {"dumpall()", {}},
        {"dump4mb()", {}},
        {"dumpmap()", {}},
        {"flash()", {}},
        {"rsram()", {}},
        {"wsram()", {}},
        {"call()", {}},
    };
    // An exact count, so any extra signal or slot fails the test.
    QCOMPARE(mo->methodCount() - mo->methodOffset(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const QMetaMethod method = mo->method(mo->methodOffset() + i);
        QCOMPARE(method.methodSignature(), expected[i].first);
        QCOMPARE(method.parameterNames(), expected[i].second);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
    // The name lookup finds Gui's own update() at its eighth place rather than the one QWidget
    // declares.
    QCOMPARE(mo->indexOfSlot("update()"), mo->methodOffset() + 7);

    // qt_metacast returns the object for its own class and base class names and null for a null
    // name.
    QCOMPARE(gui.qt_metacast("Gui"), static_cast<void*>(&gui));
    QCOMPARE(gui.qt_metacast("QWidget"), static_cast<void*>(static_cast<QWidget*>(&gui)));
    QVERIFY(gui.qt_metacast(nullptr) == nullptr);
    QVERIFY(gui.inherits("QWidget"));
    QWidget* widget = &gui;
    QCOMPARE(qobject_cast<Gui*>(widget), &gui);
}

// QTEST_MAIN builds the application object and runs every test slot; the moc include is needed
// because GuiTest is declared in this file.
QTEST_MAIN(GuiTest)
#include "gui_test.moc"
