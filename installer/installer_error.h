#pragma once

#include <QString>

// A failure of the install: an error of the domain "QuorvelInstaller" with its code and text,
// or (code 0) a copy failure carrying the system's own description.
struct InstallerError {
    int code = 0;
    QString text;

    static constexpr const char* domain = "QuorvelInstaller";
    const QString& localizedDescription() const { return text; }
};

namespace InstallerTexts {
inline const QString copyFailed = QStringLiteral("Quorvel could not be copied into Applications.");
inline const QString bundledCheckFailed = QStringLiteral("The bundled Quorvel application did not pass its integrity check.");
inline const QString couldNotClose = QStringLiteral("Quorvel could not close cleanly. Quit Quorvel, and run the installer again.");
inline const QString notSanitized = QStringLiteral("The prepared copy of Quorvel could not be sanitized.");
inline const QString preparedCheckFailed = QStringLiteral("The prepared copy of Quorvel did not pass its integrity check.");
inline const QString executableMissing = QStringLiteral("The prepared Quorvel executable is missing.");
inline const QString installedNotVerified = QStringLiteral("The installed copy of Quorvel could not be verified.");
inline const QString carriedCopyMissing = QStringLiteral("The installer\u2019s copy of Quorvel is missing.");
} // namespace InstallerTexts
