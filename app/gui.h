// The main window: the console above the progress bar, the "Info" and "Dump" buttons beside them.
#pragma once

#include <QString>
#include <QWidget>

class Console;
class DumpThread;
class QGroupBox;
class QHBoxLayout;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

class Gui : public QWidget {
    Q_OBJECT

public:
    explicit Gui(QWidget* parent = nullptr);

    // Set once by the constructor; the widgets and layouts go with the window.
    QVBoxLayout* consoleLayout;
    QVBoxLayout* groupLayout;
    QHBoxLayout* progressLayout;
    QVBoxLayout* buttonLayout;
    QVBoxLayout* leftLayout;
    QHBoxLayout* mainLayout;
    Console* console;
    QProgressBar* progressBar;
    QPushButton* infoButton;
    QPushButton* dumpButton;
    QGroupBox* groupBox;
    DumpThread* dumpThread;  // no parent, never deleted: it outlives the window

public slots:
    void print_error(int err);
    void setProgress(int ile, int max);
    void setEnabledButtons(bool state);
    void gui_log_msg(QString);
    void gui_log_ok(QString);
    void gui_log_err(QString);
    void info();
    void update();  // the update job; hides QWidget::update()
    void dumpall();
    void dump4mb();
    void dumpmap();
    void flash();
    void rsram();
    void wsram();
    void call();

private:
    void start_job();
    void save_and_start(int job, const QString& caption, const QString& filter, QString& target);
};

// Shows one window and runs the event loop until it closes; a job still running then is
// waited for. Returns the loop's result.
int run_window();
