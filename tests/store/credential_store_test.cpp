/*
 * Tests a credential store that keeps only the protected keys it is given, each value trimmed,
 * either in a binary property list file with owner-only permissions or in the Secret Service, the
 * backend being chosen through the environment fixture. Each store is tied to its file path, so
 * stores at separate paths keep separate secrets, and fresh stores are used to check what was
 * really persisted. migrate imports values without overwriting held ones, and with the Secret
 * Service a credential file left at the path is merged in and deleted on load. PrivateKeyring
 * starts a throw-away session bus and unlocked keyring daemon, queries it with dbus-send, and lets
 * a test lock it to check that reads come back empty and writes fail.
 */
#include "credential_store.h"

#include "property_list.h"
#include "quorvel_error.h"

#include "credential_environment.h"
#include "fault_deadline.h"
#include "stop_processes.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

// The two keys every store in these tests protects; any other key is ignored by the store.
const QString rssKey = QStringLiteral("goodreadsRssKey");
const QString token = QStringLiteral("netlifyToken");

using Values = QMap<QString, QString>;

QuorvelCredentialStore makeStore(const QString& path)
{
    return QuorvelCredentialStore(path, { rssKey, token });
}

mode_t modeOf(const QString& path)
{
    struct stat info { };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
    // Keeps the permission bits together with the setuid, setgid and sticky bits, so the 0600 and
    // 0700 comparisons see nothing else.
    return info.st_mode & 07777;
}

QByteArray plist(const QVariantMap& root)
{
    return PropertyList::encode(root);
}

// --- The credential file ---------------------------------------------------------------------

class CredentialFileTest : public CredentialEnvironmentTest {
protected:
    QVariantMap fileContents(const QString& file) { return PropertyList::decode(readFile(file)); }
};

TEST_F(CredentialFileTest, SetKeepsTheTrimmedValueInAPrivateBinaryPropertyList)
{
    const QString folder = path("state/nested");
    // The folder starts at 0755, so the test can see the store tighten it to 0700.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QuorvelCredentialStore store = makeStore(folder + "/Credentials.plist");
    EXPECT_FALSE(store.usesSecretService());

    store.set(QStringLiteral("1234"), QStringLiteral("goodreadsUserId"));
    EXPECT_FALSE(QFileInfo::exists(store.path())) << "an unprotected key is not the store's business";

    // Leading and trailing whitespace, newline included, is trimmed before saving.
    store.set(QStringLiteral("  tok \n"), token);
    const QByteArray bytes = readFile(store.path());
    EXPECT_TRUE(bytes.startsWith("bplist00"));
    EXPECT_EQ(fileContents(store.path()), (QVariantMap { { token, QStringLiteral("tok") } }));
    EXPECT_EQ(modeOf(store.path()), 0600u);
    EXPECT_EQ(modeOf(folder), 0700u);
    // A fresh store at the same path reads the value back from disk.
    EXPECT_EQ(makeStore(store.path()).load(), (Values { { token, QStringLiteral("tok") } }));

    // A value that is blank after trimming removes the key, yet the file stays as an empty
    // dictionary with its private mode.
    store.set(QStringLiteral(" \t\n"), token);
    EXPECT_TRUE(store.load().isEmpty());
    EXPECT_EQ(fileContents(store.path()), QVariantMap()) << "an empty map is an empty dictionary, not a missing file";
    EXPECT_EQ(modeOf(store.path()), 0600u);
}

TEST_F(CredentialFileTest, ReadsOnlyProtectedTextValuesAndNeverFails)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        Values expected;
    };
    // Non-protected, empty and non-text entries are dropped on load, and unreadable bytes load as
    // nothing instead of throwing.
    const Case cases[] = {
        { "foreign and empty entries",
            plist({ { QStringLiteral("other"), QStringLiteral("x") }, { rssKey, QString() },
                { token, QStringLiteral("tok") } }),
            { { token, QStringLiteral("tok") } } },
        { "a value that is no text", plist({ { token, qint64(42) }, { rssKey, QStringLiteral("feed") } }),
            { { rssKey, QStringLiteral("feed") } } },
        { "not a property list", QByteArrayLiteral("bplist00 but truncated"), {} },
        { "an empty file", QByteArray(), {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QStringLiteral("%1/Credentials.plist").arg(QString::fromLatin1(c.name)));
        writeFile(file, c.bytes);
        QuorvelCredentialStore store = makeStore(file);
        EXPECT_EQ(store.load(), c.expected);

        // The next write keeps only what counts.
        store.set(QStringLiteral("new"), QStringLiteral("goodreadsRssKey"));
        Values kept = c.expected;
        kept.insert(rssKey, QStringLiteral("new"));
        // What load kept plus the new value is all a rewrite holds, so foreign and malformed
        // entries vanish from the file.
        QVariantMap onDisk;
        for (auto it = kept.begin(); it != kept.end(); ++it)
            onDisk.insert(it.key(), it.value());
        EXPECT_EQ(fileContents(file), onDisk);
    }

    // A directory where the file should be also loads as empty.
    ASSERT_TRUE(QDir().mkpath(path("folder/Credentials.plist")));
    EXPECT_TRUE(makeStore(path("folder/Credentials.plist")).load().isEmpty());
}

TEST_F(CredentialFileTest, WriteFailureIsThrownWithoutTheSecret)
{
    // A plain file where the parent folder should be makes creating that folder fail.
    writeFile(path("blocker"), "a file where the folder should be");
    QuorvelCredentialStore store = makeStore(path("blocker/Credentials.plist"));
    try {
        store.set(QStringLiteral("s3cret-value"), token);
        FAIL() << "the write should fail";
    } catch (const QuorvelError& error) {
        EXPECT_FALSE(error.description().isEmpty());
        // The error text may say what failed but must not contain the value being written.
        EXPECT_FALSE(error.description().contains(QStringLiteral("s3cret"))) << error.description().toStdString();
    }
    EXPECT_TRUE(store.load().isEmpty());
}

// --- Both places the secrets can live ----------------------------------------------------------

class CredentialStoreTest : public CredentialEnvironmentTest, public ::testing::WithParamInterface<CredentialBackend> {
protected:
    void SetUp() override
    {
        CredentialEnvironmentTest::SetUp();
        // Switching backends is skipped when the base fixture's setup already failed fatally.
        if (!HasFatalFailure())
            useBackend(GetParam());
    }

    bool inSecretService() const { return GetParam() == CredentialBackend::secretService; }
};

TEST_P(CredentialStoreTest, EachFolderKeepsItsOwnSecrets)
{
    QuorvelCredentialStore one = makeStore(path("one/Credentials.plist"));
    QuorvelCredentialStore two = makeStore(path("two/Credentials.plist"));
    EXPECT_EQ(one.usesSecretService(), inSecretService());

    one.set(QStringLiteral("  tok  "), token);
    one.set(QStringLiteral("feed"), rssKey);
    two.set(QStringLiteral("other"), token);

    // Fresh stores see what was kept, not what an object remembers.
    EXPECT_EQ(makeStore(one.path()).load(),
        (Values { { rssKey, QStringLiteral("feed") }, { token, QStringLiteral("tok") } }));
    EXPECT_EQ(makeStore(two.path()).load(), (Values { { token, QStringLiteral("other") } }));
    // With the Secret Service nothing is written at the credential path.
    EXPECT_EQ(QFileInfo::exists(one.path()), !inSecretService());

    // Blanking one key in one store leaves its other key and the other store untouched.
    one.set(QStringLiteral("   "), token);
    EXPECT_EQ(makeStore(one.path()).load(), (Values { { rssKey, QStringLiteral("feed") } }));
    EXPECT_EQ(makeStore(two.path()).load(), (Values { { token, QStringLiteral("other") } }));

    // Both stores are cleared, so nothing stays behind in the backend after the test.
    one.write({});
    two.write({});
    EXPECT_TRUE(makeStore(one.path()).load().isEmpty());
}

TEST_P(CredentialStoreTest, MigrateLetsTheHeldValueWinAndSkipsBlanks)
{
    QuorvelCredentialStore store = makeStore(path("state/Credentials.plist"));
    store.set(QStringLiteral("own"), rssKey);

    // The held rssKey wins over the migrated one, token is taken trimmed, and goodreadsUserId is
    // not protected.
    QStringList handled = store.migrate({ { rssKey, QStringLiteral(" table ") }, { token, QStringLiteral("  t\n") },
        { QStringLiteral("goodreadsUserId"), QStringLiteral("42") } });
    handled.sort();
    // Both protected keys count as handled, including rssKey, whose held value was kept.
    EXPECT_EQ(handled, (QStringList { rssKey, token }));
    EXPECT_EQ(
        makeStore(store.path()).load(), (Values { { rssKey, QStringLiteral("own") }, { token, QStringLiteral("t") } }));

    QuorvelCredentialStore fresh = makeStore(path("fresh/Credentials.plist"));
    // A blank migrated value is neither stored nor reported, and the folder is not even created.
    EXPECT_TRUE(fresh.migrate({ { token, QStringLiteral("  ") } }).isEmpty());
    EXPECT_TRUE(fresh.load().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(path("fresh"))) << "nothing is written for a blank value";

    store.write({});
}

INSTANTIATE_TEST_SUITE_P(Backends, CredentialStoreTest,
    ::testing::Values(CredentialBackend::file, CredentialBackend::secretService), credentialBackendName);

// --- The Secret Service alone --------------------------------------------------------------------

class SecretServiceCredentialTest : public CredentialEnvironmentTest {
protected:
    void SetUp() override
    {
        CredentialEnvironmentTest::SetUp();
        if (!HasFatalFailure())
            useBackend(CredentialBackend::secretService);
    }
};

TEST_F(SecretServiceCredentialTest, ACredentialFileMovesInAndIsRemoved)
{
    const QString file = path("state/Credentials.plist");
    // A token already in the service before the file appears.
    makeStore(file).set(QStringLiteral("kept"), token);
    // The file at the same path holds both keys and a foreign entry.
    writeFile(file,
        plist({ { rssKey, QStringLiteral("fromFile") }, { token, QStringLiteral("fileToken") },
            { QStringLiteral("other"), QStringLiteral("x") } }));

    QuorvelCredentialStore store = makeStore(file);
    // The held token beats the file's, the file's rssKey moves in, the foreign entry is dropped
    // and the file is deleted.
    EXPECT_EQ(store.load(), (Values { { rssKey, QStringLiteral("fromFile") }, { token, QStringLiteral("kept") } }));
    EXPECT_FALSE(QFileInfo::exists(file));
    // A fresh store reads the same values back from the service alone.
    EXPECT_EQ(makeStore(file).load(), store.load());

    store.write({});
}

// A session bus and an unlocked keyring of the test's own, so it can lock the keyring without
// disturbing anyone else. Its bus offers no services to start, so no unlock prompt can appear.
class PrivateKeyring final {
public:
    PrivateKeyring() = default;
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    // Both daemons are handed to stopProcesses on destruction, whether or not start got far.
    ~PrivateKeyring()
    {
        stopProcesses({ &m_keyring, &m_bus });
    }

    // Empty on success, else what went wrong.
    QString start(const QString& folder)
    {
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyringDaemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        // Each problem in start comes back as text for the caller to report, not as a test
        // failure.
        if (busDaemon.isEmpty() || keyringDaemon.isEmpty())
            return QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed");

        // The bus listens on a socket in the test folder, authenticates peers by their process
        // credentials, and lets anyone own any name and send anywhere, so the keyring daemon can
        // claim the secrets name.
        const QString config = folder + QStringLiteral("/bus.conf");
        QFile configFile(config);
        if (!configFile.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the bus configuration");
        configFile.write(QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                        "<auth>EXTERNAL</auth><policy context=\"default\">"
                                        "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                        "<allow own=\"*\"/></policy></busconfig>")
                             .arg(folder)
                             .toUtf8());
        configFile.close();

        // Should the test die before its clean-up, the daemons go with it.
        const auto dieWithTest = [] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); };
        m_bus.setChildProcessModifier(dieWithTest);
        m_keyring.setChildProcessModifier(dieWithTest);
        // --print-address makes the bus write its address as its first line of output, which the
        // loop below waits for.
        m_bus.start(busDaemon,
            { QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                QStringLiteral("--print-address") });
        if (!m_bus.waitForStarted(faultDeadlineMs))
            return QStringLiteral("dbus-daemon did not start");
        // Waits until a whole line is readable or a wait times out; an empty line then counts as
        // failure.
        while (!m_bus.canReadLine() && m_bus.waitForReadyRead(faultDeadlineMs)) { }
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        if (m_address.isEmpty())
            return QStringLiteral("dbus-daemon printed no address");

        // A runtime folder only the owner may enter, handed to the keyring daemon in place of the
        // usual one.
        const QString runtime = folder + QStringLiteral("/runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        // Display variables are removed so the daemon runs with no graphical session.
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        m_keyring.setProcessEnvironment(environment);
        m_keyring.setStandardErrorFile(QProcess::nullDevice());
        // --unlock makes the daemon read the unlock password from standard input, written just
        // below.
        m_keyring.start(keyringDaemon,
            { QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets") });
        if (!m_keyring.waitForStarted(faultDeadlineMs))
            return QStringLiteral("gnome-keyring-daemon did not start");
        // No event loop runs here, so the password has to be pushed out by hand.
        m_keyring.write("throw-away");
        m_keyring.waitForBytesWritten(faultDeadlineMs);
        m_keyring.closeWriteChannel();

        // Polls until the default collection reports unlocked; a nullopt answer means the service
        // is not answering yet and keeps the loop going.
        const QDeadlineTimer deadline(faultDeadline);
        while (!deadline.hasExpired()) {
            if (defaultCollectionLocked() == false)
                return {};
            QThread::msleep(100);
        }
        return QStringLiteral("the keyring did not come up unlocked");
    }

    const QString& address() const { return m_address; }

    bool lock()
    {
        // Asks the service to lock the default collection, then confirms by reading its Locked
        // property.
        send({ QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service.Lock"),
            QStringLiteral("array:objpath:/org/freedesktop/secrets/aliases/default") });
        return defaultCollectionLocked() == true;
    }

    // Whether an item with these attributes lies in this keyring.
    bool holds(const QString& filePath, const QString& key)
    {
        // Searches with the attributes the store uses, file path and key; a collection object path
        // in the reply means a matching item exists.
        const QString reply = send({ QStringLiteral("--dest=org.freedesktop.secrets"),
            QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
            QStringLiteral("dict:string:string:path,%1,key,%2").arg(filePath, key) });
        return reply.contains(QStringLiteral("/org/freedesktop/secrets/collection/"));
    }

private:
    // Anything other than a boolean in the reply, such as an error or no answer, yields nullopt.
    std::optional<bool> defaultCollectionLocked()
    {
        const QString reply = send({ QStringLiteral("--dest=org.freedesktop.secrets"),
            QStringLiteral("/org/freedesktop/secrets/aliases/default"),
            QStringLiteral("org.freedesktop.DBus.Properties.Get"),
            QStringLiteral("string:org.freedesktop.Secret.Collection"), QStringLiteral("string:Locked") });
        if (reply.contains(QStringLiteral("boolean true")))
            return true;
        if (reply.contains(QStringLiteral("boolean false")))
            return false;
        return std::nullopt;
    }

    // Runs dbus-send against this private bus and returns its printed reply, which is empty if
    // nothing was printed.
    QString send(QStringList arguments)
    {
        arguments.prepend(QStringLiteral("--print-reply"));
        arguments.prepend(QStringLiteral("--bus=") + m_address);
        QProcess process;
        process.start(QStringLiteral("dbus-send"), arguments);
        process.waitForFinished(faultDeadlineMs);
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    // The bus and keyring daemons and the bus address read from the bus's output.
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
};

class KeyringLockTest : public CredentialEnvironmentTest { };

TEST_F(KeyringLockTest, ALockedKeyringReadsAsEmptyAndRefusesWrites)
{
    // Needs real daemons, so it only runs where such tests are asked for.
    if (!secretServiceTestsWanted())
        GTEST_SKIP() << "Secret Service tests run under scripts/test.sh or with CI=true";
    PrivateKeyring keyring;
    const QString problem = keyring.start(root());
    ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();
    // Each test case runs in its own process, so libsecret has not yet picked a bus.
    setEnv("DBUS_SESSION_BUS_ADDRESS", keyring.address().toUtf8());
    useBackend(CredentialBackend::secretService);
    if (HasFatalFailure())
        return;

    const QString file = path("state/Credentials.plist");
    // A secret is stored while the keyring is unlocked, and holds confirms it landed in this
    // keyring.
    makeStore(file).set(QStringLiteral("tok"), token);
    ASSERT_TRUE(keyring.holds(file, token)) << "the secret went to another keyring";
    ASSERT_TRUE(keyring.lock());

    // Each refused write must name the unlock remedy and reveal neither the attempted value nor
    // any file contents.
    const auto expectRefused = [](QuorvelCredentialStore& store, const QString& value) {
        SCOPED_TRACE(value.toStdString());
        try {
            store.set(value, token);
            ADD_FAILURE() << "a locked keyring must refuse the write";
        } catch (const QuorvelError& error) {
            const QString text = error.description();
            EXPECT_TRUE(text.contains(QStringLiteral("Unlock the keyring"))) << text.toStdString();
            EXPECT_FALSE(text.contains(QStringLiteral("n3w")) || text.contains(QStringLiteral("fromFile")))
                << text.toStdString();
        }
    };

    QuorvelCredentialStore store = makeStore(file);
    EXPECT_TRUE(store.usesSecretService());
    // A locked keyring reads as empty instead of throwing.
    EXPECT_TRUE(store.load().isEmpty());
    expectRefused(store, QStringLiteral("n3w-value"));
    // An empty value, which asks for removal, is refused as well.
    expectRefused(store, QString());
    EXPECT_TRUE(keyring.holds(file, token)) << "removing a secret from a locked keyring must not pass as done";

    // A credential file at the path would be merged in on load, but the locked keyring keeps it
    // from moving.
    writeFile(file, plist({ { rssKey, QStringLiteral("fromFile") } }));
    QuorvelCredentialStore later = makeStore(file);
    EXPECT_TRUE(later.load().isEmpty());
    expectRefused(later, QStringLiteral("n3w-value"));
    EXPECT_TRUE(QFileInfo::exists(file)) << "the file stays until its values are safely moved";
}

}
