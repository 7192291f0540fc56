/*
 * Keeps two per-database records on this machine, both named by the SHA-256 hex of the database's
 * cleaned absolute path. The first is a JSON lineage record written atomically; the second is a
 * last-commit record written into checksummed slots through SlottedRecord. Loading either gives
 * nothing when the file is missing or any required field fails to decode, so callers see a bad
 * record as no record. compare ranks a freshly read lineage against the known one by library
 * identity first, then generation, then token. The last-commit store borrows the lineage store's
 * naming, so both records of a database share one base name and differ by extension.
 */
#include "cloud_lineage.h"

#include "private_folder.h"

#include "atomic_file.h"
#include "quorvel_error.h"
#include "sha256.h"
#include "slotted_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// These key names are shared by decode and save; decode requires all four, so renaming one makes
// earlier files unreadable.
const QString generationKey = QStringLiteral("generation");
const QString libraryUUIDKey = QStringLiteral("libraryUUID");
const QString lineageTokenKey = QStringLiteral("lineageToken");
const QString recordedAtKey = QStringLiteral("recordedAt");

// Every field must be present with the right JSON type; one missing or mistyped field discards the
// whole record.
std::optional<QuorvelCloudLineage> decode(const QByteArray& bytes)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue generation = object.value(generationKey);
    const QJsonValue libraryUUID = object.value(libraryUUIDKey);
    const QJsonValue lineageToken = object.value(lineageTokenKey);
    const QJsonValue recordedAt = object.value(recordedAtKey);
    if (!generation.isDouble() || !libraryUUID.isString() || !lineageToken.isString() || !recordedAt.isString())
        return std::nullopt;
    // toInteger falls back to its argument for a fraction or a value beyond 64 bits; two
    // different fallbacks agree only for a true integer.
    const qint64 value = generation.toInteger(0);
    // Example: a generation of 3.5 gives 0 and then 1 from the two calls and is rejected, while 7
    // gives 7 both times.
    if (value != generation.toInteger(1))
        return std::nullopt;
    return QuorvelCloudLineage { libraryUUID.toString(), value, lineageToken.toString(), recordedAt.toString() };
}

}

QuorvelCloudLineageStore::QuorvelCloudLineageStore(QString directory)
    : m_directory(std::move(directory))
{
}

QString QuorvelCloudLineageStore::recordPath(const QString& databasePath) const
{
    return pathBeside(databasePath, QStringLiteral(".json"));
}

QString QuorvelCloudLineageStore::pathBeside(const QString& databasePath, const QString& extension) const
{
    // Cleaning the absolute path makes "lib/../lib/a.db" and "lib/a.db" hash alike from the same
    // working folder; links are not resolved, so two link paths to one file get two records.
    const QString standardized = QDir::cleanPath(QFileInfo(databasePath).absoluteFilePath());
    return QDir(m_directory).filePath(Sha256::hex(standardized.toUtf8()) + extension);
}

std::optional<QuorvelCloudLineage> QuorvelCloudLineageStore::load(const QString& databasePath) const
{
    QFile file(recordPath(databasePath));
    // A missing or unreadable file reads as no record, the same as one that does not decode.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(file.readAll());
}

void QuorvelCloudLineageStore::save(const QuorvelCloudLineage& lineage, const QString& databasePath) const
{
    // Called on every save, not only the first one.
    makePrivateFolder(m_directory);
    // QJsonObject keeps its keys sorted, which gives the file its fixed key order.
    const QJsonObject object {
        { generationKey, lineage.generation },
        { libraryUUIDKey, lineage.libraryUUID },
        { lineageTokenKey, lineage.lineageToken },
        { recordedAtKey, lineage.recordedAt },
    };
    AtomicFile::write(recordPath(databasePath), QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// Checks run in order: identity, then an older generation, then a different token at the same
// generation. Example: known is generation 5 with token a. Current 5 with token b gives diverged,
// current 4 gives rolledBack whatever its token, and current 6 gives forward even with a new
// token.
QuorvelCloudLineage::Change QuorvelCloudLineage::compare(const QuorvelCloudLineage& known, const QuorvelCloudLineage& current)
{
    if (known.libraryUUID != current.libraryUUID)
        return Change::otherLibrary;
    if (current.generation < known.generation)
        return Change::rolledBack;
    if (current.generation == known.generation && current.lineageToken != known.lineageToken)
        return Change::diverged;
    return Change::forward;
}

namespace {

// The record of a library's last commit on this machine, rewritten in place after each commit.
constexpr SlottedRecord::Form commitForm { "QVCOMM\x01\n", 1024 };

// Generations are read from strings, matching commitText. A numeric JSON value makes toString
// empty and toLongLong fail, which rejects the record. bootID is optional and reads as empty when
// absent.
std::optional<QuorvelLastCommit> commitOfText(const QByteArray& text)
{
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    const QJsonValue uuid = object.value(u"libraryUUID");
    const QJsonValue token = object.value(u"lineageToken");
    const QJsonValue tokenBefore = object.value(u"tokenBefore");
    if (!uuid.isString() || !token.isString() || !tokenBefore.isString())
        return std::nullopt;
    bool read = false;
    bool readBefore = false;
    QuorvelLastCommit commit;
    commit.libraryUUID = uuid.toString();
    commit.lineageToken = token.toString();
    commit.tokenBefore = tokenBefore.toString();
    commit.generation = object.value(u"generation").toString().toLongLong(&read);
    commit.generationBefore = object.value(u"generationBefore").toString().toLongLong(&readBefore);
    commit.bootID = object.value(u"bootID").toString();
    if (!read || !readBefore)
        return std::nullopt;
    return commit;
}

QByteArray commitText(const QuorvelLastCommit& commit)
{
    // QJsonObject keeps its keys sorted; 64-bit numbers go as text.
    QJsonObject object {
        { QStringLiteral("generation"), QString::number(commit.generation) },
        { QStringLiteral("generationBefore"), QString::number(commit.generationBefore) },
        { QStringLiteral("libraryUUID"), commit.libraryUUID },
        { QStringLiteral("lineageToken"), commit.lineageToken },
        { QStringLiteral("tokenBefore"), commit.tokenBefore },
    };
    // An empty boot id is left out, and commitOfText reads a missing one back as empty, so both
    // forms round-trip alike.
    if (!commit.bootID.isEmpty())
        object.insert(QStringLiteral("bootID"), commit.bootID);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}

QuorvelLastCommitStore::QuorvelLastCommitStore(QString directory)
    : m_directory(std::move(directory))
{
}

QString QuorvelLastCommitStore::recordPath(const QString& databasePath) const
{
    return QuorvelCloudLineageStore(m_directory).pathBeside(databasePath, QStringLiteral(".commit"));
}

std::optional<QuorvelLastCommit> QuorvelLastCommitStore::load(const QString& databasePath) const
{
    QFile file(recordPath(databasePath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads no more than 64 × 1024 + 1 = 65537 bytes. Nothing comes back when SlottedRecord finds
    // no slot text or that text lacks a required field.
    const std::optional<QByteArray> text = SlottedRecord::newestText(file.read(64 * commitForm.slotUnit + 1), commitForm);
    return text ? commitOfText(*text) : std::nullopt;
}

void QuorvelLastCommitStore::save(const QuorvelLastCommit& commit, const QString& databasePath, bool durable) const
{
    const QString path = recordPath(databasePath);
    // The folder is made only when the record file is new; later commits rewrite the existing file
    // in place.
    if (!QFileInfo::exists(path))
        makePrivateFolder(m_directory);
    SlottedRecord::write(path, commitText(commit), commitForm, durable);
}

void QuorvelLastCommitStore::remove(const QString& databasePath) const noexcept
{
    // A missing file is not an error; the result of remove is discarded.
    QFile::remove(recordPath(databasePath));
}
