/*
 * Prepares the process, which chooses the platform, before creating the QGuiApplication, then runs
 * every test.
 */
#include "test_process_setup.h"

#include <QGuiApplication>

int main(int argc, char** argv)
{
    prepareTestProcess(argc, argv);
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
