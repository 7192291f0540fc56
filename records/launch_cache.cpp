/*
 * Turns the launch preferences and library snapshot into property-list containers and back, keeps
 * them as two files in the cache folder, and saves them on a worker thread. Encoding goes through
 * KeyedEncoder and decoding through KeyedDecoder; the readers turn a PropertyListError into an
 * empty result. A library read maps its file, decodes it in place and checks the schema version
 * and database path before handing the snapshot out. QuorvelLaunchCacheWriter keeps at most one
 * waiting request under its mutex. Its thread takes that request, runs the current save function
 * unlocked, and signals idle once nothing waits or runs.
 */
#include "launch_cache.h"

#include "app_log.h"
#include "atomic_file.h"
#include "binary_plist_writer.h"
#include "property_list.h"
#include "quorvel_error.h"

#include <QDir>

#include <algorithm>
#include <future>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A text that is no stored value of Choice is thrown as the key's invalid value.
template <class Choice> Choice decodeChoice(const KeyedDecoder& decoder, const char* key)
{
    const std::optional<Choice> choice = Choice::fromRawValue(decoder.decode<QString>(key));
    if (!choice)
        throw KeyedDecoder::invalidValue(key);
    return *choice;
}

template <class Record> QVariantList encodeList(const QList<Record>& records)
{
    QVariantList items;
    items.reserve(records.size());
    for (const Record& record : records)
        items.append(record.encoded());
    return items;
}

// Takes the list out of the container and decodes it; a long list (a library's titles) in parts on a
// few threads, any part's error thrown. Each item is let go once decoded, so a list held nowhere else
// is freed in parallel too.
template <class Record> QList<Record> takeList(QVariantMap& container, const char* key)
{
    QVariantList items = KeyedDecoder(container).decode<QVariantList>(key);
    // Removing the key drops the container's reference, so `items` can become the list's only
    // holder and clearing an item can free it.
    container.remove(QString::fromLatin1(key));
    // One raw pointer shared by the parts: each part writes only its own index range, and the list
    // is never resized while they run.
    QVariant* const item = items.data();
    const auto decodePart = [item](qsizetype from, qsizetype to) {
        QList<Record> records;
        records.reserve(to - from);
        for (qsizetype index = from; index < to; ++index)
            records.append(Record::decoded(KeyedDecoder::dictionary(std::exchange(item[index], QVariant()))));
        return records;
    };
    // Shorter lists decode on the calling thread alone.
    constexpr qsizetype parallelItems = 2048;
    if (items.size() < parallelItems)
        return decodePart(0, items.size());
    // hardware_concurrency() may return 0, hence the lower bound of one part.
    const qsizetype parts = std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, 4);
    // Ceiling division: 5000 items in 3 parts gives 1667 per part, so parts run 0–1667, 1667–3334
    // and 3334–5000 (clamped by std::min).
    const qsizetype size = (items.size() + parts - 1) / parts;
    std::vector<std::future<QList<Record>>> later;
    for (qsizetype from = size; from < items.size(); from += size)
        later.push_back(std::async(std::launch::async, decodePart, from, std::min(items.size(), from + size)));
    // If this part or any get() throws, the remaining std::async futures block in their
    // destructors until their parts finish, so no thread outlives `items`.
    QList<Record> records = decodePart(0, size);
    // Reserved after the first part is in, so the later parts append in index order without
    // regrowing.
    records.reserve(items.size());
    for (std::future<QList<Record>>& part : later)
        records.append(part.get());
    return records;
}

std::optional<QVariantMap> readContainer(const QString& path)
{
    try {
        return PropertyList::decodeFile(path);
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

}

QVariantMap QuorvelLaunchPreferences::encoded() const
{
    KeyedEncoder encoder;
    encoder.encode("sidebarAppearance", sidebarAppearance.rawValue());
    encoder.encode("interfaceFont", interfaceFont.rawValue());
    encoder.encode("accentColor", accentColor.rawValue());
    encoder.encode("usesCustomAccentColor", usesCustomAccentColor);
    if (customAccentColor)
        encoder.encode("customAccentColor", customAccentColor->encoded());
    encoder.encode("showBooksSection", showBooksSection);
    encoder.encode("showAudioSection", showAudioSection);
    encoder.encode("selectedTab", selectedTab.rawValue());
    return std::move(encoder).container();
}

QuorvelLaunchPreferences QuorvelLaunchPreferences::decoded(const QVariantMap& container)
{
    const KeyedDecoder decoder(container);
    std::optional<CustomAccentColor> customAccentColor;
    if (const std::optional<QVariantMap> color = decoder.decodeIfPresent<QVariantMap>("customAccentColor"))
        customAccentColor = CustomAccentColor::decoded(*color);
    return QuorvelLaunchPreferences {
        .sidebarAppearance = decodeChoice<SidebarAppearance>(decoder, "sidebarAppearance"),
        .interfaceFont = decodeChoice<InterfaceFontChoice>(decoder, "interfaceFont"),
        .accentColor = decodeChoice<AccentColorChoice>(decoder, "accentColor"),
        .usesCustomAccentColor = decoder.decode<bool>("usesCustomAccentColor"),
        .customAccentColor = customAccentColor,
        .showBooksSection = decoder.decode<bool>("showBooksSection"),
        .showAudioSection = decoder.decode<bool>("showAudioSection"),
        .selectedTab = decodeChoice<LibraryTab>(decoder, "selectedTab"),
    };
}

QVariantMap QuorvelLibrarySnapshot::encoded() const
{
    KeyedEncoder encoder;
    encoder.encode("schemaVersion", schemaVersion);
    encoder.encode("databasePath", databasePath);
    encoder.encode("books", encodeList(books));
    encoder.encode("audiobooks", encodeList(audiobooks));
    encoder.encode("tags", encodeList(tags));
    return std::move(encoder).container();
}

QuorvelLibrarySnapshot QuorvelLibrarySnapshot::decoded(QVariantMap container)
{
    // The decoder's copy of the container goes before the lists are taken out.
    const auto [schemaVersion, databasePath] = [&container] {
        const KeyedDecoder decoder(container);
        return std::pair(decoder.decode<int>("schemaVersion"), decoder.decode<QString>("databasePath"));
    }();
    // Each takeList removes its key, so less of the container stays alive while the next list
    // decodes.
    QList<Book> books = takeList<Book>(container, "books");
    QList<Audiobook> audiobooks = takeList<Audiobook>(container, "audiobooks");
    return QuorvelLibrarySnapshot {
        .schemaVersion = schemaVersion,
        .databasePath = databasePath,
        .books = std::move(books),
        .audiobooks = std::move(audiobooks),
        .tags = takeList<TagCount>(container, "tags"),
    };
}

QuorvelLaunchCache::QuorvelLaunchCache(QString directory)
    : m_directory(std::move(directory))
{
}

void QuorvelLaunchCache::save(
    const QuorvelLaunchPreferences& preferences, const std::optional<QuorvelLibrarySnapshot>& library) const
{
    const QDir folder(m_directory);
    // An empty directory would make the file paths relative to the working directory, so it is
    // refused.
    if (m_directory.isEmpty() || !QDir().mkpath(m_directory))
        throw QuorvelError(QStringLiteral("Could not create the folder “%1”.").arg(m_directory));

    // Preferences are written first: if the library write then fails, the new preferences stand
    // beside the previous library file.
    AtomicFile::write(folder.filePath(preferencesFileName), PropertyList::encode(preferences.encoded()));
    if (library) {
        // The map is built whole first; the writer then serialises it straight into the atomic
        // file's output.
        const QVariantMap encoded = library->encoded();
        AtomicFile::writeStreamed(folder.filePath(libraryFileName),
            [&encoded](const AtomicFile::Output& output) { BinaryPlistWriter::write(encoded, output); });
    }
}

std::optional<QuorvelLaunchPreferences> QuorvelLaunchCache::readPreferences() const
{
    const std::optional<QVariantMap> container = readContainer(QDir(m_directory).filePath(preferencesFileName));
    if (!container)
        return std::nullopt;
    try {
        return QuorvelLaunchPreferences::decoded(*container);
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

std::optional<QuorvelMappedLibrarySnapshot> QuorvelLaunchCache::readMappedLibrary(
    const QString& expectedDatabasePath) const
{
    // A snapshot refused below unmaps with it: none of its records has left this function.
    std::unique_ptr<MappedFile> file = MappedFile::open(QDir(m_directory).filePath(libraryFileName));
    if (!file)
        return std::nullopt;
    try {
        // The covers point into `file`, which is why `file` travels with the snapshot into
        // QuorvelMappedLibrarySnapshot.
        QuorvelLibrarySnapshot snapshot = QuorvelLibrarySnapshot::decoded(PropertyList::decodeInPlace(file->bytes()));
        // A cache from another schema version or another database counts as absent.
        if (snapshot.schemaVersion != QuorvelLibrarySnapshot::currentSchemaVersion
            || snapshot.databasePath != expectedDatabasePath)
            return std::nullopt;
        return QuorvelMappedLibrarySnapshot(std::move(file), std::move(snapshot));
    } catch (const PropertyListError&) {
        return std::nullopt;
    }
}

std::optional<QuorvelLibrarySnapshot> QuorvelLaunchCache::readLibrary(const QString& expectedDatabasePath) const
{
    std::optional<QuorvelMappedLibrarySnapshot> mapped = readMappedLibrary(expectedDatabasePath);
    if (!mapped)
        return std::nullopt;
    // publish() keeps the mapping until exit, so the returned records can outlive this call.
    return std::move(*mapped).publish();
}

// Members initialise in declaration order and m_thread is declared last, so m_save and the
// synchronisation fields exist before run() first reads them.
QuorvelLaunchCacheWriter::QuorvelLaunchCacheWriter()
    : m_save([](const QuorvelLaunchCache& cache, const QuorvelLaunchPreferences& preferences,
                 const std::optional<QuorvelLibrarySnapshot>& library) { cache.save(preferences, library); })
    , m_thread([this] { run(); })
{
}

QuorvelLaunchCacheWriter::~QuorvelLaunchCacheWriter()
{
    {
        std::lock_guard lock(m_mutex);
        // Set under the mutex so that run() cannot miss it between testing its predicate and going
        // to sleep.
        m_stopping = true;
    }
    m_wake.notify_one();
    // run() returns only when nothing is waiting, so a pending request is written before join()
    // returns.
    m_thread.join();
}

void QuorvelLaunchCacheWriter::enqueue(
    QuorvelLaunchCache cache, QuorvelLaunchPreferences preferences, std::optional<QuorvelLibrarySnapshot> library)
{
    // The replaced request is released outside the lock: a snapshot can be large.
    std::optional<Request> replaced;
    {
        std::lock_guard lock(m_mutex);
        // A request without a snapshot inherits the waiting one's. A newer preferences-only save
        // therefore does not drop a library write that has not been made yet.
        if (!library && m_waiting && m_waiting->library)
            library = std::move(m_waiting->library);
        replaced = std::exchange(m_waiting, Request { std::move(cache), std::move(preferences), std::move(library) });
    }
    m_wake.notify_one();
}

void QuorvelLaunchCacheWriter::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    // Both flags are needed: a request taken by run() has left m_waiting but is still being
    // written while m_busy is set.
    m_idle.wait(lock, [this] { return !m_waiting && !m_busy; });
}

void QuorvelLaunchCacheWriter::setSave(Save save)
{
    std::lock_guard lock(m_mutex);
    // run() copies the function under this lock for each request, so a new one applies from the
    // next request on, not to a save already under way.
    m_save = std::move(save);
}

void QuorvelLaunchCacheWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The stop check comes after the wait has returned, so a waiting request is still written
        // before the thread returns.
        m_wake.wait(lock, [this] { return m_stopping || m_waiting; });
        if (!m_waiting)
            return;
        std::optional<Request> request = std::exchange(m_waiting, std::nullopt);
        // Copied so that the save can run outside the lock while setSave replaces m_save.
        const Save save = m_save;
        m_busy = true;
        lock.unlock();
        try {
            // Any exception is logged and the loop goes on, so one failed save never stops later
            // ones.
            save(request->cache, request->preferences, request->library);
        } catch (...) {
            AppLog::shared().write(QStringLiteral("Could not save launch cache: ") + errorDescription(std::current_exception()));
        }
        // The request, with any large snapshot in it, is freed before the lock is taken again, so
        // enqueue() is not held up by its destruction.
        request.reset();
        lock.lock();
        m_busy = false;
        // Idle is signalled only when no request arrived during the save; otherwise the next wait
        // returns at once and takes that request.
        if (!m_waiting)
            m_idle.notify_all();
    }
}
