/*
 * Checks the session-state record that QuorvelSessionHealth keeps as a JSON file. beginRun reports
 * whether the previous run was left open and then writes a fresh open record. write and read
 * round-trip a record in a fixed pretty, key-sorted layout, and markClean closes the current run
 * or writes one that opens and closes at once. Write failures surface as QuorvelError. Each call
 * builds a new QuorvelSessionHealth on the same path, so state passes between calls only through
 * the file on disk.
 */
#include "session_health.h"

#include "date_parser.h"
#include "quorvel_error.h"

#include "temp_environment.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

class SessionHealthTest : public TempEnvironmentTest {
protected:
    QString recordPath() const { return path("data/Quorvel/Session State.json"); }
    // A new object on every call means nothing but the file carries state from one step of a test
    // to the next.
    QuorvelSessionHealth health() const { return QuorvelSessionHealth(recordPath()); }
    // Parses the raw bytes so a test can see keys that read() folds away, such as a closedAt key
    // being absent rather than null.
    QJsonObject storedObject() const { return QJsonDocument::fromJson(readFile(recordPath())).object(); }
};

TEST_F(SessionHealthTest, BeginRunTellsAnUncleanPreviousRunAndOpensANewRecord)
{
    // previous is what the file holds before beginRun, and recovering is what beginRun must
    // answer. Only a record with a JSON boolean clean of false, a bare hyphenated id in either
    // case, and no non-string closedAt counts as an unclean run. Braces around the id, "false" as
    // text, a missing clean, a numeric closedAt or bytes that are not JSON all count as no record.
    const struct {
        const char* name;
        std::optional<QByteArray> previous; // nothing: no file
        bool recovering;
    } cases[] = {
        { "no file", std::nullopt, false },
        { "open record",
            R"({"clean": false, "openedAt": "2026-03-14T09:26:53.589Z", "sessionID": "6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
            true },
        { "lower-case id", R"({"clean": false, "openedAt": "x", "sessionID": "6f9619ff-8b86-d011-b42d-00c04fc964ff"})",
            true },
        { "clean record",
            R"({"clean": true, "closedAt": "b", "openedAt": "a", "sessionID": "6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
            false },
        { "not JSON", "{clean: false", false },
        { "clean missing", R"({"openedAt": "a", "sessionID": "6F9619FF-8B86-D011-B42D-00C04FC964FF"})", false },
        { "clean as text",
            R"({"clean": "false", "openedAt": "a", "sessionID": "6F9619FF-8B86-D011-B42D-00C04FC964FF"})", false },
        { "id in braces", R"({"clean": false, "openedAt": "a", "sessionID": "{6F9619FF-8B86-D011-B42D-00C04FC964FF}"})",
            false },
        { "closedAt a number",
            R"({"clean": false, "closedAt": 3, "openedAt": "a", "sessionID": "6F9619FF-8B86-D011-B42D-00C04FC964FF"})",
            false },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Clears the record the previous case left, so the no-file case really starts without one.
        QFile::remove(recordPath());
        if (entry.previous)
            writeFile(recordPath(), *entry.previous);

        // beginRun both answers and replaces the record, so the checks below hold in every case,
        // whatever stood there before.
        EXPECT_EQ(health().beginRun(), entry.recovering);

        const std::optional<QuorvelSessionRecord> opened = health().read();
        ASSERT_TRUE(opened);
        EXPECT_FALSE(opened->clean);
        EXPECT_FALSE(opened->closedAt);
        // The new run gets a session id other than the one stored before, so it is never taken for
        // the run it replaces.
        EXPECT_NE(opened->sessionID, QUuid("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
        // Only the shape of openedAt is fixed here: it must parse as a date, not match any given
        // text.
        EXPECT_TRUE(DateParser::date(opened->openedAt));
        EXPECT_FALSE(storedObject().contains("closedAt")) << "an open record has no closedAt key at all";
    }
}

TEST_F(SessionHealthTest, WritesPrettySortedJsonWithTheUpperCaseIdAndReadsItBack)
{
    // The id is given in lower case; the expected file below shows it stored upper-case, and read
    // still compares equal because QUuid ignores the case of its text.
    const QuorvelSessionRecord record { QUuid("6f9619ff-8b86-d011-b42d-00c04fc964ff"), "2026-03-14T09:26:53.589Z",
        "2026-03-14T10:00:00.000Z", true };
    health().write(record);
    // Keys are sorted, indented by four spaces, and the file ends in a newline, so the file's
    // bytes are fixed for a given record.
    EXPECT_EQ(readFile(recordPath()),
        "{\n"
        "    \"clean\": true,\n"
        "    \"closedAt\": \"2026-03-14T10:00:00.000Z\",\n"
        "    \"openedAt\": \"2026-03-14T09:26:53.589Z\",\n"
        "    \"sessionID\": \"6F9619FF-8B86-D011-B42D-00C04FC964FF\"\n"
        "}\n");
    EXPECT_EQ(health().read(), record);

    QuorvelSessionRecord open = record;
    open.closedAt.reset();
    open.clean = false;
    health().write(open);
    // An open record leaves the closedAt key out entirely instead of writing null.
    EXPECT_EQ(storedObject().keys(), QStringList({ "clean", "openedAt", "sessionID" }));
    EXPECT_EQ(health().read(), open);
}

TEST_F(SessionHealthTest, MarkCleanKeepsTheOpenRunOrStartsANewOne)
{
    // With no file yet, markClean still leaves a whole record, with a fresh id and openedAt equal
    // to closedAt.
    health().markClean();
    std::optional<QuorvelSessionRecord> closed = health().read();
    ASSERT_TRUE(closed);
    EXPECT_TRUE(closed->clean);
    EXPECT_FALSE(closed->sessionID.isNull());
    ASSERT_TRUE(closed->closedAt);
    EXPECT_EQ(closed->openedAt, *closed->closedAt) << "without a record the run opens and closes at once";
    EXPECT_TRUE(DateParser::date(closed->openedAt));

    // A fixed past openedAt lets the test tell the kept opening time from the closing time that
    // markClean stamps.
    const QuorvelSessionRecord open { QUuid::createUuid(), "2026-03-14T09:26:53.589Z", std::nullopt, false };
    health().write(open);
    health().markClean();
    closed = health().read();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->sessionID, open.sessionID);
    EXPECT_EQ(closed->openedAt, open.openedAt);
    ASSERT_TRUE(closed->closedAt);
    // closedAt is stamped at closing time, so it differs from the fixed earlier openedAt.
    EXPECT_NE(*closed->closedAt, open.openedAt);
    EXPECT_TRUE(closed->clean);
    EXPECT_FALSE(health().beginRun()) << "a cleanly closed run is no crash";
}

TEST_F(SessionHealthTest, WriteFailuresAreThrown)
{
    // A regular file where a folder must be makes the record's folder impossible to create, so
    // every call that writes throws, beginRun included.
    writeFile(path("blocked"), "a file where the folder should be");
    const QuorvelSessionHealth blocked(path("blocked/Quorvel/Session State.json"));
    EXPECT_THROW(blocked.write({ QUuid::createUuid(), "a", std::nullopt, false }), QuorvelError);
    EXPECT_THROW(blocked.markClean(), QuorvelError);
    EXPECT_THROW(blocked.beginRun(), QuorvelError);
}

}
