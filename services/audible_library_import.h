#pragma once

#include "audible_library_access.h"
#include "cancellation_token.h"
#include "catalog_records.h"
#include "library_store.h"
#include "sqlite_database.h"

#include <QString>
#include <QStringList>

#include <optional>

class LibraryStoreActor;

// Imports the user's Audible library from a private copy of the Audible app's own database.
// Blocking: the caller runs it off the main thread, and never two at a time.
namespace AudibleLibraryService {

// A private temporary folder holding a copy of the library database (and its write-ahead log).
struct LibrarySnapshot final {
    QString folder;
    QString database;
};

// Copies database (and "<database>-wal" when present, never "-shm") into a new 0700 folder
// "Quorvel-Audible-<UUID>" in the temporary folder. A folder that cannot be made throws
// QuorvelError; a failed copy removes the folder and throws ServiceError::message.
LibrarySnapshot makeReadableSnapshot(const QString& database);

// One row of the library query as an item; absent when its asin or title is empty.
std::optional<AudibleLibraryItem> map(const SQLiteRow& row);

// Finds the library database from the settings, reads it through a snapshot, backs the program's
// library up when due, merges the items and records "audibleLastSync". Throws ServiceError,
// DatabaseError, QuorvelError, or the store's errors. Cancelling stops the run before its next
// step (copy, read, backup, merge) with TransportError::Kind::cancelled; a merge under way ends.
AudibleSyncResult synchronize(LibraryStoreActor& store, const QStringList& applicationPaths = fixedApplicationPaths(),
    const CancellationToken& cancellation = CancellationToken());

}
