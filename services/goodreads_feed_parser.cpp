#include "goodreads_feed_parser.h"

#include "html_text.h"
#include "string_extensions.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>

#include <charconv>
#include <cmath>
#include <utility>

namespace {

// The site host is ours to choose; only the scheme and the path are fixed.
constexpr char bookPageBase[] = "https://www.goodreads.com/book/show/";

const QString itemElement = QStringLiteral("item");
const QString channelElement = QStringLiteral("channel");

// Where the bytes stop being well-formed UTF-8 (the size when they never do).
qsizetype firstInvalidUtf8Offset(QByteArrayView bytes)
{
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            if (lead == 0xF4)
                high = 0x8F; // beyond U+10FFFF
        } else {
            return i;
        }
        if (size - i < length || data[i + 1] < low || data[i + 1] > high)
            return i;
        for (int k = 2; k < length; ++k) {
            if (data[i + k] < 0x80 || data[i + k] > 0xBF)
                return i;
        }
        i += length;
    }
    return size;
}

// Where the UTF-16 code units stop being well-formed: at an unpaired surrogate or a lone last
// byte (the size when they never do).
qsizetype firstInvalidUtf16Offset(QByteArrayView bytes, bool bigEndian)
{
    const auto unitAt = [&](qsizetype at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char16_t>(bigEndian ? first << 8 | second : second << 8 | first);
    };
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (size - i >= 2) {
        const char16_t unit = unitAt(i);
        if (QChar::isLowSurrogate(unit))
            return i;
        if (QChar::isHighSurrogate(unit)) {
            if (size - i < 4 || !QChar::isLowSurrogate(unitAt(i + 2)))
                return i;
            i += 4;
        } else {
            i += 2;
        }
    }
    return i;
}

struct ByteOrderMark final {
    QStringConverter::Encoding encoding;
    qsizetype length;
};

std::optional<ByteOrderMark> byteOrderMark(QByteArrayView bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return ByteOrderMark { QStringConverter::Utf8, 3 };
    if (bytes.startsWith("\xFE\xFF"))
        return ByteOrderMark { QStringConverter::Utf16BE, 2 };
    // FF FE 00 00 is the UTF-32 mark, left to the reader as before.
    if (bytes.startsWith("\xFF\xFE") && !bytes.startsWith(QByteArrayView("\xFF\xFE\0\0", 4)))
        return ByteOrderMark { QStringConverter::Utf16LE, 2 };
    return std::nullopt;
}

// The whole text must be the number: a separator, a unit or white space makes it unreadable.
// Infinities and NaN are no rating a library can keep.
std::optional<double> decimalNumber(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    double value = 0;
    const char* end = bytes.constData() + bytes.size();
    const auto [stop, error] = std::from_chars(bytes.constData(), end, value, std::chars_format::general);
    if (bytes.isEmpty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<qint64> wholeNumber(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    qint64 value = 0;
    const char* end = bytes.constData() + bytes.size();
    const auto [stop, error] = std::from_chars(bytes.constData(), end, value, 10);
    if (bytes.isEmpty() || error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

QString shelfFor(const QString& userShelves, const std::optional<QString>& fallbackShelf)
{
    const QString shelves = userShelves.toLower();
    for (const char* shelf : {"currently-reading", "to-read", "did-not-finish"}) {
        if (shelves.contains(QLatin1String(shelf)))
            return QString::fromLatin1(shelf);
    }
    return fallbackShelf.value_or(QStringLiteral("read"));
}

} // namespace

QString replacingSeriesSuffix(const QString& title)
{
    static const QRegularExpression seriesNote(
        QStringLiteral(R"(\s*\([^)]*#\d+[^)]*\)\s*$)"), QRegularExpression::UseUnicodePropertiesOption);
    QString result = title;
    if (result.contains(u'#')) {
        const QRegularExpressionMatch match = seriesNote.match(result);
        if (match.hasMatch())
            result.remove(match.capturedStart(), match.capturedLength());
    }
    return result.trimmed();
}

GoodreadsXMLParser::GoodreadsXMLParser(std::optional<QString> fallbackShelf)
    : m_fallbackShelf(std::move(fallbackShelf))
{
}

void GoodreadsXMLParser::parse(const QByteArray& document)
{
    QXmlStreamReader reader;
    // Element names are taken as written, prefix and all; an undeclared prefix is no error.
    reader.setNamespaceProcessing(false);

    const auto readTokens = [&] {
        while (!reader.atEnd()) {
            switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                didStartElement(reader.qualifiedName());
                break;
            case QXmlStreamReader::Characters: // CDATA blocks too
                foundCharacters(reader.text());
                break;
            case QXmlStreamReader::EndElement:
                didEndElement(reader.qualifiedName());
                break;
            default:
                // References to entities the reader does not resolve (external ones) add nothing.
                break;
            }
        }
    };

    if (const std::optional<ByteOrderMark> mark = byteOrderMark(document)) {
        // The mark tells the encoding, whatever the declaration claims: the reader gets the text
        // already decoded, and text it is given is never decoded again by the declaration. A
        // badly encoded unit ends the document there with the reader's own encoding error.
        const QByteArrayView body = QByteArrayView(document).sliced(mark->length);
        const qsizetype valid = mark->encoding == QStringConverter::Utf8
            ? firstInvalidUtf8Offset(body)
            : firstInvalidUtf16Offset(body, mark->encoding == QStringConverter::Utf16BE);
        QStringDecoder decoder(mark->encoding, QStringConverter::Flag::ConvertInitialBom);
        reader.addData(QString(decoder(body.first(valid))));
        readTokens();
        if (valid < body.size() && reader.error() == QXmlStreamReader::PrematureEndOfDocumentError)
            reader.raiseError(QCoreApplication::translate("QXmlStream", "Encountered incorrectly encoded content."));
    } else {
        // The reader decodes all the bytes it holds at once and gives up on the first badly
        // encoded one before reading anything, so the bytes up to that point go first: the items
        // before the break survive, and a document in another encoding simply carries on with
        // the rest.
        const qsizetype split = firstInvalidUtf8Offset(document);
        reader.addData(document.left(split));
        readTokens();
        if (split < document.size() && reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
            reader.addData(document.mid(split));
            readTokens();
        }
    }

    if (reader.hasError() && m_isValidFeed)
        m_endedEarly = reader.errorString();
}

void GoodreadsXMLParser::didStartElement(QStringView name)
{
    m_buffer.resize(0);
    if (name == channelElement)
        m_isValidFeed = true;
    if (name == itemElement) {
        m_currentValues.clear();
        m_insideItem = true;
    }
}

void GoodreadsXMLParser::foundCharacters(QStringView text)
{
    m_buffer.append(text);
}

void GoodreadsXMLParser::didEndElement(QStringView name)
{
    if (name == itemElement) {
        if (std::optional<GoodreadsFeedBook> book = makeBook(m_currentValues))
            m_books.append(std::move(*book));
        m_currentValues.clear();
        m_insideItem = false;
    } else if (m_insideItem) {
        m_currentValues.insert(name.toString(), m_buffer.trimmed());
    }
    m_buffer.resize(0);
}

std::optional<GoodreadsFeedBook> GoodreadsXMLParser::makeBook(const QHash<QString, QString>& values) const
{
    const auto value = [&values](const char* key) { return values.value(QLatin1String(key)); };

    const QString bookID = value("book_id");
    if (bookID.isEmpty())
        return std::nullopt;

    GoodreadsFeedBook book;
    book.goodreadsID = bookID;
    book.title = replacingSeriesSuffix(HTMLText::decode(value("title")));
    book.author = HTMLText::decode(value("author_name"));

    std::optional<QString> imageText = nonEmptyValue(value("book_large_image_url"));
    if (!imageText)
        imageText = nonEmptyValue(value("book_image_url"));
    if (imageText) {
        const QUrl image(*imageText, QUrl::StrictMode);
        if (image.isValid())
            book.goodreadsImageURL = image;
        // The feed's placeholder for books without a cover is not worth downloading.
        if (!imageText->contains(QLatin1String("nophoto"), Qt::CaseInsensitive))
            book.coverURL = book.goodreadsImageURL;
    }

    book.summary = nonEmptyValue(HTMLText::plainText(value("book_description"), 500));

    const QString isbn = value("isbn").trimmed();
    if (!isbn.isEmpty() && isbn != QLatin1String("0"))
        book.isbn = isbn;

    book.shelf = shelfFor(value("user_shelves"), m_fallbackShelf);
    book.userRating = decimalNumber(value("user_rating")).value_or(0);
    book.averageRating = decimalNumber(value("average_rating"));
    book.numberOfPages = wholeNumber(value("num_pages"));
    book.publishedYear = wholeNumber(value("book_published"));

    // The id is one path segment whatever it holds, so it can neither leave the page's path
    // nor add a query or a fragment.
    book.goodreadsURL = QUrl::fromEncoded(QByteArray(bookPageBase) + QUrl::toPercentEncoding(bookID), QUrl::StrictMode);

    book.readAt = nonEmptyValue(value("user_read_at"));
    book.dateAdded = nonEmptyValue(value("user_date_added"));
    return book;
}
