/*
 * Carries out the installer's work on the machine. copyApp verifies a bundle's signed manifest
 * with gpgv, copies it into a private temporary folder, strips user extended attributes and
 * verifies the copy again. It then hands a generated install script to a shell, first as the user
 * and then through the elevated runner, and afterwards checks the installed copy and writes a
 * desktop entry. Other members find and stop running copies through /proc, locate the downloaded
 * installer bundle, move items to the trash through gio with a Qt fallback, and start the
 * application once the installer has exited. Every program is started through spawn with an
 * absolute path taken from InstallerEnvironment.
 */
#include "installer_operations.h"

#include "installer_scripts.h"
#include "temporary_folders.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

// Passed to posix_spawn so children get the installer's own environment.
extern char** environ;

namespace {

using Arguments = std::vector<QByteArray>;

// posix_spawn in a new session; stdio inherited unless `quiet` (then the null device).
pid_t spawn(const Arguments& arguments, bool quiet)
{
    // The pointers refer into the QByteArrays of arguments, which must outlive the posix_spawn
    // call; the trailing null ends argv.
    std::vector<char*> argv;
    for (const QByteArray& argument : arguments)
        argv.push_back(const_cast<char*>(argument.constData()));
    argv.push_back(nullptr);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts a session of its own, so it leaves the installer's process group and
    // controlling terminal.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path and does no PATH search, hence the absolute-path check
    // in runArguments; it returns an error number instead of setting errno.
    const int failed = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return failed ? -1 : pid;
}

// Mirrors shell exit codes: the child's own status, 128 plus the signal number when killed
// (SIGTERM, 15, gives 143), and 127 when it could not be started or waited for.
int runArguments(const Arguments& arguments)
{
    if (arguments.empty() || !arguments.front().startsWith('/'))
        return 127;
    const pid_t pid = spawn(arguments, false);
    if (pid < 0)
        return 127;
    int status = 0;
    // waitpid is retried only when a signal interrupted it.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return 127;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 127;
}

QString systemError(const QString& path, int code)
{
    // Only the file name is shown, with strerror's text: for "/a/b/c.txt" and ENOENT, “c.txt”
    // couldn’t be copied, followed by the system's description.
    return QStringLiteral("\u201c%1\u201d couldn\u2019t be copied: %2")
        .arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(code)));
}

bool lexists(const QString& path)
{
    struct stat info {};
    // lstat does not follow links, so a dangling link still counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

bool isRealFolder(const QString& path)
{
    struct stat info {};
    // A link pointing at a folder is not a real folder here.
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

QList<QByteArray> attributeNames(const QByteArray& path, bool* ok)
{
    *ok = true;
    // A 4096-byte first try covers most lists; on ERANGE the size is queried and the read repeated
    // once, and a list that grew again in between leaves length negative.
    QByteArray names(4096, '\0');
    ssize_t length = ::llistxattr(path.constData(), names.data(), names.size());
    if (length < 0 && errno == ERANGE) {
        length = ::llistxattr(path.constData(), nullptr, 0);
        if (length > 0) {
            names.resize(length);
            length = ::llistxattr(path.constData(), names.data(), names.size());
        }
    }
    if (length < 0) {
        *ok = errno == ENOTSUP;
        return {};
    }
    names.resize(length);
    // Names are NUL-terminated, so splitting leaves an empty trailing element, which is dropped.
    QList<QByteArray> result = names.split('\0');
    result.removeAll(QByteArray());
    return result;
}

// Copies a tree the way a file manager does: modes, links and user attributes kept. `to` lies in
// a temporary folder: each entry is made through TemporaryFolders. `copied` runs after each file.
void copyTree(const QByteArray& from, const QByteArray& to, const std::function<void()>& copied)
{
    struct stat info {};
    // lstat, so a link in the source is copied as a link and never followed.
    if (::lstat(from.constData(), &info) != 0)
        throw InstallerError{0, systemError(QFile::decodeName(from), errno)};
    const auto fail = [&](int code) { throw InstallerError{0, systemError(QFile::decodeName(from), code)}; };

    if (S_ISLNK(info.st_mode)) {
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(from.constData(), target.data(), target.size());
        if (length < 0)
            fail(errno);
        target.resize(length);
        if (TemporaryFolders::create([&] { return ::symlink(target.constData(), to.constData()); }) != 0)
            fail(errno);
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        // Folders start as 0700 and get their real mode only after their children are written, so
        // a read-only source folder such as 0555 still accepts its contents.
        if (TemporaryFolders::create([&] { return ::mkdir(to.constData(), 0700); }) != 0)
            fail(errno);
        const QDir dir(QFile::decodeName(from));
        // Hidden and system entries are included, so a socket or FIFO inside the tree reaches the
        // last branch and fails the copy with EINVAL.
        const QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : names)
            copyTree(from + '/' + QFile::encodeName(name), to + '/' + QFile::encodeName(name), copied);
    } else if (S_ISREG(info.st_mode)) {
        // O_NOFOLLOW makes the open fail if the entry was replaced by a link after the lstat.
        const int in = ::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (in < 0)
            fail(errno);
        const int out = TemporaryFolders::create(
            [&] { return ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); });
        if (out < 0) {
            const int code = errno;
            ::close(in);
            fail(code);
        }
        char buffer[65536];
        ssize_t got = 0;
        int code = 0;
        // Reads until end of file; an interrupted read is retried and any other read error stops
        // the copy with its code.
        while ((got = ::read(in, buffer, sizeof buffer)) != 0) {
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                code = errno;
                break;
            }
            // The inner loop finishes short writes; an interrupted write adds nothing and is
            // retried.
            for (ssize_t done = 0; done < got;) {
                const ssize_t put = ::write(out, buffer + done, got - done);
                if (put < 0 && errno != EINTR) {
                    code = errno;
                    break;
                }
                done += std::max<ssize_t>(put, 0);
            }
            if (code)
                break;
        }
        ::close(in);
        // Closing the output can report a deferred write error; it is kept only when nothing
        // failed earlier.
        if (::close(out) != 0 && !code)
            code = errno;
        if (code)
            fail(code);
        // Runs after the file is complete and closed.
        if (copied)
            copied();
    } else {
        fail(EINVAL);
    }

    // Only user.* attributes are carried, best effort: one that cannot be read, or whose size
    // changes between the two reads, is skipped, and a failed set is ignored.
    bool listed = false;
    for (const QByteArray& name : attributeNames(from, &listed)) {
        if (!name.startsWith("user."))
            continue;
        const ssize_t size = ::lgetxattr(from.constData(), name.constData(), nullptr, 0);
        if (size < 0)
            continue;
        QByteArray value(size, '\0');
        if (::lgetxattr(from.constData(), name.constData(), value.data(), value.size()) == size)
            ::lsetxattr(to.constData(), name.constData(), value.constData(), value.size(), 0);
    }
    // The mode is applied last, after contents and attributes are written; links return earlier
    // and never reach it.
    if (::chmod(to.constData(), info.st_mode & 07777) != 0)
        fail(errno);
}

// A private folder (0700) in the temporary folder, removed with everything in it.
class PrivateFolder {
public:
    PrivateFolder()
        : m_path(TemporaryFolders::make(&m_error))
    {
    }
    ~PrivateFolder()
    {
        // The folder is removed only when it was made; removal runs on every way out of the owning
        // scope, exceptions included.
        if (!m_path.isEmpty())
            TemporaryFolders::remove(m_path);
    }
    // Copies are deleted so the folder is removed exactly once.
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool ok() const { return !m_path.isEmpty(); }
    int error() const { return m_error; }
    // An empty name gives the folder path with a trailing slash, used as gpgv's home folder.
    QString filePath(const QString& name) const { return m_path + QLatin1Char('/') + name; }

private:
    int m_error = 0; // before m_path, which sets it
    QString m_path;
};

bool writePrivateFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // NewOnly fails if the file already exists; a short write also reports failure.
    return TemporaryFolders::create([&] { return file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ? 0 : -1; }) == 0
        && file.write(bytes) == bytes.size();
}

QByteArray readAll(const QString& path, bool* ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.readAll() : QByteArray();
}

bool sameContents(const QString& a, const QString& b)
{
    bool okA = false;
    bool okB = false;
    const QByteArray bytesA = readAll(a, &okA);
    const QByteArray bytesB = readAll(b, &okB);
    // Unreadable files never match, even when both are unreadable.
    return okA && okB && bytesA == bytesB;
}

QByteArray procField(const QString& path)
{
    QFile file(path);
    // Empty when the file cannot be opened, as when the process has already gone.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    return file.readAll();
}

// State and start time from /proc/<pid>/stat (fields 3 and 22).
bool readStat(pid_t pid, char* state, qulonglong* started)
{
    const QByteArray stat = procField(QStringLiteral("/proc/%1/stat").arg(pid));
    // The command name in parentheses may itself hold spaces or ')', so fields are counted from
    // the last ')'.
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return false;
    // After ") ", fields[0] is field 3 (the state letter) and fields[19] is field 22 (the start
    // time in clock ticks).
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 20 || fields[0].isEmpty())
        return false;
    *state = fields[0].at(0);
    *started = fields[19].toULongLong();
    return true;
}

// Quotes a path for a desktop entry's Exec key: inside double quotes '"', '`', '$' and '\' get a
// backslash, then every backslash is doubled for the string-value escaping. For example a"b
// becomes "a\"b" and then "a\\"b".
QString desktopQuote(const QString& value)
{
    QString escaped;
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    escaped = QLatin1Char('"') + escaped + QLatin1Char('"');
    return escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
}

} // namespace

InstallerOperations::InstallerOperations(InstallerEnvironment environment)
    : m_env(std::move(environment))
{
}

int InstallerOperations::run(const QString& tool, const QStringList& arguments)
{
    // Tool and arguments are encoded as file names; the result follows runArguments' codes.
    Arguments all{QFile::encodeName(tool)};
    for (const QString& argument : arguments)
        all.push_back(QFile::encodeName(argument));
    return runArguments(all);
}

std::optional<QString> InstallerOperations::executableURL(const QString& bundle)
{
    const auto info = Bundle::readInfo(bundle);
    if (!info || info->executable.isEmpty())
        return std::nullopt;
    // Built from bundle.json's executable under bin/; whether the file exists is not checked.
    return bundle + QLatin1Char('/') + Bundle::executableFolder + QLatin1Char('/') + info->executable;
}

std::optional<std::vector<Bundle::Entry>> InstallerOperations::verify(const QString& bundle) const
{
    // An empty trusted key or a root that is not a real folder, a link included, fails at once.
    if (m_env.trustedKey.isEmpty() || !isRealFolder(bundle))
        return std::nullopt;
    auto entries = Bundle::scan(bundle, true);
    if (!entries)
        return std::nullopt;

    // The signature folder holds the manifest and its signature, nothing else.
    const QByteArray folder = Bundle::signatureFolder.toUtf8();
    const QByteArray manifestPath = folder + '/' + Bundle::manifestFile.toUtf8();
    const QByteArray signaturePath = folder + '/' + Bundle::signatureFile.toUtf8();
    std::vector<Bundle::Entry> covered;
    int signatureEntries = 0;
    // Exactly three signature entries are accepted: the folder itself as 'd' plus the manifest and
    // signature as regular files. An extra file there fails at once, and a missing one leaves the
    // count at 2.
    for (const Bundle::Entry& entry : *entries) {
        if (entry.path == folder) {
            signatureEntries += entry.type == 'd';
        } else if (entry.path.startsWith(folder + '/')) {
            if (entry.type != 'f' || (entry.path != manifestPath && entry.path != signaturePath))
                return std::nullopt;
            ++signatureEntries;
        } else {
            covered.push_back(entry);
        }
    }
    if (signatureEntries != 3)
        return std::nullopt;

    bool ok = false;
    const QByteArray manifest = readAll(bundle + QLatin1Char('/') + QFile::decodeName(manifestPath), &ok);
    if (!ok)
        return std::nullopt;
    const QByteArray signature = readAll(bundle + QLatin1Char('/') + QFile::decodeName(signaturePath), &ok);
    if (!ok)
        return std::nullopt;
    // The files just read must hash to what scan recorded, so the bytes gpgv checks are the same
    // bytes that were scanned; a change between scan and read fails here.
    for (const Bundle::Entry& entry : *entries) {
        const QByteArray* bytes = entry.path == manifestPath ? &manifest : entry.path == signaturePath ? &signature : nullptr;
        if (bytes && QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex() != entry.value)
            return std::nullopt;
    }

    // gpgv checks the bytes read above, in a folder only this process writes.
    PrivateFolder work;
    if (!work.ok())
        return std::nullopt;
    const QString key = work.filePath(QStringLiteral("trusted.gpg"));
    const QString manifestCopy = work.filePath(Bundle::manifestFile);
    const QString signatureCopy = work.filePath(Bundle::signatureFile);
    if (!writePrivateFile(key, m_env.trustedKey) || !writePrivateFile(manifestCopy, manifest)
        || !writePrivateFile(signatureCopy, signature))
        return std::nullopt;
    // gpgv gets the private folder as home and only the trusted key as keyring, then the signature
    // followed by the signed data; exit status 0 means a good signature.
    const int status = run(m_env.gpgv, {QStringLiteral("--homedir"), work.filePath(QString()),
        QStringLiteral("--keyring"), key, signatureCopy, manifestCopy});
    if (status != 0)
        return std::nullopt;
    // The manifest rebuilt from every entry outside the signature folder, already in sorted order,
    // must equal the signed bytes exactly. The full entry list, signature entries included, is
    // returned for the install script.
    if (Bundle::manifest(covered) != manifest)
        return std::nullopt;
    return entries;
}

bool InstallerOperations::clearDownloadMarks(const QString& root) const
{
    // The root and every descendant; QDirIterator is not told to follow links, so it does not
    // descend through them.
    QStringList paths{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    for (const QString& path : paths) {
        // Links are skipped, so no attribute change reaches a link's target.
        if (QFileInfo(path).isSymLink())
            continue;
        bool listed = false;
        const QByteArray encoded = QFile::encodeName(path);
        const QList<QByteArray> names = attributeNames(encoded, &listed);
        if (!listed)
            return false;
        for (const QByteArray& name : names) {
            if (!name.startsWith("user."))
                continue;
            // "--" ends setfattr's options, so a path starting with '-' is not read as one; the
            // first removal that fails stops the whole pass.
            if (run(m_env.setfattr, {QStringLiteral("-x"), QString::fromUtf8(name), QStringLiteral("--"), path}) != 0)
                return false;
        }
    }
    return true;
}

void InstallerOperations::copyApp(const QString& from, const QString& to) const
{
    // 1. The carried copy; nothing is written before it passes.
    if (!verify(from))
        throw error(2, InstallerTexts::bundledCheckFailed);

    // 2-3. The prepared copy, in a private folder that goes away on every way out.
    PrivateFolder folder;
    if (!folder.ok())
        throw InstallerError{0, systemError(from, folder.error())};
    // A fresh upper-case UUID per call keeps the prepared copy's name unique inside the private
    // folder.
    const QString prepared = folder.filePath(
        QStringLiteral("Quorvel Prepared %1.app").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    copyTree(QFile::encodeName(from), QFile::encodeName(prepared), m_env.preparedFileCopied);

    // 4-6.
    if (!clearDownloadMarks(prepared))
        throw error(4, InstallerTexts::notSanitized);
    const auto expected = verify(prepared);
    if (!expected)
        throw error(5, InstallerTexts::preparedCheckFailed);
    const auto sourceExecutable = executableURL(prepared);
    if (!sourceExecutable)
        throw error(6, InstallerTexts::executableMissing);

    // 7-9.
    const QString parent = QFileInfo(to).absolutePath();
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    InstallerScripts::InstallPaths paths;
    paths.source = prepared;
    paths.sourceExecutable = *sourceExecutable;
    paths.destination = to;
    // The destination executable path is fixed as bin/quorvel, unlike the source path, which comes
    // from bundle.json.
    paths.destinationExecutable = to + QStringLiteral("/bin/quorvel");
    // Staging and backup are hidden entries beside the destination, sharing one UUID per install.
    paths.staging = parent + QStringLiteral("/.Quorvel Install %1.app").arg(uuid);
    paths.backup = parent + QStringLiteral("/.Quorvel Previous %1.app").arg(uuid);
    runInstallScript(InstallerScripts::install(paths, *expected, m_env.scriptTools));

    // 10.
    const auto installedExecutable = lexists(to) && verify(to) ? executableURL(to) : std::nullopt;
    // The prepared copy still exists here, since the private folder lives until this method
    // returns, so the installed executable is compared with it byte for byte.
    if (!installedExecutable || !sameContents(*installedExecutable, *sourceExecutable))
        throw error(7, InstallerTexts::installedNotVerified);
    // Registration failures are not reported; the install has already succeeded.
    registerApplication(to);
}

void InstallerOperations::runInstallScript(const QByteArray& script) const
{
    const auto withScript = [&](const QStringList& prefix) {
        Arguments arguments;
        for (const QString& part : prefix)
            arguments.push_back(QFile::encodeName(part));
        // The whole script is one argument after the prefix, for example /bin/sh -c <script>.
        arguments.push_back(script);
        return arguments;
    };
    // Only a nonzero exit as the user leads to the elevated run, so the script may run twice in
    // one install.
    if (runArguments(withScript(m_env.userRun)) == 0)
        return;
    if (runArguments(withScript(m_env.elevatedRun)) != 0)
        throw error(1, InstallerTexts::copyFailed);
}

std::vector<InstallerOperations::RunningCopy> InstallerOperations::runningCopies()
{
    std::vector<RunningCopy> copies;
    const uid_t me = ::getuid();
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& name : pids) {
        bool numeric = false;
        const pid_t pid = name.toInt(&numeric);
        // Non-numeric entries of /proc are not processes, and the installer's own process is
        // skipped.
        if (!numeric || pid == ::getpid())
            continue;
        // The real user id, the first of the "Uid:" line.
        const QByteArray status = procField(QStringLiteral("/proc/%1/status").arg(pid));
        // Matching after a newline finds "Uid:" at a line start; the real user id is the first of
        // its four numbers, as in "Uid:\t1000\t1000\t1000\t1000", which simplifies to "1000 1000
        // 1000 1000" and gives 1000.
        const int at = status.indexOf("\nUid:");
        if (at < 0 || status.mid(at + 5).simplified().split(' ').value(0).toUInt() != me)
            continue;
        // The exe link of a kernel thread, or one that cannot be read, resolves to nothing and the
        // process is skipped.
        QString executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (executable.isEmpty())
            continue;
        // The kernel appends " (deleted)", ten characters, when the running binary was removed or
        // replaced.
        if (executable.endsWith(QStringLiteral(" (deleted)")))
            executable.chop(10);
        bool inBundle = false;
        // Walks up the executable's parent folders until "/" and stops at the first holding the
        // application's bundle.json: /opt/quorvel/bin/quorvel checks /opt/quorvel/bin, then
        // /opt/quorvel, then /opt.
        for (QString folder = QFileInfo(executable).path(); folder.size() > 1 && !inBundle;
             folder = QFileInfo(folder).path()) {
            const auto info = Bundle::readInfo(folder);
            inBundle = info && info->identifier == Bundle::applicationIdentifier;
        }
        char state = 0;
        // The start time is kept so that a later process reusing the pid is not mistaken for this
        // one.
        RunningCopy copy{pid, 0};
        if (inBundle && readStat(pid, &state, &copy.started) && state != 'Z' && state != 'X')
            copies.push_back(copy);
    }
    return copies;
}

bool InstallerOperations::hasEnded(const RunningCopy& copy)
{
    char state = 0;
    qulonglong started = 0;
    // A copy has ended when its stat cannot be read, it is a zombie or dead, or its pid now
    // belongs to a process with another start time.
    return !readStat(copy.pid, &state, &started) || state == 'Z' || state == 'X' || started != copy.started;
}

void InstallerOperations::stopRunningQuorvel() const
{
    const std::vector<RunningCopy> copies = runningCopies();
    if (copies.empty())
        return;
    for (const RunningCopy& copy : copies) {
        // Only SIGTERM is sent; nothing here escalates to SIGKILL.
        if (!hasEnded(copy))
            ::kill(copy.pid, SIGTERM);
    }
    const auto anyRunning = [&] {
        return std::any_of(copies.begin(), copies.end(), [](const RunningCopy& c) { return !hasEnded(c); });
    };
    const auto deadline = std::chrono::steady_clock::now() + m_env.quitDeadline;
    // Polls every quitPoll until all copies have ended or quitDeadline passes; with the defaults
    // of 12000 ms and 50 ms that is about 240 checks.
    while (std::chrono::steady_clock::now() < deadline && anyRunning())
        std::this_thread::sleep_for(m_env.quitPoll);
    if (anyRunning())
        throw error(3, InstallerTexts::couldNotClose);
}

QString InstallerOperations::desktopEntryPath()
{
    // The user's writable applications folder from QStandardPaths, with a fixed file name.
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation)
        + QStringLiteral("/com.elbrin.Quorvel.desktop");
}

QByteArray InstallerOperations::desktopEntry(const QString& application)
{
    const auto info = Bundle::readInfo(application);
    // Falls back to bin/quorvel when bundle.json cannot be read or names no executable.
    const QString executable = executableURL(application).value_or(application + QStringLiteral("/bin/quorvel"));
    QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Quorvel\nExec=%1\n").arg(desktopQuote(executable));
    // An icon containing a newline is left out, since the newline would begin another key; the
    // icon is made absolute by joining it to the application path.
    if (info && !info->icon.isEmpty() && !info->icon.contains(QLatin1Char('\n')))
        text += QStringLiteral("Icon=%1/%2\n").arg(application, info->icon);
    // No trailing newline here; registerApplication adds one.
    text += QStringLiteral("Terminal=false\nCategories=Office;\nStartupNotify=true");
    return text.toUtf8();
}

void InstallerOperations::registerApplication(const QString& application)
{
    const QString path = desktopEntryPath();
    // The applications folder may not exist yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path + QStringLiteral(".new"));
    // Written to a ".new" file and renamed over the entry, so the entry is replaced in one step;
    // any failure leaves the old entry in place.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(desktopEntry(application) + '\n') >= 0) {
        file.close();
        ::rename(QFile::encodeName(file.fileName()).constData(), QFile::encodeName(path).constData());
    }
}

QString InstallerOperations::runningBundle() const
{
    if (!m_env.runningBundle.isEmpty())
        return m_env.runningBundle;
    // The parent of the executable's folder: /x/Install Quorvel.app/bin/installer gives /x/Install
    // Quorvel.app.
    return QFileInfo(QCoreApplication::applicationDirPath()).path();
}

std::optional<QString> InstallerOperations::bundledApp() const
{
    const QString resources = runningBundle() + QLatin1Char('/') + Bundle::resourcesFolder;
    // Only the resources folder is checked; the returned Quorvel.app path may not exist.
    if (!QFileInfo(resources).isDir())
        return std::nullopt;
    return resources + QStringLiteral("/Quorvel.app");
}

QStringList InstallerOperations::installerSearchRoots() const
{
    if (m_env.searchRoots)
        return *m_env.searchRoots;
    QStringList roots;
    for (const auto location : {QStandardPaths::DownloadLocation, QStandardPaths::DesktopLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty())
            roots << folder;
    }
    const QDir cloud(QDir::homePath() + QStringLiteral("/Library/CloudStorage"));
    // Each entry under ~/Library/CloudStorage contributes its Downloads folder; roots that do not
    // exist are skipped by the search.
    for (const QString& entry : cloud.entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted))
        roots << cloud.filePath(entry) + QStringLiteral("/Downloads");
    return roots;
}

std::optional<QString> InstallerOperations::originalInstallerURL(const QString& running) const
{
    const QString standard = QDir::cleanPath(running);
    // The running bundle itself is the answer when it exists, lies outside an AppTranslocation
    // path and carries the installer identifier.
    if (QFileInfo::exists(standard) && !standard.contains(QStringLiteral("/AppTranslocation/"))) {
        const auto info = Bundle::readInfo(standard);
        if (info && info->identifier == Bundle::installerIdentifier)
            return standard;
    }
    const auto runningExecutable = executableURL(standard);
    if (!runningExecutable)
        return std::nullopt;

    struct Candidate {
        QString path;
        QDateTime modified;
    };
    std::vector<Candidate> candidates;
    for (const QString& root : installerSearchRoots()) {
        const QDir folder(root);
        if (!folder.exists())
            continue;
        // Only the top level of each root is searched.
        const QFileInfoList entries = folder.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted);
        for (const QFileInfo& entry : entries) {
            if (entry.suffix().compare(QStringLiteral("app"), Qt::CaseInsensitive) != 0)
                continue;
            const auto info = Bundle::readInfo(entry.filePath());
            if (!info || info->identifier != Bundle::installerIdentifier)
                continue;
            const auto executable = executableURL(entry.filePath());
            // A candidate must carry the installer identifier and an executable identical byte for
            // byte to the running one.
            if (!executable || !sameContents(*executable, *runningExecutable))
                continue;
            candidates.push_back({entry.filePath(), entry.lastModified()});
        }
    }
    const QString preferred = QStringLiteral("Install Quorvel.app");
    // "Install Quorvel.app" comes first, then newer before older; stable_sort keeps discovery
    // order among equal candidates.
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        const bool aPreferred = QFileInfo(a.path).fileName() == preferred;
        const bool bPreferred = QFileInfo(b.path).fileName() == preferred;
        if (aPreferred != bPreferred)
            return aPreferred;
        // A date far in the past stands in for an invalid modification time, so such candidates
        // sort last.
        const QDateTime past = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2);
        return (a.modified.isValid() ? a.modified : past) > (b.modified.isValid() ? b.modified : past);
    });
    if (candidates.empty())
        return std::nullopt;
    return candidates.front().path;
}

void InstallerOperations::moveToTrash(const QString& path, QObject* context,
    std::function<void(bool)> completion) const
{
    // The second step, on the main thread: the file manager's move when gio left the item.
    auto finish = [path, completion, done = std::make_shared<bool>(false)](bool gioOk) {
        if (*done)
            return;
        *done = true;
        // gio's success counts only when the path is really gone.
        if (gioOk && !lexists(path)) {
            completion(true);
            return;
        }
        QFile item(path);
        bool moved = item.moveToTrash();
        // Qt 6.4 reports success with a relative name when it could not make the trash folder:
        // the item then sits in "files" of the working folder, its record in "info". Both go.
        if (moved && QDir::isRelativePath(item.fileName())) {
            const QString name = QFileInfo(item.fileName()).fileName();
            ::rename(QFile::encodeName(item.fileName()).constData(), QFile::encodeName(path).constData());
            QFile::remove(QStringLiteral("info/%1.trashinfo").arg(name));
            QDir().rmdir(QStringLiteral("files"));
            QDir().rmdir(QStringLiteral("info"));
            moved = false;
        }
        // Success needs the move to have been reported and the path to be gone.
        completion(moved && !lexists(path));
    };
    // Parented to context and connected through it, so destroying context deletes the process and
    // stops both handlers.
    auto* process = new QProcess(context);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, context, [process, finish](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        finish(status == QProcess::NormalExit && code == 0);
    });
    QObject::connect(process, &QProcess::errorOccurred, context, [process, finish](QProcess::ProcessError error) {
        // Other process errors are followed by finished, which then reports; only a failed start
        // must finish here.
        if (error == QProcess::FailedToStart) {
            process->deleteLater();
            finish(false);
        }
    });
    process->start(m_env.gio, {QStringLiteral("trash"), QStringLiteral("--"), path});
}

bool InstallerOperations::openQuorvelAfterInstallerExits(const QString& application) const
{
    const QString executable = executableURL(application).value_or(application + QStringLiteral("/bin/quorvel"));
    // In sh -c the first argument after the script becomes $0 (the helper name), followed by the
    // installer's pid, the application, its executable, the desktop entry path and the entry's
    // text.
    const Arguments arguments{QFile::encodeName(m_env.shell), "-c", InstallerScripts::openHelper(),
        InstallerScripts::helperName.toUtf8(), QByteArray::number(qint64(::getpid())),
        QFile::encodeName(application), QFile::encodeName(executable), QFile::encodeName(desktopEntryPath()),
        desktopEntry(application)};
    // Quiet, so the helper's stdio goes to the null device, and it runs in a session of its own.
    const pid_t pid = spawn(arguments, true);
    if (pid < 0)
        return false;
    // Reaped on a thread of its own so no zombie is left while the installer lives on.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    // Success means only that the helper started; what it does afterwards is not reported back.
    return true;
}
