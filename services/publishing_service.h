#pragma once

#include "cancellation_token.h"
#include "catalog_records.h"
#include "publishing_snapshot.h"
#include "service_endpoint.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class LibraryStoreActor;

// Publishes the reading list: the Markdown document into the user's local publishing folder and
// the HTML page onto the user's Netlify site. Blocking and stateless: the caller runs it off the
// main thread, one run at a time.
namespace PublishingService {

// The Netlify API; tests point it at a local fake. The token is sent to this host only.
ServiceEndpoint& netlifyEndpoint();

inline constexpr std::chrono::seconds netlifyTimeout { 30 };
// A deploy that is not live after this many polls counts as not live yet.
inline constexpr int deployPollLimit = 12;
inline constexpr std::chrono::milliseconds defaultDeployPollPause { 1500 };

// How a run waits: the pause between two polls of a deploy (tests shorten it), and the token that
// ends a transfer or a pause early with TransportError::Kind::cancelled.
struct Pacing final {
    std::chrono::milliseconds deployPollPause = defaultDeployPollPause;
    CancellationToken cancellation;
};

// The local file and its staging name while a run writes it.
inline constexpr QLatin1StringView localFileName("quorvel.md");
QString stagingFileName();

// Renders both forms, writes "quorvel.md" into the folder of the localPublishPath setting when
// one is set, always attempts the Netlify deployment, and records the times of success. Never
// throws: a failed channel becomes one line of errors, "Local: " first, then "Online: ".
PublishResult publish(const PublishingSnapshot& snapshot, LibraryStoreActor& store, const Pacing& pacing = {});

// The stored folder text as a path: blank gives the empty text, "~" and "~/..." the home folder,
// anything else a file-system path (a relative one resolved against the current folder), with
// "." and ".." resolved and no trailing slash.
QString normalizedPublishPath(const std::optional<QString>& text);

// The online half of a run: puts the page on the Netlify site (creating the site on first use),
// waits until the deploy is live, checks the live page byte for byte and records the deploy.
// Returns the site address; every failure is thrown (ServiceError, TransportError, the store's
// and the file system's errors).
QUrl publishOnline(const QByteArray& html, LibraryStoreActor& store, const Pacing& pacing = {});

// The public address of a Netlify site object: its custom domain (https in front when it names
// no scheme), else ssl_url, else url; absent when the deciding text is not a valid address.
// publishOnline accepts only an http or https address with a host.
std::optional<QUrl> netlifySiteURL(const QJsonObject& site);

// The netlifyToken setting trimmed; throws ServiceError::message when it is missing or blank.
QString netlifyToken(const QMap<QString, QString>& settings);

}
