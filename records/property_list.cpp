#include "property_list.h"

#include "binary_plist_writer.h"

#include <QFile>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

namespace {

// libplist's reader took at most 4 GiB, and so does this one.
constexpr std::uint64_t largestInput = std::numeric_limits<std::uint32_t>::max();

// Reads a binary property list by the rules libplist 2.2 reads one by, so that the same files are
// taken and give the same values; every read is bounds-checked. The bytes of data values are left for
// later: each gets a buffer of its size and a place in deferred(), to be filled once the structure has
// been read, so that a caller reading a file can let the file's bytes go first.
class BinaryReader final {
public:
    // A data value still to be filled with the bytes at `from`; holding it keeps its buffer alive even
    // when a later duplicate key drops the value from its dictionary.
    struct Deferred {
        QByteArray value;
        char* into;
        std::uint64_t from;
        std::uint64_t size;
    };

    // With viewData, data values are views into `data` and nothing is deferred.
    BinaryReader(const char* data, std::uint64_t size, bool viewData = false)
        : m_data(reinterpret_cast<const unsigned char*>(data))
        , m_size(size)
        , m_viewData(viewData)
    {
    }

    // Throws PropertyListError unless the root is a dictionary and no dictionary key holds U+0000.
    QVariantMap dictionary()
    {
        constexpr std::uint64_t trailerSize = 32;
        if (m_size < 8 + trailerSize || std::memcmp(m_data, "bplist00", 8) != 0)
            throw PropertyListError::unreadable();
        const std::uint64_t trailer = m_size - trailerSize;
        m_offsetSize = m_data[trailer + 6];
        m_referenceSize = m_data[trailer + 7];
        m_count = number(trailer + 8, 8);
        const std::uint64_t root = number(trailer + 16, 8);
        m_table = number(trailer + 24, 8);
        if (m_count == 0 || m_offsetSize == 0 || m_referenceSize == 0 || root >= m_count || m_table < 8
            || m_table >= trailer || m_count > (trailer - m_table) / m_offsetSize)
            throw PropertyListError::unreadable();
        const QVariant value = objectAt(root).value;
        if (value.typeId() != QMetaType::QVariantMap)
            throw PropertyListError::unreadable();
        return value.toMap();
    }

    std::vector<Deferred>& deferred() { return m_deferred; }

private:
    struct Object {
        QVariant value; // invalid for the kinds handed out as nothing (dates, UIDs)
        bool isText = false;
        bool textHoldsNul = false; // among the stored units, also where the value stops short of them
    };

    // A big-endian field; one wider than eight bytes keeps its last eight. The caller checks the bounds.
    std::uint64_t number(std::uint64_t at, std::uint64_t width) const
    {
        std::uint64_t value = 0;
        for (std::uint64_t i = at + (width > 8 ? width - 8 : 0); i < at + width; ++i)
            value = (value << 8) | m_data[i];
        return value;
    }

    Object objectAt(std::uint64_t index)
    {
        if (index >= m_count)
            throw PropertyListError::unreadable();
        const std::uint64_t offset = number(m_table + index * m_offsetSize, m_offsetSize);
        // Objects lie before the offset table, and none contains itself.
        if (offset >= m_table || std::find(m_path.cbegin(), m_path.cend(), index) != m_path.cend())
            throw PropertyListError::unreadable();
        m_path.push_back(index);
        Object object = objectAtOffset(offset);
        m_path.pop_back();
        return object;
    }

    Object objectAtOffset(std::uint64_t at)
    {
        const unsigned char kind = m_data[at] >> 4;
        std::uint64_t length = m_data[at] & 0x0F;
        std::uint64_t start = at + 1;
        constexpr unsigned char sized[] = { 0x4, 0x5, 0x6, 0xA, 0xC, 0xD };
        if (length == 0x0F && std::find(std::begin(sized), std::end(sized), kind) != std::end(sized)) {
            // The length follows as an integer of 2^n bytes.
            const unsigned char marker = m_data[start];
            const std::uint64_t width = std::uint64_t(1) << (marker & 0x0F);
            if ((marker >> 4) != 0x1 || m_table - start < 1 + width)
                throw PropertyListError::unreadable();
            length = number(start + 1, width);
            start += 1 + width;
        }
        const std::uint64_t room = m_table - start;

        switch (kind) {
        case 0x0:
            if (length == 0x8 || length == 0x9)
                return { QVariant(length == 0x9) };
            break;
        case 0x1: {
            const std::uint64_t width = std::uint64_t(1) << length;
            if (width > room || (width > 8 && width != 16))
                break;
            return { QVariant(static_cast<qint64>(number(start, width))) };
        }
        case 0x2: {
            const std::uint64_t width = std::uint64_t(1) << length;
            if (width > room || (width != 4 && width != 8))
                break;
            if (width == 4)
                return { QVariant(double(std::bit_cast<float>(static_cast<std::uint32_t>(number(start, 4))))) };
            return { QVariant(std::bit_cast<double>(number(start, 8))) };
        }
        case 0x3: // a date
            if (length != 3 || 8 > room)
                break;
            return {};
        case 0x4: {
            if (length > room)
                break;
            if (m_viewData && length > 0)
                return { QVariant(QByteArray::fromRawData(
                    reinterpret_cast<const char*>(m_data + start), static_cast<qsizetype>(length))) };
            QByteArray bytes(static_cast<qsizetype>(length), Qt::Uninitialized);
            // The buffer is taken before it is shared: from then on nothing writes to it but the filling.
            char* into = bytes.data();
            if (length > 0)
                m_deferred.push_back({ bytes, into, start, length });
            return { QVariant(std::move(bytes)) };
        }
        case 0x5: {
            if (length > room)
                break;
            // Single bytes taken as UTF-8, up to the first NUL.
            const char* text = reinterpret_cast<const char*>(m_data + start);
            const char* nul = static_cast<const char*>(std::memchr(text, 0, length));
            return { QVariant(QString::fromUtf8(text, nul ? nul - text : static_cast<qsizetype>(length))), true,
                nul != nullptr };
        }
        case 0x6:
            if (length == 0 || length > room / 2)
                break;
            return utf16Text(start, length);
        case 0x8: // a UID
            if (length + 1 > room || number(start, length + 1) > std::numeric_limits<std::uint32_t>::max())
                break;
            return {};
        case 0xA:
        case 0xC: { // an array, or a set read as one
            if (length > room)
                break;
            if (m_viewData && m_parallel && length >= parallelItems)
                return { QVariant(itemsInParallel(start, length)) };
            QVariantList items;
            items.reserve(static_cast<qsizetype>(std::min<std::uint64_t>(length, room / m_referenceSize)));
            for (std::uint64_t i = 0; i < length; ++i)
                items.append(objectAt(reference(start, i)).value);
            return { QVariant(std::move(items)) };
        }
        case 0xD: {
            if (length > room)
                break;
            QVariantMap map;
            for (std::uint64_t i = 0; i < length; ++i) {
                const std::uint64_t keyIndex = reference(start, i);
                const std::uint64_t valueIndex = reference(start, length + i);
                // Keys are texts; one holding U+0000 would be cut short where it is kept as a C string.
                const Object key = objectAt(keyIndex);
                if (!key.isText || key.textHoldsNul)
                    throw PropertyListError::unreadable();
                map.insert(key.value.toString(), objectAt(valueIndex).value);
            }
            return { QVariant(std::move(map)) };
        }
        default:
            break;
        }
        throw PropertyListError::unreadable();
    }

    // A long array (a library's titles) is read in parts on a few threads, each reader with its own
    // copy of the path; any part's error is thrown as it would be by one reader.
    static constexpr std::uint64_t parallelItems = 2048;

    QVariantList itemsInParallel(std::uint64_t start, std::uint64_t length) const
    {
        // Every reference must lie before the offset table, as one reader would find item by item.
        if (start > m_table || length > (m_table - start) / m_referenceSize)
            throw PropertyListError::unreadable();
        const std::uint64_t parts = std::clamp<std::uint64_t>(std::thread::hardware_concurrency(), 1, 4);
        const std::uint64_t size = (length + parts - 1) / parts;
        const auto readPart = [start](BinaryReader reader, std::uint64_t from, std::uint64_t to) {
            reader.m_parallel = false; // a part reads its nested arrays itself
            QVariantList items;
            items.reserve(static_cast<qsizetype>(to - from));
            for (std::uint64_t i = from; i < to; ++i)
                items.append(reader.objectAt(reader.reference(start, i)).value);
            return items;
        };
        std::vector<std::future<QVariantList>> later;
        for (std::uint64_t from = size; from < length; from += size)
            later.push_back(std::async(std::launch::async, readPart, *this, from, std::min(length, from + size)));
        QVariantList items = readPart(*this, 0, std::min(length, size));
        items.reserve(static_cast<qsizetype>(length));
        for (std::future<QVariantList>& part : later)
            items.append(part.get());
        return items;
    }

    // The i-th reference of a container whose references begin at `start`.
    std::uint64_t reference(std::uint64_t start, std::uint64_t i) const
    {
        const std::uint64_t at = start + i * m_referenceSize;
        if (at > m_table || m_referenceSize > m_table - at)
            throw PropertyListError::unreadable();
        return number(at, m_referenceSize);
    }

    // UTF-16 as libplist turns it into text: a lead surrogate waits for the next trail surrogate, other
    // units pass on the way; a lead after a lead, and a trail with no lead, are dropped.
    Object utf16Text(std::uint64_t start, std::uint64_t length) const
    {
        QString text;
        text.reserve(static_cast<qsizetype>(length));
        bool holdsNul = false;
        bool awaitingTrail = false;
        char32_t lead = 0;
        for (std::uint64_t i = 0; i < length; ++i) {
            const char16_t unit = static_cast<char16_t>(number(start + 2 * i, 2));
            if (QChar::isHighSurrogate(unit)) {
                if (!awaitingTrail)
                    lead = 0x10000 + ((unit & 0x3FF) << 10);
                awaitingTrail = !awaitingTrail;
            } else if (QChar::isLowSurrogate(unit)) {
                if (awaitingTrail) {
                    awaitingTrail = false;
                    const char32_t full = lead | (unit & 0x3FF);
                    text.append(QChar(QChar::highSurrogate(full)));
                    text.append(QChar(QChar::lowSurrogate(full)));
                }
            } else {
                holdsNul = holdsNul || unit == 0;
                text.append(QChar(unit));
            }
        }
        // The text went on as UTF-8, whose reading drops a leading byte order mark.
        if (text.startsWith(QChar(QChar::ByteOrderMark)))
            text.remove(0, 1);
        return { QVariant(std::move(text)), true, holdsNul };
    }

    const unsigned char* m_data;
    std::uint64_t m_size;
    bool m_viewData;
    bool m_parallel = true;
    std::uint8_t m_offsetSize = 0;
    std::uint8_t m_referenceSize = 0;
    std::uint64_t m_count = 0;
    std::uint64_t m_table = 0;
    // The objects being read, outermost first.
    std::vector<std::uint64_t> m_path;
    std::vector<Deferred> m_deferred;
};

template <class T> QVariant variantOf(const T& value)
{
    return QVariant::fromValue(value);
}

// The key of the dictionary that stands for a text the format's strings would not give back: its
// UTF-16 units, big-endian, as data.
const QString unitsKey = QStringLiteral("utf16");

// Whether a string gives the text back exactly. The writer refuses U+0000 (readers that keep
// strings as C strings would cut it short) and writes a lone surrogate as '?'; the reader drops a
// leading byte order mark, as libplist does.
bool fitsAString(const QString& text)
{
    return !text.contains(QChar(0)) && !text.startsWith(QChar(QChar::ByteOrderMark))
        && QStringView(text).isValidUtf16();
}

template <> QVariant variantOf<QString>(const QString& text)
{
    if (fitsAString(text))
        return text;
    QByteArray units(text.size() * 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        units[2 * i] = char(text[i].unicode() >> 8);
        units[2 * i + 1] = char(text[i].unicode() & 0xFF);
    }
    return QVariantMap { { unitsKey, units } };
}

template <> QVariant variantOf<QStringList>(const QStringList& texts)
{
    if (std::all_of(texts.cbegin(), texts.cend(), fitsAString))
        return texts;
    QVariantList items;
    items.reserve(texts.size());
    for (const QString& text : texts)
        items.append(variantOf(text));
    return items;
}

template <> QVariant variantOf<QUrl>(const QUrl& url)
{
    return QVariantMap { { QStringLiteral("relative"), QString::fromUtf8(url.toEncoded()) } };
}

template <class T> std::optional<T> valueAs(const QVariant& value);

template <> std::optional<bool> valueAs<bool>(const QVariant& value)
{
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

template <> std::optional<qint64> valueAs<qint64>(const QVariant& value)
{
    if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::Int)
        return std::nullopt;
    return value.toLongLong();
}

template <> std::optional<int> valueAs<int>(const QVariant& value)
{
    const std::optional<qint64> number = valueAs<qint64>(value);
    if (!number || *number < std::numeric_limits<int>::min() || *number > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*number);
}

template <> std::optional<double> valueAs<double>(const QVariant& value)
{
    if (value.typeId() == QMetaType::Double)
        return value.toDouble();
    if (const std::optional<qint64> number = valueAs<qint64>(value))
        return static_cast<double>(*number);
    return std::nullopt;
}

template <> std::optional<QString> valueAs<QString>(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap container = value.toMap();
    const QVariant units = container.value(unitsKey);
    if (container.size() != 1 || units.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray bytes = units.toByteArray();
    if (bytes.size() % 2 != 0)
        return std::nullopt;
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uchar(bytes[2 * i]) << 8 | uchar(bytes[2 * i + 1])));
    return text;
}

template <> std::optional<QByteArray> valueAs<QByteArray>(const QVariant& value)
{
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

template <> std::optional<QVariantList> valueAs<QVariantList>(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    return value.toList();
}

template <> std::optional<QVariantMap> valueAs<QVariantMap>(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.toMap();
}

template <> std::optional<QStringList> valueAs<QStringList>(const QVariant& value)
{
    const std::optional<QVariantList> items = valueAs<QVariantList>(value);
    if (!items)
        return std::nullopt;
    QStringList texts;
    texts.reserve(items->size());
    for (const QVariant& item : *items) {
        std::optional<QString> text = valueAs<QString>(item);
        if (!text)
            return std::nullopt;
        texts.append(std::move(*text));
    }
    return texts;
}

template <> std::optional<QUrl> valueAs<QUrl>(const QVariant& value)
{
    const std::optional<QVariantMap> container = valueAs<QVariantMap>(value);
    if (!container)
        return std::nullopt;
    const std::optional<QString> text = valueAs<QString>(container->value(QStringLiteral("relative")));
    if (!text)
        return std::nullopt;
    return QUrl::fromEncoded(text->toUtf8());
}

}

QByteArray PropertyList::encode(const QVariantMap& root)
{
    return BinaryPlistWriter::write(root);
}

QVariantMap PropertyList::decode(const QByteArray& bytes)
{
    if (bytes.isEmpty() || static_cast<std::uint64_t>(bytes.size()) > largestInput)
        throw PropertyListError::unreadable();
    BinaryReader reader(bytes.constData(), static_cast<std::uint64_t>(bytes.size()));
    QVariantMap root = reader.dictionary();
    for (const BinaryReader::Deferred& data : reader.deferred())
        std::memcpy(data.into, bytes.constData() + data.from, data.size);
    return root;
}

QVariantMap PropertyList::decodeInPlace(QByteArrayView bytes)
{
    if (bytes.isEmpty() || static_cast<std::uint64_t>(bytes.size()) > largestInput)
        throw PropertyListError::unreadable();
    return BinaryReader(bytes.data(), static_cast<std::uint64_t>(bytes.size()), true).dictionary();
}

QVariantMap PropertyList::decodeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || file.size() <= 0
        || static_cast<std::uint64_t>(file.size()) > largestInput)
        throw PropertyListError::unreadable();
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError || bytes.size() != file.size())
        throw PropertyListError::unreadable();

    BinaryReader reader(bytes.constData(), static_cast<std::uint64_t>(bytes.size()));
    QVariantMap root = reader.dictionary();
    std::vector<BinaryReader::Deferred> deferred = std::move(reader.deferred());
    // The structure is read: the file's bytes go before the data values are read again from the file,
    // in file order, so the two are never held at once.
    bytes = QByteArray();
    std::sort(deferred.begin(), deferred.end(), [](const auto& a, const auto& b) { return a.from < b.from; });
    for (const BinaryReader::Deferred& data : deferred) {
        const qint64 size = static_cast<qint64>(data.size);
        if (!file.seek(static_cast<qint64>(data.from)) || file.read(data.into, size) != size)
            throw PropertyListError::unreadable();
    }
    return root;
}

PropertyListError PropertyListError::unwritable()
{
    return PropertyListError(QStringLiteral("The data couldn’t be written because it isn’t in the correct format."));
}

PropertyListError PropertyListError::unreadable()
{
    return PropertyListError(QStringLiteral("The data couldn’t be read because it isn’t in the correct format."));
}

template <class T> void KeyedEncoder::encode(const char* key, const T& value)
{
    m_container.insert(QString::fromLatin1(key), variantOf(value));
}

QVariantMap KeyedDecoder::dictionary(const QVariant& value)
{
    std::optional<QVariantMap> map = valueAs<QVariantMap>(value);
    if (!map)
        throw PropertyListError::unreadable();
    return std::move(*map);
}

PropertyListError KeyedDecoder::invalidValue(const char* key)
{
    return PropertyListError(
        QStringLiteral("The data couldn’t be read because the value of “%1” isn’t valid.").arg(QLatin1String(key)));
}

template <class T> T KeyedDecoder::decode(const char* key) const
{
    std::optional<T> value = decodeIfPresent<T>(key);
    if (!value)
        throw PropertyListError(
            QStringLiteral("The data couldn’t be read because the key “%1” is missing.").arg(QLatin1String(key)));
    return std::move(*value);
}

template <class T> std::optional<T> KeyedDecoder::decodeIfPresent(const char* key) const
{
    const auto found = m_container.constFind(QString::fromLatin1(key));
    if (found == m_container.cend())
        return std::nullopt;
    std::optional<T> value = valueAs<T>(*found);
    if (!value)
        throw PropertyListError(
            QStringLiteral("The data couldn’t be read because the value of “%1” isn’t in the correct format.")
                .arg(QLatin1String(key)));
    return value;
}

#define QUORVEL_KEYED_TYPE(T)                                                                                          \
    template void KeyedEncoder::encode<T>(const char*, const T&);                                                      \
    template T KeyedDecoder::decode<T>(const char*) const;                                                             \
    template std::optional<T> KeyedDecoder::decodeIfPresent<T>(const char*) const;

QUORVEL_KEYED_TYPE(bool)
QUORVEL_KEYED_TYPE(int)
QUORVEL_KEYED_TYPE(qint64)
QUORVEL_KEYED_TYPE(double)
QUORVEL_KEYED_TYPE(QString)
QUORVEL_KEYED_TYPE(QByteArray)
QUORVEL_KEYED_TYPE(QStringList)
QUORVEL_KEYED_TYPE(QUrl)
QUORVEL_KEYED_TYPE(QVariantList)
QUORVEL_KEYED_TYPE(QVariantMap)

#undef QUORVEL_KEYED_TYPE
