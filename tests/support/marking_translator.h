// While it lives, marks every translated text of one context as "[text]", so the texts that pass
// through tr() in that context can be told from those that do not.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QTranslator>

class MarkingTranslator : public QTranslator {
public:
    explicit MarkingTranslator(const char* context) : context_(context) {
        QCoreApplication::installTranslator(this);
    }
    ~MarkingTranslator() override { QCoreApplication::removeTranslator(this); }

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char*, int) const override {
        if (context_ != context) return QString();
        return "[" + QString::fromUtf8(source) + "]";
    }

private:
    QByteArray context_;
};
