/*
 * Keeps protected settings apart from ordinary ones. They go in the desktop keyring through
 * libsecret, or in a private property-list file when the keyring does not answer or
 * QUORVEL_CREDENTIAL_BACKEND is "file". The backend is picked on first use and kept. Every access
 * first calls settle, which for the keyring moves in a credential file left from a file-backed
 * time. load filters what the backend reads down to non-empty protected keys, set rewrites the
 * whole map through write, and migrate brings in values found elsewhere without overwriting ones
 * already held. Read failures give empty values, while write failures surface as QuorvelError.
 */
#include "credential_store.h"

#include "atomic_file.h"
#include "property_list.h"
#include "quorvel_error.h"
#include "string_extensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

// glib names a struct member `signals`, which Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

class QuorvelCredentialStore::Backend {
public:
    virtual ~Backend() = default;
    // Brings in whatever an earlier backend left behind. With strict, a failure is thrown;
    // otherwise it is left for the next call.
    virtual void settle(bool strict) = 0;
    // Never fails: anything unreadable reads as empty.
    virtual QMap<QString, QString> read() const = 0;
    // Writes the full set given; a protected key left out, or given empty, ends up removed.
    virtual void replace(const QMap<QString, QString>& values) = 0;
};

namespace {

// Owner-only modes: read, write and search for the folder, read and write for the file.
constexpr auto privateFolder = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr auto privateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

class FileBackend final : public QuorvelCredentialStore::Backend {
public:
    explicit FileBackend(QString path)
        : m_path(std::move(path))
    {
    }

    // The file is its own storage, so there is nothing to bring in.
    void settle(bool) override { }

    QMap<QString, QString> read() const override
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QMap<QString, QString> values;
        try {
            // Only string values survive, so a non-string entry is dropped; a file that does not
            // decode reads as empty rather than failing.
            const QVariantMap root = PropertyList::decode(file.readAll());
            for (auto it = root.begin(); it != root.end(); ++it) {
                if (it->typeId() == QMetaType::QString)
                    values.insert(it.key(), it->toString());
            }
        } catch (const QuorvelError&) {
            return {};
        }
        return values;
    }

    void replace(const QMap<QString, QString>& values) override
    {
        const QString folder = QFileInfo(m_path).absolutePath();
        // mkpath also succeeds for an existing folder, so the permission step below tightens a
        // folder that already existed too.
        if (!QDir().mkpath(folder))
            throw QuorvelError(QStringLiteral("Could not create the folder “%1”.").arg(folder));
        if (!QFile::setPermissions(folder, privateFolder))
            throw QuorvelError(QStringLiteral("Could not make the folder “%1” private.").arg(folder));
        QVariantMap root;
        for (auto it = values.begin(); it != values.end(); ++it)
            root.insert(it.key(), it.value());
        // The file is created with owner-only mode 0600.
        AtomicFile::write(m_path, PropertyList::encode(root), 0600);
        // The umask may have taken bits away, never added any; this only restores them.
        if (!QFile::setPermissions(m_path, privateFile))
            throw QuorvelError(QStringLiteral("Could not make the file “%1” private.").arg(m_path));
    }

private:
    QString m_path;
};

const SecretSchema& credentialSchema()
{
    // Built once. An item is identified by the path and key attributes together, so lookup, store,
    // clear and search all pass both; the zero-initialized rest of the attributes array ends the
    // list.
    static const SecretSchema schema = [] {
        SecretSchema built {};
        built.name = "org.quorvel.Credential";
        built.flags = SECRET_SCHEMA_NONE;
        built.attributes[0] = { "path", SECRET_SCHEMA_ATTRIBUTE_STRING };
        built.attributes[1] = { "key", SECRET_SCHEMA_ATTRIBUTE_STRING };
        return built;
    }();
    return schema;
}

// Owns a GError for the length of one call.
class ErrorSlot final {
public:
    ErrorSlot() = default;
    ErrorSlot(const ErrorSlot&) = delete;
    ErrorSlot& operator=(const ErrorSlot&) = delete;
    // g_clear_error frees the error and does nothing when none was set.
    ~ErrorSlot() { g_clear_error(&m_error); }

    GError** out() noexcept { return &m_error; }
    explicit operator bool() const noexcept { return m_error != nullptr; }
    // The keyring's own words; they name what failed, never a secret.
    QString message() const
    {
        // The fallback text covers a failure reported without a GError.
        return m_error ? QString::fromUtf8(m_error->message) : QStringLiteral("The keyring did not answer");
    }

private:
    GError* m_error = nullptr;
};

QString keyringAdvice()
{
    return QStringLiteral("Unlock the keyring and try again.");
}

// Each secret is one item keyed by the credential file's path and the setting's key, so stores
// with different folders keep their own, as their files would.
class SecretServiceBackend final : public QuorvelCredentialStore::Backend {
public:
    // The path attribute uses the cleaned absolute path, so two spellings of the same path share
    // keyring items.
    SecretServiceBackend(const QString& filePath, QStringList keys)
        : m_filePath(filePath)
        , m_pathAttribute(QDir::cleanPath(QFileInfo(filePath).absoluteFilePath()).toUtf8())
        , m_keys(std::move(keys))
    {
    }

    // A credential file left from a time without the Secret Service moves in, as migrate would
    // move table values: what the keyring already holds wins. The file goes only once all is in.
    void settle(bool strict) override
    {
        // With no file left behind there is nothing to move; this check runs on every backend
        // access.
        if (!QFileInfo(m_filePath).isFile())
            return;
        try {
            const QMap<QString, QString> inFile = FileBackend(m_filePath).read();
            for (const QString& key : m_keys) {
                const QString value = inFile.value(key);
                // Empty file values are skipped and a value the keyring already holds wins. For
                // example, with "token" in both, the keyring keeps its own.
                if (!value.isEmpty() && !lookup(key))
                    store(key, value);
            }
            // The file goes only after every store succeeded; a store that throws leaves it for
            // the next settle to try again.
            if (!QFile::remove(m_filePath))
                throw QuorvelError(QStringLiteral("Could not remove the old credential file “%1”.").arg(m_filePath));
        } catch (const QuorvelError&) {
            // Non-strict callers (reads) go on with the keyring as it is; strict ones (writes) see
            // the failure.
            if (strict)
                throw;
        }
    }

    QMap<QString, QString> read() const override
    {
        QMap<QString, QString> values;
        try {
            // One lookup per protected key; any read error empties the whole result rather than
            // giving a partial map.
            for (const QString& key : m_keys) {
                if (std::optional<QString> value = lookup(key))
                    values.insert(key, *value);
            }
        } catch (const QuorvelError&) {
            return {};
        }
        return values;
    }

    void replace(const QMap<QString, QString>& values) override
    {
        // Only protected keys are touched: extra keys in values are ignored, and each protected
        // key that is missing or empty is cleared.
        for (const QString& key : m_keys) {
            const QString value = values.value(key);
            if (value.isEmpty())
                clear(key);
            else
                store(key, value);
        }
    }

private:
    // A locked keyring answers "nothing" here rather than an error.
    std::optional<QString> lookup(const QString& key) const
    {
        ErrorSlot error;
        // The trailing nullptr ends the attribute name/value pairs.
        gchar* secret = secret_password_lookup_sync(&credentialSchema(), nullptr, error.out(), "path",
            m_pathAttribute.constData(), "key", key.toUtf8().constData(), nullptr);
        if (error)
            throw QuorvelError(QStringLiteral("Could not read “%1” from the keyring: %2.").arg(key, error.message()));
        if (!secret)
            return std::nullopt;
        QString value = QString::fromUtf8(secret);
        secret_password_free(secret);
        // An empty stored secret counts as absent, matching load, which drops empty values.
        if (value.isEmpty())
            return std::nullopt;
        return value;
    }

    void store(const QString& key, const QString& value)
    {
        ErrorSlot error;
        // The label is what keyring tools show; it names the key, never the value.
        const QByteArray label = QStringLiteral("Quorvel: %1").arg(key).toUtf8();
        const bool stored = secret_password_store_sync(&credentialSchema(), SECRET_COLLECTION_DEFAULT,
            label.constData(), value.toUtf8().constData(), nullptr, error.out(), "path", m_pathAttribute.constData(),
            "key", key.toUtf8().constData(), nullptr);
        if (!stored) {
            throw QuorvelError(QStringLiteral("Could not save “%1” in the keyring: %2. %3")
                                   .arg(key, error.message(), keyringAdvice()));
        }
    }

    void clear(const QString& key)
    {
        ErrorSlot error;
        // Clearing skips locked items without a word, so look again for anything left behind.
        secret_password_clear_sync(&credentialSchema(), nullptr, error.out(), "path", m_pathAttribute.constData(),
            "key", key.toUtf8().constData(), nullptr);
        // The search runs only when clearing reported no error, so a single cause is reported.
        GList* left = nullptr;
        if (!error) {
            left = secret_password_search_sync(&credentialSchema(), SECRET_SEARCH_ALL, nullptr, error.out(), "path",
                m_pathAttribute.constData(), "key", key.toUtf8().constData(), nullptr);
        }
        // Any matching item still present means clearing skipped it, which is reported as a locked
        // keyring.
        const bool remains = left != nullptr;
        g_list_free_full(left, g_object_unref);
        if (error || remains) {
            throw QuorvelError(
                QStringLiteral("Could not remove “%1” from the keyring: %2. %3")
                    .arg(key, error ? error.message() : QStringLiteral("The keyring is locked"), keyringAdvice()));
        }
    }

    QString m_filePath;
    QByteArray m_pathAttribute;
    QStringList m_keys;
};

}

QuorvelCredentialStore::QuorvelCredentialStore(QString path, QSet<QString> protectedKeys)
    : m_path(std::move(path))
    , m_protectedKeys(std::move(protectedKeys))
{
}

QuorvelCredentialStore::~QuorvelCredentialStore() = default;
QuorvelCredentialStore::QuorvelCredentialStore(QuorvelCredentialStore&&) noexcept = default;
QuorvelCredentialStore& QuorvelCredentialStore::operator=(QuorvelCredentialStore&&) noexcept = default;

bool QuorvelCredentialStore::secretServiceAnswers()
{
    ErrorSlot error;
    // Opening a session is the test; any failure to get the service means the file backend is
    // used.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out());
    if (!service)
        return false;
    g_object_unref(service);
    return true;
}

bool QuorvelCredentialStore::usesSecretService() const
{
    // Goes through backend(false), so asking may pick the backend and run a non-strict settle.
    return dynamic_cast<SecretServiceBackend*>(&backend(false)) != nullptr;
}

QuorvelCredentialStore::Backend& QuorvelCredentialStore::backend(bool strict) const
{
    // Chosen once per store and cached; a keyring that starts answering later is not noticed until
    // a new store is made.
    if (!m_backend) {
        if (qEnvironmentVariable("QUORVEL_CREDENTIAL_BACKEND") != QLatin1String("file") && secretServiceAnswers()) {
            // Keys are sorted so keyring items are visited in a fixed order.
            QStringList keys(m_protectedKeys.begin(), m_protectedKeys.end());
            std::sort(keys.begin(), keys.end());
            m_backend = std::make_unique<SecretServiceBackend>(m_path, std::move(keys));
        } else {
            m_backend = std::make_unique<FileBackend>(m_path);
        }
    }
    // Runs on every access, not only the first, so a credential file that reappears is moved in
    // later too.
    m_backend->settle(strict);
    return *m_backend;
}

QMap<QString, QString> QuorvelCredentialStore::load() const
{
    QMap<QString, QString> values;
    const QMap<QString, QString> stored = backend(false).read();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // Drops unprotected keys and empty values, whatever the backend held.
        if (isProtected(it.key()) && !it.value().isEmpty())
            values.insert(it.key(), it.value());
    }
    return values;
}

void QuorvelCredentialStore::set(const QString& value, const QString& key)
{
    // Unprotected keys are ignored without an error.
    if (!isProtected(key))
        return;
    // Read-modify-write of the whole map, since replace rewrites every protected key.
    QMap<QString, QString> values = load();
    // A value that nonEmptyValue turns down removes the key instead of being stored.
    if (auto trimmed = nonEmptyValue(value))
        values.insert(key, *trimmed);
    else
        values.remove(key);
    write(values);
}

QStringList QuorvelCredentialStore::migrate(const QMap<QString, QString>& found)
{
    QStringList handled;
    // Iterates an unordered set, so the keys in handled come back in no set order.
    for (const QString& key : m_protectedKeys) {
        const auto trimmed = nonEmptyValue(found.value(key));
        if (!trimmed)
            continue;
        // A value already held wins, and the key still counts as handled; each check reads the
        // backend again.
        if (!load().contains(key))
            set(*trimmed, key);
        handled.append(key);
    }
    return handled;
}

void QuorvelCredentialStore::write(const QMap<QString, QString>& values)
{
    // Strict settle: a leftover credential file that cannot be moved in stops the write with its
    // error before anything is replaced.
    backend(true).replace(values);
}
