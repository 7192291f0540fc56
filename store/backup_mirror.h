#pragma once

#include "string_extensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <optional>

// Where backups are mirrored in the cloud drive: "Quorvel/Database Backups" in the folder
// QUORVEL_CLOUD_DRIVE_DIR names; nothing when that folder does not exist on this computer.
inline std::optional<QString> backupMirrorFolder()
{
    const std::optional<QString> root = nonEmptyValue(QFile::decodeName(qgetenv("QUORVEL_CLOUD_DRIVE_DIR")));
    if (!root || !QFileInfo::exists(*root))
        return std::nullopt;
    return QDir(*root).filePath(QStringLiteral("Quorvel/Database Backups"));
}
