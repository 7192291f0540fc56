/*
 * Exercises AppLog::shared(). Every test calls waitUntilWritten before reading the file back. Each
 * line is a bracketed UTC timestamp with milliseconds followed by the message, which linePattern
 * matches. The tests cover call order across threads, rotation past AppLog::maximumBytes into
 * quorvel.previous.log, and a path taken from QUORVEL_LOG_PATH or else the support folder. They
 * also cover paths where writing fails: the line is lost and whatever stands there is left
 * untouched.
 */
#include "app_log.h"

#include "app_directories.h"
#include "date_parser.h"
#include "temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Group 1 is the timestamp, always with three fraction digits and a Z; group 2 is the rest of the
// line, the message.
const QRegularExpression linePattern(QStringLiteral(R"(^\[(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)\] (.*)$)"));

}

// writeAndWait pairs one write with the wait, so the file can be read right after it returns.
class AppLogTest : public TempEnvironmentTest {
protected:
    void writeAndWait(const QString& message)
    {
        AppLog::shared().write(message);
        AppLog::shared().waitUntilWritten();
    }
};

TEST_F(AppLogTest, WritesTimestampedLinesInCallOrderAndCreatesTheFolder)
{
    // The window is widened by a millisecond on each side so that stamps at its edges still fall
    // inside.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    AppLog::shared().write(QStringLiteral("first"));
    // The % and %1 must come out unchanged, so the message must not be treated as a format string.
    AppLog::shared().write(QStringLiteral("Startup failed: 100% [%1]\nsecond line"));
    AppLog::shared().waitUntilWritten();
    const QDateTime after = QDateTime::currentDateTimeUtc().addMSecs(1);

    const QStringList lines = QString::fromUtf8(readFile(path("logs/quorvel.log"))).split(QLatin1Char('\n'));
    // Two writes give four pieces: two stamped lines, the text after the embedded line feed, and
    // the empty piece after the final line feed.
    ASSERT_EQ(lines.size(), 4) << lines.join(QLatin1Char('|')).toStdString();
    const QStringList messages = {QStringLiteral("first"), QStringLiteral("Startup failed: 100% [%1]")};
    for (int i = 0; i < 2; ++i) {
        const auto match = linePattern.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(2), messages[i]);
        // Each stamp is read back with the fractional ISO reader and must lie between the clock
        // readings taken around the writes.
        const auto stamp = DateParser::isoWithFractional().date(match.captured(1));
        ASSERT_TRUE(stamp);
        EXPECT_GE(*stamp, before);
        EXPECT_LE(*stamp, after);
    }
    // A message with a line feed is written as it is; the file ends with a line feed.
    EXPECT_EQ(lines[2], QStringLiteral("second line"));
    EXPECT_EQ(lines[3], QString());
}

TEST_F(AppLogTest, LinesFromManyThreadsNeverInterleaveAndKeepEachThreadsOrder)
{
    constexpr int threads = 4;
    constexpr int perThread = 200;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // Each message carries its thread and index plus 50 x characters, so a line torn by
        // another thread's text no longer matches the message pattern.
        writers.emplace_back([t] {
            for (int i = 0; i < perThread; ++i)
                AppLog::shared().write(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(50, QLatin1Char('x'))));
        });
    }
    for (auto& writer : writers)
        writer.join();
    AppLog::shared().waitUntilWritten();

    QStringList lines = QString::fromUtf8(readFile(path("logs/quorvel.log"))).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.takeLast(), QString());
    ASSERT_EQ(lines.size(), threads * perThread);
    // next holds, for each thread, the index its next line must have; a gap, a repeat or a
    // reordering within a thread fails the equality below.
    std::vector<int> next(threads, 0);
    const QRegularExpression message(QStringLiteral(R"(^thread (\d) line (\d+) x{50}$)"));
    for (const QString& line : lines) {
        const auto stamped = linePattern.match(line);
        ASSERT_TRUE(stamped.hasMatch()) << line.toStdString();
        const auto parts = message.match(stamped.captured(2));
        ASSERT_TRUE(parts.hasMatch()) << line.toStdString();
        const int t = parts.captured(1).toInt();
        EXPECT_EQ(parts.captured(2).toInt(), next[t]++);
    }
}

TEST_F(AppLogTest, RotatesOnlyAFileLargerThanTheLimitReplacingTheEarlierPrevious)
{
    // Any log name: the previous file is always "quorvel.previous.log" beside it.
    const QString logFile = path("x/app.txt");
    const QString previousFile = path("x/quorvel.previous.log");
    setEnv("QUORVEL_LOG_PATH", QFile::encodeName(logFile));

    // The two sizes are one byte apart, and the branch below compares each with
    // AppLog::maximumBytes to choose the outcome to expect.
    for (const qsizetype size : {qsizetype(2'000'001), qsizetype(2'000'000)}) {
        SCOPED_TRACE(size);
        const QByteArray old(size, 'a');
        writeFile(logFile, old);
        // A previous file is planted each round so that both outcomes can be seen: the old log
        // replaces it on rotation, and otherwise it is left as it was.
        writeFile(previousFile, QByteArrayLiteral("earlier previous\n"));

        writeAndWait(QStringLiteral("next"));

        const QByteArray log = readFile(logFile);
        ASSERT_TRUE(log.endsWith("] next\n"));
        if (size > qsizetype(AppLog::maximumBytes)) {
            EXPECT_EQ(readFile(previousFile), old);
            // After rotation the log holds only the new line, so the whole file minus its final
            // line feed is one stamped line.
            EXPECT_TRUE(linePattern.match(QString::fromUtf8(log.chopped(1))).hasMatch()) << log.left(80).toStdString();
        } else {
            EXPECT_EQ(readFile(previousFile), QByteArrayLiteral("earlier previous\n"));
            EXPECT_TRUE(log.startsWith(old));
            // Without rotation the new line is appended right after the old bytes.
            EXPECT_TRUE(linePattern.match(QString::fromUtf8(log.mid(size).chopped(1))).hasMatch());
        }
    }
}

TEST_F(AppLogTest, LogPathIsTheTrimmedVariableOrTheDefaultInTheSupportFolder)
{
    // The default path is quorvel.log inside the support directory.
    const QString defaultPath = QDir(AppDirectories::supportDirectory()).filePath(QStringLiteral("quorvel.log"));
    const struct {
        const char* label;
        std::optional<QByteArray> value;
        QString expected;
    } cases[] = {
        {"surrounded by blanks", QFile::encodeName(QStringLiteral("  \t") + path("set/log.txt") + QStringLiteral(" \n")),
         path("set/log.txt")},
        {"no tilde expansion", QByteArray("~/log.txt"), QStringLiteral("~/log.txt")},
        {"only blanks", QByteArray(" \t\n "), defaultPath},
        {"empty", QByteArray(""), defaultPath},
        {"unset", std::nullopt, defaultPath},
    };
    for (const auto& c : cases) {
        setEnv("QUORVEL_LOG_PATH", c.value);
        EXPECT_EQ(AppLog::logPath(), c.expected) << c.label;
    }

    // The default location is created on the first line.
    setEnv("QUORVEL_LOG_PATH", QByteArray("   "));
    writeAndWait(QStringLiteral("to the default"));
    EXPECT_TRUE(readFile(defaultPath).endsWith("] to the default\n"));

    setEnv("QUORVEL_LOG_PATH", QFile::encodeName(QStringLiteral(" ") + path("set/log.txt") + QStringLiteral(" ")));
    writeAndWait(QStringLiteral("to the trimmed path"));
    EXPECT_TRUE(readFile(path("set/log.txt")).endsWith("] to the trimmed path\n"));
}

TEST_F(AppLogTest, AnUncreatableFolderIsIgnoredSilently)
{
    // A file where the log's folder should be (permissions would not stop root).
    writeFile(path("blocker"), QByteArrayLiteral("not a folder"));
    setEnv("QUORVEL_LOG_PATH", QFile::encodeName(path("blocker/logs/quorvel.log")));

    writeAndWait(QStringLiteral("lost"));

    EXPECT_EQ(readFile(path("blocker")), QByteArrayLiteral("not a folder"));
    // The root still holds only the test environment's folders and blocker, and blocker is still a
    // file, so no part of the log path was made anywhere.
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{QStringLiteral("blocker"), QStringLiteral("config"), QStringLiteral("data"),
                           QStringLiteral("home"), QStringLiteral("tmp")}));

    // The log keeps working once the location is usable again.
    setEnv("QUORVEL_LOG_PATH", QFile::encodeName(path("logs/quorvel.log")));
    writeAndWait(QStringLiteral("kept"));
    EXPECT_TRUE(readFile(path("logs/quorvel.log")).endsWith("] kept\n"));
}

TEST_F(AppLogTest, AnExistingLogThatCannotBeOpenedLosesTheLineAndStaysIntact)
{
    // Things at the log path that exist but cannot be opened for writing, even by root. Through the
    // symbolic link a replacing write would succeed, and the link would be lost.
    const QString logFile = path("logs/quorvel.log");
    const struct {
        const char* label;
        bool throughLink;
    } cases[] = {{"a folder", false}, {"a link to a folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        QDir(path("logs")).removeRecursively();
        // In the link case the real folder is logs/target and logFile is a relative link to it;
        // otherwise the folder sits at the log path itself.
        const QString folder = c.throughLink ? path("logs/target") : logFile;
        ASSERT_TRUE(QDir().mkpath(folder));
        writeFile(folder + QStringLiteral("/inside.txt"), QByteArrayLiteral("keep me"));
        if (c.throughLink) {
            ASSERT_TRUE(QFile::link(QStringLiteral("target"), logFile));
        }

        writeAndWait(QStringLiteral("lost"));

        const QFileInfo info(logFile);
        EXPECT_TRUE(info.isDir());
        EXPECT_EQ(info.isSymLink(), c.throughLink);
        EXPECT_EQ(readFile(folder + QStringLiteral("/inside.txt")), QByteArrayLiteral("keep me"));
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("inside.txt")});
        // logs holds only the folder, or the link and its target, so no temporary or rotated file
        // was left beside the log.
        EXPECT_EQ(QDir(path("logs")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
                  c.throughLink ? 2 : 1);
    }
}
