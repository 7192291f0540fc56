#pragma once

#include "cancellation_token.h"
#include "catalog_records.h"
#include "service_endpoint.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>

// Searches the Open Library book catalog for the add-book sheet: one record per work, in the
// order of the answer. Blocking; run it off the main thread.
namespace BookCatalogService {

inline constexpr std::chrono::seconds requestTimeout { 20 };

// The Open Library search API and its covers service; the cover finder asks the same hosts.
ServiceEndpoint& searchEndpoint();
ServiceEndpoint& coversEndpoint();

// A query of fewer than 2 characters after trimming gives an empty list without a request. The
// limit only travels with the request. Throws ServiceError, TransportError (cancelled when the
// token is) or JsonDecodingError.
QList<BookCatalogBook> search(
    const QString& query, qint64 limit, const CancellationToken& cancellation = CancellationToken());

// Docs without a key or a title, or repeating an earlier doc's work, are left out. Throws
// JsonDecodingError when the answer does not decode.
QList<BookCatalogBook> parse(const QByteArray& data);

}
