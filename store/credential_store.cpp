#include "credential_store.h"

#include "atomic_file.h"
#include "property_list.h"
#include "quorvel_error.h"
#include "string_extensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// Backends are chosen at construction; until the Secret Service one exists, the file is used.
class QuorvelCredentialStore::Backend {
public:
    virtual ~Backend() = default;
    virtual QMap<QString, QString> read() const = 0;
    virtual void replace(const QMap<QString, QString>& values) = 0;
};

namespace {

class FileBackend final : public QuorvelCredentialStore::Backend {
public:
    explicit FileBackend(QString path)
        : m_path(std::move(path))
    {
    }

    QMap<QString, QString> read() const override
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QMap<QString, QString> values;
        try {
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
        if (!QDir().mkpath(folder))
            throw QuorvelError(QStringLiteral("Could not create the folder “%1”.").arg(folder));
        QVariantMap root;
        for (auto it = values.begin(); it != values.end(); ++it)
            root.insert(it.key(), it.value());
        AtomicFile::write(m_path, PropertyList::encode(root), 0600);
        QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

private:
    QString m_path;
};

}

QuorvelCredentialStore::QuorvelCredentialStore(QString path, QSet<QString> protectedKeys)
    : m_path(std::move(path))
    , m_protectedKeys(std::move(protectedKeys))
    , m_backend(std::make_unique<FileBackend>(m_path))
{
}

QuorvelCredentialStore::~QuorvelCredentialStore() = default;
QuorvelCredentialStore::QuorvelCredentialStore(QuorvelCredentialStore&&) noexcept = default;
QuorvelCredentialStore& QuorvelCredentialStore::operator=(QuorvelCredentialStore&&) noexcept = default;

QMap<QString, QString> QuorvelCredentialStore::load() const
{
    QMap<QString, QString> values;
    const QMap<QString, QString> stored = m_backend->read();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (isProtected(it.key()) && !it.value().isEmpty())
            values.insert(it.key(), it.value());
    }
    return values;
}

void QuorvelCredentialStore::set(const QString& value, const QString& key)
{
    if (!isProtected(key))
        return;
    QMap<QString, QString> values = load();
    if (auto trimmed = nonEmptyValue(value))
        values.insert(key, *trimmed);
    else
        values.remove(key);
    write(values);
}

QStringList QuorvelCredentialStore::migrate(const QMap<QString, QString>& found)
{
    QStringList handled;
    for (const QString& key : m_protectedKeys) {
        const auto trimmed = nonEmptyValue(found.value(key));
        if (!trimmed)
            continue;
        if (!load().contains(key))
            set(*trimmed, key);
        handled.append(key);
    }
    return handled;
}

void QuorvelCredentialStore::write(const QMap<QString, QString>& values)
{
    m_backend->replace(values);
}
