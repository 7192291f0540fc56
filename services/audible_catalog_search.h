#pragma once

#include "cancellation_token.h"
#include "catalog_records.h"
#include "service_endpoint.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <chrono>
#include <optional>

// Looks audiobooks up in the Audible catalog by keywords for the sidebar's live search and the
// add-audiobook sheet: one record per product, in the order of the answer. Blocking; run it off
// the main thread.
namespace AudibleService {

inline constexpr std::chrono::seconds catalogRequestTimeout { 20 };

// The Audible catalog API, and the web store whose product pages the records link to.
ServiceEndpoint& catalogEndpoint();
ServiceEndpoint& webStoreEndpoint();

// The web store's product page of that asin, the asin kept as one path segment; nothing when it
// cannot stay one (".", "..").
std::optional<QUrl> productPageURL(const QString& asin);

// A query of fewer than 2 characters after trimming gives an empty list without a request. The
// limit only travels with the request. Throws ServiceError, TransportError (cancelled when the
// token is) or JsonDecodingError.
QList<AudibleCatalogBook> search(
    const QString& query, qint64 limit, const CancellationToken& cancellation = CancellationToken());

// Products without an asin or a title are left out. Throws JsonDecodingError when the answer
// does not decode.
QList<AudibleCatalogBook> parse(const QByteArray& data);

}
