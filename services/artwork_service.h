#pragma once

#include "cancellation_token.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

// Downloads cover images and draws the placeholder cover stored when none can be had; every
// cover path of the program goes through these. Blocking; run downloads off the main thread.
namespace ArtworkService {

inline constexpr std::chrono::seconds downloadTimeout { 20 };
// Larger downloads are cut off while reading; a body of exactly this size is accepted.
inline constexpr qint64 maximumArtworkSize = 20'000'000;
inline constexpr int placeholderWidth = 600;
inline constexpr int placeholderHeight = 900;
// Stored as the cover's source beside a placeholder; the store's queries look for it.
inline constexpr char placeholderSource[] = "generated:placeholder";

// The response body unchanged. A status outside 200 to 299 throws ServiceError::http with a fixed
// sentence; an empty, oversized or undecodable body throws ServiceError::message. Transfer
// failures come from NetworkClient unchanged.
QByteArray artworkData(const QUrl& url, const CancellationToken& cancellation = CancellationToken());

// A 600 x 900 PNG with a soft gradient, a book outline and the title; empty when encoding fails.
// Safe to call from any thread.
QByteArray generatedPlaceholder(const QString& title);

// The lines the placeholder shows for a title, top to bottom: word-wrapped to the title area,
// the last visible one ending in an ellipsis when the title does not fit.
QStringList placeholderTitleLines(const QString& title);

}
