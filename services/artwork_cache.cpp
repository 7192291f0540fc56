/*
 * Fills in the covers the library lacks. The store actor is asked once for the titles that need
 * one, and up to downloadsInFlight of them are downloaded at a time, each on its own thread. Each
 * result is stored through the actor as soon as it is taken back. resolve turns one request into
 * bytes plus a source, retrying with growing pauses and falling back to a drawn placeholder.
 * DownloadGroup owns the threads and a queue of finished results guarded by one mutex, and the
 * main loop starts the next download after each store, so stores happen one by one in completion
 * order.
 */
#include "artwork_cache.h"

#include "artwork_service.h"
#include "catalog_records.h"
#include "library_store.h"
#include "library_store_actor.h"

#include <QList>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace ArtworkService {

namespace {

// One finished title: the request it answers, the bytes to store, the source text stored beside
// them, and whether the bytes came from the network (counted as downloaded) or not (counted as
// generated).
struct ResolvedArtwork final {
    ArtworkRequest request;
    QByteArray data;
    QString source;
    bool downloaded = false;
};

// Carries the fixed placeholder marker as its source and downloaded false, so the caller counts it
// as generated.
ResolvedArtwork placeholderFor(const ArtworkRequest& request)
{
    return { request, generatedPlaceholder(request.title), QString::fromLatin1(placeholderSource), false };
}

// Never throws: a download that keeps failing becomes a placeholder, and its errors are dropped.
ResolvedArtwork resolve(const ArtworkRequest& request, const CancellationToken& cancellation, const ArtworkRetryPause& pause)
{
    // Without an address there is no attempt and no pause.
    if (!request.sourceURL)
        return placeholderFor(request);
    // With three attempts, the pauses after failures 1 and 2 are 450 ms and 900 ms; no pause
    // follows the last failure.
    for (int attempt = 1; attempt <= downloadAttemptsPerTitle; ++attempt) {
        try {
            // Any exception, a cancelled transfer included, is swallowed by the catch below and
            // the loop goes on to its pause and next attempt.
            QByteArray data = artworkData(*request.sourceURL, cancellation);
            // The source stored for a download is the fully encoded address it came from.
            return { request, std::move(data), request.sourceURL->toString(QUrl::FullyEncoded), true };
        } catch (...) {
        }
        if (attempt < downloadAttemptsPerTitle)
            pause(retryPauseStep * attempt, cancellation);
    }
    return placeholderFor(request);
}

// The downloads of one run, each on its own thread, handing results back in completion order.
// Going away stops and joins whatever is still running, so no thread outlives a failed run.
class DownloadGroup final {
public:
    DownloadGroup(const CancellationToken& cancellation, ArtworkRetryPause pause)
        : m_cancellation(cancellation)
        , m_pause(std::move(pause))
    {
    }

    // Cancels first so running downloads can stop early, then joins every thread not yet handed
    // back by next; results they still queue are dropped with the group.
    ~DownloadGroup()
    {
        m_cancellation.cancel();
        for (auto& [index, thread] : m_running)
            thread.join();
    }

    DownloadGroup(const DownloadGroup&) = delete;
    DownloadGroup& operator=(const DownloadGroup&) = delete;

    // True only once every started thread has been returned and joined by next.
    bool isEmpty() const { return m_running.empty(); }

    // The index keys both m_running and the finished queue, so it must be unique among running
    // threads; m_running is only touched by the calling thread, the download thread only touches
    // m_finished under m_mutex.
    void start(qsizetype index, const ArtworkRequest& request)
    {
        m_running.emplace(index, std::thread([this, index, request] {
            // Catching here too means the thread always queues a result, so next never waits for a
            // thread that ended silently.
            ResolvedArtwork resolved = [&]() -> ResolvedArtwork {
                try {
                    return resolve(request, m_cancellation, m_pause);
                } catch (...) {
                    // Empty bytes count as missing, so the next run tries this title again.
                    return { request, {}, QString::fromLatin1(placeholderSource), false };
                }
            }();
            const std::lock_guard lock(m_mutex);
            m_finished.emplace_back(index, std::move(resolved));
            // Only the calling thread ever waits in next, so waking one is enough.
            m_finishedChanged.notify_one();
        }));
    }

    // Blocks until a result is queued and returns the oldest; must only be called while isEmpty is
    // false, or it waits forever.
    ResolvedArtwork next()
    {
        std::unique_lock lock(m_mutex);
        m_finishedChanged.wait(lock, [this] { return !m_finished.empty(); });
        auto [index, resolved] = std::move(m_finished.front());
        m_finished.pop_front();
        lock.unlock();
        // That thread has already queued its result, so join returns promptly; erasing the entry
        // is what lets isEmpty become true.
        const auto running = m_running.find(index);
        running->second.join();
        m_running.erase(running);
        return std::move(resolved);
    }

private:
    CancellationToken m_cancellation;
    ArtworkRetryPause m_pause;
    // Started threads not yet returned by next, keyed by request index.
    std::map<qsizetype, std::thread> m_running;
    std::mutex m_mutex;
    std::condition_variable m_finishedChanged;
    // Results in completion order, each with its index so next can find and join its thread.
    std::deque<std::pair<qsizetype, ResolvedArtwork>> m_finished;
};

}

ArtworkCacheResult cacheMissingArtwork(LibraryStoreActor& store, const CancellationToken& cancellation, ArtworkRetryPause pause)
{
    const QList<ArtworkRequest> requests
        = store.run([](LibraryStore& library) { return library.artworkRequestsNeedingCache(); }).result();
    ArtworkCacheResult result { .requests = requests.size() };
    if (requests.isEmpty())
        return result;
    // An empty function means the default: a real wait on the token.
    if (!pause)
        pause = [](std::chrono::milliseconds duration, const CancellationToken& token) { token.waitFor(duration); };

    // A token of the run's own, so a failed store can stop the downloads without cancelling the caller.
    CancellationToken downloads;
    // Cancelling the caller's token also cancels the downloads token for as long as followCaller
    // is held, which is the whole run.
    const CancellationToken::Registration followCaller = cancellation.onCancel([downloads]() mutable { downloads.cancel(); });
    // Declared after downloads and followCaller, so it is destroyed first: when storing throws,
    // its destructor stops and joins the threads while the token still exists.
    DownloadGroup group(downloads, std::move(pause));

    qsizetype nextIndex = 0;
    // With 5 requests, indices 0 and 1 start here, and 2, 3 and 4 each start after an earlier
    // result is stored.
    for (; nextIndex < requests.size() && nextIndex < downloadsInFlight; ++nextIndex)
        group.start(nextIndex, requests[nextIndex]);
    while (!group.isEmpty()) {
        ResolvedArtwork resolved = group.next();
        const bool downloaded = resolved.downloaded;
        // The loop waits for each store to finish before taking the next result; a store failure
        // leaves the function here, and the group's destructor stops the rest.
        store
            .run([resolved = std::move(resolved)](LibraryStore& library) {
                library.storeArtwork(resolved.data, resolved.request, resolved.source);
            })
            .waitForFinished();
        // Counted only after the store returns, so downloaded plus generated is the number of
        // titles stored.
        ++(downloaded ? result.downloaded : result.generated);
        if (nextIndex < requests.size()) {
            group.start(nextIndex, requests[nextIndex]);
            ++nextIndex;
        }
    }
    return result;
}

}
