#pragma once

#include "quorvel_error.h"

#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <compare>
#include <optional>

// What the maker's web site announces as the newest version.
struct QuorvelUpdateManifest final {
    QString version;
    qint64 build = 0;
    QUrl downloadPage;

    bool operator==(const QuorvelUpdateManifest&) const = default;
};

// The answer of an update check: a newer version with its manifest, or none.
class QuorvelUpdateCheckResult final {
public:
    static QuorvelUpdateCheckResult current() { return QuorvelUpdateCheckResult(std::nullopt); }
    static QuorvelUpdateCheckResult available(QuorvelUpdateManifest manifest)
    {
        return QuorvelUpdateCheckResult(std::move(manifest));
    }

    bool isAvailable() const noexcept { return m_manifest.has_value(); }
    // The newer version; absent when the program is current.
    const std::optional<QuorvelUpdateManifest>& manifest() const noexcept { return m_manifest; }

    bool operator==(const QuorvelUpdateCheckResult&) const = default;

private:
    explicit QuorvelUpdateCheckResult(std::optional<QuorvelUpdateManifest> manifest)
        : m_manifest(std::move(manifest))
    {
    }

    std::optional<QuorvelUpdateManifest> m_manifest;
};

// A failed update check that the service noticed itself; the message is the whole description.
class QuorvelUpdateCheckError final : public QuorvelErrorType<QuorvelUpdateCheckError> {
public:
    explicit QuorvelUpdateCheckError(QString message);

    const QString& message() const noexcept { return description(); }
};

// Asks the maker's web site whether a newer version of the program exists. Holds no state
// between checks and blocks while one runs, so callers run check() off the main thread; checks
// running at the same time share nothing.
class QuorvelUpdateService final {
public:
    // Where the manifest lies and what the running program is. A missing version or build
    // counts as "0", as for a bundle without that key.
    struct Configuration final {
        QString manifestURL;
        std::optional<QString> shortVersion;
        std::optional<QString> buildNumber;

        // The values this build was made with: https on its update host, "/quorvel/version.json".
        static Configuration ofThisBuild();
    };

    QuorvelUpdateService();
    explicit QuorvelUpdateService(Configuration configuration);

    const QString& manifestURL() const noexcept { return m_configuration.manifestURL; }

    // Fetches and validates the manifest and compares it with the running program. Throws
    // QuorvelUpdateCheckError, TransportError for a failed transfer, and JsonDecodingError for a
    // body that is not a manifest.
    QuorvelUpdateCheckResult check() const;

    // Compares dotted version texts part by part as numbers; a missing part counts as 0 and a
    // part that is not a number as 0. less: a is older than b.
    static std::strong_ordering compareVersions(const QString& a, const QString& b);

private:
    Configuration m_configuration;
};
