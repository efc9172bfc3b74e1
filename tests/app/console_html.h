// The console's expected content: the HTML lines a window writes, appended to a plain QTextEdit.
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QTextEdit>

inline QString white(const QString& text) {
    return "<span style=\"color:#ffffff;\">" + text + "</span></p>";
}

inline QString green(const QString& text) {
    return "<span style=\"color:#00ff00;\">" + text + "</span></p>";
}

inline QString red(const QString& text) {
    return "<span style=\"color:#ff0000;\">" + text + "</span></p>";
}

inline const QString kRule = QStringLiteral("<hr><br>");

inline const QStringList kOpeningLines = {
    green("For Test dump part of nes cartridge"),
    green("Only for test now."),
    green(""),
};

// The document, as HTML, that a QTextEdit following its last line builds from exactly these
// lines. (Where the cursor stands matters: a new paragraph takes the cursor's formats.)
inline QString appended_html(const QFont& font, const QStringList& lines) {
    QTextEdit reference;
    reference.setFont(font);
    for (const QString& line : lines) {
        reference.append(line);
        reference.moveCursor(QTextCursor::End);
    }
    return reference.toHtml();
}
