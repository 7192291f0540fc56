/*
 * Keeps one JSON run record at a fixed path. encode writes indented JSON with sorted keys, decode
 * accepts only a fully well-typed object, and read and write connect these to the file. beginRun
 * reads the old record before writing a fresh unclean one, so its answer is about the previous
 * run. markClean later rewrites the current record with a close time and the clean flag set.
 */
#include "session_health.h"

#include "atomic_file.h"
#include "date_parser.h"
#include "quorvel_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <utility>

namespace {

constexpr QLatin1StringView nilUuidText("00000000-0000-0000-0000-000000000000");

QString uuidText(const QUuid& id)
{
    // Written upper-case without braces; uuidFromText reads it back in either case.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Only the bare hyphenated form, in either case: QUuid would also take braces.
std::optional<QUuid> uuidFromText(const QString& text)
{
    // Exactly 36 characters, which rules out the braced and other longer forms that QUuid would
    // accept.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // A failed parse also yields the null id, so the null id is kept only when the text is
    // literally the nil form.
    if (id.isNull() && text != nilUuidText)
        return std::nullopt;
    return id;
}

QByteArray encode(const QuorvelSessionRecord& record)
{
    // QJsonObject keeps its keys sorted, which gives the file's key order.
    QJsonObject object {
        { QStringLiteral("clean"), record.clean },
        { QStringLiteral("openedAt"), record.openedAt },
        { QStringLiteral("sessionID"), uuidText(record.sessionID) },
    };
    // An absent close time leaves the key out rather than writing null.
    if (record.closedAt)
        object.insert(QStringLiteral("closedAt"), *record.closedAt);
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

std::optional<QuorvelSessionRecord> decode(const QByteArray& bytes)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();

    const QJsonValue sessionID = object.value(u"sessionID");
    const QJsonValue openedAt = object.value(u"openedAt");
    const QJsonValue clean = object.value(u"clean");
    const QJsonValue closedAt = object.value(u"closedAt");
    if (!sessionID.isString() || !openedAt.isString() || !clean.isBool())
        return std::nullopt;
    // A null closedAt counts as absent; any other non-text value makes the record unreadable.
    if (!closedAt.isUndefined() && !closedAt.isNull() && !closedAt.isString())
        return std::nullopt;
    // A session ID that is text but not a bare UUID makes the whole record unreadable.
    const std::optional<QUuid> id = uuidFromText(sessionID.toString());
    if (!id)
        return std::nullopt;

    QuorvelSessionRecord record;
    record.sessionID = *id;
    record.openedAt = openedAt.toString();
    if (closedAt.isString())
        record.closedAt = closedAt.toString();
    record.clean = clean.toBool();
    return record;
}

}

QuorvelSessionHealth::QuorvelSessionHealth(QString path)
    : m_path(std::move(path))
{
}

std::optional<QuorvelSessionRecord> QuorvelSessionHealth::read() const
{
    QFile file(m_path);
    // A missing or unopenable file reads as no record, the same as one that does not decode.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(file.readAll());
}

void QuorvelSessionHealth::write(const QuorvelSessionRecord& record) const
{
    const QString folder = QFileInfo(m_path).absolutePath();
    // The folder is made first; if that fails, the error names the folder and no write is tried.
    if (!QDir().mkpath(folder))
        throw QuorvelError(QStringLiteral("Could not create the folder “%1”.").arg(folder));
    AtomicFile::write(m_path, encode(record));
}

void QuorvelSessionHealth::markClean() const
{
    const QString now = DateParser::timestampNow();
    // With no readable record, a fresh one is made whose open and close times are the same moment.
    QuorvelSessionRecord record
        = read().value_or(QuorvelSessionRecord { QUuid::createUuid(), now, std::nullopt, false });
    record.closedAt = now;
    record.clean = true;
    write(record);
}

bool QuorvelSessionHealth::previousRunBrokeOff() const
{
    const std::optional<QuorvelSessionRecord> previous = read();
    return previous && !previous->clean;
}

bool QuorvelSessionHealth::beginRun() const
{
    // This read must come before the write below, which replaces the very record it looks at.
    const bool brokeOff = previousRunBrokeOff();
    write(QuorvelSessionRecord { QUuid::createUuid(), DateParser::timestampNow(), std::nullopt, false });
    return brokeOff;
}
