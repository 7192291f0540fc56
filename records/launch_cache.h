#pragma once

#include "choices.h"
#include "library_records.h"
#include "mapped_file.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Two small binary property lists that let the first window paint the user's appearance and the last
// known library before the database is open. The store's data replaces them once it is loaded.

// The appearance and navigation state needed for the first frame.
struct QuorvelLaunchPreferences final {
    SidebarAppearance sidebarAppearance;
    InterfaceFontChoice interfaceFont;
    AccentColorChoice accentColor;
    bool usesCustomAccentColor;
    std::optional<CustomAccentColor> customAccentColor {};
    bool showBooksSection;
    bool showAudioSection;
    LibraryTab selectedTab;

    // Choices are written as their stored values; decoding throws PropertyListError for a missing key,
    // a wrong type or a text that is not a stored value.
    QVariantMap encoded() const;
    static QuorvelLaunchPreferences decoded(const QVariantMap& container);

    bool operator==(const QuorvelLaunchPreferences&) const = default;
};

// The library as last shown, with the path of the database it came from.
struct QuorvelLibrarySnapshot final {
    static constexpr int currentSchemaVersion = 1;

    int schemaVersion;
    QString databasePath;
    QList<Book> books;
    QList<Audiobook> audiobooks;
    QList<TagCount> tags;

    QVariantMap encoded() const;
    // A container handed over whole (moved in) is freed title by title as the records are made.
    static QuorvelLibrarySnapshot decoded(QVariantMap container);

    bool operator==(const QuorvelLibrarySnapshot&) const = default;
};

// A library snapshot read from a read-only private mapping of its file, cover bytes being views into
// the mapping. Dropped as it is, it unmaps the file; publish() hands the records out and keeps the
// mapping until the process ends. Nothing read from snapshot() may outlive this object.
// The cost: a published file that later saves replace stays allocated on disk until the program
// ends. The risk left: another program truncating the file in place ends the process (SIGBUS) at the
// next touch of a cover beyond the new end; the program itself only ever replaces it by rename.
class QuorvelMappedLibrarySnapshot final {
public:
    QuorvelMappedLibrarySnapshot(std::unique_ptr<MappedFile> file, QuorvelLibrarySnapshot snapshot)
        : m_file(std::move(file))
        , m_snapshot(std::move(snapshot))
    {
    }

    const QuorvelLibrarySnapshot& snapshot() const { return m_snapshot; }

    QuorvelLibrarySnapshot publish() &&
    {
        MappedFile::keepUntilExit(std::move(m_file));
        return std::move(m_snapshot);
    }

private:
    // Declared first, so the records go before the mapping they point into.
    std::unique_ptr<MappedFile> m_file;
    QuorvelLibrarySnapshot m_snapshot;
};

// The folder that holds the launch cache (the support folder) and the operations on its two files.
class QuorvelLaunchCache final {
public:
    static constexpr QLatin1String preferencesFileName { "Launch Appearance.plist" };
    static constexpr QLatin1String libraryFileName { "Launch Library.plist" };

    explicit QuorvelLaunchCache(QString directory);

    const QString& directory() const { return m_directory; }

    // Creates the folder with its parents, then replaces the preferences file and, when a snapshot is given,
    // the library file (streamed, covers straight from the records), each atomically. Without a snapshot the library file is left as it is. Throws
    // QuorvelError at the first failure; a file already replaced stays replaced.
    void save(const QuorvelLaunchPreferences& preferences, const std::optional<QuorvelLibrarySnapshot>& library) const;

    // The stored preferences, or nothing when the file is missing, unreadable or does not decode.
    std::optional<QuorvelLaunchPreferences> readPreferences() const;

    // The stored snapshot, or nothing when the file is missing, unreadable or does not decode, or when the
    // snapshot has another schema version or came from another database than `expectedDatabasePath`
    // (the standardised path, compared as text). The file is mapped, not copied: the structure and the
    // bounds of every value are checked first, then the covers are views into the mapping.
    std::optional<QuorvelMappedLibrarySnapshot> readMappedLibrary(const QString& expectedDatabasePath) const;

    // readMappedLibrary(), published: the mapping stays until the process ends.
    std::optional<QuorvelLibrarySnapshot> readLibrary(const QString& expectedDatabasePath) const;

private:
    QString m_directory;
};

// Saves launch caches on one worker thread. A save asked for while another is being written waits, and
// saves that pile up meanwhile collapse into one per file: the newest preferences, and the newest snapshot
// (also when a later save carried none), so each file ends as if every save had run in order. A failed
// save is logged as "Could not save launch cache: " and the error's description.
class QuorvelLaunchCacheWriter final {
public:
    // Does one save; QuorvelLaunchCache::save unless a test holds it on its way.
    using Save = std::function<void(
        const QuorvelLaunchCache&, const QuorvelLaunchPreferences&, const std::optional<QuorvelLibrarySnapshot>&)>;

    QuorvelLaunchCacheWriter();
    // Writes the save under way and the one waiting, then stops.
    ~QuorvelLaunchCacheWriter();

    QuorvelLaunchCacheWriter(const QuorvelLaunchCacheWriter&) = delete;
    QuorvelLaunchCacheWriter& operator=(const QuorvelLaunchCacheWriter&) = delete;

    // One writer serves one cache folder: the waiting save takes the newest request's cache.
    void enqueue(QuorvelLaunchCache cache, QuorvelLaunchPreferences preferences,
        std::optional<QuorvelLibrarySnapshot> library);

    // Returns once every save asked for before the call has been written.
    void waitUntilIdle();

    void setSave(Save save);

private:
    struct Request {
        QuorvelLaunchCache cache;
        QuorvelLaunchPreferences preferences;
        std::optional<QuorvelLibrarySnapshot> library;
    };

    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::optional<Request> m_waiting;
    bool m_busy = false;
    bool m_stopping = false;
    Save m_save;
    std::thread m_thread;
};
