#include "binary_plist_writer.h"

#include "property_list.h"

#include <QHash>
#include <QStringList>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The smallest of 1, 2, 4 and 8 bytes that holds the value, and that width as the format's exponent.
int widthFor(std::uint64_t value)
{
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFF ? 4 : 8;
}

unsigned char exponentOf(int width)
{
    return static_cast<unsigned char>(std::countr_zero(static_cast<unsigned>(width)));
}

// The first walk: how many objects there are, how many bytes they take besides their references, and
// how many references they hold.
class Measure final {
public:
    std::uint64_t begin() { return m_objects++; }
    void byte(unsigned char) { ++m_bytes; }
    void number(std::uint64_t, int width) { m_bytes += static_cast<std::uint64_t>(width); }
    void bytes(const char*, qsizetype size) { m_bytes += static_cast<std::uint64_t>(size); }
    void latin1(const QChar*, qsizetype size) { m_bytes += static_cast<std::uint64_t>(size); }
    void utf16(const QChar*, qsizetype size) { m_bytes += 2 * static_cast<std::uint64_t>(size); }
    void reference(std::uint64_t) { ++m_references; }

    std::uint64_t objects() const { return m_objects; }
    std::uint64_t bytes() const { return m_bytes; }
    std::uint64_t references() const { return m_references; }

private:
    std::uint64_t m_objects = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_references = 0;
};

// The second walk: writes each object at the cursor and its offset into the table.
class Emit final {
public:
    Emit(char* out, std::uint64_t tableOffset, int offsetSize, int referenceSize)
        : m_out(reinterpret_cast<unsigned char*>(out))
        , m_table(tableOffset)
        , m_offsetSize(offsetSize)
        , m_referenceSize(referenceSize)
    {
    }

    std::uint64_t begin()
    {
        put(m_table + m_objects * static_cast<std::uint64_t>(m_offsetSize), m_cursor, m_offsetSize);
        return m_objects++;
    }
    void byte(unsigned char value) { m_out[m_cursor++] = value; }
    void number(std::uint64_t value, int width)
    {
        put(m_cursor, value, width);
        m_cursor += static_cast<std::uint64_t>(width);
    }
    void bytes(const char* data, qsizetype size)
    {
        if (size > 0)
            std::memcpy(m_out + m_cursor, data, static_cast<size_t>(size));
        m_cursor += static_cast<std::uint64_t>(size);
    }
    void latin1(const QChar* text, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i)
            m_out[m_cursor++] = static_cast<unsigned char>(text[i].unicode());
    }
    // Big-endian units; a lone surrogate becomes '?', as QString::toUtf8 writes it.
    void utf16(const QChar* text, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            char16_t unit = text[i].unicode();
            if (text[i].isHighSurrogate() && i + 1 < size && text[i + 1].isLowSurrogate()) {
                number(unit, 2);
                unit = text[++i].unicode();
            } else if (text[i].isSurrogate()) {
                unit = u'?';
            }
            number(unit, 2);
        }
    }
    void reference(std::uint64_t index) { number(index, m_referenceSize); }

    std::uint64_t cursor() const { return m_cursor; }

private:
    void put(std::uint64_t at, std::uint64_t value, int width)
    {
        for (int i = width - 1; i >= 0; --i, value >>= 8)
            m_out[at + static_cast<std::uint64_t>(i)] = static_cast<unsigned char>(value & 0xFF);
    }

    unsigned char* m_out;
    std::uint64_t m_cursor = 8; // after the header
    std::uint64_t m_objects = 0;
    std::uint64_t m_table;
    int m_offsetSize;
    int m_referenceSize;
};

// Visits the values depth first and hands every object to the sink after its children, so that a
// container's references are known when it is written; the root comes last.
template <class Sink> class Walk final {
public:
    explicit Walk(Sink& sink)
        : m_sink(sink)
    {
    }

    std::uint64_t value(const QVariant& value)
    {
        switch (value.typeId()) {
        case QMetaType::Bool: {
            const std::uint64_t index = m_sink.begin();
            m_sink.byte(*static_cast<const bool*>(value.constData()) ? 0x09 : 0x08);
            return index;
        }
        case QMetaType::Int:
        case QMetaType::LongLong: {
            // The 64-bit pattern of a negative value is the format's signed eight-byte integer.
            const std::uint64_t index = m_sink.begin();
            integer(static_cast<std::uint64_t>(value.toLongLong()));
            return index;
        }
        case QMetaType::Double: {
            const std::uint64_t index = m_sink.begin();
            m_sink.byte(0x23);
            m_sink.number(std::bit_cast<std::uint64_t>(*static_cast<const double*>(value.constData())), 8);
            return index;
        }
        case QMetaType::QString:
            return text(*static_cast<const QString*>(value.constData()));
        case QMetaType::QByteArray: {
            const QByteArray& data = *static_cast<const QByteArray*>(value.constData());
            const std::uint64_t index = m_sink.begin();
            header(0x4, static_cast<std::uint64_t>(data.size()));
            m_sink.bytes(data.constData(), data.size());
            return index;
        }
        case QMetaType::QStringList: {
            const QStringList& texts = *static_cast<const QStringList*>(value.constData());
            const size_t base = m_pending.size();
            for (const QString& item : texts)
                m_pending.push_back(text(item));
            return container(0xA, base, texts.size());
        }
        case QMetaType::QVariantList: {
            const QVariantList& items = *static_cast<const QVariantList*>(value.constData());
            const size_t base = m_pending.size();
            for (const QVariant& item : items) {
                const std::uint64_t child = this->value(item);
                m_pending.push_back(child);
            }
            return container(0xA, base, items.size());
        }
        case QMetaType::QVariantMap:
            return dictionary(*static_cast<const QVariantMap*>(value.constData()));
        default:
            throw PropertyListError::unwritable();
        }
    }

    // All keys first, then all values, as the format lists them.
    std::uint64_t dictionary(const QVariantMap& map)
    {
        const size_t base = m_pending.size();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            m_pending.push_back(key(it.key()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            const std::uint64_t child = value(it.value());
            m_pending.push_back(child);
        }
        const std::uint64_t index = m_sink.begin();
        header(0xD, static_cast<std::uint64_t>(map.size()));
        for (size_t i = base; i < m_pending.size(); ++i)
            m_sink.reference(m_pending[i]);
        m_pending.resize(base);
        return index;
    }

private:
    // A marker with the kind and the length, which takes an integer object of its own from 15 on.
    void header(unsigned char kind, std::uint64_t length)
    {
        if (length < 0x0F) {
            m_sink.byte(static_cast<unsigned char>(kind << 4 | length));
        } else {
            m_sink.byte(static_cast<unsigned char>(kind << 4 | 0x0F));
            integer(length);
        }
    }

    void integer(std::uint64_t value)
    {
        const int width = widthFor(value);
        m_sink.byte(0x10 | exponentOf(width));
        m_sink.number(value, width);
    }

    // ASCII when every character is, else UTF-16; an empty text is ASCII. Text holding U+0000 is
    // refused, as readers that keep text as C strings would cut it short.
    std::uint64_t text(const QString& text)
    {
        bool ascii = true;
        for (const QChar c : text) {
            if (c.unicode() == 0)
                throw PropertyListError::unwritable();
            ascii = ascii && c.unicode() < 0x80;
        }
        const std::uint64_t index = m_sink.begin();
        header(ascii ? 0x5 : 0x6, static_cast<std::uint64_t>(text.size()));
        if (ascii)
            m_sink.latin1(text.constData(), text.size());
        else
            m_sink.utf16(text.constData(), text.size());
        return index;
    }

    std::uint64_t key(const QString& name)
    {
        const auto found = m_keys.constFind(name);
        if (found != m_keys.cend())
            return *found;
        const std::uint64_t index = text(name);
        m_keys.insert(name, index);
        return index;
    }

    std::uint64_t container(unsigned char kind, size_t base, qsizetype count)
    {
        const std::uint64_t index = m_sink.begin();
        header(kind, static_cast<std::uint64_t>(count));
        for (size_t i = base; i < m_pending.size(); ++i)
            m_sink.reference(m_pending[i]);
        m_pending.resize(base);
        return index;
    }

    Sink& m_sink;
    // References of the containers being written, innermost last.
    std::vector<std::uint64_t> m_pending;
    QHash<QString, std::uint64_t> m_keys;
};

}

QByteArray BinaryPlistWriter::write(const QVariantMap& root)
{
    Measure measure;
    Walk<Measure>(measure).dictionary(root);
    const int referenceSize = widthFor(measure.objects() - 1);
    const std::uint64_t tableOffset = 8 + measure.bytes() + measure.references() * static_cast<std::uint64_t>(referenceSize);
    const int offsetSize = widthFor(tableOffset);
    const std::uint64_t size = tableOffset + measure.objects() * static_cast<std::uint64_t>(offsetSize) + 32;

    QByteArray out(static_cast<qsizetype>(size), Qt::Uninitialized);
    std::memcpy(out.data(), "bplist00", 8);
    Emit output(out.data(), tableOffset, offsetSize, referenceSize);
    const std::uint64_t top = Walk<Emit>(output).dictionary(root);
    Q_ASSERT(output.cursor() == tableOffset);

    // The trailer: five unused bytes, the sort version, both sizes, the object count, the top object
    // and where the offset table begins.
    unsigned char* trailer = reinterpret_cast<unsigned char*>(out.data()) + size - 32;
    std::memset(trailer, 0, 6);
    trailer[6] = static_cast<unsigned char>(offsetSize);
    trailer[7] = static_cast<unsigned char>(referenceSize);
    const std::uint64_t fields[] = { measure.objects(), top, tableOffset };
    for (int field = 0; field < 3; ++field) {
        for (int i = 0; i < 8; ++i)
            trailer[8 + 8 * field + i] = static_cast<unsigned char>(fields[field] >> (56 - 8 * i));
    }
    return out;
}
