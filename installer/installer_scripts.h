#pragma once

#include "bundle.h"
#include "installer_environment.h"

#include <QByteArray>
#include <QString>

#include <vector>

// The two shell scripts the installer generates: the install script with its rollback, run as
// the user and then elevated, and the helper that reopens the installed application.
namespace InstallerScripts {

// A single-quoted shell word that reaches the shell unchanged.
QByteArray quote(const QByteArray& value);
QByteArray quote(const QString& value);

struct InstallPaths {
    QString source;
    QString sourceExecutable;
    QString destination;
    QString destinationExecutable;
    QString staging;
    QString backup;
};

// The install script. `expected` is the verified tree of the prepared copy (signature folder
// included): staging and destination are checked against it, never against the prepared copy.
QByteArray install(const InstallPaths& paths, const std::vector<Bundle::Entry>& expected,
    const InstallerEnvironment::ScriptTools& tools);

// The reopen helper; its parameters are the installer's pid, the application's path, its
// executable, the desktop entry's path and the entry's text.
QByteArray openHelper();

inline const QString helperName = QStringLiteral("quorvel-open-helper");

} // namespace InstallerScripts
