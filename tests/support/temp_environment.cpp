/*
 * Sets up and tears down a private environment for each test. SetUp makes home, data, config and
 * tmp folders under a temporary root and points variables at them through setEnv. setEnv stores
 * each variable's value from before the test in m_saved, and TearDown writes those values back or
 * unsets the variable. prepareProgramRun adds what a launched program run needs on top of SetUp.
 * readFile and writeFile turn I/O problems into test failures instead of returning errors.
 */
#include "temp_environment.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cstdlib>

void TempEnvironmentTest::SetUp()
{
    // If the temporary root is invalid, SetUp stops before any variable is touched, so m_saved
    // stays empty and TearDown has nothing to restore.
    ASSERT_TRUE(m_root.isValid());
    for (const char* folder : {"home", "data", "config", "tmp"})
        ASSERT_TRUE(QDir(root()).mkpath(QString::fromLatin1(folder)));
    setEnv("HOME", QFile::encodeName(path("home")));
    setEnv("XDG_DATA_HOME", QFile::encodeName(path("data")));
    setEnv("XDG_CONFIG_HOME", QFile::encodeName(path("config")));
    setEnv("TMPDIR", QFile::encodeName(path("tmp")));
    setEnv("QUORVEL_LOG_PATH", QFile::encodeName(path("logs/quorvel.log")));
    // These two are unset rather than given a value, so the test sees neither of them, whatever
    // the calling shell had set.
    setEnv("QUORVEL_ENABLE_FAILURE_TESTS", std::nullopt);
    setEnv("QUORVEL_FAILURE_POINT", std::nullopt);
    // Secrets go to a file in the test's folder, never to whatever keyring the session offers.
    setEnv("QUORVEL_CREDENTIAL_BACKEND", "file");
}

bool TempEnvironmentTest::prepareProgramRun()
{
    setEnv("QUORVEL_AUDIBLE_APP", std::nullopt);
    setEnv("QUORVEL_STARTUP_TRACE", QByteArray("1"));
    const QString runtime = path("run");
    // The folder is owner-only (read, write, execute for the owner). If either step fails, the
    // method returns before XDG_RUNTIME_DIR is pointed at it.
    if (!QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    setEnv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // The file lives under the XDG_CONFIG_HOME that SetUp set. Its status after sync() tells
    // whether the write reached the disk.
    QSettings defaults(QDir(path("config")).filePath("Quorvel/Quorvel.conf"), QSettings::IniFormat);
    defaults.setValue("quorvelLastAutomaticUpdateCheck", QDateTime::currentDateTimeUtc());
    defaults.sync();
    return defaults.status() == QSettings::NoError;
}

void TempEnvironmentTest::TearDown()
{
    for (const auto& [name, value] : m_saved) {
        if (value)
            qputenv(name.c_str(), *value);
        else
            qunsetenv(name.c_str());
    }
    m_saved.clear();
}

void TempEnvironmentTest::setEnv(const char* name, const std::optional<QByteArray>& value)
{
    // Only the first call for a name records the earlier value. Later calls for the same name
    // therefore leave the recorded value alone, and TearDown brings back what was there before the
    // test, not a value set during it.
    if (!m_saved.contains(name))
        m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    if (value)
        qputenv(name, *value);
    else
        qunsetenv(name);
}

QByteArray TempEnvironmentTest::readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << path.toStdString();
        return {};
    }
    return file.readAll();
}

void TempEnvironmentTest::writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}
