#pragma once

#include <QString>

// The record, kept in the per-machine support folder, of which folder holds the library.
namespace QuorvelLibraryLocation {

// "Library Location.json" in the support folder.
QString recordPath();

// The recorded library folder ("~" expanded), else the support folder; standardized, never fails.
QString configuredDirectory();

// Records an absolute folder, atomically, as compact JSON {"path": ...}. Throws
// DatabaseError::invalidLibraryLocation for a relative path and QuorvelError for file failures.
void save(const QString& directory, const QString& recordPath);

}
