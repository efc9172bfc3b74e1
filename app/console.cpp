#include "app/console.h"

#include <QBrush>
#include <QFont>
#include <QPalette>
#include <QTextCursor>

// A line: its colour span, the text as given (it is HTML), the closing tags.
static QString line_html(const char* prefix, const QString& text) {
    return QLatin1String(prefix) + text + QLatin1String("</span></p>");
}

Console::Console(QWidget* parent) : QTextEdit(parent) {
    setMinimumWidth(400);
    setReadOnly(true);

    QPalette palette;
    palette.setBrush(QPalette::All, QPalette::Base, QBrush(Qt::black, Qt::SolidPattern));
    setPalette(palette);

    QFont font(QStringLiteral("Courier"));
    font.setPointSize(9);
    setFont(font);
}

void Console::log_msg(QString text) {
    append_html(line_html("<span style=\"color:#ffffff;\">", text));
}

void Console::log_ok(QString text) {
    append_html(line_html("<span style=\"color:#00ff00;\">", text));
}

void Console::log_err(QString text) {
    append_html(line_html("<span style=\"color:#ff0000;\">", text));
}

void Console::log_rule() {
    append_html(QStringLiteral("<hr><br>"));
}

// Appends one paragraph and follows it: the cursor goes to the end, any selection is dropped.
void Console::append_html(const QString& html) {
    append(html);
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End, QTextCursor::MoveAnchor);
    setTextCursor(cursor);
}
