#pragma once

#include "cancellation_token.h"

class LibraryStoreActor;

// What one audiobook cover refresh did: how many audiobooks it went through, how many covers it
// replaced and how many kept their artwork (total - updated).
struct CoverRefreshResult final {
    int total = 0;
    int updated = 0;
    int retained = 0;

    bool operator==(const CoverRefreshResult&) const = default;
};

namespace AudibleService {

// Replaces each audiobook's cover with a portrait cover found for its title and author (the
// user's own books first), one title after another, after a backup when one is due. A title whose
// search or download fails keeps its artwork; only the store's errors are thrown, and covers
// written before such an error stay written. Cancelling ends the run between titles (and a search
// or download under way) with TransportError::Kind::cancelled; covers written before stay.
// Blocking; run it off the main thread.
CoverRefreshResult refreshCovers(LibraryStoreActor& store, const CancellationToken& cancellation = CancellationToken());

}
