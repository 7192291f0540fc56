/*
 * Checks AtomicFile::write, which writes through a hidden .tmp file beside the target. The target
 * is fully replaced and ends up with the requested permission bits. A missing folder or a failed
 * rename throws QuorvelError and leaves no temporary file behind. Also covered are the
 * temporary-name pattern, the cloning and rethrowing of QuorvelErrorType errors, and the trimming
 * done by nonEmptyValue.
 */
#include "atomic_file.h"
#include "quorvel_error.h"
#include "string_extensions.h"

#include "temp_environment.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

class AtomicFileTest : public TempEnvironmentTest {};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTemporaryBehind)
{
    const QString target = path("state.json");
    writeFile(target, "old content that is longer");
    // The old content is longer, so any leftover tail would show if the bytes were overwritten in
    // place.
    AtomicFile::write(target, "new");
    EXPECT_EQ(readFile(target), "new");
    // Temporary names begin with a dot, so the listing has to include hidden files to find any.
    EXPECT_EQ(QDir(root()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(AtomicFileTest, CreatesPrivateFilesWithTheirFinalBits)
{
    const QString target = path("secret.plist");
    AtomicFile::write(target, "x", 0600);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    // Only the permission bits are compared; 0600 leaves group and others with no access.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, MissingFolderThrowsAndWritesNothing)
{
    const QString target = path("missing/state.json");
    EXPECT_THROW(AtomicFile::write(target, "x"), QuorvelError);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(AtomicFileTest, AFailedRenameRemovesTheTemporaryFile)
{
    // A folder standing at the target's name: everything succeeds but the rename.
    const QString target = path("Credentials.plist");
    // A folder at the target's name makes the rename fail; the inside entry lets the test confirm
    // afterwards that the folder is untouched.
    ASSERT_TRUE(QDir().mkpath(target + "/inside"));
    EXPECT_THROW(AtomicFile::write(target, "secret", 0600), QuorvelError);
    // Wildcards on both sides catch the hidden temporary name, so only the folder itself may
    // remain.
    EXPECT_EQ(QDir(root()).entryList({ "*Credentials.plist*" }, QDir::AllEntries | QDir::Hidden | QDir::System),
        QStringList({ "Credentials.plist" }));
    EXPECT_TRUE(QFileInfo(target + "/inside").isDir());
}

TEST_F(AtomicFileTest, TemporaryNamePatternMatchesOnlyTheNamesWriteMakes)
{
    const QRegularExpression credentials = AtomicFile::temporaryNamePattern(QRegularExpression::escape("Credentials.plist"));
    const QString made = AtomicFile::temporaryName("Credentials.plist");
    EXPECT_TRUE(credentials.match(made).hasMatch()) << made.toStdString();
    EXPECT_NE(made, AtomicFile::temporaryName("Credentials.plist"));
    // The rejected names mark out the shape: a leading dot, the exact escaped name, a point,
    // sixteen lowercase hex digits and .tmp, anchored at both ends.
    for (const QString name : { "Credentials.plist", "Credentials.plist.0123456789abcdef.tmp",
             ".Credentials.plist.0123456789abcde.tmp", ".Credentials.plist.0123456789ABCDEF.tmp",
             ".CredentialsXplist.0123456789abcdef.tmp", ".Credentials.plist.0123456789abcdef.tmp.bak",
             ".Credentials.plist.0123456789abcdef.tmp\n", "x.Credentials.plist.0123456789abcdef.tmp" }) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(credentials.match(name).hasMatch());
    }
    // The argument is a regular expression, so callers pass escaped names; alternatives are
    // grouped, so each one still needs the dot prefix and the suffix.
    const QRegularExpression either = AtomicFile::temporaryNamePattern("a\\.json|b\\.json");
    EXPECT_TRUE(either.match(".a.json.0123456789abcdef.tmp").hasMatch());
    EXPECT_TRUE(either.match(".b.json.0123456789abcdef.tmp").hasMatch());
    EXPECT_FALSE(either.match(".a.json").hasMatch()) << "the alternatives stay inside the name";
}

TEST_F(AtomicFileTest, ErrorsCrossQExceptionWithTheirType)
{
    class SpecificError : public QuorvelErrorType<SpecificError> {
    public:
        using QuorvelErrorType::QuorvelErrorType;
    };
    // The unique_ptr owns the copy from clone; raise must rethrow it as its most derived type for
    // the SpecificError catch to be reached.
    std::unique_ptr<QuorvelError> copy(SpecificError("described").clone());
    try {
        copy->raise();
        // Reached only if raise returns without throwing.
        FAIL();
    } catch (const SpecificError& error) {
        EXPECT_EQ(error.description(), "described");
        EXPECT_STREQ(error.what(), "described");
    }
}

TEST(NonEmptyValueTest, TrimsWhiteSpaceAndLineEnds)
{
    // Space, tab, carriage return and line feed are removed at both ends while inner spaces stay;
    // a result with nothing left is nullopt.
    EXPECT_EQ(nonEmptyValue(u"  tok \n"), QString("tok"));
    EXPECT_EQ(nonEmptyValue(u" \t\r\n "), std::nullopt);
    EXPECT_EQ(nonEmptyValue(u""), std::nullopt);
    EXPECT_EQ(nonEmptyValue(std::optional<QString>()), std::nullopt);
    EXPECT_EQ(nonEmptyValue(std::optional<QString>(" a b ")), QString("a b"));
}

}
