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
    // The path of another record of that database in the folder, named by its extension.
    QString pathBeside(const QString& databasePath, const QString& extension) const;

    // The record for that database, or nothing when it is missing or does not decode.
    std::optional<QuorvelCloudLineage> load(const QString& databasePath) const;
    // Writes the record atomically (pretty-printed, sorted keys). Throws on failure.
    void save(const QuorvelCloudLineage& lineage, const QString& databasePath) const;

private:
    QString m_directory;
};

// This machine's record of the last commit it made to a library, written as the commit is made:
// the lineage the library held before it and the one the commit leaves. After an unclean end only
// a file holding one of these, or one whose parent token is the commit's, is this machine's history
// or one that went on from it. The same before and after where no commit followed the opening.
struct QuorvelLastCommit final {
    QString libraryUUID;
    qint64 generationBefore = 0;
    QString tokenBefore;
    qint64 generation = 0;
    QString lineageToken;
    // The start of the machine the record was written in (its boot id); empty in a record of an
    // earlier version.
    QString bootID;
    // Not recorded: whether the file found may hold the state before because this commit was cut
    // off in it. Judged after an unclean end (LibraryStore::lastCommitToProve).
    bool mayBeCutOff = true;

    bool operator==(const QuorvelLastCommit&) const = default;
};

// The records of this machine's last commits: one file per library database, named as the lineage
// records, in this machine's own support folder. Rewritten in place at each commit, in the older of
// two checksummed slots, so that a write cut off leaves the record before it.
class QuorvelLastCommitStore final {
public:
    explicit QuorvelLastCommitStore(QString directory);

    QString recordPath(const QString& databasePath) const;
    std::optional<QuorvelLastCommit> load(const QString& databasePath) const;
    // Synced to disk when durable, as a commit in that mode is. Throws on failure.
    void save(const QuorvelLastCommit& commit, const QString& databasePath, bool durable) const;
    // Once the file at the path is known not to be this machine's history (found replaced or written
    // over, what it held kept and told), the record no longer speaks for it.
    void remove(const QString& databasePath) const noexcept;

private:
    QString m_directory;
};
