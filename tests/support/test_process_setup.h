#pragma once

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <unistd.h>

// What every test executable sets up before its application object: the offscreen platform, a
// private runtime folder when none is set, and GoogleTest with thread-safe death tests. An
// executable built with QUORVEL_OFFSCREEN_SCREENS (a screen configuration file of the offscreen
// platform) runs on those screens instead of the platform's one of 800 x 600.
inline void prepareTestProcess(int& argc, char** argv)
{
#ifdef QUORVEL_OFFSCREEN_SCREENS
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" QUORVEL_OFFSCREEN_SCREENS);
#else
    qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QString runtime = QDir::tempPath() + QStringLiteral("/quorvel-test-runtime-%1").arg(::getuid());
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    }
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
}
