#include "library_file_gate.h"

#include "app_directories.h"
#include "atomic_file.h"
#include "database_error.h"
#include "date_parser.h"
#include "private_folder.h"
#include "slotted_record.h"
#include "sqlite_database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QCryptographicHash>
#include <QSet>
#include <QtEndian>

#include <sqlite3.h>

#include <cerrno>
#include <functional>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace {

const char* const journalSuffixes[] = { "-journal", "-wal" };

DatabaseError unavailable(const QString& whatIs, const QString& path, const QString& state, const QString& wayOn)
{
    return DatabaseError::open(QStringLiteral("%1 “%2” is %3. It may still be syncing, or be on a disk that is not "
                                              "connected. %4")
                                   .arg(whatIs, path, state, wayOn));
}

quint32 bigEndian(const QByteArray& bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return quint32(quint8(bytes.at(at + i))); };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

QByteArray readAt(QFile& file, qint64 offset, qint64 size)
{
    if (!file.seek(offset))
        return {};
    const QByteArray bytes = file.read(size);
    return bytes.size() == size ? bytes : QByteArray();
}

// A write-ahead log's header: its magic, then from byte 12 the checkpoint count and the two salts
// SQLite draws anew each time it starts the log over. Nothing when SQLite would apply nothing of it.
constexpr qsizetype walHeaderSize = 32;
std::optional<QByteArray> logIdentity(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray header = readAt(file, 0, walHeaderSize);
    if (header.isEmpty())
        return std::nullopt;
    const quint32 magic = bigEndian(header, 0);
    if (magic != 0x377f0682 && magic != 0x377f0683)
        return std::nullopt;
    return header.mid(12, 12);
}

// The digests of the first page images a write-ahead log holds in frames of the given salts (bytes
// 16-23 of a header): what a checkpoint of it may have written as the main file's first page.
QSet<QString> logFirstPages(const QString& path, const QList<QByteArray>& salts)
{
    QSet<QString> digests;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return digests;
    const QByteArray header = readAt(file, 0, walHeaderSize);
    if (header.isEmpty())
        return digests;
    const qint64 pageSize = bigEndian(header, 8);
    if (pageSize < 512 || pageSize > 65536)
        return digests;
    constexpr qint64 frameHeaderSize = 24;
    for (qint64 at = walHeaderSize;; at += frameHeaderSize + pageSize) {
        const QByteArray frame = readAt(file, at, frameHeaderSize);
        if (frame.isEmpty())
            break;
        if (bigEndian(frame, 0) != 1 || !salts.contains(frame.mid(8, 8)))
            continue;
        const QByteArray image = readAt(file, at + frameHeaderSize, pageSize);
        if (image.isEmpty())
            break;
        digests.insert(QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()));
    }
    return digests;
}

// Whether the database header says the file is kept with a write-ahead log (bytes 18 and 19, the
// read and write versions, are 2; a rollback journal's are 1).
bool keepsALog(const QString& databasePath)
{
    QFile file(databasePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = readAt(file, 0, 20);
    return header.startsWith(QByteArrayLiteral("SQLite format 3\0")) && header.at(18) == 2 && header.at(19) == 2;
}

// The log SQLite starts over after a full checkpoint counts one more checkpoint and one more first salt.
bool isLogStartedOver(const QByteArray& marked, const QByteArray& found)
{
    return marked.size() == 12 && found.size() == 12 && bigEndian(found, 0) == bigEndian(marked, 0) + 1
        && bigEndian(found, 4) == bigEndian(marked, 4) + 1;
}

// A rollback journal: segments, each a header of one sector (magic, record count, checksum seed,
// the file's size in pages before the change, sector size, page size) and then its records (page
// number, the page as it was, checksum).
const QByteArray journalMagic = QByteArray::fromHex("d9d505f920a163d7");
constexpr qint64 journalHeaderFields = 28;

struct JournalOutline final {
    qint64 originalPages = 0;
    qint64 pageSize = 0;
};

// Walks the page images SQLite would roll back, in order, while visit returns true. Nothing for a
// journal whose first header was never completed (SQLite rolls back nothing of it); a header of
// impossible sizes reads as nothing either, with unreadable set.
std::optional<JournalOutline> walkJournal(QFile& file,
    const std::function<bool(const JournalOutline& outline, qint64 page, const QByteArray& image)>& visit,
    bool& unreadable)
{
    unreadable = false;
    const QByteArray first = readAt(file, 0, journalHeaderFields);
    if (first.isEmpty() || !first.startsWith(journalMagic))
        return std::nullopt;
    const JournalOutline outline { bigEndian(first, 16), bigEndian(first, 24) };
    const qint64 sectorSize = bigEndian(first, 20);
    const qint64 pageSize = outline.pageSize;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0 || sectorSize < 32
        || sectorSize > 65536 || (sectorSize & (sectorSize - 1)) != 0) {
        unreadable = true;
        return std::nullopt;
    }
    const qint64 recordSize = 4 + pageSize + 4;
    qint64 offset = 0;
    while (true) {
        const QByteArray header = readAt(file, offset, journalHeaderFields);
        if (header.isEmpty() || !header.startsWith(journalMagic))
            return outline;
        const quint32 seed = bigEndian(header, 12);
        qint64 records = bigEndian(header, 8);
        qint64 at = offset + sectorSize;
        if (records == 0xffffffff)
            records = (file.size() - at) / recordSize;
        for (qint64 i = 0; i < records; ++i, at += recordSize) {
            const QByteArray record = readAt(file, at, recordSize);
            if (record.isEmpty())
                return outline;
            const qint64 page = bigEndian(record, 0);
            const QByteArray image = record.mid(4, pageSize);
            // SQLite's checksum: the seed and every 200th byte from the end. A record that fails it
            // ends the rollback.
            quint32 sum = seed;
            for (qint64 byte = pageSize - 200; byte > 0; byte -= 200)
                sum += quint8(image.at(byte));
            if (page == 0 || sum != bigEndian(record, 4 + pageSize))
                return outline;
            if (!visit(outline, page, image))
                return outline;
        }
        offset = (at + sectorSize - 1) / sectorSize * sectorSize;
    }
}

// The journal's outline and the image of the first page it would put back, when it holds one.
struct JournalStart final {
    std::optional<JournalOutline> outline;
    std::optional<QByteArray> firstImage;
    bool unreadable = false;
};

JournalStart journalStart(QFile& file)
{
    JournalStart start;
    start.outline = walkJournal(
        file,
        [&](const JournalOutline&, qint64 page, const QByteArray& image) {
            if (page != 1)
                return true;
            start.firstImage = image;
            return false;
        },
        start.unreadable);
    return start;
}

// The database header's page size, at bytes 16-17 (1 stands for 65536); nothing for a file that is
// no database.
std::optional<qint64> pageSizeOf(QFile& file)
{
    const QByteArray header = readAt(file, 0, 100);
    if (!header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return std::nullopt;
    const qint64 size = quint16(quint8(header.at(16)) << 8 | quint8(header.at(17)));
    return size == 1 ? 65536 : size;
}

QString digestOf(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The main file's first page: what it holds there, or as much of it as the file has.
QByteArray firstPageOf(QFile& file)
{
    const std::optional<qint64> pageSize = pageSizeOf(file);
    if (!file.seek(0))
        return {};
    return file.read(pageSize.value_or(4096));
}

// The file change counter (bytes 24-27) and the counter the version number was written at (92-95):
// in rollback mode each commit writes page 1 with both one past the counter it began on.
constexpr qsizetype changeCounterAt = 24;
constexpr qsizetype versionValidForAt = 92;

bool isUserSpaceFileSystem(const QString& path)
{
    constexpr decltype(statfs::f_type) fuseMagic = 0x65735546;
    struct statfs found { };
    return ::statfs(QFile::encodeName(path).constData(), &found) == 0 && found.f_type == fuseMagic;
}

const QString openAgain = QStringLiteral("Open Quorvel again once it is there.");

void moveFile(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return;
    const int error = errno;
    if (error == EXDEV) {
        QFile file(from);
        if (file.copy(to) && QFile::remove(from))
            return;
        QFile::remove(to);
        throw QuorvelError(QStringLiteral("Could not move “%1” to “%2”: %3").arg(from, to, file.errorString()));
    }
    throw QuorvelError(
        QStringLiteral("Could not move “%1” to “%2”: %3").arg(from, to, QString::fromLocal8Bit(std::strerror(error))));
}

}

LibraryFileGate::LibraryFileGate(QString databasePath, const QuorvelCloudLineageStore& lineage)
    : m_databasePath(std::move(databasePath))
    , m_lineage(lineage)
{
}

bool LibraryFileGate::isEmptyFile() const
{
    const QFileInfo file(m_databasePath);
    return file.isFile() && file.size() == 0;
}

void LibraryFileGate::refuseEmptyFile(const QString& wayOn, const QString& whatIs) const
{
    if (isEmptyFile())
        throw unavailable(whatIs, m_databasePath, QStringLiteral("empty"), wayOn);
}

void LibraryFileGate::refuseMissingRecordedLibrary() const
{
    const QString record = m_lineage.recordPath(m_databasePath);
    if (QFileInfo::exists(m_databasePath) || !QFileInfo::exists(record))
        return;
    // A library removed on purpose: the record is what keeps a new one from being made.
    throw unavailable(QStringLiteral("The library file"), m_databasePath, QStringLiteral("missing"),
        openAgain + QStringLiteral(" To start a new library there instead, remove “%1”.").arg(record));
}

QString LibraryFileGate::startNewLibraryWayOn() const
{
    return openAgain + QStringLiteral(" To start a new library there instead, remove “%1”.").arg(m_databasePath);
}

QStringList LibraryFileGate::journalsWithContent() const
{
    // An empty journal or log holds nothing SQLite would apply.
    QStringList journals;
    for (const char* suffix : journalSuffixes) {
        const QFileInfo journal(m_databasePath + QLatin1String(suffix));
        if (journal.isFile() && journal.size() > 0)
            journals.append(journal.filePath());
    }
    return journals;
}

std::optional<LibraryFileMark> LibraryFileMark::ofFile(const QString& databasePath, const SQLiteDatabase* open)
{
    struct stat found { };
    if (::stat(QFile::encodeName(databasePath).constData(), &found) != 0 || !S_ISREG(found.st_mode))
        return std::nullopt;
    LibraryFileMark mark;
    mark.device = QString::number(quint64(found.st_dev));
    mark.inode = QString::number(quint64(found.st_ino));
    mark.size = qint64(found.st_size);
    mark.modified = qint64(found.st_mtim.tv_sec) * 1'000'000'000 + found.st_mtim.tv_nsec;
    if (open) {
        // Left empty when it cannot be read: the mark is then judged as one without it.
        if (const std::optional<QByteArray> first = open->openFileFirstPage())
            mark.firstPage = digestOf(*first);
    } else if (QFile file(databasePath); file.open(QIODevice::ReadOnly)) {
        mark.firstPage = digestOf(firstPageOf(file));
    }
    const QString log = databasePath + QStringLiteral("-wal");
    if (QFileInfo(log).size() > 0)
        mark.log = QString::fromLatin1(logIdentity(log).value_or(QByteArray()).toHex());
    return mark;
}

bool LibraryFileGate::holdsALog(const QString& path)
{
    return !logIdentity(path).value_or(QByteArray()).isEmpty();
}

bool LibraryFileGate::journalsBelongToTheFile(
    bool previousRunBrokeOff, const std::optional<QuorvelLastCommit>& lastCommit) const
{
    if (!previousRunBrokeOff)
        return false;
    const std::optional<QuorvelCloudLineage> record = m_lineage.load(m_databasePath);
    if (!record)
        return false;
    if (!QFileInfo::exists(markPath()))
        return journalsAreNoOlderThan(*record);
    const std::optional<LibraryFileMark> marked = recordedMark();
    const std::optional<LibraryFileMark> found = LibraryFileMark::ofFile(m_databasePath);
    // A disk mounted anew may have another device number, and FUSE numbers inodes anew at each mount.
    if (!marked || !found || (found->inode != marked->inode && !isUserSpaceFileSystem(m_databasePath)))
        return false;
    const bool firstPageMarked = !marked->firstPage.isEmpty();
    const bool asMarked = found->size == marked->size && found->modified == marked->modified
        && (!firstPageMarked || found->firstPage == marked->firstPage);
    for (const QString& journal : journalsWithContent()) {
        if (journal.endsWith(QStringLiteral("-wal"))) {
            const std::optional<QByteArray> log = logIdentity(journal);
            // A log SQLite does not take (no header yet) applies nothing.
            if (!log)
                continue;
            const QByteArray markedLog = QByteArray::fromHex(marked->log.toLatin1());
            // The first commit after a mark of the file with no log begins one, with salts SQLite
            // draws then and no checkpoint counted; it writes nothing into the main file.
            // Only a library kept with a log begins one: a file that keeps a rollback journal says so in
            // its header, and a log beside it was written elsewhere.
            if (markedLog.isEmpty()) {
                if (!asMarked || bigEndian(*log, 0) != 0 || !keepsALog(m_databasePath))
                    return false;
                continue;
            }
            if (*log != markedLog && !isLogStartedOver(markedLog, *log))
                return false;
            // Only a checkpoint of this log changes the main file under it, and it writes there only
            // what the log holds: the first page is the marked one or one of the log's.
            if (!asMarked) {
                if (!marked->checkpointing)
                    return false;
                if (firstPageMarked && found->firstPage != marked->firstPage
                    && !logFirstPages(journal, { log->mid(4, 8), markedLog.mid(4, 8) }).contains(found->firstPage))
                    return false;
            }
            continue;
        }
        // A file system that keeps whole seconds dates a change cut off within the second of the mark
        // as the file marked: only its first page tells.
        if (asMarked && (!firstPageMarked || marked->modified % 1'000'000'000 != 0)) {
            if (!journalChangesNothing(journal))
                return false;
            continue;
        }
        if (!firstPageMarked) {
            // The change was cut off while it wrote into the file: it began on a file of the marked size.
            QFile file(journal);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            const QByteArray header = readAt(file, 0, journalHeaderFields);
            if (header.isEmpty() || !header.startsWith(journalMagic))
                continue;
            if (qint64(bigEndian(header, 16)) * bigEndian(header, 24) != marked->size)
                return false;
            continue;
        }
        if (!journalBeganOnTheMarkedFile(journal, *marked, lastCommit))
            return false;
    }
    return true;
}

bool LibraryFileGate::journalsWereWrittenHere() const
{
    const std::optional<LibraryFileMark> marked = recordedMark();
    if (!marked)
        return false;
    bool any = false;
    for (const QString& journal : journalsWithContent()) {
        if (journal.endsWith(QStringLiteral("-wal"))) {
            const std::optional<QByteArray> log = logIdentity(journal);
            const QByteArray markedLog = QByteArray::fromHex(marked->log.toLatin1());
            if (!log || markedLog.isEmpty() || (*log != markedLog && !isLogStartedOver(markedLog, *log)))
                return false;
            any = true;
            continue;
        }
        // A rollback journal holding the marked file's first page, as it was when the change began.
        QFile file(journal);
        if (marked->firstPage.isEmpty() || !file.open(QIODevice::ReadOnly))
            return false;
        const JournalStart start = journalStart(file);
        if (!start.outline || !start.firstImage || start.outline->originalPages * start.outline->pageSize != marked->size
            || digestOf(*start.firstImage) != marked->firstPage)
            return false;
        any = true;
    }
    return any;
}

bool LibraryFileGate::journalBeganOnTheMarkedFile(
    const QString& journal, const LibraryFileMark& marked, const std::optional<QuorvelLastCommit>& lastCommit) const
{
    QFile file(journal);
    QFile main(m_databasePath);
    if (!file.open(QIODevice::ReadOnly) || !main.open(QIODevice::ReadOnly))
        return false;
    const auto [outline, firstImage, unreadable] = journalStart(file);
    // SQLite rolls back nothing of it.
    if (!outline)
        return !unreadable;
    // The change began on the file as marked: of its size, and with its first page, when it holds one.
    if (outline->originalPages * outline->pageSize != marked.size)
        return false;
    if (firstImage && digestOf(*firstImage) != marked.firstPage)
        return false;
    // SQLite writes page 1 only as the change commits, before any other page (it stays in use
    // throughout the change): a main file with the marked first page holds nothing of the change
    // there. This machine's connections to a library kept with a rollback journal write nothing of
    // a change into the file before it commits (no cache spill), so the file is then as marked and
    // the journal puts back nothing. Another copy of the library, one commit on from the file this
    // machine's last commit began on, has the same first page and the lineage of its own commit;
    // a change that an earlier version wrote out early left the lineage of the last commit.
    const QByteArray first = firstPageOf(main);
    if (digestOf(first) == marked.firstPage) {
        if (!lastCommit || journalChangesNothing(journal))
            return true;
        const std::optional<QuorvelCloudLineage> lineage = lineageAsItLies();
        return !lineage
            || (lineage->libraryUUID == lastCommit->libraryUUID && lineage->lineageToken == lastCommit->lineageToken);
    }
    // The change was cut off while it committed: the first page is the one it wrote, its change
    // counter one past the one it began on. Anything else is a file written over since.
    if (!firstImage || first.size() != firstImage->size() || first.size() < 100)
        return false;
    const quint32 counter = bigEndian(first, changeCounterAt);
    if (counter != bigEndian(*firstImage, changeCounterAt) + 1 || bigEndian(first, versionValidForAt) != counter)
        return false;
    // Its lineage row is the one it began on or the one it writes, both in this machine's record of
    // its last commit, made before the commit writes into the file. Another copy one commit on from
    // the marked file has its own. A file torn mid-commit whose row cannot be read is judged by its
    // first page alone.
    if (!lastCommit)
        return true;
    const std::optional<QuorvelCloudLineage> lineage = lineageAsItLies();
    return !lineage
        || (lineage->libraryUUID == lastCommit->libraryUUID
            && (lineage->lineageToken == lastCommit->lineageToken || lineage->lineageToken == lastCommit->tokenBefore));
}

std::optional<QuorvelCloudLineage> LibraryFileGate::lineageAsItLies() const
{
    try {
        const std::unique_ptr<SQLiteDatabase> file = SQLiteDatabase::openAsItLies(m_databasePath);
        const SQLiteRows rows = file->query(
            QStringLiteral("SELECT library_uuid, lineage_token FROM library_metadata WHERE singleton = 1"));
        if (rows.isEmpty())
            return std::nullopt;
        QuorvelCloudLineage lineage;
        lineage.libraryUUID = rows.first().string(u"library_uuid");
        lineage.lineageToken = rows.first().string(u"lineage_token");
        return lineage;
    } catch (const DatabaseError&) {
        return std::nullopt;
    }
}

bool LibraryFileGate::journalsAreNoOlderThan(const QuorvelCloudLineage& record) const
{
    const std::optional<QDateTime> recordedAt = DateParser::date(record.recordedAt);
    if (!recordedAt)
        return false;
    const QDateTime earliest = recordedAt->addSecs(-journalGraceSeconds);
    for (const QString& journal : journalsWithContent()) {
        if (QFileInfo(journal).lastModified() < earliest)
            return false;
    }
    return true;
}

bool LibraryFileGate::journalChangesNothing(const QString& journal) const
{
    QFile file(journal);
    QFile main(m_databasePath);
    if (!file.open(QIODevice::ReadOnly) || !main.open(QIODevice::ReadOnly))
        return false;
    bool changes = false;
    bool unreadable = false;
    const std::optional<JournalOutline> outline = walkJournal(
        file,
        [&](const JournalOutline& found, qint64 page, const QByteArray& image) {
            changes = page <= found.originalPages && readAt(main, (page - 1) * found.pageSize, found.pageSize) != image;
            return !changes;
        },
        unreadable);
    // SQLite rolls back nothing of a journal whose header was never completed.
    if (!outline)
        return !unreadable;
    // Rolling back also cuts the file to, or grows it to, its size before the change.
    return !changes && main.size() == outline->originalPages * outline->pageSize;
}

QStringList LibraryFileGate::moveJournalsAside(const QString& keptPath) const
{
    QStringList kept;
    for (const QString& journal : journalsWithContent()) {
        const QString destination = keptPath + journal.mid(m_databasePath.size());
        moveFile(journal, destination);
        kept.append(destination);
    }
    return kept;
}

bool LibraryFileGate::journalIsToBeTried() const
{
    if (!journalsWithContent().contains(m_databasePath + QStringLiteral("-journal")))
        return false;
    const std::optional<LibraryFileMark> marked = recordedMark();
    const std::optional<LibraryFileMark> found = LibraryFileMark::ofFile(m_databasePath);
    if (!marked || !found)
        return true;
    // A mark of an earlier version has no first page: its date stands in for it.
    return found->size != marked->size
        || (marked->firstPage.isEmpty() ? found->modified != marked->modified : found->firstPage != marked->firstPage);
}

QStringList LibraryFileGate::trialCopyPaths() const
{
    return { QuorvelCloudLineageStore(markFolder()).pathBeside(m_databasePath, QStringLiteral(".trial.db")),
        QFileInfo(m_databasePath).dir().filePath(QStringLiteral("Quorvel Journal Trial.db")) };
}

LibraryFileGate::TrialOutcome LibraryFileGate::tryJournalOnACopy() const
{
    const QString journal = m_databasePath + QStringLiteral("-journal");
    const QStringList copies = trialCopyPaths();
    // A trial cut off by a crash left its copy under one of these names, in either place; the journal
    // is still beside the file.
    for (const QString& copy : copies)
        SQLiteDatabase::removeFiles(copy);
    for (const QString& copy : copies) {
        const QString folder = QFileInfo(copy).path();
        if (folder == markFolder()) {
            try {
                makePrivateFolder(folder);
            } catch (const QuorvelError&) {
                continue;
            }
        }
        std::optional<bool> whole;
        if (QFile::copy(m_databasePath, copy) && QFile::copy(journal, copy + QStringLiteral("-journal"))) {
            try {
                SQLiteDatabase replayed(copy, false);
                whole = replayed.integrityCheck();
            } catch (const DatabaseError& error) {
                // A copy SQLite could not write its rollback into says nothing of the journal.
                if (isDamage(error))
                    whole = false;
            }
        }
        SQLiteDatabase::removeFiles(copy);
        if (whole)
            return { *whole ? Trial::whole : Trial::damaged, folder };
    }
    return { Trial::noRoom, {} };
}

QString LibraryFileGate::markFolder()
{
    // This machine's own folder: a chosen folder's records travel with it to other machines, whose
    // marks of the library at the same path would stand in for this one's.
    return QDir(QDir::cleanPath(AppDirectories::supportDirectory())).filePath(QStringLiteral("Cloud Library State"));
}

QString LibraryFileGate::markPath() const
{
    return QuorvelCloudLineageStore(markFolder()).pathBeside(m_databasePath, QStringLiteral(".mark"));
}

namespace {

// The mark is rewritten after each commit of the library, in place with one data sync.
constexpr SlottedRecord::Form markForm { "QVMARK\x02\n", 4096 };

std::optional<LibraryFileMark> markOfText(const QByteArray& text)
{
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    const QJsonValue size = object.value(u"size");
    const QJsonValue modified = object.value(u"modified");
    if (!object.value(u"device").isString() || !object.value(u"inode").isString() || !size.isString()
        || !modified.isString())
        return std::nullopt;
    bool sizeRead = false;
    bool modifiedRead = false;
    LibraryFileMark mark;
    mark.device = object.value(u"device").toString();
    mark.inode = object.value(u"inode").toString();
    mark.size = size.toString().toLongLong(&sizeRead);
    mark.modified = modified.toString().toLongLong(&modifiedRead);
    mark.log = object.value(u"log").toString();
    mark.checkpointing = object.value(u"checkpointing").toBool();
    mark.logInFile = object.value(u"logInFile").toBool();
    mark.firstPage = object.value(u"firstPage").toString();
    if (!sizeRead || !modifiedRead)
        return std::nullopt;
    return mark;
}


}

std::optional<LibraryFileMark> LibraryFileGate::recordedMark() const
{
    QFile file(markPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // A mark of an earlier version, written whole.
    if (!SlottedRecord::hasForm(bytes, markForm))
        return markOfText(bytes);
    const std::optional<QByteArray> text = SlottedRecord::newestText(bytes, markForm);
    return text ? markOfText(*text) : std::nullopt;
}

void LibraryFileGate::recordMark(const LibraryFileMark& mark) const
{
    makePrivateFolder(markFolder());
    // QJsonObject keeps its keys sorted; 64-bit numbers go as text.
    const QJsonObject object {
        { QStringLiteral("checkpointing"), mark.checkpointing },
        { QStringLiteral("device"), mark.device },
        { QStringLiteral("firstPage"), mark.firstPage },
        { QStringLiteral("inode"), mark.inode },
        { QStringLiteral("log"), mark.log },
        { QStringLiteral("logInFile"), mark.logInFile },
        { QStringLiteral("modified"), QString::number(mark.modified) },
        { QStringLiteral("path"), QDir::cleanPath(QFileInfo(m_databasePath).absoluteFilePath()) },
        { QStringLiteral("size"), QString::number(mark.size) },
    };
    SlottedRecord::write(markPath(), QJsonDocument(object).toJson(QJsonDocument::Indented), markForm, true);
}

namespace {

// Written once per stop; its checksum tells a record cut short from one that says something.
constexpr SlottedRecord::Form damagedStopForm { "QVDAMG\x01\n", 512 };

}

QString LibraryFileGate::damagedStopPath() const
{
    return QuorvelCloudLineageStore(markFolder()).pathBeside(m_databasePath, QStringLiteral(".damaged"));
}

std::optional<LibraryFileGate::DamagedStop> LibraryFileGate::damagedStop() const
{
    QFile file(damagedStopPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<QByteArray> text
        = SlottedRecord::newestText(file.read(64 * damagedStopForm.slotUnit + 1), damagedStopForm);
    if (!text)
        return std::nullopt;
    const std::optional<LibraryFileMark> damaged = markOfText(*text);
    const QJsonObject object = QJsonDocument::fromJson(*text).object();
    const QString uuid = object.value(u"libraryUUID").toString();
    if (!damaged || uuid.isEmpty() || !object.value(u"copy").isString())
        return std::nullopt;
    return DamagedStop { *damaged, uuid, object.value(u"copy").toString() };
}

void LibraryFileGate::recordDamagedStop(const DamagedStop& stop) const
{
    makePrivateFolder(markFolder());
    const QJsonObject object {
        { QStringLiteral("copy"), stop.copy },
        { QStringLiteral("device"), stop.file.device },
        { QStringLiteral("inode"), stop.file.inode },
        { QStringLiteral("libraryUUID"), stop.libraryUUID },
        { QStringLiteral("modified"), QString::number(stop.file.modified) },
        { QStringLiteral("path"), QDir::cleanPath(QFileInfo(m_databasePath).absoluteFilePath()) },
        { QStringLiteral("size"), QString::number(stop.file.size) },
    };
    SlottedRecord::write(damagedStopPath(), QJsonDocument(object).toJson(QJsonDocument::Indented), damagedStopForm, true);
}

void LibraryFileGate::clearDamagedStop() const noexcept
{
    QFile::remove(damagedStopPath());
}

bool LibraryFileGate::isTheDamagedFile(const DamagedStop& stop, const LibraryFileMark& found) noexcept
{
    return found.device == stop.file.device && found.inode == stop.file.inode && found.size == stop.file.size
        && found.modified == stop.file.modified;
}

QString LibraryFileGate::creatingNotePath() const
{
    return m_lineage.pathBeside(m_databasePath, QStringLiteral(".creating"));
}

void LibraryFileGate::noteCreating() const
{
    makePrivateFolder(m_lineage.directory());
    AtomicFile::write(creatingNotePath(), m_databasePath.toUtf8());
}

void LibraryFileGate::clearCreatingNote() const noexcept
{
    QFile::remove(creatingNotePath());
}

bool LibraryFileGate::isUnfinishedCreation() const
{
    return isEmptyFile() && QFileInfo::exists(creatingNotePath());
}

bool LibraryFileGate::isDamage(const DatabaseError& error)
{
    // SQLite names a damaged schema in its own words, with the damage after them.
    const QString& message = error.message();
    return message == QString::fromUtf8(sqlite3_errstr(SQLITE_CORRUPT))
        || message == QString::fromUtf8(sqlite3_errstr(SQLITE_NOTADB))
        || message.startsWith(QStringLiteral("malformed database schema"));
}
