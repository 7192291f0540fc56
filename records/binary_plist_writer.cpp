#include "binary_plist_writer.h"

#include "property_list.h"

#include <QHash>
#include <QStringList>

#include <bit>
#include <cstdint>
#include <cstddef>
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

// The second walk: writes the objects in order through a buffer and keeps their offsets for the
// table that follows them. Data values of a buffer's size or more go out as they are.
class Emit final {
public:
    static constexpr std::size_t bufferSize = 256 * 1024;

    Emit(const BinaryPlistWriter::Output& output, std::uint64_t objects, int referenceSize)
        : m_output(output)
        , m_referenceSize(referenceSize)
    {
        m_offsets.reserve(static_cast<std::size_t>(objects));
        m_buffer.reserve(bufferSize);
        bytes("bplist00", 8);
    }

    std::uint64_t begin()
    {
        m_offsets.push_back(m_cursor);
        return m_offsets.size() - 1;
    }
    void byte(unsigned char value)
    {
        if (m_buffer.size() == bufferSize)
            flush();
        m_buffer.push_back(value);
        ++m_cursor;
    }
    void number(std::uint64_t value, int width)
    {
        for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
            byte(static_cast<unsigned char>((value >> shift) & 0xFF));
    }
    void bytes(const char* data, qsizetype size)
    {
        if (size <= 0)
            return;
        const auto count = static_cast<std::size_t>(size);
        if (m_buffer.size() + count > bufferSize)
            flush();
        if (count >= bufferSize) {
            m_output(data, size);
        } else {
            m_buffer.insert(m_buffer.end(), reinterpret_cast<const unsigned char*>(data),
                reinterpret_cast<const unsigned char*>(data) + count);
        }
        m_cursor += count;
    }
    void latin1(const QChar* text, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i)
            byte(static_cast<unsigned char>(text[i].unicode()));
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
    const std::vector<std::uint64_t>& offsets() const { return m_offsets; }

    void flush()
    {
        if (!m_buffer.empty())
            m_output(reinterpret_cast<const char*>(m_buffer.data()), static_cast<qsizetype>(m_buffer.size()));
        m_buffer.clear();
    }

private:
    const BinaryPlistWriter::Output& m_output;
    std::vector<unsigned char> m_buffer;
    std::vector<std::uint64_t> m_offsets;
    std::uint64_t m_cursor = 0;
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

namespace {

struct Layout final {
    std::uint64_t objects;
    int referenceSize;
    std::uint64_t tableOffset;
    int offsetSize;
    std::uint64_t size;
};

Layout layoutOf(const QVariantMap& root)
{
    Measure measure;
    Walk<Measure>(measure).dictionary(root);
    const int referenceSize = widthFor(measure.objects() - 1);
    const std::uint64_t tableOffset
        = 8 + measure.bytes() + measure.references() * static_cast<std::uint64_t>(referenceSize);
    const int offsetSize = widthFor(tableOffset);
    return Layout { measure.objects(), referenceSize, tableOffset, offsetSize,
        tableOffset + measure.objects() * static_cast<std::uint64_t>(offsetSize) + 32 };
}

void emitAll(const QVariantMap& root, const Layout& layout, const BinaryPlistWriter::Output& output)
{
    Emit out(output, layout.objects, layout.referenceSize);
    const std::uint64_t top = Walk<Emit>(out).dictionary(root);
    Q_ASSERT(out.cursor() == layout.tableOffset);
    for (const std::uint64_t offset : out.offsets())
        out.number(offset, layout.offsetSize);

    // The trailer: five unused bytes, the sort version, both sizes, the object count, the top object
    // and where the offset table begins.
    out.number(0, 6);
    out.byte(static_cast<unsigned char>(layout.offsetSize));
    out.byte(static_cast<unsigned char>(layout.referenceSize));
    out.number(layout.objects, 8);
    out.number(top, 8);
    out.number(layout.tableOffset, 8);
    Q_ASSERT(out.cursor() == layout.size);
    out.flush();
}

}

QByteArray BinaryPlistWriter::write(const QVariantMap& root)
{
    const Layout layout = layoutOf(root);
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(layout.size));
    emitAll(root, layout, [&bytes](const char* data, qsizetype size) { bytes.append(data, size); });
    return bytes;
}

void BinaryPlistWriter::write(const QVariantMap& root, const Output& output)
{
    emitAll(root, layoutOf(root), output);
}
