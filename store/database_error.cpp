/*
 * Turns each DatabaseError kind into the text the user sees. The constructor passes describe's
 * result to the QuorvelErrorType base and keeps the kind and the raw message for callers that
 * branch on them. Most kinds put a sentence saying what was being done before the message.
 * libraryBusy and invalidLibraryLocation show the message unchanged. diskFull and libraryChanged
 * place it, as a folder, inside a longer sentence.
 */
#include "database_error.h"

#include <utility>

namespace {

QString describe(DatabaseError::Kind kind, const QString& message)
{
    switch (kind) {
    case DatabaseError::Kind::open:
        return QStringLiteral("Could not open the Quorvel database: ") + message;
    case DatabaseError::Kind::prepare:
        return QStringLiteral("Could not prepare a database query: ") + message;
    case DatabaseError::Kind::step:
        return QStringLiteral("Could not read or change the Quorvel database: ") + message;
    case DatabaseError::Kind::execute:
        return QStringLiteral("Could not update the Quorvel database: ") + message;
    case DatabaseError::Kind::backup:
        return QStringLiteral("Could not copy the Quorvel database: ") + message;
    case DatabaseError::Kind::libraryBusy:
    case DatabaseError::Kind::invalidLibraryLocation:
        return message;
    case DatabaseError::Kind::missingDatabase:
        // An empty message is the factory's default and means no open was attempted, so only the
        // absence is reported.
        if (message.isEmpty())
            return QStringLiteral("The Quorvel database was not created.");
        return QStringLiteral("The Quorvel library is not open, so nothing was changed. ") + message;
    case DatabaseError::Kind::diskFull:
        return QStringLiteral("The disk that holds “%1” is full, so this change was not saved. Make room on that "
                              "disk, then save again; nothing you typed is lost.")
            .arg(message);
    case DatabaseError::Kind::libraryChanged:
        return QStringLiteral("This change was made to the library you used before the move, so it was not saved: "
                              "the library in use now is in “%1”. Nothing you typed is lost; open the title there "
                              "and save again.")
            .arg(message);
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer; the
    // payload is then shown as it stands.
    return message;
}

}

DatabaseError::DatabaseError(Kind kind, QString message)
    : QuorvelErrorType(describe(kind, message))
    , m_kind(kind)
    , m_message(std::move(message))
{
}
