/*
 * Tests how the app bundle and its library database are located. `availability` takes a configured
 * path, an optional Base64 bookmark and a list of application paths, and returns whether the app
 * is installed along with app and library URLs. The fixture works under a temp root. It clears
 * QUORVEL_AUDIBLE_APP and creates the second fixed app folder, so each test starts with an
 * installed app. Table-driven cases check the order of app lookup, the order of library lookup,
 * and how candidates in one folder are ranked by modification time and then by size.
 */
#include "audible_library_access.h"

#include "security_bookmark.h"
#include "temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

namespace {

// The container folder, relative to the temp root, where the library is found when neither a
// bookmark nor a configured path is given.
const QString containerRelative
    = QStringLiteral("home/Library/Containers/com.audible.iphone/Data/Library/Application Support");

class AudibleLibraryAccessTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        // Cleared so a value set on the host cannot steer the app lookup.
        setEnv("QUORVEL_AUDIBLE_APP", std::nullopt);
        // Makes the second fixed path exist, which `libraryFound` relies on when it expects an
        // installed app.
        ASSERT_TRUE(QDir().mkpath(path("apps/Audible.app")));
    }

    // Stand-ins for the two fixed application paths; only the second exists unless a test adds the first.
    QStringList applicationPaths() const
    {
        return { path("apps/Audible.app.app/Wrapper/Audible.app"), path("apps/Audible.app") };
    }

    // A file of size bytes last modified daysAgo days before a fixed moment.
    void makeFile(const QString& relative, int size = 10, int daysAgo = 0)
    {
        const QString file = path(relative);
        // Parent folders come first so nested relative paths such as the container path can be
        // written.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        writeFile(file, QByteArray(size, 'x'));
        QFile handle(file);
        // The file is opened because `setFileTime` works on an open handle.
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        // A fixed base keeps rankings independent of the clock: daysAgo 3 gives 1'700'000'000
        // seconds minus 259'200.
        const QDateTime moment = QDateTime::fromSecsSinceEpoch(1'700'000'000).addDays(-daysAgo);
        ASSERT_TRUE(handle.setFileTime(moment, QFileDevice::FileModificationTime));
    }

    // Returns a bookmark in the Base64 text form that `availability` accepts, or nullopt if
    // creation fails; tests assert on that before use.
    static std::optional<QString> bookmarkOf(const QString& target)
    {
        const auto data = QuorvelSecurityBookmark::create(target);
        return data ? std::optional(QString::fromLatin1(data->toBase64())) : std::nullopt;
    }

    // Also checks that the app counts as installed. The returned path is relative to the temp
    // root, so table entries stay short.
    std::optional<QString> libraryFound(const std::optional<QString>& configured, const std::optional<QString>& bookmark)
    {
        const auto result = AudibleLibraryService::availability(configured, bookmark, applicationPaths());
        EXPECT_TRUE(result.isInstalled());
        if (!result.libraryURL())
            return std::nullopt;
        return QDir(root()).relativeFilePath(result.libraryURL()->toLocalFile());
    }
};

TEST_F(AudibleLibraryAccessTest, FindsTheAppThroughTheVariableThenTheFixedPathsInOrder)
{
    // A library exists in every case, so the last case shows that a library alone does not make
    // the app installed.
    makeFile(QStringLiteral("library/p-library.sqlite"));
    struct Case {
        const char* name;
        std::optional<QString> variable;
        bool firstFixedPathExists;
        bool secondFixedPathExists;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        { "variable wins", QStringLiteral("custom/Audible.app"), true, true, QStringLiteral("custom/Audible.app") },
        { "variable names nothing", QStringLiteral("gone/Audible.app"), false, true, QStringLiteral("apps/Audible.app") },
        { "first fixed path wins", std::nullopt, true, true, QStringLiteral("apps/Audible.app.app/Wrapper/Audible.app") },
        { "second fixed path", std::nullopt, false, true, QStringLiteral("apps/Audible.app") },
        { "no app, even with a library", std::nullopt, false, false, std::nullopt },
    };
    // Created once so the first case's variable names a real folder; "gone" is never created, so
    // that case falls through to the fixed paths.
    ASSERT_TRUE(QDir().mkpath(path("custom/Audible.app")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setEnv("QUORVEL_AUDIBLE_APP", c.variable ? std::optional(QFile::encodeName(path(*c.variable))) : std::nullopt);
        const QString first = applicationPaths().at(0);
        const QString second = applicationPaths().at(1);
        // Cases share the file system, so each case creates or removes both fixed folders to match
        // its flags; `removeRecursively` also succeeds on a folder that is already gone.
        for (const auto& [folder, exists] : { std::pair(first, c.firstFixedPathExists), std::pair(second, c.secondFixedPathExists) })
            ASSERT_TRUE(exists ? QDir().mkpath(folder) : QDir(folder).removeRecursively());

        const auto result = AudibleLibraryService::availability(path("library"), std::nullopt, applicationPaths());
        if (!c.expected) {
            // The whole result is compared, so a missing app must also drop the library URL, even
            // though the library file exists.
            EXPECT_EQ(result, AudibleAppAvailability::notInstalled());
            continue;
        }
        EXPECT_EQ(result.appURL(), QUrl::fromLocalFile(path(*c.expected)));
        EXPECT_EQ(result.libraryURL(), QUrl::fromLocalFile(path("library/p-library.sqlite")));
    }
}

TEST_F(AudibleLibraryAccessTest, TakesTheGrantedFolderThenTheConfiguredPathThenTheContainer)
{
    makeFile(containerRelative + "/c-library.sqlite");
    makeFile(QStringLiteral("granted/g-library.sqlite"));
    makeFile(QStringLiteral("swapped/s-library.sqlite"));
    makeFile(QStringLiteral("deleted/d-library.sqlite"));
    makeFile(QStringLiteral("configured/p-library.sqlite"));
    // Both files sit in one folder and the newer one is larger, yet naming x-library.sqlite
    // directly must select it, which shows a file path bypasses ranking.
    makeFile(QStringLiteral("direct/x-library.sqlite"), 10, 3);
    makeFile(QStringLiteral("direct/newer-library.sqlite"), 99, 0);
    makeFile(QStringLiteral("empty/notes.txt"));
    makeFile(QStringLiteral("plain.txt"));

    const auto granted = bookmarkOf(path("granted"));
    // Another folder now stands where the granted one was; the old one still exists, so its inode
    // cannot be reused.
    const auto swapped = bookmarkOf(path("swapped"));
    // The bookmark was made for the old folder, which now lives at swapped-old.
    ASSERT_TRUE(QDir().rename(path("swapped"), path("swapped-old")));
    // A fresh folder with a library at the old path must not satisfy the stale bookmark; that case
    // falls back to the configured path.
    makeFile(QStringLiteral("swapped/s-library.sqlite"));
    const auto deleted = bookmarkOf(path("deleted"));
    ASSERT_TRUE(QDir(path("deleted")).removeRecursively());
    // Checked only after all three are made, so the renames and deletion happen first either way.
    ASSERT_TRUE(granted && swapped && deleted);

    struct Case {
        const char* name;
        std::optional<QString> configured;
        std::optional<QString> bookmark;
        std::optional<QString> expected;
    };
    const QString configured = path("configured");
    // Any unusable bookmark, including a valid one with a line break inserted after 8 characters,
    // falls back to the configured path. An empty or missing configured path falls back to the
    // container. An existing folder with no candidate, or a file that is not a library, yields
    // nothing, without falling back to the container.
    const std::vector<Case> cases = {
        { "granted folder", configured, granted, QStringLiteral("granted/g-library.sqlite") },
        { "stale bookmark", configured, swapped, QStringLiteral("configured/p-library.sqlite") },
        { "target deleted", configured, deleted, QStringLiteral("configured/p-library.sqlite") },
        { "not Base64", configured, QStringLiteral("%%not base64%%"), QStringLiteral("configured/p-library.sqlite") },
        { "Base64 of no bookmark", configured, QStringLiteral("aGVsbG8gd29ybGQ="),
            QStringLiteral("configured/p-library.sqlite") },
        { "bookmark with a line break", configured, granted->left(8) + "\n" + granted->mid(8),
            QStringLiteral("configured/p-library.sqlite") },
        { "empty path", QString(), std::nullopt, containerRelative + "/c-library.sqlite" },
        { "missing path", path("nowhere"), std::nullopt, containerRelative + "/c-library.sqlite" },
        { "nothing configured", std::nullopt, std::nullopt, containerRelative + "/c-library.sqlite" },
        { "file named directly", path("direct/x-library.sqlite"), std::nullopt,
            QStringLiteral("direct/x-library.sqlite") },
        { "folder without a candidate", path("empty"), std::nullopt, std::nullopt },
        { "file that is no library", path("plain.txt"), std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(libraryFound(c.configured, c.bookmark), c.expected);
    }
}

TEST_F(AudibleLibraryAccessTest, ContainerThatCannotBeListedGivesAnInstalledAppWithoutLibrary)
{
    makeFile(containerRelative); // a file where the folder belongs
    // Listing fails on a file, so no library is found, but `libraryFound` still confirms the app
    // is installed.
    EXPECT_EQ(libraryFound(std::nullopt, std::nullopt), std::nullopt);
    // The argument-free discovery also reports nothing for this layout.
    EXPECT_EQ(AudibleLibraryService::discoveredLibraryDatabaseURL(), std::nullopt);
}

TEST_F(AudibleLibraryAccessTest, ChoosesTheNewestThenLargestCandidateOfAFolder)
{
    struct File {
        QString name;
        int size;
        int daysAgo;
    };
    struct Case {
        const char* name;
        std::vector<File> files;
        std::optional<QString> expected;
    };
    // Date beats size: a 500-byte file one day old loses to a 5-byte file from today. At equal
    // dates, 50 bytes beats 5. A -wal suffix, a capital L, or a leading dot excludes a file even
    // when it is newer and larger.
    const std::vector<Case> cases = {
        { "today over yesterday", { { "old-library.sqlite", 500, 1 }, { "new-library.sqlite", 5, 0 } },
            QStringLiteral("new-library.sqlite") },
        { "equal dates, larger wins", { { "small-library.sqlite", 5, 2 }, { "large-library.sqlite", 50, 2 } },
            QStringLiteral("large-library.sqlite") },
        { "look-alikes ignored",
            { { "a-library.sqlite", 5, 9 }, { "a-library.sqlite-wal", 90, 0 }, { "b-Library.sqlite", 90, 0 },
                { ".hidden-library.sqlite", 90, 0 } },
            QStringLiteral("a-library.sqlite") },
        { "no candidate", { { "a-library.sqlite-wal", 90, 0 }, { "b-library.sqlite.bak", 90, 0 } }, std::nullopt },
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder (case0, case1, …) so candidates from earlier cases do not
        // compete.
        const QString folder = QStringLiteral("case%1").arg(index++);
        for (const File& file : c.files)
            makeFile(folder + "/" + file.name, file.size, file.daysAgo);
        const auto expected = c.expected ? std::optional(folder + "/" + *c.expected) : std::nullopt;
        EXPECT_EQ(libraryFound(path(folder), std::nullopt), expected);
    }
}

TEST_F(AudibleLibraryAccessTest, AnUnreadableCandidateLosesToAnyDatedOne)
{
    // A 1-byte file 4000 days old is still dated, so it must beat a file that cannot be read.
    makeFile(QStringLiteral("folder/dated-library.sqlite"), 1, 4000);
    const QUrl dated = QUrl::fromLocalFile(path("folder/dated-library.sqlite"));
    const QUrl vanished = QUrl::fromLocalFile(path("folder/vanished-library.sqlite"));
    // Both argument orders are checked, so the choice cannot depend on list position.
    EXPECT_EQ(AudibleLibraryService::bestLibraryDatabase({ vanished, dated }), dated);
    EXPECT_EQ(AudibleLibraryService::bestLibraryDatabase({ dated, vanished }), dated);
    // A sole unreadable candidate is still returned; only an empty list gives nullopt.
    EXPECT_EQ(AudibleLibraryService::bestLibraryDatabase({ vanished }), vanished);
    EXPECT_EQ(AudibleLibraryService::bestLibraryDatabase({}), std::nullopt);
}

}
