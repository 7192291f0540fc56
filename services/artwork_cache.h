#pragma once

#include "cancellation_token.h"

#include <QtGlobal>

#include <chrono>
#include <functional>

class LibraryStoreActor;

// What one artwork run stored: the titles the library asked for, then how many of them got a
// downloaded cover and how many a drawn placeholder.
struct ArtworkCacheResult final {
    qint64 requests = 0;
    qint64 downloaded = 0;
    qint64 generated = 0;

    bool operator==(const ArtworkCacheResult&) const = default;
};

namespace ArtworkService {

inline constexpr int downloadsInFlight = 2;
inline constexpr int downloadAttemptsPerTitle = 3;
// The pause after failed attempt n is n times this.
inline constexpr std::chrono::milliseconds retryPauseStep { 450 };

// Sleeps between download attempts; returns early once the token is cancelled. Tests pass one
// that takes no real time.
using ArtworkRetryPause = std::function<void(std::chrono::milliseconds, const CancellationToken&)>;

// Fills the covers the library lacks: downloads each title's cover, two at a time, with retries,
// and stores a placeholder where there is no address or every attempt failed. Results are stored
// one at a time in the order they finish. Only the store's errors are thrown; when storing fails,
// the downloads still running are stopped and waited for first, and what was stored stays.
// Cancelling makes the remaining titles end with placeholders. Blocking; run off the main thread.
ArtworkCacheResult cacheMissingArtwork(LibraryStoreActor& store, const CancellationToken& cancellation = CancellationToken(),
    ArtworkRetryPause pause = {});

}
