/*
 * Checks UserPath::normalized. It trims surrounding whitespace and turns blank input into an empty
 * string. It expands a leading "~" that stands alone or before "/" to the home folder. It cleans
 * ".", "..", doubled slashes and trailing slashes. "~name" forms stay literal unless
 * OtherUsers::expand is passed, and a "~" inside a segment is never touched.
 */
#include "user_path.h"

#include "temp_environment.h"

#include <QDir>
#include <QFile>

#include <pwd.h>

namespace {

class UserPathTest : public TempEnvironmentTest {};

TEST_F(UserPathTest, TrimsExpandsTheHomeFolderAndStandardizes)
{
    // The expected home is path("home") inside the temporary root, which the test environment
    // presents as the user's home instead of the real one.
    const QString home = path("home");
    const struct {
        const char* text;
        QString expected;
    } cases[] = {
        { "", QString() },
        { " \t\n ", QString() },
        { "~", home },
        { "  ~ \n", home },
        { "~/", home },
        { "~/Documents/Reading", home + "/Documents/Reading" },
        { "~/a/../b", home + "/b" },
        { "/tmp/x/", "/tmp/x" },
        { "//srv/./books//", "/srv/books" },
        { "/../a", "/a" },
        { "/..", "/" },
        { "relative/./x/", "relative/x" },
        { "~name/x", "~name/x" },
        { "a~/x", "a~/x" },
    };
    for (const auto& entry : cases)
        EXPECT_EQ(UserPath::normalized(QString::fromUtf8(entry.text)), entry.expected) << entry.text;
}

TEST_F(UserPathTest, ExpandsAnotherUsersHomeOnlyWhenAsked)
{
    // The account with uid 0 is looked up so the test has a second user whose home can be read
    // from the password database.
    const passwd* rootUser = ::getpwuid(0);
    ASSERT_NE(rootUser, nullptr);
    // Both sides go through cleanPath, so only normalisation is compared, not how pw_dir happens
    // to be written.
    const QString rootHome = QDir::cleanPath(QFile::decodeName(rootUser->pw_dir));
    const QString rootName = QFile::decodeName(rootUser->pw_name);

    EXPECT_EQ(UserPath::normalized(" ~" + rootName + "/Backups/ ", UserPath::OtherUsers::expand),
        QDir::cleanPath(rootHome + "/Backups"));
    EXPECT_EQ(UserPath::normalized("~" + rootName + "/Backups"), "~" + rootName + "/Backups");
    EXPECT_EQ(UserPath::normalized(u"~/Backups", UserPath::OtherUsers::expand), path("home/Backups"));
    // An unknown user name stays as written even when expansion is asked. The rest of the path is
    // still cleaned, so "x/.." drops away.
    EXPECT_EQ(
        UserPath::normalized(u"~no-such-user-quorvel/x/..", UserPath::OtherUsers::expand), "~no-such-user-quorvel");
}

}
