/*
 * Walks every audiobook in the store, asks CoverFinder for a portrait cover with the user's books
 * as the first source, downloads its artwork through ArtworkService and writes both back. Each
 * store access goes through LibraryStoreActor::run and is awaited with result() or
 * waitForFinished() before the next step, so the reads, the backup and each write happen in that
 * order.
 */
#include "cover_refresh.h"

#include "artwork_service.h"
#include "cover_finder.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "quorvel_error.h"
#include "transport_error.h"

#include <QByteArray>
#include <QList>

#include <optional>

namespace AudibleService {

CoverRefreshResult refreshCovers(LibraryStoreActor& store, const CancellationToken& cancellation)
{
    const auto stopIfCancelled = [&cancellation] {
        if (cancellation.isCancelled())
            throw TransportError(TransportError::Kind::cancelled);
    };
    const QList<Audiobook> audiobooks = store.run([](LibraryStore& library) { return library.audiobooks(); }).result();
    const QList<Book> books = store.run([](LibraryStore& library) { return library.books(); }).result();
    // The backup runs after both lists are read and before any cover is written, so a due backup
    // comes before the first change.
    store.run([](LibraryStore& library) { library.backUpDatabaseIfDue(); }).waitForFinished();

    CoverRefreshResult result { .total = int(audiobooks.size()), .updated = 0, .retained = 0 };
    for (const Audiobook& audiobook : audiobooks) {
        stopIfCancelled();
        std::optional<PortraitCover> cover;
        QByteArray artwork;
        // A title that cannot be found or downloaded simply keeps the artwork it has.
        try {
            cover = CoverFinder::find(audiobook.title, audiobook.author, books, CoverFinder::searchTimeout, cancellation);
            if (!cover)
                continue;
            artwork = ArtworkService::artworkData(cover->url, cancellation);
        } catch (const QuorvelError&) {
            // A transfer ended by cancelling is no failed title: the run ends.
            stopIfCancelled();
            continue;
        }
        const quint64 readFrom = audiobook.library;
        const qint64 id = audiobook.id;
        const QUrl url = cover->url;
        store
            .run([readFrom, id, url, artwork](
                     LibraryStore& library) { library.updateAudiobookCover(readFrom, id, url, artwork); })
            .waitForFinished();
        ++result.updated;
    }
    // Retained counts both titles without a match and titles whose search or download failed.
    result.retained = result.total - result.updated;
    return result;
}

}
