#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

// Everything the installer takes from the machine: the install location, the programs it starts
// and the key it trusts. The shipped program uses the defaults; tests pass their own values.
struct InstallerEnvironment {
    // Where the application is installed; staging and backup entries sit beside it.
    QString destination = QStringLiteral("/opt/quorvel");
    // The install script is appended to these as one argument.
    QStringList userRun = {QStringLiteral("/bin/sh"), QStringLiteral("-c")};
    QStringList elevatedRun = {QStringLiteral("/usr/bin/pkexec"), QStringLiteral("/bin/sh"), QStringLiteral("-c")};

    // Tools started by the installer itself.
    QString gpgv = QStringLiteral("/usr/bin/gpgv");
    QString setfattr = QStringLiteral("/usr/bin/setfattr");
    QString gio = QStringLiteral("/usr/bin/gio");
    QString shell = QStringLiteral("/bin/sh");

    // Tools named inside the install script.
    struct ScriptTools {
        QString cp = QStringLiteral("/bin/cp");
        QString mv = QStringLiteral("/bin/mv");
        QString rm = QStringLiteral("/bin/rm");
        QString find = QStringLiteral("/usr/bin/find");
        QString wc = QStringLiteral("/usr/bin/wc");
        QString stat = QStringLiteral("/usr/bin/stat");
        QString sha256sum = QStringLiteral("/usr/bin/sha256sum");
        QString readlink = QStringLiteral("/usr/bin/readlink");
        QString getfattr = QStringLiteral("/usr/bin/getfattr");
    } scriptTools;

    // Exported OpenPGP public key (binary) whose signature a bundle must carry.
    QByteArray trustedKey = compiledTrustedKey();

    // The running installer bundle; empty: the folder above the running executable's folder.
    QString runningBundle;
    // Folders searched for the downloaded installer; nullopt: Downloads, Desktop, cloud Downloads.
    std::optional<QStringList> searchRoots;

    // How long running copies get to quit, and how often they are looked at.
    std::chrono::milliseconds quitDeadline{12000};
    std::chrono::milliseconds quitPoll{50};

    // Runs on the install's worker after each file of the prepared copy is written (tests hold
    // the copy there); empty in the shipped program.
    std::function<void()> preparedFileCopied;

    static QByteArray compiledTrustedKey();
};
