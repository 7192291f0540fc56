/*
 * Replays every stored fuzz input through its fuzz entry point, one parameterised test per target.
 * Each file under the target's fixture folder is read whole, and passing it to the entry must not
 * throw. The check is only that the call returns.
 */
#include "record_fuzz_entries.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace {

// The seeds of a fuzz target and every input that once failed, under tests/fixtures/fuzz/<target>/.
struct Corpus {
    const char* target;
    void (*entry)(const QByteArray&);
};

void PrintTo(const Corpus& corpus, std::ostream* out)
{
    *out << corpus.target;
}

class FuzzReplayTest : public ::testing::TestWithParam<Corpus> { };

TEST_P(FuzzReplayTest, EveryStoredInputReturns)
{
    const QDir folder(QStringLiteral(QUORVEL_TEST_FIXTURES "/fuzz/%1").arg(QLatin1String(GetParam().target)));
    const QFileInfoList inputs = folder.entryInfoList(QDir::Files, QDir::Name);
    // An empty or missing folder fails, so a misnamed target cannot pass with nothing replayed.
    ASSERT_FALSE(inputs.isEmpty()) << folder.path().toStdString();
    for (const QFileInfo& input : inputs) {
        // Names the input in any failure, because all of a target's files run in one test.
        SCOPED_TRACE(input.fileName().toStdString());
        QFile file(input.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_NO_THROW(GetParam().entry(file.readAll()));
    }
}

INSTANTIATE_TEST_SUITE_P(Records, FuzzReplayTest,
    ::testing::Values(Corpus { "property_list_fuzzer", FuzzEntries::propertyList },
        Corpus { "launch_cache_fuzzer", FuzzEntries::launchCache }),
    [](const ::testing::TestParamInfo<Corpus>& info) { return std::string(info.param.target); });

}
