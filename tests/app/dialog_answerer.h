// Answers Qt's modal file dialogs from a timer, as a user would.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QStringList>
#include <QTimer>

struct SeenDialog {
    QString title;
    QStringList filters;
    QFileDialog::AcceptMode mode;
    QFileDialog::FileMode fileMode;
    QString directory;
};

// Answers the modal file dialogs that open while it lives, in turn: a non-empty answer is
// typed in and accepted, an empty one rejects. A dialog beyond the answers is rejected.
class DialogAnswerer : public QObject {
public:
    explicit DialogAnswerer(QStringList answers) : answers_(std::move(answers)) {
        connect(&poll_, &QTimer::timeout, this, &DialogAnswerer::answer);
        poll_.start(10);
    }

    QList<SeenDialog> seen;

private:
    void answer() {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        seen.append({dialog->windowTitle(), dialog->nameFilters(), dialog->acceptMode(), dialog->fileMode(),
                     dialog->directory().absolutePath()});
        const QString path = answers_.isEmpty() ? QString() : answers_.takeFirst();
        auto* nameEdit = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (path.isEmpty() || !nameEdit) {
            dialog->reject();
            return;
        }
        // As a user does: go to the file's folder, type the path into the name box and press the
        // OK button. A later dialog given no start directory would open in that folder.
        dialog->setDirectory(QFileInfo(path).absolutePath());
        nameEdit->setText(path);
        static_cast<QDialog*>(dialog)->accept();
    }

    QStringList answers_;
    QTimer poll_;
};
