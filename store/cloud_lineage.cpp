#include "cloud_lineage.h"

#include "private_folder.h"

#include "atomic_file.h"
#include "quorvel_error.h"
#include "sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QCryptographicHash>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString generationKey = QStringLiteral("generation");
const QString libraryUUIDKey = QStringLiteral("libraryUUID");
const QString lineageTokenKey = QStringLiteral("lineageToken");
const QString recordedAtKey = QStringLiteral("recordedAt");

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
    const QString standardized = QDir::cleanPath(QFileInfo(databasePath).absoluteFilePath());
    return QDir(m_directory).filePath(Sha256::hex(standardized.toUtf8()) + QStringLiteral(".json"));
}

std::optional<QuorvelCloudLineage> QuorvelCloudLineageStore::load(const QString& databasePath) const
{
    QFile file(recordPath(databasePath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(file.readAll());
}

void QuorvelCloudLineageStore::save(const QuorvelCloudLineage& lineage, const QString& databasePath) const
{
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

// A slot: magic, sequence, length, SHA-256 of the text, the JSON text, zeros.
constexpr char commitMagic[8] = { 'Q', 'V', 'C', 'O', 'M', 'M', '\x01', '\n' };
constexpr qint64 commitSlotHeader = 8 + 8 + 4 + 32;
constexpr qint64 commitSlotSize = 1024;

struct CommitSlot final {
    quint64 sequence = 0;
    QuorvelLastCommit commit;
};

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
    if (!read || !readBefore)
        return std::nullopt;
    return commit;
}

std::optional<CommitSlot> commitSlotOf(const QByteArray& slot)
{
    if (slot.size() != commitSlotSize || !slot.startsWith(QByteArray(commitMagic, sizeof commitMagic)))
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(slot.constData());
    const qint64 length = qFromBigEndian<quint32>(bytes + 16);
    if (length > commitSlotSize - commitSlotHeader)
        return std::nullopt;
    const QByteArray text = slot.mid(commitSlotHeader, length);
    if (QCryptographicHash::hash(text, QCryptographicHash::Sha256) != slot.mid(20, 32))
        return std::nullopt;
    const std::optional<QuorvelLastCommit> commit = commitOfText(text);
    if (!commit)
        return std::nullopt;
    return CommitSlot { qFromBigEndian<quint64>(bytes + 8), *commit };
}

bool writeAllAt(int descriptor, const QByteArray& bytes, off_t offset)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t done
            = ::pwrite(descriptor, bytes.constData() + written, size_t(bytes.size() - written), offset + off_t(written));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        written += done;
    }
    return true;
}

QByteArray commitSlot(quint64 sequence, const QuorvelLastCommit& commit)
{
    // QJsonObject keeps its keys sorted; 64-bit numbers go as text.
    const QJsonObject object {
        { QStringLiteral("generation"), QString::number(commit.generation) },
        { QStringLiteral("generationBefore"), QString::number(commit.generationBefore) },
        { QStringLiteral("libraryUUID"), commit.libraryUUID },
        { QStringLiteral("lineageToken"), commit.lineageToken },
        { QStringLiteral("tokenBefore"), commit.tokenBefore },
    };
    const QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (text.size() > commitSlotSize - commitSlotHeader)
        throw QuorvelError(QStringLiteral("The library's lineage is too long to record."));
    QByteArray slot(commitMagic, sizeof commitMagic);
    uchar numbers[12];
    qToBigEndian<quint64>(sequence, numbers);
    qToBigEndian<quint32>(quint32(text.size()), numbers + 8);
    slot.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    slot.append(QCryptographicHash::hash(text, QCryptographicHash::Sha256));
    slot.append(text);
    slot.append(QByteArray(commitSlotSize - slot.size(), '\0'));
    return slot;
}

}

QuorvelLastCommitStore::QuorvelLastCommitStore(QString directory)
    : m_directory(std::move(directory))
{
}

QString QuorvelLastCommitStore::recordPath(const QString& databasePath) const
{
    QString path = QuorvelCloudLineageStore(m_directory).recordPath(databasePath);
    path.chop(QStringLiteral(".json").size());
    return path + QStringLiteral(".commit");
}

std::optional<QuorvelLastCommit> QuorvelLastCommitStore::load(const QString& databasePath) const
{
    QFile file(recordPath(databasePath));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(2 * commitSlotSize + 1);
    if (bytes.size() != 2 * commitSlotSize)
        return std::nullopt;
    const std::optional<CommitSlot> first = commitSlotOf(bytes.left(commitSlotSize));
    const std::optional<CommitSlot> second = commitSlotOf(bytes.mid(commitSlotSize));
    if (first && (!second || first->sequence > second->sequence))
        return first->commit;
    if (second)
        return second->commit;
    return std::nullopt;
}

void QuorvelLastCommitStore::save(const QuorvelLastCommit& commit, const QString& databasePath, bool durable) const
{
    const QString path = recordPath(databasePath);
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor >= 0) {
        QByteArray bytes(2 * commitSlotSize, '\0');
        struct stat found { };
        if (::fstat(descriptor, &found) == 0 && S_ISREG(found.st_mode) && found.st_size == bytes.size()
            && ::pread(descriptor, bytes.data(), size_t(bytes.size()), 0) == ssize_t(bytes.size())) {
            const std::optional<CommitSlot> first = commitSlotOf(bytes.left(commitSlotSize));
            const std::optional<CommitSlot> second = commitSlotOf(bytes.mid(commitSlotSize));
            const quint64 firstSequence = first ? first->sequence : 0;
            const quint64 secondSequence = second ? second->sequence : 0;
            // Over the older slot: the newer one stays whole whatever becomes of this write.
            const bool overFirst = !first || (second && firstSequence < secondSequence);
            const bool written
                = writeAllAt(descriptor, commitSlot(std::max(firstSequence, secondSequence) + 1, commit),
                      overFirst ? 0 : off_t(commitSlotSize))
                && (!durable || ::fdatasync(descriptor) == 0);
            const int error = errno;
            ::close(descriptor);
            if (!written)
                throw QuorvelError(
                    QStringLiteral("Could not write “%1”: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
            return;
        }
        ::close(descriptor);
    }
    makePrivateFolder(m_directory);
    AtomicFile::write(path, commitSlot(1, commit) + QByteArray(commitSlotSize, '\0'));
}

void QuorvelLastCommitStore::remove(const QString& databasePath) const noexcept
{
    QFile::remove(recordPath(databasePath));
}
