#include <QTest>

#include "app/gui.h"

// The window of a build made on the day BUILD_DATE names: its title carries that day, not the
// day the test runs nor any fixed one.
class BuildDateTest : public QObject {
    Q_OBJECT

private slots:
    void title_carries_the_build_date() {
        Gui gui;
        QCOMPARE(gui.windowTitle(), QStringLiteral("Orvane build - " BUILD_DATE));
    }
};

QTEST_MAIN(BuildDateTest)
#include "build_date_test.moc"
