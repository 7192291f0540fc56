/*
 * Tests how LibraryStore keeps settings, with two protected keys held in a credential store and
 * every other key held in the SQLite settings table. Protected values are trimmed, never left in
 * the table, and a blank one removes the credential. Unprotected values are stored exactly as
 * given. Helpers read each side on their own: a separate QuorvelCredentialStore over the library's
 * Credentials.plist and a second database connection, so assertions never pass through the store
 * under test. The parameterised suite runs each case on the file backend and on the secret service
 * backend. The plain tests cover the table alone, the order and all-or-nothing behaviour of
 * setSettings, and calls made with no open connection.
 */
#include "library_store.h"

#include "database_error.h"
#include "property_list.h"

#include "credential_environment.h"

#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>

namespace {

// Together with token, these are the protected keys; every helper credential store is opened over
// exactly these two.
const QString rssKey = QStringLiteral("goodreadsRssKey");
const QString token = QStringLiteral("netlifyToken");

using Values = QMap<QString, QString>;

class LibrarySettingsTest : public CredentialEnvironmentTest {
protected:
    // Under the secret service backend the tests expect this file never to be created.
    QString credentialFile(const QString& library = QStringLiteral("library")) const
    {
        return path(library + QStringLiteral("/Credentials.plist"));
    }

    // What the credential store holds, read through a store of its own.
    Values credentials(const QString& library = QStringLiteral("library")) const
    {
        // A fresh store on each call, so the result is what was persisted rather than any state
        // cached by the store under test.
        return QuorvelCredentialStore(credentialFile(library), { rssKey, token }).load();
    }

    // A connection of the test's own to the library file, beside the store's.
    SQLiteDatabase connection(const QString& library = QStringLiteral("library")) const
    {
        // Rows inserted through this connection stand in for rows that appear behind the store's
        // back.
        return SQLiteDatabase(path(library + QStringLiteral("/quorvel.db")), false);
    }

    // The raw table, read outside the store; protected keys are expected to be absent from it.
    Values table(const QString& library = QStringLiteral("library")) const
    {
        Values values;
        for (const SQLiteRow& row : connection(library).query(QStringLiteral("SELECT key, value FROM settings")))
            values.insert(row.string(u"key"), row.string(u"value"));
        return values;
    }

    // Passes only when operation throws a DatabaseError of kind missingDatabase. Returning
    // normally is recorded as "no error", and other exception types propagate.
    static void expectMissingDatabase(const char* what, const std::function<void()>& operation)
    {
        SCOPED_TRACE(what);
        try {
            operation();
            ADD_FAILURE() << "no error";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::missingDatabase);
        }
    }
};

// --- Against either place the secrets can live -----------------------------------------------

class LibrarySettingsBackendTest : public LibrarySettingsTest, public ::testing::WithParamInterface<CredentialBackend> {
protected:
    void SetUp() override
    {
        LibrarySettingsTest::SetUp();
        // Avoids choosing a backend when the base set-up has already failed fatally.
        if (!HasFatalFailure())
            useBackend(GetParam());
    }

    bool inSecretService() const { return GetParam() == CredentialBackend::secretService; }
};

TEST_P(LibrarySettingsBackendTest, AProtectedKeyLivesOnlyInTheCredentialStore)
{
    LibraryStore store(path("library"));
    store.prepare(false);
    // The stale row shows that setSetting deletes a protected key from the table and does not
    // merely skip the table.
    connection().execute(QStringLiteral("INSERT INTO settings (key, value) VALUES ('netlifyToken', 'stale')"));

    // "  tok  " is trimmed to "tok" before storing.
    store.setSetting(token, QStringLiteral("  tok  "));
    EXPECT_EQ(table(), Values());
    EXPECT_EQ(credentials(), (Values { { token, QStringLiteral("tok") } }));
    EXPECT_EQ(store.setting(token), "tok");
    EXPECT_EQ(store.settings(), (Values { { token, QStringLiteral("tok") } }));
    if (inSecretService()) {
        EXPECT_FALSE(QFileInfo::exists(credentialFile()));
    } else {
        // The file backend writes a binary property list, which begins with this header.
        EXPECT_TRUE(readFile(credentialFile()).startsWith("bplist00"));
        struct stat info { };
        ASSERT_EQ(::stat(QFile::encodeName(credentialFile()).constData(), &info), 0);
        // Masking with 07777 keeps the permission bits and the setuid, setgid and sticky bits;
        // 0600 means only the owner can read and write.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
    }

    // A value that is blank after trimming counts as removal: setting() returns a null string and
    // the key leaves both settings() and the credential store.
    store.setSetting(token, QStringLiteral(" \n "));
    EXPECT_EQ(store.setting(token), QString());
    EXPECT_FALSE(store.settings().contains(token));
    EXPECT_TRUE(credentials().isEmpty());
}

TEST_P(LibrarySettingsBackendTest, CredentialValuesLieOverTheTable)
{
    LibraryStore store(path("library"));
    store.prepare(false);
    connection().execute(QStringLiteral("INSERT INTO settings (key, value) VALUES ('goodreadsRssKey', 'old'), "
                                        "('goodreadsUserId', '42')"));

    // A row that appeared after start-up shows in the whole map, never through setting().
    EXPECT_EQ(store.settings().value(rssKey), "old");
    EXPECT_EQ(store.setting(rssKey), QString());

    // A credential written by a separate store object overrides the table's "old" in settings()
    // and is returned by setting(); the unprotected row is unaffected.
    QuorvelCredentialStore(credentialFile(), { rssKey, token }).set(QStringLiteral("new"), rssKey);
    EXPECT_EQ(store.settings(),
        (Values { { rssKey, QStringLiteral("new") }, { QStringLiteral("goodreadsUserId"), QStringLiteral("42") } }));
    EXPECT_EQ(store.setting(rssKey), "new");

    // An empty value removes the credential, so the backend is left empty at the end of the test.
    store.setSetting(rssKey, QString());
}

TEST_P(LibrarySettingsBackendTest, PrepareMovesSecretsLeftInTheTable)
{
    // rows go into the table and held into the credential store before the second prepare; the
    // expected maps describe both sides after it.
    struct Case {
        const char* library;
        Values rows;
        Values held;
        Values expectedCredentials;
        Values expectedRows;
    };
    // "moved": "  feed  " ends up as credential "feed" and its row is deleted, while the blank
    // token row stays in the table. "held wins": the existing "own" is kept and the table's "feed"
    // is dropped. "blank only": nothing is written anywhere.
    const Case cases[] = {
        { "moved", { { rssKey, QStringLiteral("  feed  ") }, { token, QStringLiteral("   ") } }, {},
            { { rssKey, QStringLiteral("feed") } }, { { token, QStringLiteral("   ") } } },
        { "held wins", { { rssKey, QStringLiteral("feed") } }, { { rssKey, QStringLiteral("own") } },
            { { rssKey, QStringLiteral("own") } }, {} },
        { "blank only", { { token, QStringLiteral("  ") } }, {}, {}, { { token, QStringLiteral("  ") } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const QString library = QString::fromLatin1(c.library);
        {
            // Creates the schema, then shuts down so that a raw connection can add the rows the
            // second prepare must find.
            LibraryStore older(path(library));
            older.prepare(false);
            older.shutdown();
        }
        for (auto it = c.rows.begin(); it != c.rows.end(); ++it) {
            connection(library).execute(
                QStringLiteral("INSERT INTO settings (key, value) VALUES (?, ?)"), { it.key(), it.value() });
        }
        QuorvelCredentialStore held(credentialFile(library), { rssKey, token });
        for (auto it = c.held.begin(); it != c.held.end(); ++it)
            held.set(it.value(), it.key());

        LibraryStore store(path(library));
        store.prepare(false);
        EXPECT_EQ(credentials(library), c.expectedCredentials);
        EXPECT_EQ(table(library), c.expectedRows);
        // Only when no credential existed or was expected: a blank row must not cause the file to
        // be created.
        if (c.held.isEmpty() && c.expectedCredentials.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(credentialFile(library))) << "nothing is written for a blank row";
        }
        // Clears whatever this case left in the credential store.
        held.write({});
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, LibrarySettingsBackendTest,
    ::testing::Values(CredentialBackend::file, CredentialBackend::secretService), credentialBackendName);

// --- The table --------------------------------------------------------------------------------

TEST_F(LibrarySettingsTest, UnprotectedValuesStayAsGivenAndOddRowsReadAsText)
{
    LibraryStore store(path("library"));
    store.prepare(false);
    // An unprotected key keeps its surrounding spaces and newline.
    store.setSetting(QStringLiteral("goodreadsUserId"), QStringLiteral("  42 \n"));
    // Rows with non-text values: NULL and the blob read back as a null string, while the integer
    // and the real are read as "7" and "0.5".
    connection().execute(QStringLiteral("INSERT INTO settings (key, value) VALUES ('none', NULL), "
                                        "('bytes', X'414243'), ('number', 7), ('fraction', 0.5)"));

    EXPECT_EQ(store.setting(QStringLiteral("goodreadsUserId")), "  42 \n");
    EXPECT_EQ(store.setting(QStringLiteral("none")), QString());
    EXPECT_EQ(store.setting(QStringLiteral("bytes")), QString());
    EXPECT_EQ(store.setting(QStringLiteral("missing")), QString());
    EXPECT_EQ(store.settings(),
        (Values { { QStringLiteral("goodreadsUserId"), QStringLiteral("  42 \n") },
            { QStringLiteral("none"), QString() }, { QStringLiteral("bytes"), QString() },
            { QStringLiteral("number"), QStringLiteral("7") },
            { QStringLiteral("fraction"), QStringLiteral("0.5") } }));
    // No protected key was touched, so no credential file appears.
    EXPECT_FALSE(QFileInfo::exists(credentialFile()));
}

TEST_F(LibrarySettingsTest, SetSettingsWritesInKeyOrderAllOrNothing)
{
    LibraryStore store(path("library"));
    store.prepare(false);
    // log_write records the key of each insert in order; reject_write aborts any insert whose
    // value is 'reject'.
    connection().executeScript(QStringLiteral(R"sql(
        CREATE TABLE write_order (key TEXT);
        CREATE TRIGGER log_write AFTER INSERT ON settings BEGIN INSERT INTO write_order VALUES (NEW.key); END;
        CREATE TRIGGER reject_write BEFORE INSERT ON settings WHEN NEW.value = 'reject'
        BEGIN SELECT RAISE(ABORT, 'rejected'); END;
    )sql"));
    // Read through a fresh connection, so it sees only committed rows.
    const auto writeOrder = [&] {
        QStringList keys;
        for (const SQLiteRow& row : connection().query(QStringLiteral("SELECT key FROM write_order ORDER BY rowid")))
            keys.append(row.string(u"key"));
        return keys;
    };

    // Given as b, a, c, but Values is a QMap, so the entries are written in key order a, b, c.
    store.setSettings({ { QStringLiteral("b"), QStringLiteral("2") }, { QStringLiteral("a"), QStringLiteral("1") },
        { QStringLiteral("c"), QStringLiteral("3") } });
    EXPECT_EQ(writeOrder(), (QStringList { "a", "b", "c" }));
    EXPECT_EQ(table(), (Values { { "a", "1" }, { "b", "2" }, { "c", "3" } }));

    connection().executeScript(QStringLiteral("DELETE FROM settings; DELETE FROM write_order;"));
    // In key order the writes are a, b, goodreadsRssKey, then z, which is rejected. The inserts
    // for a and b, and their write_order rows, roll back with the transaction, but the credential
    // was already stored.
    EXPECT_THROW(
        store.setSettings({ { QStringLiteral("b"), QStringLiteral("x") }, { QStringLiteral("a"), QStringLiteral("y") },
            { rssKey, QStringLiteral(" k ") }, { QStringLiteral("z"), QStringLiteral("reject") } }),
        DatabaseError);
    EXPECT_EQ(table(), Values());
    EXPECT_EQ(writeOrder(), QStringList());
    EXPECT_EQ(credentials(), (Values { { rssKey, QStringLiteral("k") } })) << "a credential write is not undone";

    // The transaction is closed: the store goes on working.
    store.setSetting(QStringLiteral("a"), QStringLiteral("1"));
    EXPECT_EQ(store.setting(QStringLiteral("a")), "1");
}

TEST_F(LibrarySettingsTest, WithoutAConnectionOnlyTheCredentialStoreAnswers)
{
    // Covers a store that was never prepared and one that was prepared and then shut down; each
    // uses its own library folder.
    for (const bool afterShutdown : { false, true }) {
        SCOPED_TRACE(afterShutdown ? "after shutdown" : "before prepare");
        const QString library = afterShutdown ? QStringLiteral("closed") : QStringLiteral("unopened");
        LibraryStore store(path(library));
        if (afterShutdown) {
            store.prepare(false);
            store.shutdown();
        }

        expectMissingDatabase("settings", [&] { store.settings(); });
        expectMissingDatabase("setting", [&] { store.setting(QStringLiteral("goodreadsUserId")); });
        expectMissingDatabase("setSetting", [&] { store.setSetting(QStringLiteral("goodreadsUserId"), "1"); });
        // Reading a protected key needs no connection; nothing is stored yet, so the result is
        // empty.
        EXPECT_EQ(store.setting(token), QString());

        // The credential is written first; only the table clean-up is missing.
        expectMissingDatabase("setSetting protected", [&] { store.setSetting(token, QStringLiteral(" tok ")); });
        EXPECT_EQ(credentials(library), (Values { { token, QStringLiteral("tok") } }));
        // Served from the credential store even though the table cannot be reached.
        EXPECT_EQ(store.setting(token), "tok");

        // The whole map fails before anything is written.
        expectMissingDatabase("setSettings", [&] { store.setSettings({ { token, QStringLiteral("other") } }); });
        // The credential store still holds "tok", not "other".
        EXPECT_EQ(credentials(library), (Values { { token, QStringLiteral("tok") } }));
    }
}

}
