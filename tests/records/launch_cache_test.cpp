/*
 * Tests the launch cache that keeps the appearance preferences and a library snapshot as binary
 * property lists next to each other, plus the background writer that saves them. Snapshots built
 * from SampleRecords with random covers are saved and read back. They are checked against the
 * copying reader, the mapped reader and an independent libplist encoding. Damaged, truncated,
 * stale and foreign files must read as no cache. Saves that fail part-way must keep the old file
 * and leave no temporary. The writer tests hold one save at a gate and check how the saves queued
 * behind it are merged.
 */
#include "atomic_file.h"
#include "binary_plist_writer.h"
#include "launch_cache.h"
#include "property_list.h"
#include "quorvel_error.h"

#include "libplist_reference.h"
#include "sample_records.h"
#include "temp_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <csignal>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <limits>
#include <utility>

namespace {

class LaunchCacheTest : public TempEnvironmentTest {
protected:
    // Every field has a value other than its default, so a field the encoder drops would show up
    // as an inequality.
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

    // Books get ids -1, -2, … and audiobooks 1, 2, …; with titles = 2 that is books -1 and -2 and
    // audiobooks 1 and 2, each with its own random cover of coverBytes bytes.
    QuorvelLibrarySnapshot snapshot(int titles = 2, qsizetype coverBytes = 16) const
    {
        QuorvelLibrarySnapshot library {
            .schemaVersion = 1, .databasePath = databasePath(), .books = {}, .audiobooks = {}, .tags = {}
        };
        for (int index = 0; index < titles; ++index) {
            library.books.append(SampleRecords::book(-1 - index, randomBytes(coverBytes)));
            library.audiobooks.append(SampleRecords::audiobook(index + 1, randomBytes(coverBytes)));
        }
        // The "fiction" count follows the title count, so snapshots of different sizes also differ
        // in their tags.
        library.tags = { { "fiction", titles }, { "favourites", 1 } };
        return library;
    }

    QString databasePath() const { return path("Library/quorvel.db"); }

    static QByteArray randomBytes(qsizetype size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        // Fills whole 32-bit words only, size / 4 of them.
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
    // Exactly two files, hidden ones included, means the save left no temporary behind.
    EXPECT_EQ(QDir(cache.directory()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(LaunchCacheTest, LargeSnapshotWithCoversRoundTripsExactly)
{
    const QuorvelLaunchCache cache(root());
    // 200 books and 200 audiobooks with 100 KiB covers each come to roughly 39 MiB of cover data.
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
    // The smallest qint64 id and empty strings test the edges of integer and string encoding.
    const Book bare { .id = std::numeric_limits<qint64>::min(), .goodreadsID = "", .title = "", .author = "",
        .shelf = "", .userRating = 0, .notes = "", .tags = {}, .isHidden = false };
    Book emptyCover = SampleRecords::book(-7, QByteArray());
    emptyCover.summary = QString();
    emptyCover.coverURL = QUrl::fromLocalFile("/home/reader/Covers/Ünïcode 1.jpg");
    // Past the 32-bit signed range, so the page count needs a wider integer in the file.
    emptyCover.numberOfPages = 3'000'000'000;
    // One below the smallest 32-bit signed value, so the year must keep a 64-bit negative integer.
    emptyCover.publishedYear = -2'147'483'649;
    const Audiobook bareAudio { .id = -2, .asin = "", .title = "Ω", .bookNumber = std::numeric_limits<qint64>::min(),
        .notes = "", .status = "", .audibleOwned = false };

    QuorvelLaunchPreferences plain = preferences();
    plain.customAccentColor.reset();
    plain.usesCustomAccentColor = false;
    QuorvelLibrarySnapshot full = snapshot(3, 3000);
    full.books << bare << emptyCover;
    full.audiobooks << bareAudio;
    // An empty tag name, a zero count and a negative count, next to a name with non-ASCII and CJK
    // characters.
    full.tags << TagCount { "", 0 } << TagCount { "Science-fiction – 読書", -1 };
    full.databasePath = path("Bibliothèque/quorvel.db");
    // An empty database path is what the "no colour, empty library" case saves and expects to read
    // back.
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
        // Each case gets its own folder, named after the case.
        const QuorvelLaunchCache cache(path(c.name));
        cache.save(c.preferences, c.library);
        EXPECT_EQ(cache.readPreferences(), c.preferences);
        const QString databasePath = c.library.databasePath;
        EXPECT_EQ(cache.readLibrary(databasePath), c.library);

        // Both files go through libplist: the XML it gives for the saved bytes must equal the XML
        // it gives for its own encoding of the same values.
        for (const auto& [file, values] : { std::pair { QuorvelLaunchCache::preferencesFileName, c.preferences.encoded() },
                 std::pair { QuorvelLaunchCache::libraryFileName, c.library.encoded() } }) {
            const std::string read = LibplistReference::xmlOf(readFile(cache.directory() + "/" + file));
            // An empty XML result ends the case here before the comparison.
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
    // No snapshot means a save of the preferences only; the library file from the first save must
    // keep the same bytes.
    cache.save(changed, std::nullopt);

    EXPECT_EQ(readFile(path("Launch Library.plist")), before);
    EXPECT_EQ(cache.readPreferences(), changed);

    // A save without a snapshot into a fresh folder writes the preferences only.
    const QuorvelLaunchCache fresh(path("fresh"));
    fresh.save(changed, std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(path("fresh/Launch Library.plist")));
    // With no library file, readLibrary gives nullopt rather than an empty snapshot.
    EXPECT_FALSE(fresh.readLibrary(databasePath()));
}

TEST_F(LaunchCacheTest, FolderThatCannotBeCreatedFailsAndWritesNothing)
{
    writeFile(path("blocker"), "a file where a folder should be");
    // The file itself, and a folder beneath it, can neither be created as folders.
    for (const QString directory : { "blocker", "blocker/Quorvel" }) {
        const QuorvelLaunchCache cache(path(directory));
        EXPECT_THROW(cache.save(preferences(), snapshot()), QuorvelError) << directory.toStdString();
    }
    EXPECT_EQ(readFile(path("blocker")), "a file where a folder should be");
    // After both failed saves only the blocker is at the root: no temporary and no cache file
    // appeared.
    EXPECT_EQ(QDir(root()).entryList(QDir::Files | QDir::Hidden), QStringList { "blocker" });
}

TEST_F(LaunchCacheTest, PreferencesWithoutCustomColourLeaveTheKeyOut)
{
    QuorvelLaunchPreferences plain = preferences();
    plain.customAccentColor.reset();
    const QVariantMap container = PropertyList::decode(PropertyList::encode(plain.encoded()));
    // An unset custom colour leaves its key out of the encoded map, and decoding that map gives
    // the unset colour back.
    EXPECT_FALSE(container.contains("customAccentColor"));
    // Choices are stored as their lowercase names, as strings.
    EXPECT_EQ(container.value("interfaceFont"), QVariant(QString("charter")));
    EXPECT_EQ(QuorvelLaunchPreferences::decoded(container), plain);
}

TEST_F(LaunchCacheTest, PreferencesFileIsReadAsStoredOrNotAtAll)
{
    const QuorvelLaunchCache cache(root());
    EXPECT_EQ(cache.readPreferences(), std::nullopt);

    QVariantMap stored = preferences().encoded();
    // A red of 2.0 is outside 0–1 but is still read back as stored, so the range of a colour
    // component is not checked on reading.
    stored["customAccentColor"] = QVariantMap { { "red", 2.0 }, { "green", 0.0 }, { "blue", 0.5 } };
    writeFile(path("Launch Appearance.plist"), PropertyList::encode(stored));
    const std::optional<QuorvelLaunchPreferences> read = cache.readPreferences();
    ASSERT_TRUE(read);
    ASSERT_TRUE(read->customAccentColor);
    EXPECT_EQ(read->customAccentColor->red(), 2);

    // Each entry damages one key: a tab or appearance name that is not a known value, an integer
    // where a bool belongs, or a colour that lacks its green and blue.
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
        // readPreferences turns what decoded throws as PropertyListError into nullopt, so a
        // damaged file counts as no cache.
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
    // An empty library that is current and for this database still reads as a snapshot.
    EXPECT_TRUE(read->books.isEmpty() && read->audiobooks.isEmpty() && read->tags.isEmpty());

    // The same file asked for by another database path counts as no cache.
    EXPECT_EQ(cache.readLibrary(path("Elsewhere/quorvel.db")), std::nullopt);

    QuorvelLibrarySnapshot newer = empty;
    // Only schema version 1 is accepted; a newer version reads as none.
    newer.schemaVersion = 2;
    store(newer);
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);

    QVariantMap brokenBook = snapshot(1).encoded();
    QVariantList books = brokenBook["books"].toList();
    QVariantMap first = books.first().toMap();
    // A book that lacks a required key makes the whole snapshot unreadable, not just that book.
    first.remove("title");
    books.first() = first;
    brokenBook["books"] = books;
    writeFile(path("Launch Library.plist"), PropertyList::encode(brokenBook));
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);

    QVariantMap noTags = empty.encoded();
    // A missing "tags" key is refused just like a missing book field.
    noTags.remove("tags");
    writeFile(path("Launch Library.plist"), PropertyList::encode(noTags));
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);

    // The right magic with nothing after it fails to decode and reads as no cache.
    writeFile(path("Launch Library.plist"), "bplist00 but nothing after it");
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);
}

TEST_F(LaunchCacheTest, FilesWhoseKeyHoldsNulCountAsNoCache)
{
    const QuorvelLaunchCache cache(root());
    // An empty fixture fails here, so the test cannot pass without its damaged file.
    const QByteArray damaged = readFile(QUORVEL_TEST_FIXTURES "/key_with_nul.plist");
    ASSERT_FALSE(damaged.isEmpty());
    writeFile(path("Launch Appearance.plist"), damaged);
    writeFile(path("Launch Library.plist"), damaged);
    EXPECT_EQ(cache.readPreferences(), std::nullopt);
    EXPECT_EQ(cache.readLibrary(databasePath()), std::nullopt);
}


// ---- Mapped read ----------------------------------------------------------------------------

// The library file as the reader before the mapped one took it: the whole file read, then decoded.
std::optional<QuorvelLibrarySnapshot> readCopied(const QString& file, const QString& expectedDatabasePath)
{
    try {
        // Any PropertyListError from reading or decoding becomes nullopt; other exceptions
        // propagate.
        QuorvelLibrarySnapshot snapshot = QuorvelLibrarySnapshot::decoded(PropertyList::decodeFile(file));
        // The same acceptance rules as readLibrary: schema version 1 and a matching database path.
        if (snapshot.schemaVersion != 1 || snapshot.databasePath != expectedDatabasePath)
            return std::nullopt;
        return snapshot;
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

std::optional<QuorvelLibrarySnapshot> readMapped(const QuorvelLaunchCache& cache, const QString& expectedDatabasePath)
{
    std::optional<QuorvelMappedLibrarySnapshot> mapped = cache.readMappedLibrary(expectedDatabasePath);
    if (!mapped)
        return std::nullopt;
    // publish consumes the mapped snapshot and gives a plain QuorvelLibrarySnapshot, so the two
    // readers' results compare directly.
    return std::move(*mapped).publish();
}

// Any text the library holds is saved and read back exactly, by both readers: U+0000 anywhere, a
// lone surrogate, a leading byte order mark, in single texts and in tags. A cache written before,
// by libplist, with its texts as strings, still reads.
TEST_F(LaunchCacheTest, EveryTextReadsBackExactlyAndOlderFilesStillRead)
{
    const QString nul(1, QChar(0));
    const QString bom(1, QChar(QChar::ByteOrderMark));
    // An unpaired high surrogate, which is not valid UTF-16 on its own.
    const QString lone(1, QChar(0xD800));
    QuorvelLibrarySnapshot library = snapshot(3);
    library.books[0].notes = QStringLiteral("before") + nul + QStringLiteral("after");
    library.books[0].summary = nul;
    library.books[1].title = bom + QStringLiteral("Title");
    library.books[1].tags = { QStringLiteral("plain"), QStringLiteral("with") + nul, bom };
    library.books[2].author = QStringLiteral("ascii ") + nul;
    library.audiobooks[0].notes = QStringLiteral("Ünïcode ") + nul + QStringLiteral(" 📚");
    library.audiobooks[1].summary = QStringLiteral("half ") + lone + QStringLiteral(" pair");
    // A tag name that is just a NUL, so tag names go through the same text paths as record fields.
    library.tags << TagCount { nul, 1 };

    const QuorvelLaunchCache cache(root());
    cache.save(preferences(), library);
    EXPECT_EQ(readCopied(path("Launch Library.plist"), databasePath()), library);
    EXPECT_EQ(readMapped(cache, databasePath()), library);

    const QuorvelLibrarySnapshot older = snapshot(3);
    // A file written by libplist, not by this cache's writer, must still be read by readLibrary.
    writeFile(path("Launch Library.plist"), LibplistReference::encode(older.encoded()));
    EXPECT_EQ(cache.readLibrary(databasePath()), older);
}

TEST_F(LaunchCacheTest, MappedReadGivesTheRecordsOfTheCopyingReader)
{
    QuorvelLibrarySnapshot mixed = snapshot(4, 70000);
    Book noCover = SampleRecords::book(-10);
    noCover.coverData.reset();
    mixed.books << SampleRecords::book(-9, QByteArray()) << noCover;
    // The last is read in parts on threads.
    const QuorvelLibrarySnapshot cases[] = { mixed, snapshot(0), snapshot(800, 300), snapshot(2100, 30) };
    for (const QuorvelLibrarySnapshot& library : cases) {
        const QuorvelLaunchCache cache(root());
        cache.save(preferences(), library);
        const std::optional<QuorvelLibrarySnapshot> copied = readCopied(path("Launch Library.plist"), databasePath());
        ASSERT_TRUE(copied);
        // The mapped reader is checked against the copying reader first, then the copying reader
        // against what was saved.
        EXPECT_EQ(readMapped(cache, databasePath()), copied);
        EXPECT_EQ(copied, library);
    }
}

// Files cut short, grown or damaged before the read are refused exactly where the copying reader
// refuses them, and read as it reads them elsewhere. The large library is read in parts on threads.
TEST_F(LaunchCacheTest, MappedReadRefusesWhatTheCopyingReaderRefuses)
{
    const struct {
        const char* name;
        QuorvelLibrarySnapshot library;
        // With damagedBytes 150 the step is size / 150, so about 150 bytes across the middle are
        // changed, one at a time.
        qsizetype damagedBytes; // spread over the file, every byte of the header and the trailer too
        std::vector<unsigned char> changes;
        // The least number of damaged files that the copying reader must refuse.
        int refusedAtLeast;
    } cases[] { { "small", snapshot(3, 40), 150, { 0x01, 0x80, 0xFF }, 200 },
        { "large", snapshot(2100, 8), 16, { 0xFF }, 8 } };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QuorvelLaunchCache cache(root());
        cache.save(preferences(), c.library);
        const QByteArray valid = readFile(path("Launch Library.plist"));
        const qsizetype size = valid.size();

        std::vector<std::pair<std::string, QByteArray>> files;
        // 8 is the length of the "bplist00" header, and 40 is the header plus the 32-byte trailer.
        // size - 32 drops exactly the trailer, and size - 33 cuts one byte more.
        for (const qsizetype length : { qsizetype(0), qsizetype(1), qsizetype(8), qsizetype(39), qsizetype(40), size / 2,
                 size - 33, size - 32, size - 1 })
            files.emplace_back("cut to " + std::to_string(length), valid.left(length));
        files.emplace_back("zeros appended", valid + QByteArray(64, '\0'));
        files.emplace_back("bytes appended", valid + QByteArray("bplist00 and more"));
        // A file shorter than damagedBytes gives a step of 0.
        const qsizetype step = size / c.damagedBytes;
        // The first 8 bytes are visited one by one. In the small case the last 200 bytes are too;
        // elsewhere the loop jumps by step.
        for (qsizetype at = 0; at < size; at += at < 8 || (c.damagedBytes > 100 && at >= size - 200) ? 1 : step) {
            for (const unsigned char change : c.changes) {
                QByteArray damaged = valid;
                // Each mask is XORed into the byte: 0x01 flips the low bit, 0x80 the high bit,
                // 0xFF every bit.
                damaged[at] = char(static_cast<unsigned char>(damaged[at]) ^ change);
                files.emplace_back("byte " + std::to_string(at) + " ^ " + std::to_string(change), damaged);
            }
        }

        int refused = 0;
        for (const auto& [name, bytes] : files) {
            writeFile(path("Launch Library.plist"), bytes);
            const std::optional<QuorvelLibrarySnapshot> copied = readCopied(path("Launch Library.plist"), databasePath());
            // The two readers must agree on every variant, refused or not.
            EXPECT_EQ(readMapped(cache, databasePath()), copied) << name;
            refused += copied ? 0 : 1;
        }
        // Makes sure the damage reaches the format's checks rather than only landing in cover
        // bytes that nothing checks.
        EXPECT_GE(refused, c.refusedAtLeast) << "the damage reaches the checks";
    }
}

// Covers of a mapped read are views into the mapping; a published one stays mapped, whatever happens
// to its snapshot or its file afterwards. Run under AddressSanitizer in the sanitizer build.
TEST_F(LaunchCacheTest, PublishedCoversOutliveTheirSnapshotAndTheFilesReplacement)
{
    const QuorvelLaunchCache cache(root());
    const QuorvelLibrarySnapshot saved = snapshot(5, 9000);
    cache.save(preferences(), saved);

    QList<Book> books;
    QList<Audiobook> audiobooks;
    {
        // The snapshot and its mapping go out of scope here; only the copied lists of books and
        // audiobooks live on.
        std::optional<QuorvelLibrarySnapshot> read = readMapped(cache, databasePath());
        ASSERT_TRUE(read);
        books = read->books;
        audiobooks = read->audiobooks;
    }
    // A snapshot dropped unpublished unmaps its file; nothing of it was kept.
    EXPECT_TRUE(cache.readMappedLibrary(databasePath()));

    for (int save = 0; save < 3; ++save)
        cache.save(preferences(), snapshot(2 + save, 5000 + save));
    ASSERT_NE(readFile(path("Launch Library.plist")), PropertyList::encode(saved.encoded()));

    // The kept records still equal what was saved, though their file has since been replaced.
    EXPECT_EQ(books, saved.books);
    EXPECT_EQ(audiobooks, saved.audiobooks);
    // Copied into a save of their own, straight from the views.
    QuorvelLibrarySnapshot again = saved;
    again.books = books;
    // Saving from the kept books reads their covers out of the old mapping, and the result reads
    // back as the original.
    cache.save(preferences(), again);
    EXPECT_EQ(readMapped(cache, databasePath()), saved);
}

// ---- Streamed save --------------------------------------------------------------------------

TEST_F(LaunchCacheTest, StreamedSaveWritesTheEncodersBytes)
{
    // 300 KiB covers, and one of 256 KiB, go through the streamed writer in more than one piece.
    QuorvelLibrarySnapshot large = snapshot(3, 300 * 1024); // covers past the writer's buffer
    // A one-byte cover sits next to the large ones, so a tiny write can follow a large one.
    large.books << SampleRecords::book(-20, QByteArray(256 * 1024, 'b')) << SampleRecords::book(-21, QByteArray(1, 'c'));
    const QuorvelLibrarySnapshot cases[] = { snapshot(0), snapshot(2, 16), snapshot(3000, 90), large };
    for (const QuorvelLibrarySnapshot& library : cases) {
        const QuorvelLaunchCache cache(root());
        cache.save(preferences(), library);
        const QByteArray encoded = PropertyList::encode(library.encoded());
        // The streamed save must produce the same bytes as encoding the whole list in memory.
        EXPECT_EQ(readFile(path("Launch Library.plist")), encoded) << library.books.size();

        QByteArray pieces;
        // The writer delivers its output through the callback in pieces; joined, they must equal
        // the in-memory encoding.
        BinaryPlistWriter::write(library.encoded(), [&pieces](const char* data, qsizetype size) { pieces.append(data, size); });
        EXPECT_EQ(pieces, encoded);
    }
}

TEST_F(LaunchCacheTest, AFailureMidStreamKeepsTheOldFileAndLeavesNoTemporary)
{
    const QuorvelLaunchCache cache(root());
    cache.save(preferences(), snapshot(2, 16));
    const QByteArray before = readFile(path("Launch Library.plist"));
    const auto onlyTheCacheFiles = [this] {
        return QDir(root()).entryList(QDir::Files | QDir::Hidden, QDir::Name)
            == QStringList({ "Launch Appearance.plist", "Launch Library.plist" });
    };

    // The writing fails past 64 KiB with EFBIG, half-way through the new file.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    // Only the soft limit is lowered; the hard limit stays, so the old limit can be set back
    // afterwards.
    const rlimit lowered { 64 * 1024, limit.rlim_max };
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    // Twenty titles with 10000-byte covers go well past 64 KiB, so the write fails after it has
    // started.
    EXPECT_THROW(cache.save(preferences(), snapshot(20, 10000)), QuorvelError);
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(readFile(path("Launch Library.plist")), before);
    // The failed save removed its temporary, and the old file is still there with the same bytes.
    EXPECT_TRUE(onlyTheCacheFiles());

    // A producer that gives up after writing part passes its error on, with the same outcome.
    EXPECT_THROW(AtomicFile::writeStreamed(path("Launch Library.plist"),
                     [](const AtomicFile::Output& output) {
                         output("bplist00", 8);
                         throw PropertyListError::unwritable();
                     }),
        PropertyListError);
    EXPECT_EQ(readFile(path("Launch Library.plist")), before);
    EXPECT_TRUE(onlyTheCacheFiles());
}

// ---- Writer ---------------------------------------------------------------------------------

// Saves asked for while one is held on its way: what each save that runs gets, and the files after.
class LaunchCacheWriterTest : public LaunchCacheTest {
protected:
    struct Saved {
        // The tab that a save carried, standing in for its preferences.
        LibraryTab tab;
        // The book count of the snapshot a save carried, or nullopt for a save of the preferences
        // only.
        std::optional<int> books;
    };

    // Holds the first save until the gate opens; records every save, then does it.
    void holdFirstSave(QuorvelLaunchCacheWriter& writer, std::function<void()> wait)
    {
        // The saves run on another thread while the test thread polls started, hence the atomic
        // counter and the mutex around saved.
        writer.setSave([this, wait = std::move(wait)](const QuorvelLaunchCache& cache,
                           const QuorvelLaunchPreferences& preferences, const std::optional<QuorvelLibrarySnapshot>& library) {
            // Only the first save waits for the gate; every later one goes straight through.
            if (started++ == 0)
                wait();
            {
                std::lock_guard lock(mutex);
                // Recorded before the real save, so the order of saves is kept even if one throws.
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
        // Each case starts without a library file, so a snapshot read back can only come from that
        // case.
        QFile::remove(path("cache/Launch Library.plist"));
        started = 0;
        saved.clear();
        {
            std::promise<void> gate;
            QuorvelLaunchCacheWriter writer;
            // The gate's future is shared so the stored callable can be copied.
            holdFirstSave(writer, [held = gate.get_future().share()] { held.wait(); });
            writer.enqueue(cache, showing(LibraryTab::books), std::nullopt);
            // Waits until the first save is held inside the gate, so every later enqueue arrives
            // while it is running.
            while (started == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (const Saved& save : c.later) {
                std::optional<QuorvelLibrarySnapshot> library;
                if (save.books)
                    library = snapshot(*save.books, 4);
                writer.enqueue(cache, showing(save.tab), std::move(library));
            }
            // Opening the gate lets the held save finish; leaving the block destroys the writer.
            gate.set_value();
        }
        // Going away, the writer finished the held save and the one for all that came after it.
        ASSERT_EQ(saved.size(), 2u);
        EXPECT_EQ(saved[1].tab, c.collapsed.tab);
        EXPECT_EQ(saved[1].books, c.collapsed.books);
        // The files end up holding the merged save's preferences and snapshot.
        EXPECT_EQ(cache.readPreferences().value().selectedTab, c.collapsed.tab);
        const std::optional<QuorvelLibrarySnapshot> library = cache.readLibrary(databasePath());
        EXPECT_EQ(library ? std::optional(int(library->books.size())) : std::nullopt, c.collapsed.books);
    }
}

}
