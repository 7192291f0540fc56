#pragma once

#include <QRegularExpression>
#include <QString>
#include <QUuid>

// The folder an Audible import copies the Audible library into: "Quorvel-Audible-" + a new UUID
// in upper case, in the temporary folder. The store's start-up removes the ones an import cut
// short left behind, so the import and the clean-up take the name from here.
namespace AudibleSnapshotFolder {

inline QString newName()
{
    return QStringLiteral("Quorvel-Audible-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

inline bool isName(const QString& name)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("Quorvel-Audible-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    return pattern.match(name).hasMatch();
}

}
