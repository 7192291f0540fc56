#pragma once

#include <QSet>
#include <QString>
#include <QStringView>

// Who this machine is, for the owner records of library leases: a stable identity that does not
// reveal the machine id, and the legacy keys that older records, which carried only a host name, match.
namespace QuorvelHostIdentity {

// One machine's values, as read from its identity files and its host name.
struct Machine final {
    QString hostName; // as the system reports it, not lower-cased
    QString current; // "platform:" + 64 lower-case hex digits, or "host:" + the host name in lower case
    QSet<QString> legacyKeys; // of the host name and of the computer name

    // machineIDPath holds a machine id in the form of /etc/machine-id, machineInfoPath is read like
    // /etc/machine-info; either may be missing.
    static Machine read(const QString& machineIDPath, const QString& machineInfoPath, const QString& hostName);
};

// This machine, read once per process on first use from /etc/machine-id, /etc/machine-info and
// the process's host name.
const Machine& thisMachine();
inline const QString& current()
{
    return thisMachine().current;
}
inline const QSet<QString>& legacyKeys()
{
    return thisMachine().legacyKeys;
}

// The host name in lower case, without a final ".local", keeping only letters, marks and
// numbers of any script.
QString legacyKey(QStringView hostName);

}
