#include "app/gui.h"

#include <QApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include "app/console.h"
#include "worker/dump_thread.h"

// Dialog texts that more than one slot shows.
static const char* const kSaveFileCaption = QT_TRANSLATE_NOOP("Gui", "Save File");
static const char* const kMapFileCaption = QT_TRANSLATE_NOOP("Gui", "Map File");
static const char* const kRomFilter =
    QT_TRANSLATE_NOOP("Gui", "SFC ROM(*.sfc *.smc);;BIN files (*.bin);;All files (*.*)");
static const char* const kMapFilter = QT_TRANSLATE_NOOP("Gui", "SFC MAP(*.map);;All files (*.*)");

// The window's worker: it has no parent and is never deleted, so it lives until the process
// ends. The sanitizer run's leak suppressions (tests/lsan.supp) name this function.
static DumpThread* new_process_lifetime_worker() {
    return new DumpThread;
}

Gui::Gui(QWidget* parent) : QWidget(parent) {
    QThread::currentThread()->setPriority(QThread::NormalPriority);
    setWindowTitle(tr("Orvane build - ") + QLatin1String(__DATE__));

    consoleLayout = new QVBoxLayout;
    groupLayout = new QVBoxLayout;
    progressLayout = new QHBoxLayout;
    leftLayout = new QVBoxLayout;
    mainLayout = new QHBoxLayout;
    buttonLayout = new QVBoxLayout;

    console = new Console(this);

    progressBar = new QProgressBar(this);
    progressBar->setStyleSheet(QStringLiteral("color: blue;selection-background-color: green;"));

    infoButton = new QPushButton(tr("Info"), this);
    dumpButton = new QPushButton(tr("Dump"), this);
    infoButton->setFixedHeight(80);
    dumpButton->setFixedHeight(80);

    groupBox = new QGroupBox(tr("group"));

    consoleLayout->addWidget(console);
    progressLayout->addWidget(progressBar);
    buttonLayout->addWidget(infoButton, 0, Qt::AlignLeft | Qt::AlignTop);
    buttonLayout->addWidget(dumpButton, 0, Qt::AlignLeft | Qt::AlignTop);
    groupBox->setLayout(buttonLayout);
    groupLayout->addWidget(groupBox);
    leftLayout->addLayout(consoleLayout);
    leftLayout->addLayout(progressLayout);
    mainLayout->addLayout(leftLayout);
    mainLayout->addLayout(groupLayout);
    setLayout(mainLayout);

    progressBar->setMinimum(0);
    progressBar->setMaximum(1);
    progressBar->setValue(0);

    dumpButton->setEnabled(true);
    infoButton->setEnabled(true);

    connect(infoButton, SIGNAL(clicked(bool)), this, SLOT(info()));
    connect(dumpButton, SIGNAL(clicked(bool)), this, SLOT(wsram()));

    dumpThread = new_process_lifetime_worker();

    connect(dumpThread, SIGNAL(set_progress(int, int)), this, SLOT(setProgress(int, int)));
    connect(dumpThread, SIGNAL(error(int)), this, SLOT(print_error(int)));
    connect(dumpThread, SIGNAL(msg(QString)), this, SLOT(gui_log_msg(QString)));
    connect(dumpThread, SIGNAL(ok(QString)), this, SLOT(gui_log_ok(QString)));
    connect(dumpThread, SIGNAL(err(QString)), this, SLOT(gui_log_err(QString)));

    console->log_ok(tr("For Test dump part of nes cartridge"));
    console->log_ok(tr("Only for test now."));
    console->log_ok(tr(""));
}

// The end-of-job report: the result line, the rule, and the window idle again.
void Gui::print_error(int err) {
    if (err == 0)
        console->log_err(tr(">Failure!"));
    else if (err == 1)
        console->log_ok(tr(">Success!"));
    console->log_rule();
    setProgress(0, 1);
    setEnabledButtons(true);
}

void Gui::setProgress(int ile, int max) {
    progressBar->setMinimum(0);
    progressBar->setMaximum(max);
    progressBar->setValue(ile);
}

void Gui::setEnabledButtons(bool state) {
    dumpButton->setEnabled(state);
    infoButton->setEnabled(state);
}

void Gui::gui_log_msg(QString text) {
    console->log_msg(text);
}

void Gui::gui_log_ok(QString text) {
    console->log_ok(text);
}

void Gui::gui_log_err(QString text) {
    console->log_err(text);
}

void Gui::info() {
    dumpThread->job = JOB_INFO;
    start_job();
}

void Gui::update() {
    dumpThread->job = JOB_UPDATE;
    start_job();
}

void Gui::dumpall() {
    save_and_start(JOB_DUMP_NES, tr(kSaveFileCaption), tr(kRomFilter), dumpThread->file_name);
}

void Gui::dump4mb() {
    save_and_start(JOB_DUMP_4MB, tr(kSaveFileCaption),
                   tr("Ten no Koe Bank SRAM(*.sfc *.smc);;BIN files (*.bin);;All files (*.*)"),
                   dumpThread->file_name);
}

void Gui::dumpmap() {
    save_and_start(JOB_DUMP_MAP, tr(kMapFileCaption), tr(kMapFilter), dumpThread->map_file_name);
}

void Gui::flash() {
    dumpThread->job = JOB_FLASH;
    const QString rom =
        QFileDialog::getOpenFileName(this, tr("ROM File"), QStringLiteral("./"), tr(kRomFilter));
    if (rom.isEmpty()) return;
    dumpThread->file_name = rom;
    const QString map =
        QFileDialog::getOpenFileName(this, tr(kMapFileCaption), QStringLiteral("./"), tr(kMapFilter));
    if (map.isEmpty()) return;
    dumpThread->map_file_name = map;
    start_job();
}

void Gui::rsram() {
    save_and_start(JOB_READ_SRAM, tr(kSaveFileCaption),
                   tr("Ten no Koe Bank SRAM(*.srm *.sav);;BIN files (*.bin);;All files (*.*)"),
                   dumpThread->file_name);
}

void Gui::wsram() {
    save_and_start(JOB_DUMP_NES, tr("NES File"), tr("NES ROM File(*.nes);;All files (*.*)"),
                   dumpThread->file_name);
}

void Gui::call() {
    start_job();
}

// Makes the window busy and runs the worker with the code and paths it holds. An idle window
// has had the previous run's report, that run's last act, but its thread may still be returning
// from run: it is waited for, so this start is not lost. While a job runs, start does nothing.
void Gui::start_job() {
    const bool idle = dumpButton->isEnabled();
    setEnabledButtons(false);
    if (idle) dumpThread->wait();
    dumpThread->start(QThread::NormalPriority);
}

// Sets the job code, asks for the file to save and, unless cancelled, stores it and starts.
void Gui::save_and_start(int job, const QString& caption, const QString& filter, QString& target) {
    dumpThread->job = job;
    const QString name = QFileDialog::getSaveFileName(this, caption, QStringLiteral("./"), filter);
    if (name.isEmpty()) return;
    target = name;
    start_job();
}

int run_window() {
    DumpThread* worker;
    int result;
    {
        Gui gui;
        worker = gui.dumpThread;
        gui.show();
        result = QApplication::exec();
    }
    // The window is gone; its worker outlives it and may still be in a job. Jobs are bounded.
    worker->wait();
    return result;
}
