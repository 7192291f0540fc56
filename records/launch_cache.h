#pragma once

#include "choices.h"
#include "library_records.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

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
    static QuorvelLibrarySnapshot decoded(const QVariantMap& container);

    bool operator==(const QuorvelLibrarySnapshot&) const = default;
};

// The folder that holds the launch cache (the support folder) and the operations on its two files.
class QuorvelLaunchCache final {
public:
    static constexpr QLatin1String preferencesFileName { "Launch Appearance.plist" };
    static constexpr QLatin1String libraryFileName { "Launch Library.plist" };

    explicit QuorvelLaunchCache(QString directory);

    const QString& directory() const { return m_directory; }

    // Creates the folder with its parents, then replaces the preferences file and, when a snapshot is given,
    // the library file, each atomically. Without a snapshot the library file is left as it is. Throws
    // QuorvelError at the first failure; a file already replaced stays replaced.
    void save(const QuorvelLaunchPreferences& preferences, const std::optional<QuorvelLibrarySnapshot>& library) const;

    // The stored preferences, or nothing when the file is missing, unreadable or does not decode.
    std::optional<QuorvelLaunchPreferences> readPreferences() const;

    // The stored snapshot, or nothing when the file is missing, unreadable or does not decode, or when the
    // snapshot has another schema version or came from another database than `expectedDatabasePath`
    // (the standardised path, compared as text).
    std::optional<QuorvelLibrarySnapshot> readLibrary(const QString& expectedDatabasePath) const;

private:
    QString m_directory;
};
