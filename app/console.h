// The log pane: a read-only rich-text view of coloured lines on black.
#pragma once

#include <QString>
#include <QTextEdit>

class Console : public QTextEdit {
public:
    explicit Console(QWidget* parent);

    void log_msg(QString text);  // white
    void log_ok(QString text);   // green
    void log_err(QString text);  // red
    void log_rule();             // a horizontal rule closing a job's report

private:
    void append_html(const QString& html);
};
