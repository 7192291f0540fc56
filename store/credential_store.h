#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

// Keeps the two secrets (the Goodreads feed key and the Netlify token) out of the library:
// in the Secret Service when one answers on the session bus, else in a private binary property
// list ("Credentials.plist", 0600, in a 0700 folder). Only protected keys with non-empty values count.
class QuorvelCredentialStore final {
public:
    QuorvelCredentialStore(QString path, QSet<QString> protectedKeys);
    ~QuorvelCredentialStore();
    QuorvelCredentialStore(QuorvelCredentialStore&&) noexcept;
    QuorvelCredentialStore& operator=(QuorvelCredentialStore&&) noexcept;

    // The credential file; also the key under which the Secret Service keeps this store's secrets.
    const QString& path() const noexcept { return m_path; }
    bool isProtected(const QString& key) const { return m_protectedKeys.contains(key); }

    // The protected keys with their non-empty values; never fails (any failure reads as empty).
    QMap<QString, QString> load() const;
    // Stores the trimmed value, or removes the key when that is empty. Unprotected keys are ignored.
    void set(const QString& value, const QString& key);
    // Moves values found elsewhere in; a value already held wins. Returns the keys it handled.
    QStringList migrate(const QMap<QString, QString>& found);
    // Replaces everything held with these values.
    void write(const QMap<QString, QString>& values);

    // Whether the values live in the Secret Service rather than the file. Decided at first use:
    // QUORVEL_CREDENTIAL_BACKEND=file forces the file, otherwise a Secret Service that answers wins.
    bool usesSecretService() const;
    // Whether a Secret Service answers on the session bus (it may be started on demand to answer).
    static bool secretServiceAnswers();

    // Where the values are kept: the Secret Service or the file.
    class Backend;

private:
    Backend& backend(bool strict) const;

    QString m_path;
    QSet<QString> m_protectedKeys;
    // Chosen lazily so that making a store never waits on the session bus.
    mutable std::unique_ptr<Backend> m_backend;
};
