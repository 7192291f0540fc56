#pragma once

#include "quorvel_error.h"

#include <QString>

#include <utility>

// The error of the guards against cloud rollbacks, diverged histories and conflict copies, and
// of imported library data rejected before any change. The description is what the user sees.
class QuorvelReliabilityError final : public QuorvelErrorType<QuorvelReliabilityError> {
public:
    enum class Kind {
        cloudConflictCopy,
        invalidImport,
        cloudLibraryRolledBack,
        cloudLibraryDiverged,
        libraryReplaced,
        libraryReplacedNotKept,
        libraryReplacedTitlesKept,
        libraryWrittenOver,
        libraryUnreachable,
    };

    static QuorvelReliabilityError cloudConflictCopy(QString fileName)
    {
        return { Kind::cloudConflictCopy, std::move(fileName) };
    }
    static QuorvelReliabilityError invalidImport(QString message)
    {
        return { Kind::invalidImport, std::move(message) };
    }
    static QuorvelReliabilityError cloudLibraryRolledBack() { return { Kind::cloudLibraryRolledBack, QString() }; }
    static QuorvelReliabilityError cloudLibraryDiverged() { return { Kind::cloudLibraryDiverged, QString() }; }
    // The open library file lost its name to another file; the payload is where the library as
    // the program held it was kept, empty when no copy could be made.
    static QuorvelReliabilityError libraryReplaced(QString recoveryCopy)
    {
        return { Kind::libraryReplaced, std::move(recoveryCopy) };
    }

    // The same, when no copy could be made; the payload says why and where. The open file still
    // holds the changes, so the user is not told to quit.
    static QuorvelReliabilityError libraryReplacedNotKept(QString reason)
    {
        return { Kind::libraryReplacedNotKept, std::move(reason) };
    }
    // The same, once the titles as the program showed them were kept instead; the payload is where.
    static QuorvelReliabilityError libraryReplacedTitlesKept(QString keptTitles, const QString& reason)
    {
        return { Kind::libraryReplacedTitlesKept, std::move(keptTitles), reason };
    }
    // The open library file was written over in place with an older or another history; the
    // payload is where the titles as shown were kept, once they were.
    static QuorvelReliabilityError libraryWrittenOver(QString keptTitles = QString())
    {
        return { Kind::libraryWrittenOver, std::move(keptTitles) };
    }
    // The library's file could not be looked at (a disk or share that went away); the payload is
    // the system's reason. Only this change is refused.
    static QuorvelReliabilityError libraryUnreachable(QString reason)
    {
        return { Kind::libraryUnreachable, std::move(reason) };
    }

    Kind kind() const noexcept { return m_kind; }
    // The file name, message or copy's path; empty for the cases that carry none.
    const QString& payload() const noexcept { return m_payload; }

    bool operator==(const QuorvelReliabilityError& other) const
    {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    // detail: what the description says beside the payload.
    QuorvelReliabilityError(Kind kind, QString payload, const QString& detail = QString());

    Kind m_kind;
    QString m_payload;
};
