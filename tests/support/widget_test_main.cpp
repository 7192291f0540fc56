#include "test_process_setup.h"

#include <QApplication>

// Widget tests need a QApplication; the support library's own main makes only a QGuiApplication.
int main(int argc, char** argv)
{
    prepareTestProcess(argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
