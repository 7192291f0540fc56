#include "test_process_setup.h"

#include <QApplication>
#include <QTest>

// Widget tests need a QApplication; the support library's own main makes only a QGuiApplication.
int main(int argc, char** argv)
{
    prepareTestProcess(argc, argv);
    QApplication app(argc, argv);
    // QTest stamps the pointer's events on a clock of its own and the keys it sends on the
    // window system's: the pointer's runs far ahead, so a change a key makes never seems to come
    // just before a test's click.
    QTest::lastMouseTimestamp = 1'000'000'000;
    return RUN_ALL_TESTS();
}
