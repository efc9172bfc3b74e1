// The worker thread: runs one job at a time and reports through its signals.
#pragma once

#include <QString>
#include <QThread>

enum JobCode : int {
    JOB_NONE = 0,  // a new worker's code: no job has it
    JOB_INFO = 1,
    JOB_DUMP_NES = 2,
    JOB_DUMP_4MB = 3,
    JOB_DUMP_MAP = 4,
    JOB_FLASH = 5,
    JOB_READ_SRAM = 6,
    JOB_UPDATE = 255,
};

class DumpThread : public QThread {
    Q_OBJECT

public:
    // Written by the window's slots while no job runs.
    int job = JOB_NONE;
    QString file_name;
    QString map_file_name;

    ~DumpThread() override;

signals:
    void set_progress(int ile, int max);
    void error(int err);
    void msg(QString);
    void err(QString);
    void ok(QString);

public slots:
    void canceled();

protected:
    void run() override;

private:
    void dump_nes();
};
