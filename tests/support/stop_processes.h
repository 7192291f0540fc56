#pragma once

#include "fault_deadline.h"

#include <QProcess>

#include <initializer_list>

// Kills whichever of the processes still run and waits for each to end.
inline void stopProcesses(std::initializer_list<QProcess*> processes)
{
    for (QProcess* process : processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(faultDeadlineMs);
        }
    }
}
