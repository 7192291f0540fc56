#include "reliability_error.h"

namespace {

QString describe(QuorvelReliabilityError::Kind kind, const QString& payload)
{
    switch (kind) {
    case QuorvelReliabilityError::Kind::cloudConflictCopy:
        return QStringLiteral("The cloud service created a conflicting Quorvel database named \u201C") + payload
            + QStringLiteral("\u201D. Quorvel will not write until the conflicting copies are reviewed.");
    case QuorvelReliabilityError::Kind::invalidImport:
        return QStringLiteral("Quorvel rejected imported library data before changing the database: ") + payload;
    case QuorvelReliabilityError::Kind::cloudLibraryRolledBack:
        return QStringLiteral(
            "This cloud library is older than the copy previously opened on this Mac. Quorvel preserved it for "
            "recovery and will not overwrite it. Allow the cloud service to finish syncing, then reopen Quorvel.");
    case QuorvelReliabilityError::Kind::cloudLibraryDiverged:
        return QStringLiteral("This cloud library has diverged from the copy previously opened on this Mac. Quorvel "
                              "preserved it for recovery and will not overwrite either history.");
    case QuorvelReliabilityError::Kind::libraryReplaced: {
        const QString kept = payload.isEmpty()
            ? QStringLiteral("Quorvel could not keep a copy of the library as it had it")
            : QStringLiteral("Quorvel kept the library as it had it in \u201C") + payload + QStringLiteral("\u201D");
        return QStringLiteral("The library file was replaced by another copy while Quorvel was open, for instance by a "
                              "cloud service. ")
            + kept + QStringLiteral(" and will not change the library any more. Quit and reopen Quorvel.");
    }
    }
    return payload;
}

}

QuorvelReliabilityError::QuorvelReliabilityError(Kind kind, QString payload)
    : QuorvelErrorType(describe(kind, payload))
    , m_kind(kind)
    , m_payload(std::move(payload))
{
}
