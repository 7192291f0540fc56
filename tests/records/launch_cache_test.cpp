#include "launch_cache.h"
#include "property_list.h"
#include "quorvel_error.h"

#include "libplist_reference.h"
#include "sample_records.h"
#include "temp_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <limits>
#include <utility>

namespace {

class LaunchCacheTest : public TempEnvironmentTest {
protected:
    static QuorvelLaunchPreferences preferences()
    {
        return QuorvelLaunchPreferences {
            .sidebarAppearance = SidebarAppearance::pine,
            .interfaceFont = InterfaceFontChoice::charter,
            .accentColor = AccentColorChoice::cabin,
            .usesCustomAccentColor = true,
            .customAccentColor = CustomAccentColor(0.1, 0.2, 0.3),
            .showBooksSection = true,
            .showAudioSection = false,
            .selectedTab = LibraryTab::audio,
        };
    }

    QuorvelLibrarySnapshot snapshot(int titles = 2, qsizetype coverBytes = 16) const
    {
        QuorvelLibrarySnapshot library {
            .schemaVersion = 1, .databasePath = databasePath(), .books = {}, .audiobooks = {}, .tags = {}
        };
        for (int index = 0; index < titles; ++index) {
            library.books.append(SampleRecords::book(-1 - index, randomBytes(coverBytes)));
            library.audiobooks.append(SampleRecords::audiobook(index + 1, randomBytes(coverBytes)));
        }
        library.tags = { { "fiction", titles }, { "favourites", 1 } };
        return library;
    }

    QString databasePath() const { return path("Library/quorvel.db"); }

    static QByteArray randomBytes(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
        return bytes;
    }
};

TEST_F(LaunchCacheTest, SaveCreatesNestedFolderAndBothFilesReadBack)
{
    const QuorvelLaunchCache cache(path("support/nested/Quorvel"));
    const QuorvelLibrarySnapshot library = snapshot();
    cache.save(preferences(), library);

    for (const QString name : { "Launch Appearance.plist", "Launch Library.plist" })
        EXPECT_TRUE(readFile(cache.directory() + "/" + name).startsWith("bplist00")) << name.toStdString();
    EXPECT_EQ(cache.readPreferences(), preferences());
    EXPECT_EQ(cache.readLibrary(databasePath()), library);
    EXPECT_EQ(QDir(cache.directory()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(LaunchCacheTest, LargeSnapshotWithCoversRoundTripsExactly)
{
    const QuorvelLaunchCache cache(root());
    const QuorvelLibrarySnapshot library = snapshot(200, 100 * 1024);
    cache.save(preferences(), library);
    const std::optional<QuorvelLibrarySnapshot> read = cache.readLibrary(databasePath());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->books.size(), 200);
    EXPECT_EQ(read->books.first().id, -1);
    EXPECT_EQ(*read, library);
}

// The files the launch cache writes read back as the records saved, and libplist reads them as the values
// its own encoder wrote before.
TEST_F(LaunchCacheTest, SavedFilesReadBackEqualAndAsLibplistWroteThem)
{
    const Book bare { .id = std::numeric_limits<qint64>::min(), .goodreadsID = "", .title = "", .author = "",
        .shelf = "", .userRating = 0, .notes = "", .tags = {}, .isHidden = false };
    Book emptyCover = SampleRecords::book(-7, QByteArray());
    emptyCover.summary = QString();
    emptyCover.coverURL = QUrl::fromLocalFile("/home/reader/Covers/Ünïcode 1.jpg");
    const Audiobook bareAudio { .id = -2, .asin = "", .title = "Ω", .notes = "", .status = "", .audibleOwned = false };

    QuorvelLaunchPreferences plain = preferences();
    plain.customAccentColor.reset();
    plain.usesCustomAccentColor = false;
    QuorvelLibrarySnapshot full = snapshot(3, 3000);
    full.books << bare << emptyCover;
    full.audiobooks << bareAudio;
    full.tags << TagCount { "", 0 } << TagCount { "Science-fiction – 読書", -1 };
    full.databasePath = path("Bibliothèque/quorvel.db");
    const QuorvelLibrarySnapshot empty { .schemaVersion = 1, .databasePath = "", .books = {}, .audiobooks = {}, .tags = {} };

    const struct {
        const char* name;
        QuorvelLaunchPreferences preferences;
        QuorvelLibrarySnapshot library;
    } cases[] {
        { "every field, custom colour", preferences(), full },
        { "no colour, empty library", plain, empty },
        { "many titles", plain, snapshot(1500, 600) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QuorvelLaunchCache cache(path(c.name));
        cache.save(c.preferences, c.library);
        EXPECT_EQ(cache.readPreferences(), c.preferences);
        const QString databasePath = c.library.databasePath;
        EXPECT_EQ(cache.readLibrary(databasePath), c.library);

        for (const auto& [file, values] : { std::pair { QuorvelLaunchCache::preferencesFileName, c.preferences.encoded() },
                 std::pair { QuorvelLaunchCache::libraryFileName, c.library.encoded() } }) {
            const std::string read = LibplistReference::xmlOf(readFile(cache.directory() + "/" + file));
            ASSERT_FALSE(read.empty()) << file.data();
            EXPECT_EQ(read, LibplistReference::xmlOf(LibplistReference::encode(values))) << file.data();
        }
    }
}

TEST_F(LaunchCacheTest, SavingWithoutSnapshotLeavesTheLibraryFileAlone)
{
    const QuorvelLaunchCache cache(root());
    cache.save(preferences(), snapshot());
    const QByteArray before = readFile(path("Launch Library.plist"));

    QuorvelLaunchPreferences changed = preferences();
    changed.selectedTab = LibraryTab::insights;
    changed.customAccentColor.reset();
    cache.save(changed, std::nullopt);

    EXPECT_EQ(readFile(path("Launch Library.plist")), before);
    EXPECT_EQ(cache.readPreferences(), changed);

    // A save without a snapshot into a fresh folder writes the preferences only.
    const QuorvelLaunchCache fresh(path("fresh"));
    fresh.save(changed, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path("fresh/Launch Library.plist")));
    EXPECT_FALSE(fresh.readLibrary(databasePath()));
}

TEST_F(LaunchCacheTest, FolderThatCannotBeCreatedFailsAndWritesNothing)
{
    writeFile(path("blocker"), "a file where a folder should be");
    for (const QString directory : { "blocker", "blocker/Quorvel" }) {
        const QuorvelLaunchCache cache(path(directory));
        EXPECT_THROW(cache.save(preferences(), snapshot()), QuorvelError) << directory.toStdString();
    }
    EXPECT_EQ(readFile(path("blocker")), "a file where a folder should be");
    EXPECT_EQ(QDir(root()).entryList(QDir::Files | QDir::Hidden), QStringList { "blocker" });
}

TEST_F(LaunchCacheTest, PreferencesWithoutCustomColourLeaveTheKeyOut)
{
    QuorvelLaunchPreferences plain = preferences();
    plain.customAccentColor.reset();
    const QVariantMap container = PropertyList::decode(PropertyList::encode(plain.encoded()));
    EXPECT_FALSE(container.contains("customAccentColor"));
    EXPECT_EQ(container.value("interfaceFont"), QVariant(QString("charter")));
    EXPECT_EQ(QuorvelLaunchPreferences::decoded(container), plain);
}

TEST_F(LaunchCacheTest, PreferencesFileIsReadAsStoredOrNotAtAll)
{
    const QuorvelLaunchCache cache(root());
    EXPECT_EQ(cache.readPreferences(), std::nullopt);

    QVariantMap stored = preferences().encoded();
    stored["customAccentColor"] = QVariantMap { { "red", 2.0 }, { "green", 0.0 }, { "blue", 0.5 } };
    writeFile(path("Launch Appearance.plist"), PropertyList::encode(stored));
    const std::optional<QuorvelLaunchPreferences> read = cache.readPreferences();
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->customAccentColor);
    EXPECT_EQ(read->customAccentColor->red(), 2);

    const QList<std::pair<QString, QVariant>> spoilers {
        { "selectedTab", QString("library") },
        { "selectedTab", QString("Books") },
        { "sidebarAppearance", QString("Snow") },
        { "accentColor", QString("red") },
        { "showAudioSection", qint64(1) },
        { "customAccentColor", QVariantMap { { "red", 1.0 } } },
    };
    for (const auto& [key, value] : spoilers) {
        QVariantMap spoiled = preferences().encoded();
        spoiled[key] = value;
        writeFile(path("Launch Appearance.plist"), PropertyList::encode(spoiled));
        EXPECT_EQ(cache.readPreferences(), std::nullopt) << key.toStdString();
        EXPECT_THROW(QuorvelLaunchPreferences::decoded(spoiled), PropertyListError) << key.toStdString();
    }
}

TEST_F(LaunchCacheTest, SnapshotCountsAsNoCacheUnlessCurrentAndForThisDatabase)
{
    const QuorvelLaunchCache cache(root());
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);

    const auto store = [&](const QuorvelLibrarySnapshot& library) {
        writeFile(path("Launch Library.plist"), PropertyList::encode(library.encoded()));
    };

    QuorvelLibrarySnapshot empty {
        .schemaVersion = 1, .databasePath = databasePath(), .books = {}, .audiobooks = {}, .tags = {}
    };
    store(empty);
    const std::optional<QuorvelLibrarySnapshot> read = cache.readLibrary(databasePath());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->books.isEmpty() && read->audiobooks.isEmpty() && read->tags.isEmpty());

    EXPECT_EQ(cache.readLibrary(path("Elsewhere/quorvel.db")), std::nullopt);

    QuorvelLibrarySnapshot newer = empty;
    newer.schemaVersion = 2;
    store(newer);
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);

    QVariantMap brokenBook = snapshot(1).encoded();
    QVariantList books = brokenBook["books"].toList();
    QVariantMap first = books.first().toMap();
    first.remove("title");
    books.first() = first;
    brokenBook["books"] = books;
    writeFile(path("Launch Library.plist"), PropertyList::encode(brokenBook));
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);

    QVariantMap noTags = empty.encoded();
    noTags.remove("tags");
    writeFile(path("Launch Library.plist"), PropertyList::encode(noTags));
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);

    writeFile(path("Launch Library.plist"), "bplist00 but nothing after it");
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);
}

TEST_F(LaunchCacheTest, FilesWhoseKeyHoldsNulCountAsNoCache)
{
    const QuorvelLaunchCache cache(root());
    const QByteArray damaged = readFile(QUORVEL_TEST_FIXTURES "/key_with_nul.plist");
    ASSERT_FALSE(damaged.isEmpty());
    writeFile(path("Launch Appearance.plist"), damaged);
    writeFile(path("Launch Library.plist"), damaged);
    EXPECT_EQ(cache.readPreferences(), std::nullopt);
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);
}


// ---- Writer ---------------------------------------------------------------------------------

// Saves asked for while one is held on its way: what each save that runs gets, and the files after.
class LaunchCacheWriterTest : public LaunchCacheTest {
protected:
    struct Saved {
        LibraryTab tab;
        std::optional<int> books;
    };

    // Holds the first save until the gate opens; records every save, then does it.
    void holdFirstSave(QuorvelLaunchCacheWriter& writer, std::function<void()> wait)
    {
        writer.setSave([this, wait = std::move(wait)](const QuorvelLaunchCache& cache,
                           const QuorvelLaunchPreferences& preferences, const std::optional<QuorvelLibrarySnapshot>& library) {
            if (started++ == 0)
                wait();
            {
                std::lock_guard lock(mutex);
                saved.push_back({ preferences.selectedTab, library ? std::optional(int(library->books.size())) : std::nullopt });
            }
            cache.save(preferences, library);
        });
    }

    static QuorvelLaunchPreferences showing(LibraryTab tab)
    {
        QuorvelLaunchPreferences shown = preferences();
        shown.selectedTab = tab;
        return shown;
    }

    std::atomic<int> started = 0;
    std::mutex mutex;
    std::vector<Saved> saved;
};

TEST_F(LaunchCacheWriterTest, SavesAskedForMeanwhileCollapseIntoOnePerFile)
{
    const QuorvelLaunchCache cache(path("cache"));
    const struct {
        const char* name;
        // After the held save (tab books, no snapshot): the tab and the snapshot size of each later save.
        std::vector<Saved> later;
        Saved collapsed;
    } cases[] {
        { "snapshot, then preferences only", { { LibraryTab::audio, 3 }, { LibraryTab::insights, std::nullopt } },
            { LibraryTab::insights, 3 } },
        { "two snapshots", { { LibraryTab::audio, 3 }, { LibraryTab::insights, 4 }, { LibraryTab::audio, std::nullopt } },
            { LibraryTab::audio, 4 } },
        { "preferences only", { { LibraryTab::audio, std::nullopt }, { LibraryTab::insights, std::nullopt } },
            { LibraryTab::insights, std::nullopt } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("cache/Launch Library.plist"));
        started = 0;
        saved.clear();
        {
            std::promise<void> gate;
            QuorvelLaunchCacheWriter writer;
            holdFirstSave(writer, [held = gate.get_future().share()] { held.wait(); });
            writer.enqueue(cache, showing(LibraryTab::books), std::nullopt);
            while (started == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (const Saved& save : c.later) {
                std::optional<QuorvelLibrarySnapshot> library;
                if (save.books)
                    library = snapshot(*save.books, 4);
                writer.enqueue(cache, showing(save.tab), std::move(library));
            }
            gate.set_value();
        }
        // Going away, the writer finished the held save and the one for all that came after it.
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[1].tab, c.collapsed.tab);
        EXPECT_EQ(saved[1].books, c.collapsed.books);
        EXPECT_EQ(cache.readPreferences().value().selectedTab, c.collapsed.tab);
        const std::optional<QuorvelLibrarySnapshot> library = cache.readLibrary(databasePath());
        EXPECT_EQ(library ? std::optional(int(library->books.size())) : std::nullopt, c.collapsed.books);
    }
}

}
