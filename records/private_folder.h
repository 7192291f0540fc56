#pragma once

#include <QString>

// Creates a folder that only its owner may enter (0700), with any missing parents created
// normally. An existing folder is accepted as it is. Throws QuorvelError naming the system's reason.
void makePrivateFolder(const QString& folder);

// Creates a folder with any missing parents (ordinary permissions); an existing one is accepted.
// Throws QuorvelError naming the system's reason.
void makeFolder(const QString& folder);

// Creates an empty file that only its owner may read and write (0600), before any byte goes into
// it. Anything already at the path, a symbolic link included, is refused and left alone.
// Throws QuorvelError naming the system's reason.
void makePrivateFile(const QString& path);
