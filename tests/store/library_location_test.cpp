/*
 * Tests how the library location record, a JSON file at recordPath, decides the configured library
 * directory, and how save writes that record. When reading, a string "path" that is absolute or
 * starts with "~" is expanded under the test home and cleaned. Every other record falls back to
 * the cleaned support directory: no record, a relative path, a non-string value, a wrong key, a
 * non-object or malformed JSON. Saving writes compact JSON of the cleaned path. A relative folder
 * makes save throw a DatabaseError and leaves the earlier record in place.
 */
#include "library_location.h"

#include "app_directories.h"
#include "database_error.h"

#include "temp_environment.h"

#include <QDir>

namespace {

class LibraryLocationTest : public TempEnvironmentTest {
protected:
    // Cleaned so the expected value has the same form as configuredDirectory's result, with no
    // trailing or doubled separators.
    QString support() const { return QDir::cleanPath(AppDirectories::supportDirectory()); }
    // Writes the whole file each time, so each loop case replaces the previous record instead of
    // adding to it.
    void record(const QByteArray& json) { writeFile(QuorvelLibraryLocation::recordPath(), json); }
};

TEST_F(LibraryLocationTest, ReadsTheRecordOrFallsBackToTheSupportFolder)
{
    EXPECT_EQ(QuorvelLibraryLocation::configuredDirectory(), support()) << "no record";

    // The test home, so "~" in a record is expected to expand under this folder.
    const QString home = path("home");
    const struct {
        QByteArray json;
        QString expected;
    } cases[] = {
        { R"({"path":"~/Reading"})", home + "/Reading" },
        { R"({"path":"~"})", home },
        { R"({"path":"\/Volumes\/Cloud\/Library"})", "/Volumes/Cloud/Library" },
        { R"({"path":"/Volumes/Cloud/Library/","other":1})", "/Volumes/Cloud/Library" },
        { R"({"path":"/a/b/../c/./d"})", "/a/c/d" },
        { R"({"path":"Reading"})", support() },
        { R"({"path":".."})", support() },
        { R"({"path":42})", support() },
        { R"({"folder":"/x"})", support() },
        { R"(["/x"])", support() },
        { "{not json", support() },
    };
    for (const auto& c : cases) {
        record(c.json);
        EXPECT_EQ(QuorvelLibraryLocation::configuredDirectory(), c.expected) << c.json.toStdString();
    }
}

TEST_F(LibraryLocationTest, SavesCompactJsonThatReadsBack)
{
    const QString recordPath = QuorvelLibraryLocation::recordPath();
    // The ".." step is collapsed before writing, so the stored path is "/Volumes/Cloud/Library",
    // as the next two checks require.
    QuorvelLibraryLocation::save("/Volumes/Cloud/Library/../Library", recordPath);
    EXPECT_EQ(readFile(recordPath), R"({"path":"/Volumes/Cloud/Library"})");
    EXPECT_EQ(QuorvelLibraryLocation::configuredDirectory(), "/Volumes/Cloud/Library");
}

TEST_F(LibraryLocationTest, RefusesARelativeFolderAndKeepsTheRecord)
{
    const QString recordPath = QuorvelLibraryLocation::recordPath();
    QuorvelLibraryLocation::save("/Volumes/A", recordPath);
    // "~/Reading" is refused here even though reading accepts "~", and an empty QString also
    // counts as relative.
    for (const QString& relative : { QString("Reading"), QString("~/Reading"), QString() }) {
        try {
            QuorvelLibraryLocation::save(relative, recordPath);
            FAIL() << relative.toStdString();
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.kind(), DatabaseError::Kind::invalidLibraryLocation);
            EXPECT_EQ(error.description(), "Choose an absolute folder for the Quorvel library.");
        }
    }
    // Each failed save left the first record untouched.
    EXPECT_EQ(QuorvelLibraryLocation::configuredDirectory(), "/Volumes/A");
}

}
