#pragma once

#include "catalog_records.h"
#include "goodreads_feed_book.h"

#include <QList>

// The checks a whole batch of imported records passes before an import touches the library:
// every record has an identifier, no identifier repeats, every record has a title.
namespace QuorvelImportValidator {

// Each throws QuorvelReliabilityError::invalidImport naming the first check that fails.
void validateGoodreads(const QList<GoodreadsFeedBook>& books);
void validateAudible(const QList<AudibleLibraryItem>& items);

}
