// The program that bench/kill-loop.sh kills at random moments and then checks.
//
//   kill_loop_worker work            does library work until killed: adds books (printing
//                                    "ack <title>" once each commit returned), makes backups,
//                                    saves settings, credentials, the launch cache, the run
//                                    record and the location record, and snapshots an Audible
//                                    library in the temporary folder
//   kill_loop_worker check ACKS      starts the store as after a crash and checks the library:
//                                    integrity, and every title acknowledged in ACKS present
//
// Both use the support folder of $XDG_DATA_HOME as the library folder, as the program does.
#include "app_directories.h"
#include "audible_library_import.h"
#include "catalog_records.h"
#include "database_error.h"
#include "launch_cache.h"
#include "library_location.h"
#include "library_store.h"
#include "quorvel_error.h"
#include "session_health.h"
#include "sqlite_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <cstdio>
#include <exception>
#include <unistd.h>

namespace {

QString supportFile(const QString& name)
{
    return QDir(AppDirectories::supportDirectory()).filePath(name);
}

// One write per line, so a kill never leaves half an acknowledgement.
void acknowledge(const QString& title)
{
    const QByteArray line = "ack " + title.toUtf8() + '\n';
    if (::write(STDOUT_FILENO, line.constData(), size_t(line.size())) != line.size())
        std::_Exit(3);
}

// A small Audible library database in WAL mode, copied by every snapshot.
QString makeAudibleLibrary()
{
    const QString folder = QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("Audible Source"));
    const QString path = QDir(folder).filePath(QStringLiteral("Library-library.sqlite"));
    QDir().mkpath(folder);
    SQLiteDatabase database(path, false);
    database.executeScript(QStringLiteral("PRAGMA journal_mode = WAL;"
                                          "CREATE TABLE IF NOT EXISTS library_item (asin TEXT, json_data TEXT);"
                                          "INSERT INTO library_item VALUES ('B000', '{}');"));
    return path;
}

void snapshotAudibleLibrary(const QString& source)
{
    const AudibleLibraryService::LibrarySnapshot snapshot = AudibleLibraryService::makeReadableSnapshot(source);
    {
        SQLiteDatabase copy(snapshot.database, false);
        if (!copy.quickCheck())
            throw QuorvelError(QStringLiteral("The Audible snapshot failed its quick check."));
        copy.query(QStringLiteral("SELECT asin FROM library_item"));
    }
    QDir(snapshot.folder).removeRecursively();
}

QuorvelLibrarySnapshot librarySnapshot(LibraryStore& store)
{
    return { QuorvelLibrarySnapshot::currentSchemaVersion, store.databaseLocation(), store.books(),
        store.audiobooks(), store.tags() };
}

int work()
{
    const QuorvelSessionHealth health(supportFile(QStringLiteral("Session State.json")));
    LibraryStore store;
    store.prepare(health.beginRun());
    store.setSetting(QStringLiteral("maximumBackupFiles"), QStringLiteral("3"));
    const QString audibleLibrary = makeAudibleLibrary();
    const QuorvelLaunchCache launchCache(AppDirectories::supportDirectory());
    const QString run = QString::number(QRandomGenerator::global()->generate64(), 16);
    const QString summary(4096, u's');
    QRandomGenerator& random = *QRandomGenerator::global();

    for (int step = 1;; ++step) {
        const QString title = QStringLiteral("Kill Loop %1-%2").arg(run).arg(step);
        store.addManualBook({ .title = title, .author = QStringLiteral("Worker"), .shelf = QStringLiteral("to-read"),
                                .userRating = 0, .summary = summary, .notes = QString() },
            std::nullopt);
        acknowledge(title);

        switch (random.bounded(6)) {
        case 0:
            store.backUpDatabase();
            break;
        case 1:
            store.setSetting(QStringLiteral("netlifyToken"), QString::number(random.generate64(), 16));
            store.setSettings({ { QStringLiteral("goodreadsUserId"), QString::number(step) },
                { QStringLiteral("goodreadsRssKey"), QString::number(random.generate64(), 16) } });
            break;
        case 2:
            launchCache.save({ SidebarAppearance::fjord, InterfaceFontChoice::georgia, AccentColorChoice::pine, false,
                                 std::nullopt, true, true, LibraryTab::books },
                librarySnapshot(store));
            break;
        case 3:
            health.write({ QUuid::createUuid(), QStringLiteral("2026-03-14T09:26:53Z"), std::nullopt, false });
            QuorvelLibraryLocation::save(AppDirectories::supportDirectory(), QuorvelLibraryLocation::recordPath());
            break;
        case 4:
            snapshotAudibleLibrary(audibleLibrary);
            break;
        default:
            break;
        }
    }
}

int check(const QString& acknowledgements)
{
    // A kill before the worker wrote its run record leaves the checker's clean one: recover anyway.
    const QuorvelSessionHealth health(supportFile(QStringLiteral("Session State.json")));
    health.beginRun();
    LibraryStore store;
    try {
        store.prepare(true);
    } catch (const DatabaseError& error) {
        // A kill between making the lock folder and its owner record leaves a lock that only
        // counts as abandoned once it is 2 s old; a person starting again would try once more.
        if (error.kind() != DatabaseError::Kind::libraryBusy)
            throw;
        std::fprintf(stderr, "waited for a lock without an owner\n");
        ::sleep(3);
        store.prepare(true);
    }
    const QString databasePath = store.databaseLocation();
    store.shutdown();
    health.markClean();

    SQLiteDatabase database(databasePath, true);
    const SQLiteRows answer = database.query(QStringLiteral("PRAGMA integrity_check"));
    const QString integrity = answer.size() == 1 ? answer.first().string(u"integrity_check") : QStringLiteral("no answer");
    if (integrity != u"ok") {
        std::fprintf(stderr, "integrity_check: %s\n", qPrintable(integrity));
        return 1;
    }
    QSet<QString> titles;
    for (const SQLiteRow& row : database.query(QStringLiteral("SELECT title FROM goodreads_books")))
        titles.insert(row.string(u"title"));

    QFile file(acknowledgements);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(acknowledgements));
        return 1;
    }
    int acknowledged = 0;
    int missing = 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("ack "))
            continue;
        ++acknowledged;
        const QString title = QString::fromUtf8(line.mid(4));
        if (!titles.contains(title)) {
            std::fprintf(stderr, "acknowledged but missing: %s\n", qPrintable(title));
            ++missing;
        }
    }
    std::printf("acknowledged %d, present %lld, missing %d\n", acknowledged, qlonglong(titles.size()), missing);
    return missing == 0 ? 0 : 1;
}

}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    try {
        if (arguments.size() == 2 && arguments[1] == u"work")
            return work();
        if (arguments.size() == 3 && arguments[1] == u"check")
            return check(arguments[2]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(arguments.value(1)), error.what());
        return 1;
    }
    std::fprintf(stderr, "usage: kill_loop_worker work | check ACKNOWLEDGEMENTS\n");
    return 2;
}
