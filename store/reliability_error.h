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

    Kind kind() const noexcept { return m_kind; }
    // The file name or message; empty for the two cases that carry none.
    const QString& payload() const noexcept { return m_payload; }

    bool operator==(const QuorvelReliabilityError& other) const
    {
        return m_kind == other.m_kind && m_payload == other.m_payload;
    }

private:
    QuorvelReliabilityError(Kind kind, QString payload);

    Kind m_kind;
    QString m_payload;
};
