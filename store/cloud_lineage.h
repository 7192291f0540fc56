#pragma once

#include <QString>

#include <optional>

// What this machine knows of a library's history: its identity and change counter when it
// last used it. Kept per library database, on this machine only.
struct QuorvelCloudLineage final {
    QString libraryUUID;
    qint64 generation = 0;
    QString lineageToken;
    QString recordedAt;

    bool operator==(const QuorvelCloudLineage&) const = default;

    // How a library read now stands to what was known of it: the same history or one that only
    // went forward (a higher generation, whoever wrote it), another library, an older state, or
    // a history that split from the known one at the same generation.
    enum class Change { forward, otherLibrary, rolledBack, diverged };
    static Change compare(const QuorvelCloudLineage& known, const QuorvelCloudLineage& current);
};

// The lineage records of this machine: one JSON file per library database, named by the
// SHA-256 of the database's standardized path, in the "Cloud Library State" folder.
class QuorvelCloudLineageStore final {
public:
    explicit QuorvelCloudLineageStore(QString directory);

    const QString& directory() const noexcept { return m_directory; }
    QString recordPath(const QString& databasePath) const;

    // The record for that database, or nothing when it is missing or does not decode.
    std::optional<QuorvelCloudLineage> load(const QString& databasePath) const;
    // Writes the record atomically (pretty-printed, sorted keys). Throws on failure.
    void save(const QuorvelCloudLineage& lineage, const QString& databasePath) const;

private:
    QString m_directory;
};
