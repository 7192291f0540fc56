/*
 * Checks AppDirectories. supportDirectoryName trims a text value and falls back to Quorvel for
 * anything blank, absent or not a QString. supportDirectory is the Quorvel folder under the data
 * folder, worked out again on every call and never created on disk.
 */
#include "app_directories.h"

#include "temp_environment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

TEST(AppDirectoriesNameTest, TrimsTextAndFallsBackForAbsentBlankOrNonText)
{
    // The QByteArray case shows that only QString values count as text, even though QVariant could
    // convert the bytes to a string.
    const struct {
        const char* label;
        QVariant value;
        QString expected;
    } cases[] = {
        {"text with blanks", QVariant(QStringLiteral(" Quorvel Test \n")), QStringLiteral("Quorvel Test")},
        {"plain text", QVariant(QStringLiteral("Elsewhere")), QStringLiteral("Elsewhere")},
        {"empty text", QVariant(QString()), QStringLiteral("Quorvel")},
        {"only blanks", QVariant(QStringLiteral(" \t\n ")), QStringLiteral("Quorvel")},
        {"a number", QVariant(42), QStringLiteral("Quorvel")},
        {"bytes, not text", QVariant(QByteArray("Other")), QStringLiteral("Quorvel")},
        {"absent", QVariant(), QStringLiteral("Quorvel")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppDirectories::supportDirectoryName(c.value), c.expected) << c.label;
}

class AppDirectoriesTest : public TempEnvironmentTest {};

TEST_F(AppDirectoriesTest, LiesInTheDataFolderFollowsItAndIsNeverCreated)
{
    // The expected value is the test environment's data folder joined with Quorvel; asking for it
    // creates nothing.
    EXPECT_EQ(AppDirectories::supportDirectory(), QDir(path("data")).filePath(QStringLiteral("Quorvel")));
    EXPECT_FALSE(QFileInfo::exists(AppDirectories::supportDirectory()));

    // Not cached: a changed data folder is seen on the next request.
    setEnv("XDG_DATA_HOME", QFile::encodeName(path("other")));
    EXPECT_EQ(AppDirectories::supportDirectory(), QDir(path("other")).filePath(QStringLiteral("Quorvel")));
    // Not even the new parent folder is made by the request.
    EXPECT_FALSE(QFileInfo::exists(path("other")));
}
