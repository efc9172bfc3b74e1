#include <QApplication>
#include <QString>

#include "app/gui.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("plastique"));  // where Qt has none, the default stays
    return run_window();
}
