#include "installer_program.h"
#include "installer_window_controller.h"

#include <QApplication>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Install Quorvel"));
    QApplication::setQuitOnLastWindowClosed(true);

    InstallerWindowController window;
    const int status = InstallerProgram::exec(window);

    // Its temporary folders are gone. An install may still be running on its worker; its script
    // runs on in a session of its own, so the program ends here without waiting for it.
    std::fflush(nullptr);
    ::_exit(status);
}
