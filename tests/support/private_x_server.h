#pragma once

#include "fault_deadline.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

// Starts a private X server for a test, on a display number the server picks itself and writes
// to its standard output once it accepts connections. Returns the display's name (":N"), or an
// empty string when none could be started. The server ends with `xvfb`.
inline QString startXvfb(QProcess& xvfb, const QStringList& screenArguments = {})
{
    // Its log is not read: a full pipe would stop the server.
    xvfb.setStandardErrorFile(QProcess::nullDevice());
    xvfb.start(QStringLiteral("Xvfb"),
        QStringList { QStringLiteral("-displayfd"), QStringLiteral("1") } + screenArguments
            + QStringList { QStringLiteral("-nolisten"), QStringLiteral("tcp") });
    if (!xvfb.waitForStarted(faultDeadlineMs))
        return {};
    QDeadlineTimer deadline(faultDeadline);
    QByteArray number;
    while (!deadline.hasExpired() && !number.endsWith('\n') && xvfb.state() == QProcess::Running) {
        xvfb.waitForReadyRead(100);
        number += xvfb.readAllStandardOutput();
    }
    return number.endsWith('\n') ? QStringLiteral(":") + QString::fromLatin1(number.trimmed()) : QString();
}
