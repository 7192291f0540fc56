#include "atomic_file.h"
#include "quorvel_error.h"
#include "string_extensions.h"

#include "temp_environment.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

class AtomicFileTest : public TempEnvironmentTest {};

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTemporaryBehind)
{
    const QString target = path("state.json");
    writeFile(target, "old content that is longer");
    AtomicFile::write(target, "new");
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(QDir(root()).entryList({"*.tmp"}, QDir::Files | QDir::Hidden), QStringList());
}

TEST_F(AtomicFileTest, CreatesPrivateFilesWithTheirFinalBits)
{
    const QString target = path("secret.plist");
    AtomicFile::write(target, "x", 0600);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AtomicFileTest, MissingFolderThrowsAndWritesNothing)
{
    const QString target = path("missing/state.json");
    EXPECT_THROW(AtomicFile::write(target, "x"), QuorvelError);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(AtomicFileTest, ErrorsCrossQExceptionWithTheirType)
{
    class SpecificError : public QuorvelErrorType<SpecificError> {
    public:
        using QuorvelErrorType::QuorvelErrorType;
    };
    std::unique_ptr<QuorvelError> copy(SpecificError("described").clone());
    try {
        copy->raise();
        FAIL();
    } catch (const SpecificError& error) {
        EXPECT_EQ(error.description(), "described");
        EXPECT_STREQ(error.what(), "described");
    }
}

TEST(NonEmptyValueTest, TrimsWhiteSpaceAndLineEnds)
{
    EXPECT_EQ(nonEmptyValue(u"  tok \n"), QString("tok"));
    EXPECT_EQ(nonEmptyValue(u" \t\r\n "), std::nullopt);
    EXPECT_EQ(nonEmptyValue(u""), std::nullopt);
    EXPECT_EQ(nonEmptyValue(std::optional<QString>()), std::nullopt);
    EXPECT_EQ(nonEmptyValue(std::optional<QString>(" a b ")), QString("a b"));
}

}
