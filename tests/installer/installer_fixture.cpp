/*
 * Builds the shared setup for the installer tests: a pair of throwaway gpg keys, signed bundles,
 * an installer environment aimed at the test folder, and tree snapshots for comparing before and
 * after. TestKeys::instance makes both keys on its first call and keeps them for the whole test
 * program. makeAppBundle and makeInstallerBundle write their files first and call signBundle last,
 * so the signed manifest covers everything written. SetUp stops a test at once if key generation
 * failed. lockProcessScan takes a machine-wide exclusive lock that TearDown releases by closing
 * its descriptor.
 */
#include "installer_fixture.h"

#include "bundle.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Runs gpg in batch mode with loopback pinentry and an empty passphrase, so key generation and
// signing never wait for a prompt. It returns false on a timeout, a crash or a non-zero exit.
// `output` is filled only on success.
bool gpg(const QString& home, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("GNUPGHOME"), home);
    process.setProcessEnvironment(env);
    process.start(QStringLiteral("/usr/bin/gpg"),
        QStringList{QStringLiteral("--batch"), QStringLiteral("--quiet"), QStringLiteral("--pinentry-mode"),
            QStringLiteral("loopback"), QStringLiteral("--passphrase"), QString()}
            + arguments);
    if (!process.waitForFinished(faultDeadlineMs) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return false;
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// Index 0 is the trusted signing identity and index 1 is the other key. Both publicKey and sign
// turn `other` into one of these two indices.
const QString userIds[2] = {QStringLiteral("Quorvel Test Signing <signing@example.invalid>"),
    QStringLiteral("Someone Else <other@example.invalid>")};

} // namespace

TestKeys::TestKeys()
{
    // The folder is a static, so it is made once and removed only at program exit. It finishes
    // construction before the TestKeys singleton does, so it is destroyed after it, and the agent
    // is killed while its home still exists.
    static QTemporaryDir folder(QStringLiteral("/tmp/quorvel-test-gnupg-XXXXXX"));
    m_home = folder.path();
    for (int i = 0; i < 2; ++i) {
        // Return values are ignored here. A failed generation or export leaves that key empty, and
        // InstallerTest::SetUp asserts on that.
        gpg(m_home, {QStringLiteral("--quick-gen-key"), userIds[i], QStringLiteral("ed25519"), QStringLiteral("sign"),
                        QStringLiteral("never")});
        // Exports without armour, so the trusted key is the binary public key.
        gpg(m_home, {QStringLiteral("--export"), userIds[i]}, &m_keys[i]);
    }
}

// The agent gpg started for the keys ends with them (the folder's name is ours: no quoting needed).
TestKeys::~TestKeys()
{
    const QByteArray command = "/usr/bin/gpgconf --homedir '" + QFile::encodeName(m_home) + "' --kill gpg-agent";
    [[maybe_unused]] const int status = std::system(command.constData());
}

TestKeys& TestKeys::instance()
{
    // A function-local static: the keys are generated on the first call only, and later tests
    // reuse them.
    static TestKeys keys;
    return keys;
}

QByteArray TestKeys::publicKey(bool other) const
{
    return m_keys[other ? 1 : 0];
}

bool TestKeys::sign(const QString& file, const QString& signature, bool other) const
{
    // Removes any previous signature first, because signBundle can re-sign a bundle, and gpg in
    // batch mode does not overwrite an existing output file without --yes.
    QFile::remove(signature);
    return gpg(m_home, {QStringLiteral("--local-user"), userIds[other ? 1 : 0], QStringLiteral("--output"), signature,
                           QStringLiteral("--detach-sign"), file});
}

void InstallerTest::SetUp()
{
    TempEnvironmentTest::SetUp();
    // Fails here with a clear message, instead of as a confusing signature failure later in the
    // test.
    ASSERT_FALSE(TestKeys::instance().publicKey().isEmpty()) << "gpg could not make a throwaway key";
    // opt is the parent of destination() (opt/quorvel). leftovers() also lists it.
    ASSERT_TRUE(QDir(root()).mkpath(QStringLiteral("opt")));
}

void InstallerTest::TearDown()
{
    // m_lock stays -1 unless lockProcessScan ran. Closing the descriptor drops the flock.
    if (m_lock >= 0)
        ::close(m_lock);
    TempEnvironmentTest::TearDown();
}

void InstallerTest::lockProcessScan()
{
    // A fixed path in /tmp, so every test process on the machine contends for the same lock.
    // O_CLOEXEC keeps the descriptor out of started children, which would otherwise keep the lock
    // held after this test closes it.
    m_lock = ::open("/tmp/quorvel-installer-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(m_lock, 0);
    // Blocks until any other holder has closed its descriptor.
    ASSERT_EQ(::flock(m_lock, LOCK_EX), 0);
}

void InstallerTest::openToOthers(const QString& folder) const
{
    const QString top = QDir::cleanPath(root());
    // Walks from `folder` up one parent at a time and sets 0755 on each step, stopping after
    // root(). For root /t and folder /t/opt/quorvel/bin, it changes bin, quorvel, opt and /t. A
    // folder outside root fails startsWith at once, and nothing is changed.
    for (QString current = QDir::cleanPath(folder); current.startsWith(top); current = QFileInfo(current).path()) {
        ::chmod(QFile::encodeName(current).constData(), 0755);
        if (current == top)
            break;
    }
}

void InstallerTest::writeExecutable(const QString& path, const QByteArray& bytes)
{
    writeFile(path, bytes);
    // Mode 0755: the owner can write it, and everyone can read and run it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther);
}

bool InstallerTest::setDownloadMark(const QString& path)
{
    const QByteArray url = "https://example.invalid/Install%20Quorvel.zip";
    // Sets the user.xdg.origin.url extended attribute on the path. It returns false when the
    // filesystem refuses user attributes.
    return ::setxattr(QFile::encodeName(path).constData(), "user.xdg.origin.url", url.constData(), url.size(), 0) == 0;
}

void InstallerTest::makeAppBundle(const QString& bundle, const QByteArray& executable, const QString& version)
{
    // The version is spliced into the manifest, so tests can tell an installed 1.0 from a 2.0.
    writeFile(bundle + QStringLiteral("/bundle.json"),
        QStringLiteral(R"({"identifier": "com.elbrin.Quorvel", "name": "Quorvel", "version": "%1", "executable": "quorvel", "icon": "share/quorvel.svg"})")
            .arg(version)
            .toUtf8());
    writeExecutable(bundle + QStringLiteral("/bin/quorvel"), executable);
    writeFile(bundle + QStringLiteral("/share/quorvel.svg"),
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='10' height='10' rx='2' fill='#3a6'/></svg>");
    // A file name with an apostrophe, double quotes, spaces and a dollar sign. Any copy or scan
    // that passes paths through a shell must keep it intact.
    writeFile(bundle + QStringLiteral("/share/notes/it's a \"note\" $x.txt"), version.toUtf8());
    // A relative symlink, so bundles always contain a link as well as plain files.
    QFile::link(QStringLiteral("quorvel.svg"), bundle + QStringLiteral("/share/icon.svg"));
    // Signing comes last, so the manifest includes every entry written above.
    signBundle(bundle);
}

void InstallerTest::makeInstallerBundle(const QString& bundle, const QByteArray& executable, const QString& carried)
{
    writeFile(bundle + QStringLiteral("/bundle.json"),
        R"({"identifier": "com.elbrin.QuorvelInstaller", "name": "Install Quorvel", "version": "2.0", "executable": "quorvel-installer"})");
    writeExecutable(bundle + QStringLiteral("/bin/quorvel-installer"), executable);
    QDir().mkpath(bundle + QStringLiteral("/resources"));
    if (!carried.isEmpty()) {
        // cp -a keeps modes, symlinks and attributes, so the carried copy stays as it was signed.
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/cp"), {QStringLiteral("-a"), carried, bundle + QStringLiteral("/resources/Quorvel.app")}), 0);
    }
    signBundle(bundle);
}

void InstallerTest::signBundle(const QString& bundle, bool otherKey)
{
    const auto manifest = Bundle::manifestOf(bundle);
    ASSERT_TRUE(manifest);
    writeFile(bundle + QStringLiteral("/signature/manifest"), *manifest);
    // With otherKey, the signature comes from the untrusted key, which lets tests check that it is
    // rejected.
    ASSERT_TRUE(TestKeys::instance().sign(bundle + QStringLiteral("/signature/manifest"),
        bundle + QStringLiteral("/signature/manifest.sig"), otherKey));
}

InstallerEnvironment InstallerTest::environment() const
{
    InstallerEnvironment env;
    env.destination = destination();
    // Elevated steps run as the test user through sh -c, so no real privilege change happens.
    env.elevatedRun = {QStringLiteral("/bin/sh"), QStringLiteral("-c")};
    env.trustedKey = TestKeys::instance().publicKey();
    // A short quit deadline keeps the tests that wait for running copies brief.
    env.quitDeadline = std::chrono::milliseconds(1500);
    // Only the test's own Downloads folder is searched.
    env.searchRoots = QStringList{path(QStringLiteral("home/Downloads"))};
    return env;
}

QByteArray InstallerTest::snapshot(const QString& root)
{
    // An absent folder gives an empty snapshot. A scan failure gives "unreadable" instead, so the
    // two cases never compare equal.
    if (!QFileInfo(root).isDir())
        return {};
    const auto entries = Bundle::scan(root, true);
    return entries ? Bundle::manifest(*entries) : QByteArray("unreadable");
}

QStringList InstallerTest::leftovers() const
{
    QStringList found;
    for (const QString& folder : {path(QStringLiteral("opt")), path(QStringLiteral("tmp"))}) {
        for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
            // "quorvel" is the destination itself. Any other name in opt or tmp is something the
            // installer left behind.
            if (name != QStringLiteral("quorvel"))
                found << name;
        }
    }
    return found;
}
