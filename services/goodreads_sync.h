#pragma once

#include "cancellation_token.h"
#include "service_endpoint.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <optional>

class LibraryStoreActor;

// What one Goodreads sync did: how many distinct books the library received, whether that counts
// as a success, and one warning per feed that failed, in the order the feeds were requested.
struct GoodreadsSyncResult final {
    qint64 count = 0;
    bool success = false;
    // The reason to show; only when success is false.
    std::optional<QString> message;
    QStringList warnings;

    bool operator==(const GoodreadsSyncResult&) const = default;
};

// Imports the user's Goodreads shelves into the library from their RSS feeds. Blocking and
// stateless: the caller runs it off the main thread, and never two at a time.
namespace GoodreadsService {

// The Goodreads web site; tests point it at a local fake.
ServiceEndpoint& endpoint();

inline constexpr std::chrono::seconds feedTimeout { 20 };

// Reads the user id and feed key from the settings, backs the library up when due, downloads the
// all-shelves feed and the four named shelf feeds one after another, each page after page, merges
// their books by Goodreads id (a later page or feed wins), imports them and records the time of
// the sync. A feed that fails becomes a warning; only the store's errors are thrown. A cancelled
// token makes the downloads still to come fail like any transport error.
GoodreadsSyncResult synchronize(LibraryStoreActor& store, const CancellationToken& cancellation = CancellationToken());

}
