// The library file's rules, tried through paths their own tests do not take: crashes at the
// store's own checkpoints followed by what a sync client brings in, and holders of the lease that
// this machine can only see from outside.
#include "library_store.h"

#include "app_directories.h"
#include "cloud_lineage.h"
#include "database_error.h"
#include "goodreads_feed_book.h"
#include "library_file_gate.h"
#include "library_lease.h"
#include "atomic_file.h"
#include "process_files.h"
#include "reliability_error.h"
#include "sqlite_database.h"

#include "cut_off_change.h"
#include "stop_processes.h"
#include "event_waits.h"
#include "temp_environment.h"
#include "virtual_lease_clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <future>
#include <optional>
#include <random>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace {

// From here on this process is killed (SIGSYS) at its first write to the file at path through a
// descriptor open now: a crash at that very write, whatever ran before it.
void killAtTheFirstWriteTo(const QString& path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    std::vector<quint32> descriptors;
    for (const QFileInfo& entry : QDir("/proc/self/fd").entryInfoList(QDir::Files | QDir::System)) {
        if (entry.symLinkTarget() == target)
            descriptors.push_back(entry.fileName().toUInt());
    }
    if (target.isEmpty() || descriptors.empty())
        std::_Exit(3);
    const std::vector<quint32> writes { SYS_write, SYS_pwrite64, SYS_writev, SYS_pwritev, SYS_pwritev2 };
    std::vector<sock_filter> program { BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)) };
    // A write jumps past the other calls and the allowing return to the descriptors' checks.
    for (std::size_t i = 0; i < writes.size(); ++i)
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, writes[i], quint8(writes.size() - i), 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    for (const quint32 descriptor : descriptors) {
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, descriptor, 0, 1));
        program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    const sock_fprog filter { static_cast<unsigned short>(program.size()), program.data() };
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
        || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) != 0)
        std::_Exit(4);
}

// A crash is a child process that ends abruptly. GoogleTest runs the test again in that child:
// there it skips what the parent made and works on the parent's folders.
class LibraryAdversityTest : public TempEnvironmentTest {
public:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        const QByteArray parent = qgetenv("QUORVEL_CRASH_TEST_ROOT");
        m_inChild = !parent.isEmpty();
        m_base = m_inChild ? QFile::decodeName(parent) : root();
        setEnv("QUORVEL_CRASH_TEST_ROOT", QFile::encodeName(m_base));
        setEnv("HOME", QFile::encodeName(m_base + "/home"));
        setEnv("XDG_DATA_HOME", QFile::encodeName(m_base + "/data"));
        setEnv("XDG_CONFIG_HOME", QFile::encodeName(m_base + "/config"));
    }

    QString support() const { return QDir::cleanPath(AppDirectories::supportDirectory()); }
    QStringList recoveryFiles(const QString& folder) const
    {
        return QDir(folder + "/Recovery").entryList(QDir::Files, QDir::Name);
    }

    static void addTitle(LibraryStore& store, const QString& title, const QString& notes = {})
    {
        store.addManualBook({ .title = title, .author = "A", .shelf = "read", .userRating = 0, .notes = notes },
            std::nullopt);
    }

    // The titles, sorted and joined.
    static std::string titlesOf(LibraryStore& store)
    {
        QStringList titles;
        for (const Book& book : store.books())
            titles.append(book.title);
        titles.sort();
        return titles.join(", ").toStdString();
    }

    // A library of one title in the folder (the support folder without one), closed cleanly.
    static void makeLibrary(const std::optional<QString>& folder, const QString& title)
    {
        LibraryStore store(folder);
        store.prepare(false);
        addTitle(store, title);
        store.shutdown();
    }

    // A file SQLite takes for no database at all, whatever this machine recorded of it.
    static void damageHeader(const QString& file)
    {
        QByteArray bytes = readFile(file);
        bytes.replace(0, 16, QByteArray(16, 'x'));
        writeFile(file, bytes);
    }

protected:
    bool m_inChild = false;
    QString m_base;
};

// The store writes a long log into the file between two marks; a crash in between leaves a mark that
// says a checkpoint may be under way. A sync client then writes the library as another machine left
// it over the file in place: this machine's log must not be replayed into that file, and the file,
// which lacks this machine's last commits, is not opened.
TEST_F(LibraryAdversityTest, ALogCutOffInItsCheckpointIsNotReplayedIntoAFileWrittenOverInPlace)
{
    const QString file = support() + "/quorvel.db";
    const QString other = m_base + "/other";
    if (!m_inChild) {
        makeLibrary(std::nullopt, "Kept");
        ASSERT_TRUE(QDir().mkpath(other));
        ASSERT_TRUE(QFile::copy(file, other + "/quorvel.db"));
        LibraryStore elsewhere(other);
        elsewhere.prepare(false);
        addTitle(elsewhere, "Theirs");
        elsewhere.shutdown();
    }
    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    setEnv("QUORVEL_FAILURE_POINT", "checkpoint-before-mark");
    const auto writeUntilTheCheckpoint = [&] {
        LibraryStore store;
        store.prepare(false);
        for (int title = 0; title < 400; ++title)
            addTitle(store, QString("Long %1").arg(title, 3, 10, QChar('0')), QString(20'000, 'n'));
        std::_Exit(1);
    };
    EXPECT_EXIT(writeUntilTheCheckpoint(), ::testing::ExitedWithCode(86), "");
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);
    ASSERT_GT(QFileInfo(file + "-wal").size(), 0);
    const QByteArray theirs = readFile(other + "/quorvel.db");
    writeFile(file, theirs);
    const QByteArray logAsFound = readFile(file + "-wal");

    // A history that split from this machine's before its last commits: the start stops.
    LibraryStore store;
    EXPECT_THROW(store.prepare(true), QuorvelReliabilityError);

    SQLiteDatabase arrived(file, true);
    EXPECT_EQ(arrived.scalar("SELECT group_concat(title, ', ') FROM (SELECT title FROM goodreads_books ORDER BY title)")
                  ->optionalString()
                  .value_or(QString()),
        "Kept, Theirs")
        << "the library as it arrived, without this machine's log";
    EXPECT_TRUE(arrived.integrityCheck());
    const QStringList kept = recoveryFiles(support());
    const QStringList keptLogs = kept.filter("-wal");
    EXPECT_TRUE(keptLogs.size() == 1 && readFile(support() + "/Recovery/" + keptLogs.first()) == logAsFound)
        << "the log is kept aside: " << kept.join(", ").toStdString();
    EXPECT_TRUE(store.takeOpeningNotice());
}

// A chosen folder's library keeps a rollback journal, so a write-ahead log beside it after a crash is
// none of this machine's: a copy elsewhere that writes one (another program, or another version) left
// it there, begun anew on its own copy. SQLite would apply it to whatever file it finds.
TEST_F(LibraryAdversityTest, ALogBesideALibraryThatKeepsARollbackJournalIsNotReplayed)
{
    const QString library = m_base + "/chosen/Library";
    const QString file = library + "/quorvel.db";
    makeLibrary(library, "Kept");
    ASSERT_TRUE(QDir().mkpath(m_base + "/other"));
    ASSERT_TRUE(QFile::copy(file, m_base + "/other/quorvel.db"));
    QByteArray foreignLog;
    {
        SQLiteDatabase other(m_base + "/other/quorvel.db", false);
        other.executeScript("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
        other.execute("UPDATE goodreads_books SET title = 'Theirs' WHERE title = 'Kept'");
        foreignLog = readFile(m_base + "/other/quorvel.db-wal");
    }
    ASSERT_GT(foreignLog.size(), 32);
    {
        LibraryStore store(library);
        store.prepare(false);
        addTitle(store, "Mine");
        // Ended abruptly: the store is left as a crash leaves it, its run record unclean.
    }
    writeFile(file + "-wal", foreignLog);

    LibraryStore store(library);
    store.prepare(true);

    EXPECT_EQ(titlesOf(store), "Kept, Mine");
    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    EXPECT_EQ(recoveryFiles(library).filter("-wal").size(), 1) << recoveryFiles(library).join(", ").toStdString();
    EXPECT_TRUE(store.takeOpeningNotice());
}

// In a chosen folder each commit writes the first page with a change counter one on; the journal of
// a change cut off here is replayed where the file's first page is the marked one (the change wrote
// nothing into the file yet) or one commit on (a commit cut off midway). Another copy of the library
// written over the file in place before the next start can have either: one that made one commit of
// its own from the file this machine's last commit began on shares the marked first page, one that
// made one commit from the marked file is one on. The journal began on the file marked, but is not
// the file's there now: it is kept aside, and the file is judged as it came (the first has not seen
// this machine's last commit, so it is refused as another history).
class ForkedCopyTest : public LibraryAdversityTest, public ::testing::WithParamInterface<bool> {
protected:
    static void setNotes(const QString& folder, const QString& notes)
    {
        LibraryStore store(folder);
        store.prepare(false);
        const QList<Book> books = store.books();
        const auto kept = std::find_if(books.begin(), books.end(), [](const Book& book) { return book.title == "Kept"; });
        ASSERT_NE(kept, books.end());
        store.updateBook(store.libraryInstance(), kept->id, 0, "read", notes);
        store.shutdown();
    }
};

TEST_P(ForkedCopyTest, AJournalIsNotReplayedIntoAnotherCopysFileWhoseFirstPageFits)
{
    const bool sameFirstPage = GetParam();
    const QString library = m_base + "/chosen/Library";
    const QString file = library + "/quorvel.db";
    const QString other = m_base + "/other";
    makeLibrary(library, "Kept");
    {
        LibraryStore store(library);
        store.prepare(false);
        QList<GoodreadsFeedBook> pad;
        for (int book = 0; book < 300; ++book)
            pad.append({ .goodreadsID = QString("pad:%1").arg(book), .title = "Pad", .author = "A", .shelf = "read",
                .userRating = 0, .summary = QString(1000, 'p'), .goodreadsURL = QUrl("https://example.org/pad") });
        store.upsertGoodreadsBooks(pad);
        store.shutdown();
    }
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(QFile::copy(file, other + "/quorvel.db"));
    setNotes(other, "Theirs");
    if (sameFirstPage)
        setNotes(library, "Mine");
    const QByteArray marked = readFile(file);
    const QByteArray theirs = readFile(other + "/quorvel.db");
    ASSERT_EQ(theirs.left(4096) == marked.left(4096), sameFirstPage);

    const CutOffChange crashed = cutOffChange(file, "-journal");
    writeFile(file + "-journal", crashed.journal);
    writeFile(file, theirs);

    LibraryStore store(library);
    try {
        store.prepare(true);
        EXPECT_FALSE(sameFirstPage) << "a history without this machine's last commit was opened";
    } catch (const QuorvelReliabilityError& error) {
        EXPECT_TRUE(sameFirstPage) << error.what();
        EXPECT_EQ(error.kind(), QuorvelReliabilityError::Kind::cloudLibraryDiverged) << error.what();
    }

    SQLiteDatabase found(file, true);
    EXPECT_TRUE(found.integrityCheck());
    EXPECT_EQ(found.scalar("SELECT notes FROM goodreads_books WHERE title = 'Kept'")->optionalString().value_or("").toStdString(),
        "Theirs")
        << "the library as it arrived";
    EXPECT_EQ(found.scalar("SELECT count(*) FROM goodreads_books WHERE title = 'Pad'")->intValue(), 300);
    const QStringList keptJournals = recoveryFiles(library).filter("-journal");
    ASSERT_EQ(keptJournals.size(), 1) << recoveryFiles(library).join(", ").toStdString();
    EXPECT_EQ(readFile(library + "/Recovery/" + keptJournals.first()), crashed.journal);
}

// A long import in a chosen folder, cut off before it commits: its journal is this machine's own and
// is replayed, whatever the import wrote meanwhile (a change that outgrows the page cache would write
// pages into the file early, the library's lineage row among them, holding a token no commit left).
TEST_F(LibraryAdversityTest, AChangeCutOffBeforeItCommitsIsRolledBackAfterALongImport)
{
    const QString library = m_base + "/chosen/Library";
    const QString file = library + "/quorvel.db";
    if (!m_inChild)
        makeLibrary(library, "Kept");
    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    setEnv("QUORVEL_FAILURE_POINT", "goodreads-before-commit");
    const auto importUntilTheCommit = [&] {
        LibraryStore store(library);
        store.prepare(false);
        const auto book = [](const QString& id, qsizetype summary) {
            return GoodreadsFeedBook { .goodreadsID = id, .title = id, .author = "A", .shelf = "read", .userRating = 0,
                .summary = QString(summary, 's'), .goodreadsURL = QUrl("https://example.org/" + id) };
        };
        // The lineage row is renewed by the first, then left while the second fills the cache.
        store.upsertGoodreadsBooks({ book("First", 10), book("Long", 40'000'000) });
        std::_Exit(1);
    };
    EXPECT_EXIT(importUntilTheCommit(), ::testing::ExitedWithCode(86), "");
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);
    ASSERT_GT(QFileInfo(file + "-journal").size(), 0);

    LibraryStore store(library);
    store.prepare(true);

    EXPECT_EQ(titlesOf(store), "Kept");
    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    EXPECT_TRUE(recoveryFiles(library).isEmpty())
        << "this machine's own change needs no copy: " << recoveryFiles(library).join(", ").toStdString();
    EXPECT_FALSE(store.takeOpeningNotice());
}

// Another copy of the library, one commit on from the marked file, whose commit changed nothing the
// lineage follows (a setting, written by another program or another copy of Quorvel): its first
// page fits the journal cut off here and its lineage row is the marked file's, which is this
// machine's last commit. Its change grew the file: replayed into it, the journal would cut the file
// back to the marked size under the setting's pages. This machine's own commit cut off after its
// first page and before its lineage row looks the same by the records (TornCommitTest); only
// replaying the journal into a copy first tells them apart.
TEST_F(LibraryAdversityTest, AJournalIsNotReplayedIntoAnotherCopysFileWhoseCommitRenewedNoToken)
{
    const QString library = m_base + "/chosen/Library";
    const QString file = library + "/quorvel.db";
    const QString other = m_base + "/other/quorvel.db";
    makeLibrary(library, "Kept");
    ASSERT_TRUE(QDir().mkpath(m_base + "/other"));
    ASSERT_TRUE(QFile::copy(file, other));
    const QString setting(20'000, 's');
    SQLiteDatabase(other, false).execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('theirs', ?)", { setting });
    const QByteArray marked = readFile(file);
    const QByteArray theirs = readFile(other);
    ASSERT_GT(theirs.size(), marked.size());

    const CutOffChange crashed = cutOffChange(file, "-journal");
    writeFile(file + "-journal", crashed.journal);
    writeFile(file, theirs);

    LibraryStore store(library);
    store.prepare(true);

    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    EXPECT_EQ(store.setting("theirs"), setting) << "the library as it arrived";
    EXPECT_EQ(titlesOf(store), "Kept");
    const QStringList keptJournals = recoveryFiles(library).filter("-journal");
    ASSERT_EQ(keptJournals.size(), 1) << recoveryFiles(library).join(", ").toStdString();
    EXPECT_EQ(readFile(library + "/Recovery/" + keptJournals.first()), crashed.journal);
    EXPECT_EQ(recoveryFiles(library).filter("Library As Found").size(), 1) << recoveryFiles(library).join(", ").toStdString();
    const QString notice = store.takeOpeningNotice().value_or(QString());
    EXPECT_TRUE(notice.contains("did not apply it")) << notice.toStdString();
    EXPECT_FALSE(notice.contains("this computer made")) << "the journal may as well be another copy's: " << notice.toStdString();
}

// The same, with no room on any disk for a copy of the library to try the journal on: it is not
// replayed blind but kept aside, and the library opens as it lies.
TEST_F(LibraryAdversityTest, AJournalThatCannotBeTriedOnACopyIsKeptAsideUnapplied)
{
    const QString library = m_base + "/chosen/Library";
    const QString file = library + "/quorvel.db";
    const QString other = m_base + "/other/quorvel.db";
    const QString setting(20'000, 's');
    if (!m_inChild) {
        makeLibrary(library, "Kept");
        ASSERT_TRUE(QDir().mkpath(m_base + "/other"));
        ASSERT_TRUE(QFile::copy(file, other));
        SQLiteDatabase(other, false).execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('theirs', ?)", { setting });
        const CutOffChange crashed = cutOffChange(file, "-journal");
        writeFile(m_base + "/journal", crashed.journal);
        writeFile(file + "-journal", crashed.journal);
        writeFile(file, readFile(other));
    }
    // No file may grow to the library's size: a copy of it cannot be made anywhere.
    const auto startWithoutRoom = [&] {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        const rlimit fileSize { rlim_t(QFileInfo(file).size() - 1), rlim_t(QFileInfo(file).size() - 1) };
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        LibraryStore store(library);
        store.prepare(true);
        writeFile(m_base + "/setting", store.setting("theirs").toUtf8());
        writeFile(m_base + "/notice", store.takeOpeningNotice().value_or(QString()).toUtf8());
        std::_Exit(0);
    };
    EXPECT_EXIT(startWithoutRoom(), ::testing::ExitedWithCode(0), "");

    EXPECT_EQ(readFile(m_base + "/setting"), setting.toUtf8()) << "the library as it arrived";
    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    const QStringList kept = recoveryFiles(library);
    const QStringList keptJournals = kept.filter("-journal");
    ASSERT_EQ(keptJournals.size(), 1) << kept.join(", ").toStdString();
    EXPECT_EQ(readFile(library + "/Recovery/" + keptJournals.first()), readFile(m_base + "/journal"));
    const QString notice = QString::fromUtf8(readFile(m_base + "/notice"));
    EXPECT_TRUE(notice.contains("no room") && notice.contains(keptJournals.first())) << notice.toStdString();
}

// This machine's own commit cut off while it writes into the file (the file size limit reached at the
// first page past the file's end: its first page and the pages before the new ones are written): its
// journal is replayed at the next start, whatever the commit renewed and however the library came here.
enum class TornCommit { renewing, renewingNothing, afterAMoveFromTheSupportFolder };

std::string tornCommitName(TornCommit torn)
{
    switch (torn) {
    case TornCommit::renewing:
        return "renewing";
    case TornCommit::renewingNothing:
        return "renewingNothing";
    case TornCommit::afterAMoveFromTheSupportFolder:
        return "afterAMoveFromTheSupportFolder";
    }
    return {};
}

class TornCommitTest : public LibraryAdversityTest, public ::testing::WithParamInterface<TornCommit> { };

TEST_P(TornCommitTest, ThisMachinesJournalIsReplayed)
{
    const TornCommit torn = GetParam();
    const bool moved = torn == TornCommit::afterAMoveFromTheSupportFolder;
    const QString library = m_base + "/chosen/Library";
    const QString file = library + "/quorvel.db";
    const std::optional<QString> first = moved ? std::nullopt : std::optional(library);
    if (!m_inChild) {
        LibraryStore store(first);
        store.prepare(false);
        addTitle(store, "Kept");
        QList<GoodreadsFeedBook> pad;
        for (int book = 0; book < 300; ++book)
            pad.append({ .goodreadsID = QString("pad:%1").arg(book), .title = "Pad", .author = "A", .shelf = "read",
                .userRating = 0, .summary = QString(1000, 'p'), .goodreadsURL = QUrl("https://example.org/pad") });
        store.upsertGoodreadsBooks(pad);
        store.shutdown();
    }
    const auto commitPastTheLimit = [&] {
        const rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        LibraryStore store(first);
        store.prepare(false);
        if (moved)
            store.relocateDatabase(library, {}, {});
        addTitle(store, "Mine");
        const rlimit fileSize { rlim_t(QFileInfo(file).size()), rlim_t(QFileInfo(file).size()) };
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        if (torn == TornCommit::renewingNothing)
            store.setSetting("cut off", QString(200'000, 's'));
        else
            addTitle(store, "Cut Off", QString(200'000, 'n'));
        std::_Exit(1);
    };
    EXPECT_EXIT(commitPastTheLimit(), ::testing::KilledBySignal(SIGXFSZ), "");
    ASSERT_GT(QFileInfo(file + "-journal").size(), 0);
    const QByteArray header = readFile(file).left(100);
    ASSERT_EQ(header.size(), 100);
    const auto pagesInHeader = qint64(quint8(header[28])) << 24 | qint64(quint8(header[29])) << 16
        | qint64(quint8(header[30])) << 8 | qint64(quint8(header[31]));
    ASSERT_GT(pagesInHeader * 4096, QFileInfo(file).size()) << "the commit's first page is written";

    // A trial of an earlier journal, cut off beside the library, left its copy there.
    const QString trialLeft = library + "/Quorvel Journal Trial.db";
    writeFile(trialLeft, readFile(file));

    // Where the program finds the library: after the move, through its location record.
    LibraryStore store(first);
    store.prepare(true);

    EXPECT_FALSE(QFileInfo::exists(trialLeft)) << "a trial's copy stays in the library's folder";
    EXPECT_EQ(titlesOf(store).substr(0, 16), "Kept, Mine, Pad,");
    EXPECT_EQ(store.books().size(), 302);
    EXPECT_TRUE(store.setting("cut off").isEmpty());
    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    const QString state = store.localStateDirectory();
    EXPECT_TRUE(recoveryFiles(state).isEmpty()) << recoveryFiles(state).join(", ").toStdString();
    EXPECT_FALSE(store.takeOpeningNotice());
}

// This computer's records of the library (its mark and last commit) could not be written for a while
// (the disk that holds them full), while the library's own disk took each change; a commit then cut
// off while it wrote leaves a journal the next start cannot match. It is kept aside rather than
// replayed, and the file as it lies is torn: the start refuses it, and says where the journal that
// puts it back is kept, beside the copy of the file it belongs to.
TEST_F(LibraryAdversityTest, AJournalOfThisComputerKeptAsideBesideATornLibraryIsNamedWhereTheStartRefusesIt)
{
    const QString library = m_base + "/chosen/Library";
    const QString file = library + "/quorvel.db";
    const QString records = support() + "/Cloud Library State";
    if (!m_inChild)
        makeLibrary(library, "Kept");
    const auto commitPastTheLimit = [&] {
        const rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        LibraryStore store(library);
        store.prepare(false);
        if (!QDir().rename(records, records + " aside"))
            std::_Exit(2);
        writeFile(records, "no room");
        addTitle(store, "Mine");
        const rlimit fileSize { rlim_t(QFileInfo(file).size()), rlim_t(QFileInfo(file).size()) };
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        addTitle(store, "Cut Off", QString(200'000, 'n'));
        std::_Exit(1);
    };
    EXPECT_EXIT(commitPastTheLimit(), ::testing::KilledBySignal(SIGXFSZ), "");
    ASSERT_TRUE(QFile::remove(records));
    ASSERT_TRUE(QDir().rename(records + " aside", records));
    const QByteArray journal = readFile(file + "-journal");
    ASSERT_FALSE(journal.isEmpty());

    // At each start, also once the journal is no longer beside the file.
    for (int start = 1; start <= 2; ++start) {
        LibraryStore store(library);
        std::string refusal;
        try {
            store.prepare(true);
        } catch (const DatabaseError& error) {
            refusal = error.message().toStdString();
        }
        const QStringList keptJournals = recoveryFiles(library).filter("-journal");
        ASSERT_EQ(keptJournals.size(), 1) << recoveryFiles(library).join(", ").toStdString();
        EXPECT_EQ(readFile(library + "/Recovery/" + keptJournals.first()), journal);
        const QStringList keptFiles = recoveryFiles(library).filter("Library As Found");
        ASSERT_EQ(keptFiles.size(), 1) << recoveryFiles(library).join(", ").toStdString();
        EXPECT_NE(refusal.find(keptJournals.first().toStdString()), std::string::npos) << "start " << start << ": " << refusal;
        EXPECT_NE(refusal.find(keptFiles.first().toStdString()), std::string::npos) << "start " << start << ": " << refusal;
    }
}

INSTANTIATE_TEST_SUITE_P(Commits, TornCommitTest,
    ::testing::Values(TornCommit::renewing, TornCommit::renewingNothing, TornCommit::afterAMoveFromTheSupportFolder),
    [](const ::testing::TestParamInfo<TornCommit>& info) { return tornCommitName(info.param); });

INSTANTIATE_TEST_SUITE_P(Copies, ForkedCopyTest, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "sameFirstPage" : "oneCommitOn"); });

// A move into a folder where another machine's record stands still watches it for minutes, after
// the library was judged writable. Meanwhile the library file is written over in place by a copy
// that moved on elsewhere: the move must not carry that file, nor what the connection reads of it
// through its log, to the new folder.
TEST_F(LibraryAdversityTest, AMoveThatWatchedForMinutesDoesNotCarryALibraryWrittenOverMeanwhile)
{
    const QString file = support() + "/quorvel.db";
    makeLibrary(std::nullopt, "Kept");
    ASSERT_TRUE(QDir().mkpath(m_base + "/other"));
    ASSERT_TRUE(QFile::copy(file, m_base + "/other/quorvel.db"));
    makeLibrary(m_base + "/other", "Theirs");
    const QByteArray theirs = readFile(m_base + "/other/quorvel.db");

    LibraryStore store;
    store.prepare(false);
    addTitle(store, "Mine");
    const QString target = m_base + "/cloud/Library";
    const QString record = target + "/.Quorvel Locks/Quorvel Library.lock/Owner.json";
    const QuorvelLibraryLeaseOwner other { .token = QUuid::createUuid(), .processID = 4242, .hostName = "machine-b",
        .hostID = "platform:other", .createdAt = QDateTime::currentDateTimeUtc().addSecs(-60),
        .refreshedAt = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC) };
    ASSERT_TRUE(QDir().mkpath(QFileInfo(record).path()));
    AtomicFile::write(record, other.encoded());
    const auto clock = std::make_shared<VirtualLeaseClock>();
    QuorvelLibraryLeaseSettings settings;
    settings.clock = clock;
    store.setLeaseSettings(settings);

    std::atomic<bool> watching = false;
    auto moving = std::async(std::launch::async, [&] {
        try {
            store.relocateDatabase(target, [&](const QuorvelLibraryLeaseOwner&) { watching = true; }, {});
            return true;
        } catch (...) {
            return false;
        }
    });
    ASSERT_TRUE(eventually([&] { return watching.load(); }));
    writeFile(file, theirs);
    const auto moved = [&] { return moving.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(clock->advanceAtEachWait(moved));

    EXPECT_FALSE(moving.get()) << "the move went on, carrying: " << titlesOf(store);
    EXPECT_EQ(store.libraryDirectory().toStdString(), QFileInfo(file).path().toStdString());
    EXPECT_FALSE(QFileInfo::exists(target + "/quorvel.db"));
}

// A holder of this machine whose process runs in a process namespace of its own (a sandboxed copy of
// the program) names itself by an id that here belongs to another process, one of this user's that
// holds no pin: it keeps the lease all the same, as its lock's pin is open among this machine's
// processes.
TEST_F(LibraryAdversityTest, AHolderInAProcessNamespaceOfItsOwnKeepsTheLease)
{
    const QString library = m_base + "/Library";
    QProcess namesake;
    namesake.start("/bin/sh", { "-c", "echo started && exec sleep 100000" });
    ASSERT_TRUE(namesake.waitForReadyRead(faultDeadlineMs));
    const qint64 id = namesake.processId();
    QProcess holder;
    holder.start("unshare", { "--pid", "--fork", "--kill-child", "--mount-proc", "/bin/sh", "-c",
                                R"(echo $(($1 - 1)) > /proc/sys/kernel/ns_last_pid; "$2" "$3" & wait)", "sh",
                                QString::number(id), QStringLiteral(QUORVEL_LEASE_HOLDER), library });
    if (!holder.waitForReadyRead(faultDeadlineMs) || holder.readAllStandardOutput() != "held\n") {
        const QByteArray why = holder.readAllStandardError();
        stopProcesses({ &holder, &namesake });
        GTEST_SKIP() << "no process namespace to be had here: " << why.toStdString();
    }
    const auto record = QuorvelLibraryLeaseOwner::decoded(readFile(library + "/.Quorvel Locks/Quorvel Library.lock/Owner.json"));
    ASSERT_TRUE(record);
    if (record->processID != id) {
        stopProcesses({ &holder, &namesake });
        GTEST_SKIP() << "the namespace gave the holder another id";
    }

    QuorvelLibraryLease lease(library);
    try {
        lease.acquire();
        ADD_FAILURE() << "a second holder took the lease of a live one";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.kind(), DatabaseError::Kind::libraryBusy);
    }
    EXPECT_FALSE(lease.isAcquired());
    lease.release();
    stopProcesses({ &holder, &namesake });
}

// The other way round: a copy in a process namespace of its own (a sandbox, with its own /proc) finds
// the record of a live holder of this machine that it cannot see: one outside, whose id it cannot
// see (and which may since have opened and closed its pin again), or one in another such namespace,
// whose id is its own. It leaves the lease to that holder, which keeps it.
struct HolderOutsideCase {
    enum class Holder { thisProcess, thisProcessThatReadItsPinSince, anotherNamespace };

    const char* name;
    Holder holder;

    friend void PrintTo(const HolderOutsideCase& c, std::ostream* out) { *out << c.name; }
};

class HolderOutsideTest : public LibraryAdversityTest, public ::testing::WithParamInterface<HolderOutsideCase> {
protected:
    // The lease holder in a process namespace of its own, where it is process 1.
    static void startSandboxed(QProcess& process, const QString& library)
    {
        process.start("unshare",
            { "--pid", "--fork", "--kill-child", "--mount-proc", QStringLiteral(QUORVEL_LEASE_HOLDER), library });
    }
};

TEST_P(HolderOutsideTest, ACopyInAProcessNamespaceOfItsOwnLeavesTheLeaseToALiveHolder)
{
    using Holder = HolderOutsideCase::Holder;
    const HolderOutsideCase& c = GetParam();
    const QString library = m_base + "/Library";
    const QString lock = library + "/.Quorvel Locks/Quorvel Library.lock";
    std::optional<QuorvelLibraryLease> lease;
    QProcess holder;
    if (c.holder == Holder::anotherNamespace) {
        startSandboxed(holder, library);
        if (!holder.waitForReadyRead(faultDeadlineMs)) {
            const QByteArray why = holder.readAllStandardError();
            stopProcesses({ &holder });
            GTEST_SKIP() << "no process namespace to be had here: " << why.toStdString();
        }
        ASSERT_EQ(holder.readAllStandardOutput(), "held\n");
    } else {
        lease.emplace(library);
        lease->acquire();
    }
    if (c.holder == Holder::thisProcessThatReadItsPinSince) {
        QFile pin(lock + "/Holder.pin");
        ASSERT_TRUE(pin.open(QIODevice::ReadOnly));
        EXPECT_FALSE(pin.readAll().isEmpty());
    }
    const auto record = QuorvelLibraryLeaseOwner::decoded(readFile(lock + "/Owner.json"));
    ASSERT_TRUE(record);
    if (c.holder == Holder::anotherNamespace) {
        ASSERT_EQ(record->processID, 1) << "the id the copy below has too";
    }

    QProcess sandboxed;
    startSandboxed(sandboxed, library);
    // It says "held" and waits, or says why not and ends.
    if (!sandboxed.waitForReadyRead(faultDeadlineMs)) {
        const QByteArray why = sandboxed.readAllStandardError();
        if (why.startsWith("unshare:")) {
            stopProcesses({ &holder });
            GTEST_SKIP() << "no process namespace to be had here: " << why.toStdString();
        }
        EXPECT_EQ(sandboxed.exitCode(), 1);
        EXPECT_TRUE(why.contains("already in use")) << why.toStdString();
    }
    EXPECT_NE(sandboxed.readAllStandardOutput(), "held\n") << "a second holder took the lease of a live one";
    stopProcesses({ &sandboxed });

    EXPECT_EQ(QuorvelLibraryLeaseOwner::decoded(readFile(lock + "/Owner.json")), record);
    if (lease) {
        EXPECT_EQ(lease->takenOverBy(), std::nullopt);
        EXPECT_TRUE(lease->isAcquired());
    } else {
        EXPECT_EQ(holder.state(), QProcess::Running);
    }
    stopProcesses({ &holder });
}

INSTANTIATE_TEST_SUITE_P(Holders, HolderOutsideTest,
    ::testing::Values(HolderOutsideCase { "OutsideIt", HolderOutsideCase::Holder::thisProcess },
        HolderOutsideCase { "OutsideItThatReadItsPinSince", HolderOutsideCase::Holder::thisProcessThatReadItsPinSince },
        HolderOutsideCase { "InAnotherOneUnderTheSameID", HolderOutsideCase::Holder::anotherNamespace }),
    [](const auto& info) { return std::string(info.param.name); });

// A holder killed with its machine (a power cut): after the restart its id may belong to a process
// whose open files this user may not read (another user's, or one the system keeps closed to
// others). The pin says which start of the machine it was taken in: no process of this one holds it.
TEST_F(LibraryAdversityTest, ALockTakenBeforeTheMachineRestartedIsNotHeldByAProcessWhoseFilesCannotBeRead)
{
    constexpr pid_t unreadable = 1;
    if (QuorvelProcessFiles::openFiles(unreadable))
        GTEST_SKIP() << "the files of every process can be read here";
    const QString library = m_base + "/Library";
    const QString lock = library + "/.Quorvel Locks/Quorvel Library.lock";
    QProcess holder;
    holder.start(QStringLiteral(QUORVEL_LEASE_HOLDER), { library });
    ASSERT_TRUE(holder.waitForReadyRead(faultDeadlineMs)) << holder.readAllStandardError().toStdString();
    ASSERT_EQ(::kill(pid_t(holder.processId()), SIGKILL), 0);
    ASSERT_TRUE(holder.waitForFinished(faultDeadlineMs));
    // As the machine's start before this one left them.
    {
        QFile pin(lock + "/Holder.pin");
        ASSERT_TRUE(pin.open(QIODevice::WriteOnly));
        ASSERT_EQ(pin.write("00000000-0000-4000-8000-000000000000\n"), 37);
    }
    auto record = QuorvelLibraryLeaseOwner::decoded(readFile(lock + "/Owner.json"));
    ASSERT_TRUE(record);
    record->processID = unreadable;
    writeFile(lock + "/Owner.json", record->encoded());

    QuorvelLibraryLease lease(library);
    EXPECT_NO_THROW(lease.acquire());
    EXPECT_TRUE(lease.isAcquired());
}

// Random runs of one crash and one arrival: the run saves titles and is killed after a commit, or
// in the store's own checkpoint of a long log; before the next start a sync client brings nothing,
// the library as another copy left it (renamed in, or written over in place), or (in a chosen folder)
// another copy's journal. The next start keeps every title saved when nothing came, and opens what
// came as it came, with this machine's log or journal kept aside, never replayed into it.
class CrashAndArrivalTest : public LibraryAdversityTest, public ::testing::WithParamInterface<int> { };

TEST_P(CrashAndArrivalTest, NoSavedTitleIsLostAndNoLogIsReplayedIntoAFileItWasNotWrittenBeside)
{
    enum class Arrival { nothing, renamedIn, writtenInPlace, foreignJournal };
    std::mt19937 random(GetParam());
    const bool chosenFolder = random() % 2 == 1;
    const int saved = 1 + int(random() % 4);
    const bool inCheckpoint = !chosenFolder && random() % 3 == 0;
    const auto arrival = Arrival(random() % (chosenFolder ? 4 : 3));
    const char* const arrivalNames[] = { "nothing", "renamed in", "written in place", "foreign journal" };
    SCOPED_TRACE(testing::Message() << "seed " << GetParam() << ": " << (chosenFolder ? "chosen folder" : "support folder")
                                    << ", " << saved << " saved, killed " << (inCheckpoint ? "in the checkpoint" : "after a commit")
                                    << ", arrival: " << arrivalNames[int(arrival)]);

    const std::optional<QString> folder = chosenFolder ? std::optional(m_base + "/chosen/Library") : std::nullopt;
    const QString place = folder.value_or(support());
    const QString file = place + "/quorvel.db";
    const QString other = m_base + "/other";
    const QString log = file + (chosenFolder ? "-journal" : "-wal");
    QByteArray foreignJournal;
    if (!m_inChild) {
        makeLibrary(folder, "Kept");
        ASSERT_TRUE(QDir().mkpath(other));
        ASSERT_TRUE(QFile::copy(file, other + "/quorvel.db"));
        if (arrival == Arrival::foreignJournal)
            foreignJournal = cutOffChange(other + "/quorvel.db", "-journal").journal;
        else
            makeLibrary(other, "Theirs");
    }
    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", "1");
    setEnv("QUORVEL_FAILURE_POINT", QByteArray(inCheckpoint ? "checkpoint-before-mark" : "none"));
    const auto saveAndCrash = [&] {
        LibraryStore store(folder);
        store.prepare(false);
        for (int title = 0; title < saved; ++title)
            addTitle(store, QString("Mine %1").arg(title));
        for (int title = 0; inCheckpoint && title < 400; ++title)
            addTitle(store, QString("Long %1").arg(title, 3, 10, QChar('0')), QString(20'000, 'n'));
        ::kill(::getpid(), SIGKILL);
    };
    if (inCheckpoint)
        EXPECT_EXIT(saveAndCrash(), ::testing::ExitedWithCode(86), "");
    else
        EXPECT_EXIT(saveAndCrash(), ::testing::KilledBySignal(SIGKILL), "");
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);
    // What SQLite reads of the library and its log as the crash left them.
    const qint64 titlesSaved
        = SQLiteDatabase(file, true).scalar("SELECT count(*) FROM goodreads_books")->intValue().value();
    ASSERT_GE(titlesSaved, 1 + saved);

    switch (arrival) {
    case Arrival::nothing:
        break;
    case Arrival::renamedIn:
        ASSERT_EQ(::rename(QFile::encodeName(other + "/quorvel.db").constData(), QFile::encodeName(file).constData()), 0);
        break;
    case Arrival::writtenInPlace:
        writeFile(file, readFile(other + "/quorvel.db"));
        break;
    case Arrival::foreignJournal:
        writeFile(log, foreignJournal);
        break;
    }
    const bool logThere = QFileInfo(log).size() > 0;

    LibraryStore store(folder);
    // A file that split from this machine's history before its last commit stops the start-up, as
    // after a clean quit: the file stays as it came, a copy of it in Recovery.
    try {
        store.prepare(true);
    } catch (const QuorvelReliabilityError& error) {
        ASSERT_TRUE(arrival == Arrival::renamedIn || arrival == Arrival::writtenInPlace) << error.what();
        ASSERT_TRUE(error.kind() == QuorvelReliabilityError::Kind::cloudLibraryRolledBack
            || error.kind() == QuorvelReliabilityError::Kind::cloudLibraryDiverged);
        EXPECT_EQ(recoveryFiles(place).filter(QRegularExpression("^Quorvel Cloud (Rollback|Divergence) ")).size(), 1)
            << recoveryFiles(place).join(", ").toStdString();
        SQLiteDatabase arrived(file, true);
        EXPECT_TRUE(arrived.integrityCheck());
        EXPECT_EQ(arrived.scalar("SELECT group_concat(title, ', ') FROM (SELECT title FROM goodreads_books ORDER BY title)")
                      ->optionalString().value_or(QString()),
            "Kept, Theirs");
        return;
    }

    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    const std::string titles = titlesOf(store);
    if (arrival == Arrival::nothing || arrival == Arrival::foreignJournal) {
        EXPECT_EQ(store.books().size(), titlesSaved) << titles.substr(0, 80);
        for (int title = 0; title < saved; ++title)
            EXPECT_NE(titles.find(QString("Mine %1").arg(title).toStdString()), std::string::npos) << titles.substr(0, 80);
    } else {
        EXPECT_EQ(titles, "Kept, Theirs") << "the library as it came";
    }
    const QStringList kept = recoveryFiles(place).filter(log.mid(log.lastIndexOf('-')));
    EXPECT_EQ(kept.size(), arrival != Arrival::nothing && logThere ? 1 : 0) << recoveryFiles(place).join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Seeds, CrashAndArrivalTest, ::testing::Range(1, 17));

// A run saves a title and ends abruptly (the machine runs on); before the next start the log is
// removed from beside the library (a sync client or a cleaner takes it; also one the save started
// over, after the store had written all of it into the file), or a copy of the file made
// before the save is brought back over it (an empty log left in its place proves nothing). The file
// then lacks the saved title: the start stops,
// the file as it came, a copy of it in Recovery. The log left as the crash left it, and a commit cut
// off while it wrote its log (also the first one, whose log was empty until then), are this machine's
// own: the start opens them silently. So is a log that
// lost its last commits where the machine restarted since (a power loss takes what a log not synced at
// each commit had not written), and a commit cut off in its log where another program then read the
// library (SQLite writes the log into the file as the last connection closes, and removes it), also
// where the log was all in the file and the cut-off commit had begun it anew (the reader then writes
// nothing into the file, and removes a log that holds no commit), and a commit cut off as it wrote
// into a file kept with a rollback journal, with its journal still beside it or rolled back by
// another program.
enum class AfterTheCrash {
    nothing,
    logRemoved,
    logRemovedThenAnEmptyOneLeft,
    logStartedOverRemoved,
    earlierCopyRenamedIn,
    earlierCopyWrittenOverIt,
    cutOffInTheLog,
    cutOffAsItsLogBegins,
    logLostInARestart,
    cutOffThenReadElsewhere,
    cutOffAsTheLogStartsOverThenReadElsewhere,
    cutOffInTheFileThenRolledBackElsewhere,
    cutOffInTheFile
};

struct LostSaveCase {
    const char* name;
    bool chosenFolder;
    AfterTheCrash after;
};

void PrintTo(const LostSaveCase& value, std::ostream* out)
{
    *out << value.name;
}

class LostSaveTest : public LibraryAdversityTest, public ::testing::WithParamInterface<LostSaveCase> { };

TEST_P(LostSaveTest, ALibraryWithoutTheLastSaveIsNeverOpenedSilently)
{
    const LostSaveCase& param = GetParam();
    const std::optional<QString> folder = param.chosenFolder ? std::optional(m_base + "/chosen/Library") : std::nullopt;
    const QString place = folder.value_or(support());
    const QString file = place + "/quorvel.db";
    const QString earlier = m_base + "/earlier.db";
    if (!m_inChild)
        makeLibrary(folder, "Kept");
    const auto saveAndCrash = [&] {
        const rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        LibraryStore store(folder);
        store.prepare(false);
        if (!QFile::copy(file, earlier))
            std::_Exit(2);
        // The first commit after the library opened finds its log empty: it ends as it writes there.
        if (param.after == AfterTheCrash::cutOffAsItsLogBegins) {
            if (QFileInfo(file + "-wal").size() != 0)
                std::_Exit(5);
            killAtTheFirstWriteTo(file + "-wal");
            addTitle(store, "Mine");
            std::_Exit(1);
        }
        // Enough for the store to write the whole log into the file after the commit: the next one starts it over.
        const bool startsOver = param.after == AfterTheCrash::cutOffAsTheLogStartsOverThenReadElsewhere
            || param.after == AfterTheCrash::logStartedOverRemoved;
        addTitle(store, "Mine", startsOver ? QString(5'000'000, 'n') : QString());
        if (startsOver && QFileInfo(file).size() < 4'000'000)
            std::_Exit(6);
        if (param.after == AfterTheCrash::logLostInARestart || param.after == AfterTheCrash::logStartedOverRemoved)
            addTitle(store, "Mine Too");
        if (param.after == AfterTheCrash::cutOffInTheLog || param.after == AfterTheCrash::cutOffThenReadElsewhere
            || param.after == AfterTheCrash::cutOffAsTheLogStartsOverThenReadElsewhere
            || param.after == AfterTheCrash::cutOffInTheFileThenRolledBackElsewhere
            || param.after == AfterTheCrash::cutOffInTheFile) {
            const bool inTheFile = param.after == AfterTheCrash::cutOffInTheFileThenRolledBackElsewhere
                || param.after == AfterTheCrash::cutOffInTheFile;
            const QString written = inTheFile ? file : file + "-wal";
            const auto logSize = rlim_t(QFileInfo(written).size());
            const rlimit fileSize { logSize, logSize };
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            addTitle(store, "Cut Off", QString(startsOver ? 6'000'000 : 200'000, 'n'));
            std::_Exit(1);
        }
        ::kill(::getpid(), SIGKILL);
    };
    const bool readElsewhere = param.after == AfterTheCrash::cutOffThenReadElsewhere
        || param.after == AfterTheCrash::cutOffAsTheLogStartsOverThenReadElsewhere
        || param.after == AfterTheCrash::cutOffInTheFileThenRolledBackElsewhere;
    const bool cutOff = param.after == AfterTheCrash::cutOffInTheLog || param.after == AfterTheCrash::cutOffInTheFile
        || readElsewhere;
    const int ending = param.after == AfterTheCrash::cutOffAsItsLogBegins ? SIGSYS : cutOff ? SIGXFSZ : SIGKILL;
    EXPECT_EXIT(saveAndCrash(), ::testing::KilledBySignal(ending), "");
    switch (param.after) {
    case AfterTheCrash::cutOffInTheFile:
        // Written into since the mark, with the journal that undoes it beside it.
        ASSERT_GT(QFileInfo(file + "-journal").size(), 0);
        break;
    case AfterTheCrash::nothing:
    case AfterTheCrash::cutOffInTheLog:
    case AfterTheCrash::cutOffAsItsLogBegins:
        break;
    case AfterTheCrash::cutOffThenReadElsewhere:
    case AfterTheCrash::cutOffAsTheLogStartsOverThenReadElsewhere:
    case AfterTheCrash::cutOffInTheFileThenRolledBackElsewhere: {
        if (param.after == AfterTheCrash::cutOffInTheFileThenRolledBackElsewhere) {
            ASSERT_GT(QFileInfo(file + "-journal").size(), 0);
        }
        sqlite3* reader = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(file).constData(), &reader), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(reader, "SELECT count(*) FROM goodreads_books", nullptr, nullptr, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_close(reader), SQLITE_OK);
        ASSERT_FALSE(QFileInfo::exists(file + "-wal"));
        ASSERT_FALSE(QFileInfo::exists(file + "-journal"));
        break;
    }
    case AfterTheCrash::logRemoved:
    case AfterTheCrash::logRemovedThenAnEmptyOneLeft:
    case AfterTheCrash::logStartedOverRemoved:
        ASSERT_GT(QFileInfo(file + "-wal").size(), 0);
        ASSERT_TRUE(QFile::remove(file + "-wal"));
        QFile::remove(file + "-shm");
        // A reader that opened the library read-only, or a start refused, leaves an empty log.
        if (param.after == AfterTheCrash::logRemovedThenAnEmptyOneLeft)
            writeFile(file + "-wal", QByteArray());
        break;
    case AfterTheCrash::earlierCopyRenamedIn:
        ASSERT_EQ(::rename(QFile::encodeName(earlier).constData(), QFile::encodeName(file).constData()), 0);
        break;
    case AfterTheCrash::earlierCopyWrittenOverIt:
        // Copied in place, as cp or a sync client that rewrites a file does; the log goes with it.
        writeFile(file, readFile(earlier));
        QFile::remove(file + "-wal");
        QFile::remove(file + "-shm");
        break;
    case AfterTheCrash::logLostInARestart: {
        ASSERT_TRUE(QFile::resize(file + "-wal", 0));
        QFile::remove(file + "-shm");
        const QuorvelLastCommitStore records(support() + "/Cloud Library State");
        std::optional<QuorvelLastCommit> record = records.load(file);
        ASSERT_TRUE(record && !record->bootID.isEmpty());
        record->bootID = QUuid::createUuid().toString(QUuid::WithoutBraces);
        records.save(*record, file, true);
        break;
    }
    }
    const QByteArray arrived = readFile(file);

    LibraryStore store(folder);
    if (param.after == AfterTheCrash::logRemoved || param.after == AfterTheCrash::logRemovedThenAnEmptyOneLeft
        || param.after == AfterTheCrash::logStartedOverRemoved || param.after == AfterTheCrash::earlierCopyRenamedIn
        || param.after == AfterTheCrash::earlierCopyWrittenOverIt) {
        try {
            store.prepare(true);
            ADD_FAILURE() << "opened without the saved title: " << titlesOf(store);
        } catch (const QuorvelReliabilityError& error) {
            EXPECT_EQ(error.kind(), QuorvelReliabilityError::Kind::cloudLibraryRolledBack) << error.what();
        }
        EXPECT_EQ(readFile(file), arrived) << "left as it came";
        const QStringList kept = recoveryFiles(place).filter(QRegularExpression("^Quorvel Cloud Rollback "));
        ASSERT_EQ(kept.size(), 1) << recoveryFiles(place).join(", ").toStdString();
        EXPECT_EQ(SQLiteDatabase(place + "/Recovery/" + kept.first(), true)
                      .scalar("SELECT group_concat(title, ', ') FROM goodreads_books")
                      ->optionalString()
                      .value_or(QString()),
            param.after == AfterTheCrash::logStartedOverRemoved ? "Kept, Mine"
                : "Kept");
        return;
    }
    store.prepare(true);
    const bool mineKept = param.after != AfterTheCrash::logLostInARestart && param.after != AfterTheCrash::cutOffAsItsLogBegins;
    EXPECT_EQ(titlesOf(store), mineKept ? "Kept, Mine" : "Kept");
    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    EXPECT_TRUE(recoveryFiles(place).isEmpty()) << recoveryFiles(place).join(", ").toStdString();
    EXPECT_FALSE(store.takeOpeningNotice());
}

INSTANTIATE_TEST_SUITE_P(Crashes, LostSaveTest,
    ::testing::Values(LostSaveCase { "logRemovedInTheSupportFolder", false, AfterTheCrash::logRemoved },
        LostSaveCase { "logRemovedThenAnEmptyOneLeft", false, AfterTheCrash::logRemovedThenAnEmptyOneLeft },
        LostSaveCase { "logStartedOverRemoved", false, AfterTheCrash::logStartedOverRemoved },
        LostSaveCase { "earlierCopyRenamedInInAChosenFolder", true, AfterTheCrash::earlierCopyRenamedIn },
        LostSaveCase { "earlierCopyRenamedInInTheSupportFolder", false, AfterTheCrash::earlierCopyRenamedIn },
        LostSaveCase { "earlierCopyWrittenOverItInAChosenFolder", true, AfterTheCrash::earlierCopyWrittenOverIt },
        LostSaveCase { "logAsLeftInTheSupportFolder", false, AfterTheCrash::nothing },
        LostSaveCase { "commitCutOffInItsLog", false, AfterTheCrash::cutOffInTheLog },
        LostSaveCase { "firstCommitCutOffAsItsLogBegins", false, AfterTheCrash::cutOffAsItsLogBegins },
        LostSaveCase { "commitCutOffInItsLogThenReadElsewhere", false, AfterTheCrash::cutOffThenReadElsewhere },
        LostSaveCase { "commitCutOffAsItsLogStartsOverThenReadElsewhere", false,
            AfterTheCrash::cutOffAsTheLogStartsOverThenReadElsewhere },
        LostSaveCase { "commitCutOffInAChosenFolder", true, AfterTheCrash::cutOffInTheFile },
        LostSaveCase { "commitCutOffInAChosenFolderThenRolledBackElsewhere", true,
            AfterTheCrash::cutOffInTheFileThenRolledBackElsewhere },
        LostSaveCase { "logLostInARestart", false, AfterTheCrash::logLostInARestart }),
    [](const ::testing::TestParamInfo<LostSaveCase>& info) { return std::string(info.param.name); });

}

namespace {

// After a crash the start-up finds the library damaged and says to restore the last verified
// backup; the user puts the backup, made in the run that crashed, in the library's place. The next
// start opens it, says so and where the damaged file is kept, once: the backup put back again later
// is an older copy like any other.
TEST_F(LibraryAdversityTest, TheBackupRestoredAsTheDamagedLibraryAdvisesIsOpened)
{
    const QString folder = m_base + "/chosen/Library";
    const QString file = folder + "/quorvel.db";
    const QString backupName = m_base + "/backup-name";
    if (!m_inChild)
        makeLibrary(folder, "Kept");
    const auto saveAndCrash = [&] {
        LibraryStore store(folder);
        store.prepare(false);
        addTitle(store, "Mine");
        writeFile(backupName, store.backUpDatabase(m_base + "/backups").toUtf8());
        addTitle(store, "After");
        addTitle(store, "After Too");
        ::kill(::getpid(), SIGKILL);
    };
    EXPECT_EXIT(saveAndCrash(), ::testing::KilledBySignal(SIGKILL), "");
    {
        // The crash left the file damaged past its first pages.
        QByteArray bytes = readFile(file);
        ASSERT_GT(bytes.size(), 3 * 4096);
        bytes.replace(2 * 4096, bytes.size() - 2 * 4096, QByteArray(bytes.size() - 2 * 4096, '\x5a'));
        writeFile(file, bytes);
        LibraryStore damaged(folder);
        EXPECT_THROW(damaged.prepare(true), DatabaseError);
    }
    const QStringList damagedCopies = recoveryFiles(folder).filter("Damaged Library");
    ASSERT_EQ(damagedCopies.size(), 1) << recoveryFiles(folder).join(", ").toStdString();
    const QString backup = QString::fromUtf8(readFile(backupName));
    SQLiteDatabase::removeFiles(file);
    ASSERT_TRUE(QFile::copy(backup, file));

    {
        LibraryStore store(folder);
        ASSERT_NO_THROW(store.prepare(true));
        EXPECT_EQ(titlesOf(store), "Kept, Mine");
        const std::optional<QString> notice = store.takeOpeningNotice();
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->contains(folder + "/Recovery/" + damagedCopies.first())) << notice->toStdString();
        addTitle(store, "Later");
        store.shutdown();
    }
    SQLiteDatabase::removeFiles(file);
    ASSERT_TRUE(QFile::copy(backup, file));
    LibraryStore store(folder);
    try {
        store.prepare(false);
        ADD_FAILURE() << "the backup was taken again over what came after it: " << titlesOf(store);
    } catch (const QuorvelReliabilityError& error) {
        EXPECT_EQ(error.kind(), QuorvelReliabilityError::Kind::cloudLibraryRolledBack) << error.what();
    }
}

// What the start-up after a damaged stop does with the file found in the library's place: a whole
// copy of the same library is opened in place of the damaged one whatever its history, also after a
// clean quit; anything else is stopped as before: the damaged file still there (without a second
// copy of it), a damaged file, another library, and an older copy where no damaged stop came before.
struct DamagedStopCase final {
    const char* name;
    bool crashed;
    bool damagedStop;
    enum class Put { backup, sameDamagedFile, damagedBackup, otherLibrary } put;
    enum class Outcome { opened, damaged, otherLibrary, rolledBack } outcome;
    int damagedCopies;
};

void PrintTo(const DamagedStopCase& given, std::ostream* out)
{
    *out << given.name;
}

class DamagedStopTest : public LibraryAdversityTest, public ::testing::WithParamInterface<DamagedStopCase> {
protected:
    // A file whose identity and schema still read: only a check of its pages finds the titles' page
    // overwritten.
    static void damageTitlesPage(const QString& file)
    {
        const std::optional<qint64> page = SQLiteDatabase(file, true)
                                               .scalar("SELECT rootpage FROM sqlite_master WHERE name = 'goodreads_books'")
                                               ->intValue();
        ASSERT_TRUE(page);
        QByteArray bytes = readFile(file);
        ASSERT_GE(bytes.size(), *page * 4096);
        bytes.replace((*page - 1) * 4096, 4096, QByteArray(4096, '\x5a'));
        writeFile(file, bytes);
    }
};

TEST_P(DamagedStopTest, TheFileInTheDamagedLibrarysPlaceIsJudgedByTheStop)
{
    using Put = DamagedStopCase::Put;
    using Outcome = DamagedStopCase::Outcome;
    const DamagedStopCase& given = GetParam();
    const QString folder = m_base + "/chosen/Library";
    const QString file = folder + "/quorvel.db";
    const QString backupName = m_base + "/backup-name";
    if (!m_inChild)
        makeLibrary(folder, "Kept");
    const auto save = [&] {
        LibraryStore store(folder);
        store.prepare(false);
        addTitle(store, "Mine");
        writeFile(backupName, store.backUpDatabase(m_base + "/backups").toUtf8());
        // Two commits on: a crash's last commit may never have come to be, and the state before it is taken.
        addTitle(store, "After");
        addTitle(store, "After Too");
        if (given.crashed)
            ::kill(::getpid(), SIGKILL);
        store.shutdown();
    };
    if (given.crashed) {
        EXPECT_EXIT(save(), ::testing::KilledBySignal(SIGKILL), "");
    } else {
        save();
    }
    if (given.damagedStop) {
        damageHeader(file);
        LibraryStore damaged(folder);
        EXPECT_THROW(damaged.prepare(given.crashed), DatabaseError);
    }
    const QString backup = QString::fromUtf8(readFile(backupName));
    if (given.put != Put::sameDamagedFile)
        SQLiteDatabase::removeFiles(file);
    if (given.put == Put::backup || given.put == Put::damagedBackup) {
        ASSERT_TRUE(QFile::copy(backup, file));
    }
    if (given.put == Put::damagedBackup)
        damageTitlesPage(file);
    if (given.put == Put::otherLibrary) {
        makeLibrary(m_base + "/other", "Theirs");
        ASSERT_TRUE(QFile::copy(m_base + "/other/quorvel.db", file));
    }

    LibraryStore store(folder);
    std::optional<Outcome> outcome;
    std::string said;
    try {
        store.prepare(given.crashed);
        outcome = Outcome::opened;
        EXPECT_EQ(titlesOf(store), "Kept, Mine");
        const std::optional<QString> notice = store.takeOpeningNotice();
        EXPECT_TRUE(notice && notice->contains(folder + "/Recovery/Quorvel Damaged Library"))
            << notice.value_or("no notice").toStdString();
    } catch (const QuorvelReliabilityError& error) {
        if (error.kind() == QuorvelReliabilityError::Kind::cloudLibraryRolledBack)
            outcome = Outcome::rolledBack;
        else if (error.kind() == QuorvelReliabilityError::Kind::cloudLibraryDiverged)
            outcome = Outcome::otherLibrary;
        said = error.what();
    } catch (const DatabaseError& error) {
        if (error.message().contains("is damaged"))
            outcome = Outcome::damaged;
        said = error.what();
    }
    EXPECT_EQ(outcome, given.outcome) << said;
    EXPECT_EQ(recoveryFiles(folder).filter("Damaged Library").size(), given.damagedCopies)
        << recoveryFiles(folder).join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedStopTest,
    ::testing::Values(
        DamagedStopCase { "BackupAfterACleanQuit", false, true, DamagedStopCase::Put::backup,
            DamagedStopCase::Outcome::opened, 1 },
        DamagedStopCase { "BackupAfterACrash", true, true, DamagedStopCase::Put::backup,
            DamagedStopCase::Outcome::opened, 1 },
        DamagedStopCase { "SameDamagedFile", true, true, DamagedStopCase::Put::sameDamagedFile,
            DamagedStopCase::Outcome::damaged, 1 },
        DamagedStopCase { "DamagedBackup", false, true, DamagedStopCase::Put::damagedBackup,
            DamagedStopCase::Outcome::damaged, 2 },
        DamagedStopCase { "OtherLibrary", true, true, DamagedStopCase::Put::otherLibrary,
            DamagedStopCase::Outcome::otherLibrary, 1 },
        DamagedStopCase { "BackupWithoutADamagedStop", true, false, DamagedStopCase::Put::backup,
            DamagedStopCase::Outcome::rolledBack, 0 }),
    [](const ::testing::TestParamInfo<DamagedStopCase>& info) { return std::string(info.param.name); });

// A library opened at the path after a damaged stop ends it: the library of the damaged file,
// brought back later over another library that was opened there since, is refused as another.
TEST_F(LibraryAdversityTest, ALibraryOpenedAfterADamagedStopEndsIt)
{
    const QString folder = m_base + "/chosen/Library";
    const QString file = folder + "/quorvel.db";
    makeLibrary(folder, "Kept");
    ASSERT_TRUE(QFile::copy(file, m_base + "/kept.db"));
    damageHeader(file);
    {
        LibraryStore damaged(folder);
        EXPECT_THROW(damaged.prepare(false), DatabaseError);
    }
    // Nothing here knows the library any more; another one is put in its place and opened.
    ASSERT_TRUE(QFile::remove(QuorvelCloudLineageStore(folder + "/Cloud Library State").recordPath(file)));
    makeLibrary(m_base + "/other", "Theirs");
    SQLiteDatabase::removeFiles(file);
    ASSERT_TRUE(QFile::copy(m_base + "/other/quorvel.db", file));
    {
        LibraryStore other(folder);
        ASSERT_NO_THROW(other.prepare(false));
        EXPECT_EQ(titlesOf(other), "Theirs");
        other.shutdown();
    }
    SQLiteDatabase::removeFiles(file);
    ASSERT_TRUE(QFile::copy(m_base + "/kept.db", file));

    LibraryStore store(folder);
    try {
        store.prepare(false);
        ADD_FAILURE() << "another library was opened over the one opened last: " << titlesOf(store);
    } catch (const QuorvelReliabilityError& error) {
        EXPECT_EQ(error.kind(), QuorvelReliabilityError::Kind::cloudLibraryDiverged) << error.what();
    }
}

}

namespace {

// The disk the library lies on is mounted anew after the restart (FUSE numbers its device anew at
// each mount): a log that lost its last commits to the power loss still opens as this machine's own.
TEST_F(LibraryAdversityTest, ALogThatLostItsLastCommitsInARestartOpensOnADiskMountedAnew)
{
    const QString source = m_base + "/source";
    const QString seen = m_base + "/seen";
    struct Mounts final {
        QStringList points;
        ~Mounts()
        {
            for (const QString& point : points)
                QProcess::execute("fusermount", { "-u", point });
        }
        bool mount(const QString& from, const QString& to)
        {
            if (!QDir().mkpath(from) || !QDir().mkpath(to) || QProcess::execute("bindfs", { from, to }) != 0)
                return false;
            points.append(to);
            return true;
        }
        void unmount(const QString& point)
        {
            if (QProcess::execute("fusermount", { "-u", point }) == 0)
                points.removeAll(point);
        }
    } mounts;
    if (!m_inChild && !mounts.mount(source, seen))
        GTEST_SKIP() << "bindfs cannot mount here";
    setEnv("XDG_DATA_HOME", QFile::encodeName(seen + "/data"));
    const QString file = support() + "/quorvel.db";
    const auto device = [&] {
        struct stat found {};
        return ::stat(QFile::encodeName(file).constData(), &found) == 0 ? found.st_dev : dev_t(0);
    };
    if (!m_inChild)
        makeLibrary(std::nullopt, "Kept");
    const auto saveAndCrash = [&] {
        const rlimit noCore { 0, 0 };
        ::setrlimit(RLIMIT_CORE, &noCore);
        LibraryStore store(std::nullopt);
        store.prepare(false);
        addTitle(store, "Mine");
        addTitle(store, "Mine Too");
        ::kill(::getpid(), SIGKILL);
    };
    EXPECT_EXIT(saveAndCrash(), ::testing::KilledBySignal(SIGKILL), "");
    ASSERT_TRUE(QFile::resize(file + "-wal", 0));
    QFile::remove(file + "-shm");
    const QuorvelLastCommitStore records(support() + "/Cloud Library State");
    std::optional<QuorvelLastCommit> record = records.load(file);
    ASSERT_TRUE(record && !record->bootID.isEmpty());
    record->bootID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    records.save(*record, file, true);
    const dev_t before = device();
    mounts.unmount(seen);
    // Another mount takes the number the disk had; while mounts of other tests come and go, the disk
    // may be given that number again, and one more mount is held until it is not.
    for (int other = 0; other < 8 && (other == 0 || device() == before); ++other) {
        if (other > 0)
            mounts.unmount(seen);
        const QString elsewhere = m_base + "/elsewhere " + QString::number(other);
        ASSERT_TRUE(mounts.mount(elsewhere, elsewhere + " seen"));
        ASSERT_TRUE(mounts.mount(source, seen));
    }
    ASSERT_NE(device(), before);

    LibraryStore store(std::nullopt);
    ASSERT_NO_THROW(store.prepare(true));
    EXPECT_EQ(titlesOf(store), "Kept");
    EXPECT_FALSE(store.takeOpeningNotice());
    store.shutdown();
}

}
