#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

#include <sys/types.h>

// The files a process of this machine has open, as /proc shows them.
namespace QuorvelProcessFiles {

struct OpenFile final {
    dev_t device = 0;
    ino_t inode = 0;
    // The descriptor's link: the path the file was opened by, with " (deleted)" once it was removed.
    QByteArray target;
};

// What the process's descriptors refer to; none for a process that has ended. Nothing when that
// cannot be told: the process belongs to another user, or /proc is not mounted.
std::optional<QList<OpenFile>> openFiles(pid_t processID);

// What names this start of the machine: it changes at each restart. Nothing when it cannot be read.
std::optional<QByteArray> bootID();

// The processes /proc shows; nothing when it cannot be read.
std::optional<QList<pid_t>> processIDs();

// Opens /dev/null as standard input, output and error where the process was started without them:
// else the files it opens take their numbers, and what it writes to standard error goes into them.
void fillStandardStreams();

}
