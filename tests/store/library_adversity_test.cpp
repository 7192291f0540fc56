// The library file's rules, tried through paths their own tests do not take: crashes at the
// store's own checkpoints followed by what a sync client brings in, and holders of the lease that
// this machine can only see from outside.
#include "library_store.h"

#include "app_directories.h"
#include "cloud_lineage.h"
#include "library_file_gate.h"
#include "sqlite_database.h"

#include "temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

namespace {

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

protected:
    bool m_inChild = false;
    QString m_base;
};

// The store writes a long log into the file between two marks; a crash in between leaves a mark that
// says a checkpoint may be under way. A sync client then writes the library as another machine left
// it over the file in place: this machine's log must not be replayed into that file.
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

    LibraryStore store;
    store.prepare(true);

    EXPECT_EQ(titlesOf(store), "Kept, Theirs") << "the library as it arrived, without this machine's log";
    EXPECT_TRUE(SQLiteDatabase(file, true).integrityCheck());
    const QStringList kept = recoveryFiles(support());
    const QStringList keptLogs = kept.filter("-wal");
    EXPECT_TRUE(keptLogs.size() == 1 && readFile(support() + "/Recovery/" + keptLogs.first()) == logAsFound)
        << "the log is kept aside: " << kept.join(", ").toStdString();
    EXPECT_TRUE(store.takeOpeningNotice());
}

}
