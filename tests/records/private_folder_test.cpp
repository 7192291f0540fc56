/*
 * Tests makePrivateFile. It must create an empty regular file with mode 0600 whatever the umask.
 * It must fail with an error naming the path when something already stands there or the parent
 * folder is missing, leaving that thing unchanged. errorOf runs the call and yields the error it
 * raised, if any.
 */
#include "private_folder.h"
#include "quorvel_error.h"

#include "error_capture.h"
#include "temp_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// The using declarations make the fixture's protected helpers public, so the Case lambdas, which
// take the fixture by reference, can call them.
class PrivateFileTest : public TempEnvironmentTest {
public:
    using TempEnvironmentTest::path;
    using TempEnvironmentTest::readFile;
    using TempEnvironmentTest::writeFile;
};

TEST_F(PrivateFileTest, MakesAnEmptyFileForTheOwnerAloneWhateverTheUmask)
{
    const QString file = path(u"copy.db"_s);
    // A umask that would take the owner's own bits away as well.
    const mode_t previous = ::umask(0277);
    const auto error = errorOf([&] { makePrivateFile(file); });
    ::umask(previous);

    ASSERT_FALSE(error) << error->description().toStdString();
    struct stat info { };
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
    // file-type bits.
    EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
    EXPECT_EQ(info.st_size, 0);
}

// Whatever already stands at the path is refused and left as it was.
TEST_F(PrivateFileTest, RefusesAnythingAlreadyAtThePath)
{
    struct Case {
        const char* name;
        const char* target;
        std::function<void(PrivateFileTest&)> arrange;
        std::function<void(PrivateFileTest&)> check;
    };
    const Case cases[] = {
        { "a file", "file.db", [](PrivateFileTest& test) { test.writeFile(test.path(u"file.db"_s), "kept"); },
            [](PrivateFileTest& test) { EXPECT_EQ(test.readFile(test.path(u"file.db"_s)), "kept"); } },
        { "a link to a missing file", "link.db",
            [](PrivateFileTest& test) {
                // A dangling link: the check that elsewhere.db still does not exist shows the link
                // was not followed.
                ASSERT_TRUE(QFile::link(test.path(u"elsewhere.db"_s), test.path(u"link.db"_s)));
            },
            [](PrivateFileTest& test) { EXPECT_FALSE(QFileInfo::exists(test.path(u"elsewhere.db"_s))); } },
        { "a folder", "folder.db", [](PrivateFileTest& test) { ASSERT_TRUE(QDir().mkpath(test.path(u"folder.db"_s))); },
            [](PrivateFileTest& test) { EXPECT_TRUE(QFileInfo(test.path(u"folder.db"_s)).isDir()); } },
        { "no parent folder", "missing/file.db", [](PrivateFileTest&) {},
            [](PrivateFileTest& test) { EXPECT_FALSE(QFileInfo::exists(test.path(u"missing"_s))); } },
    };
    // All cases share one temporary folder, and each uses its own name so earlier cases do not get
    // in the way.
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        each.arrange(*this);
        const QString target = path(QString::fromLatin1(each.target));
        const auto error = errorOf([&] { makePrivateFile(target); });
        ASSERT_TRUE(error);
        // The error's description must contain the full target path.
        EXPECT_TRUE(error->description().contains(target)) << error->description().toStdString();
        each.check(*this);
    }
}

}
