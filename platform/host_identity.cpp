#include "host_identity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QSysInfo>
#include <QUuid>

#include <cctype>
#include <optional>

namespace {

// Derivations of the machine id are keyed by this program's own id, so the value recorded in a
// shared folder cannot be traced back to the machine id, which is meant to stay on the machine.
constexpr char applicationID[] = "b367edfc24674dda97d989717a9a99dd";

// The 16 bytes of a machine id written as 32 hexadecimal digits; nothing for any other content
// (an empty file, "uninitialized" on a first boot) and for the null id.
std::optional<QByteArray> machineID(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.read(4096).trimmed();
    if (text.size() != 32)
        return std::nullopt;
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    const QByteArray bytes = QByteArray::fromHex(text);
    if (bytes.count('\0') == bytes.size())
        return std::nullopt;
    return bytes;
}

// The same derivation as systemd's sd_id128_get_machine_app_specific(): HMAC-SHA256 keyed by the
// machine id over the application id, cut to 128 bits and marked as a random UUID.
QString appSpecificUUID(const QByteArray& machineID)
{
    QByteArray bytes
        = QMessageAuthenticationCode::hash(QByteArray::fromHex(applicationID), machineID, QCryptographicHash::Sha256)
              .left(16);
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    return QUuid::fromRfc4122(bytes).toString(QUuid::WithoutBraces).toUpper();
}

// Undoes the shell-like quoting of an os-release style value.
QString unquoted(QStringView value)
{
    if (value.size() >= 2 && value.front() == u'\'' && value.back() == u'\'')
        return value.mid(1, value.size() - 2).toString();
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"') {
        QString result;
        const QStringView inner = value.mid(1, value.size() - 2);
        for (qsizetype i = 0; i < inner.size(); ++i) {
            if (inner[i] == u'\\' && i + 1 < inner.size())
                ++i;
            result.append(inner[i]);
        }
        return result;
    }
    return value.toString();
}

std::optional<QString> prettyHostName(const QString& machineInfoPath)
{
    QFile file(machineInfoPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<QString> found;
    for (const QByteArray& rawLine : file.read(64 * 1024).split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (!line.startsWith(QLatin1String("PRETTY_HOSTNAME")))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || QStringView(line).left(equals).trimmed() != QLatin1String("PRETTY_HOSTNAME"))
            continue;
        found = unquoted(QStringView(line).mid(equals + 1).trimmed());
    }
    if (found && found->isEmpty())
        return std::nullopt;
    return found;
}

}

QuorvelHostIdentity::Machine QuorvelHostIdentity::Machine::read(
    const QString& machineIDPath, const QString& machineInfoPath, const QString& hostName)
{
    Machine machine;
    machine.hostName = hostName;
    if (const auto id = machineID(machineIDPath)) {
        const QByteArray digest = QCryptographicHash::hash(appSpecificUUID(*id).toUtf8(), QCryptographicHash::Sha256);
        machine.current = QStringLiteral("platform:") + QString::fromLatin1(digest.toHex());
    } else {
        machine.current = QStringLiteral("host:") + hostName.toLower();
    }
    machine.legacyKeys.insert(legacyKey(hostName));
    if (const auto computerName = prettyHostName(machineInfoPath))
        machine.legacyKeys.insert(legacyKey(*computerName));
    return machine;
}

const QuorvelHostIdentity::Machine& QuorvelHostIdentity::thisMachine()
{
    static const Machine machine = Machine::read(
        QStringLiteral("/etc/machine-id"), QStringLiteral("/etc/machine-info"), QSysInfo::machineHostName());
    return machine;
}

QString QuorvelHostIdentity::legacyKey(QStringView hostName)
{
    QString lower = hostName.toString().toLower();
    if (lower.endsWith(QLatin1String(".local")))
        lower.chop(6);
    QString key;
    for (char32_t c : lower.toUcs4()) {
        switch (QChar::category(c)) {
        case QChar::Letter_Uppercase:
        case QChar::Letter_Lowercase:
        case QChar::Letter_Titlecase:
        case QChar::Letter_Modifier:
        case QChar::Letter_Other:
        case QChar::Mark_NonSpacing:
        case QChar::Mark_SpacingCombining:
        case QChar::Mark_Enclosing:
        case QChar::Number_DecimalDigit:
        case QChar::Number_Letter:
        case QChar::Number_Other:
            key.append(QStringView(QChar::fromUcs4(c)));
            break;
        default:
            break;
        }
    }
    return key;
}
