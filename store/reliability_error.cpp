/*
 * Builds the user-facing message for each reliability error from its kind, a payload and a detail.
 * describe picks the text for the kind and splices in shared phrases: the file replaced while
 * open, the titles kept, and a copy that could not be kept. The constructor hands that text to the
 * base error and keeps the kind and payload. The payload is a file name, a path or a reason,
 * depending on the kind.
 */
#include "reliability_error.h"

namespace {

// Ends with a space so the next sentence can be appended directly, with no separator added by the
// caller.
QString replacedWhileOpen()
{
    return QStringLiteral(
        "The library file was replaced by another copy while Quorvel was open, for instance by a cloud service. ");
}

QString titlesKeptIn(const QString& keptTitles)
{
    return QStringLiteral("Quorvel kept the titles as it last showed them, with your changes of this session, in \u201C")
        + keptTitles + QStringLiteral("\u201D.");
}

QString copyNotKept(const QString& reason)
{
    return QStringLiteral("Quorvel could not keep a copy of the library as it has it: ") + reason + QStringLiteral(".");
}

// detail is read only for libraryReplacedTitlesKept; every other kind draws all its variable text
// from payload, or none.
QString describe(QuorvelReliabilityError::Kind kind, const QString& payload, const QString& detail)
{
    switch (kind) {
    case QuorvelReliabilityError::Kind::cloudConflictCopy:
        return QStringLiteral("The cloud service created a conflicting Quorvel database named \u201C") + payload
            + QStringLiteral("\u201D. Quorvel will not write until the conflicting copies are reviewed.");
    case QuorvelReliabilityError::Kind::invalidImport:
        return QStringLiteral("Quorvel rejected imported library data before changing the database: ") + payload;
    // This text and the diverged one take no payload, so whatever is passed in is left out of the
    // message.
    case QuorvelReliabilityError::Kind::cloudLibraryRolledBack:
        return QStringLiteral(
            "This cloud library is older than the copy previously opened on this Mac. Quorvel preserved it for "
            "recovery and will not overwrite it. Allow the cloud service to finish syncing, then reopen Quorvel.");
    case QuorvelReliabilityError::Kind::cloudLibraryDiverged:
        return QStringLiteral("This cloud library has diverged from the copy previously opened on this Mac. Quorvel "
                              "preserved it for recovery and will not overwrite either history.");
    case QuorvelReliabilityError::Kind::libraryReplaced:
        return replacedWhileOpen() + QStringLiteral("Quorvel kept the library as it had it in \u201C") + payload
            + QStringLiteral("\u201D and will not change the library any more. Quit and reopen Quorvel.");
    case QuorvelReliabilityError::Kind::libraryReplacedNotKept:
        return replacedWhileOpen() + copyNotKept(payload)
            + QStringLiteral(" Your changes are still in the file Quorvel has open, so keep Quorvel open: it tries "
                             "again at your next change and when you quit. Until a copy is kept, Quorvel will not "
                             "change the library.");
    // Two reasons fill two sentences: detail says why no copy was kept, and payload says where the
    // titles went instead.
    case QuorvelReliabilityError::Kind::libraryReplacedTitlesKept:
        return replacedWhileOpen() + copyNotKept(detail) + QStringLiteral(" ") + titlesKeptIn(payload)
            + QStringLiteral(" Quorvel will not change the library any more, and tries again to keep a copy of it at "
                             "your next change and when you quit.");
    // An empty payload means no titles were kept, so the text advises restoring a backup instead
    // of naming a file.
    case QuorvelReliabilityError::Kind::libraryWrittenOver:
        return QStringLiteral("The library file was written over by another copy while Quorvel was open, for instance by "
                              "a cloud service, and no longer holds what Quorvel had in it. Quorvel will not change "
                              "the library any more. ")
            + (payload.isEmpty()
                    ? QStringLiteral("Changes made here since the last backup may be missing; quit and reopen Quorvel, "
                                     "and restore a backup if they are.")
                    : titlesKeptIn(payload));
    case QuorvelReliabilityError::Kind::libraryUnreachable:
        return QStringLiteral("Quorvel cannot reach the disk or share that holds the library (") + payload
            + QStringLiteral("). Nothing is saved until it is back: connect it again, and Quorvel tries again at "
                             "your next change.");
    }
    // A kind that matches no case above yields the payload alone as its message.
    return payload;
}

}

// The base is initialised before the members, so describe reads payload before m_payload moves it
// away.
QuorvelReliabilityError::QuorvelReliabilityError(Kind kind, QString payload, const QString& detail)
    : QuorvelErrorType(describe(kind, payload, detail))
    , m_kind(kind)
    , m_payload(std::move(payload))
{
}
