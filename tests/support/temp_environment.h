#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

// Gives each test its own temporary folder and points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME,
// TMPDIR and QUORVEL_LOG_PATH into it, and keeps credentials in files (QUORVEL_CREDENTIAL_BACKEND=file).
// Every variable it touches is restored afterwards.
class TempEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The test's own folder; everything the test writes goes below it.
    QString root() const { return m_root.path(); }
    QString path(const QString& relative) const { return m_root.filePath(relative); }

    // Sets (or with nullopt, unsets) a variable until the end of the test.
    void setEnv(const char* name, const std::optional<QByteArray>& value);

    // Readies the home for the built program run as a process: a private runtime folder, its
    // start-up trace on, no Audible app, and the day's update check done, so that it reaches for
    // no outside host. False when the runtime folder could not be made.
    bool prepareProgramRun();

    static QByteArray readFile(const QString& path);
    static void writeFile(const QString& path, const QByteArray& bytes);

private:
    QTemporaryDir m_root;
    std::map<std::string, std::optional<QByteArray>> m_saved;
};
