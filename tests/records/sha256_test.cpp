/*
 * Checks the digest helper two ways: on bytes in memory and on a file written with the same bytes.
 * Expected values are either fixed hex strings or Qt's own QCryptographicHash result. It also
 * checks that a failed read throws an error whose description starts by naming the path. Files
 * live under the per-test temporary root supplied by the base fixture.
 */
#include "quorvel_error.h"
#include "sha256.h"

#include "temp_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>

namespace {

class Sha256Test : public TempEnvironmentTest { };

struct KnownDigest {
    const char* name;
    QByteArray input;
    const char* digest;
};

// The standard's own examples: the empty input, one and two blocks, and a million bytes.
TEST_F(Sha256Test, BytesAndFilesGiveTheKnownDigests)
{
    const KnownDigest cases[] = {
        { "empty", QByteArray(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" },
        { "abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" },
        { "two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1" },
        { "a million a", QByteArray(1'000'000, 'a'),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0" },
    };
    for (const KnownDigest& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own file named after it, so the file and the in-memory input always
        // hold the same bytes.
        const QString file = path(QString::fromLatin1(c.name));
        writeFile(file, c.input);
        EXPECT_EQ(Sha256::hex(c.input), QLatin1StringView(c.digest));
        EXPECT_EQ(Sha256::hexOfFile(file), QLatin1StringView(c.digest));
    }
}

// Files of several reads, ending on a read boundary and past one, against Qt's own digest.
TEST_F(Sha256Test, LargeFilesAreDigestedWhole)
{
    // A fixed seed makes the random content identical on every run, so a failure reproduces.
    QRandomGenerator random(256);
    // The first size is 1,048,576 bytes. The second is 5 MiB plus 123 bytes, so the file does not
    // end on a whole mebibyte.
    for (const qsizetype size : { qsizetype(1) << 20, (qsizetype(5) << 20) + 123 }) {
        SCOPED_TRACE(size);
        QByteArray bytes(size, Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(random.bounded(256));
        const QString file = path(QStringLiteral("large.bin"));
        writeFile(file, bytes);
        const QString expected
            = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(Sha256::hexOfFile(file), expected);
        EXPECT_EQ(Sha256::hex(bytes), expected);
    }
}

TEST_F(Sha256Test, UnreadableFilesThrowNamingTheFile)
{
    // The three paths fail in different ways: one is absent, one is a directory, and one opens but
    // cannot be read from its start.
    QDir(root()).mkdir(QStringLiteral("folder"));
    // The process's own memory opens like a file, and reading its unmapped first page fails.
    for (const QString& file :
        { path(QStringLiteral("missing.db")), path(QStringLiteral("folder")), QStringLiteral("/proc/self/mem") }) {
        SCOPED_TRACE(file.toStdString());
        try {
            Sha256::hexOfFile(file);
            // Reaching this line means hexOfFile returned instead of throwing.
            ADD_FAILURE() << "no error";
        } catch (const QuorvelError& error) {
            // Only the prefix is fixed. The text after the colon carries the underlying reason,
            // which differs from case to case.
            EXPECT_TRUE(error.description().startsWith(QStringLiteral("Could not read “%1”: ").arg(file)))
                << error.description().toStdString();
        }
    }
}

}
