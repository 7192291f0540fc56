#pragma once

#include "quorvel_error.h"

#include <QString>

#include <utility>

// The error of the library store and its SQLite wrapper. Each case keeps its own message;
// the description is what the user sees.
class DatabaseError final : public QuorvelErrorType<DatabaseError> {
public:
    enum class Kind {
        open,
        prepare,
        step,
        execute,
        backup,
        libraryBusy,
        invalidLibraryLocation,
        missingDatabase,
        diskFull,
        libraryChanged,
    };

    DatabaseError(Kind kind, QString message);

    static DatabaseError open(QString message) { return { Kind::open, std::move(message) }; }
    static DatabaseError prepare(QString message) { return { Kind::prepare, std::move(message) }; }
    static DatabaseError step(QString message) { return { Kind::step, std::move(message) }; }
    static DatabaseError execute(QString message) { return { Kind::execute, std::move(message) }; }
    static DatabaseError backup(QString message) { return { Kind::backup, std::move(message) }; }
    static DatabaseError libraryBusy(QString message) { return { Kind::libraryBusy, std::move(message) }; }
    static DatabaseError invalidLibraryLocation(QString message)
    {
        return { Kind::invalidLibraryLocation, std::move(message) };
    }
    // Why the library could not be opened, when it was tried; nothing when it never was.
    static DatabaseError missingDatabase(QString whyNotOpen = {})
    {
        return { Kind::missingDatabase, std::move(whyNotOpen) };
    }
    // The disk holding this folder has no room left for a change: SQLITE_FULL, or ENOSPC.
    static DatabaseError diskFull(QString folder) { return { Kind::diskFull, std::move(folder) }; }
    // A change addressed to rows of a library that is no longer the open one (the library moved);
    // the folder of the library open now.
    static DatabaseError libraryChanged(QString folder) { return { Kind::libraryChanged, std::move(folder) }; }

    Kind kind() const noexcept { return m_kind; }
    // The payload: for missingDatabase the reason the library is not open, if any; for diskFull and
    // libraryChanged the folder.
    const QString& message() const noexcept { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};
