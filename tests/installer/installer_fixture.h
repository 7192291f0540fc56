#pragma once

#include "fault_deadline.h"
#include "installer_environment.h"
#include "temp_environment.h"

#include <QByteArray>
#include <QString>

#include <optional>

// Throwaway OpenPGP keys, made once per test program in a private GNUPGHOME.
class TestKeys {
public:
    static TestKeys& instance();
    // The exported public key of the signing key or of another key.
    QByteArray publicKey(bool other = false) const;
    // Detached signature of `file` into `signature`.
    bool sign(const QString& file, const QString& signature, bool other = false) const;

private:
    TestKeys();
    ~TestKeys();
    QString m_home;
    QByteArray m_keys[2];
};

// Bundles, environments and the tree snapshots the installer tests compare.
class InstallerTest : public TempEnvironmentTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A signed application bundle; `executable` is bin/quorvel's content.
    void makeAppBundle(const QString& bundle, const QByteArray& executable, const QString& version = QStringLiteral("2.0"));
    // An installer bundle carrying `carried` (copied in) unless it is empty.
    void makeInstallerBundle(const QString& bundle, const QByteArray& executable, const QString& carried);
    // (Re)writes and signs the bundle's manifest.
    void signBundle(const QString& bundle, bool otherKey = false);

    // Test seams: destination under the test folder, key, short deadline; elevation as plain sh.
    InstallerEnvironment environment() const;
    QString destination() const { return path(QStringLiteral("opt/quorvel")); }

    // Type, mode, content or target of every entry below and including a folder; empty if absent.
    static QByteArray snapshot(const QString& root);
    // Entries beside the destination and in the temporary folder (staging, backup, prepared).
    QStringList leftovers() const;

    // Serialises tests that scan or start running copies (they share the machine's process list).
    void lockProcessScan();

    // Lets other users through the folders from `folder` up to the test's own folder, no higher.
    void openToOthers(const QString& folder) const;

    static void writeExecutable(const QString& path, const QByteArray& bytes);
    static bool setDownloadMark(const QString& path);

private:
    int m_lock = -1;
};
