#pragma once

#include <QByteArray>
#include <QFontDatabase>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QtEndian>

// A TrueType font made in memory whose line is far taller than that of any installed family at
// the same size (2.4 em: 1.8 above the baseline, 0.6 below), so a text bounded by another font's
// metrics shows cut. Each printable ASCII character is a bar from the line's top to its bottom,
// so a cut shows in a picture too; the space is empty.
namespace TallTestFont {

inline constexpr char family[] = "Quorvel Tall Test";

namespace detail {

inline constexpr int unitsPerEm = 1000;
inline constexpr int ascent = 1800;
inline constexpr int descent = 600;
inline constexpr int advance = 600;
// .notdef, space, then '!' to '~'.
inline constexpr int bars = 0x7e - 0x21 + 1;
inline constexpr int glyphCount = 2 + bars;

class Writer {
public:
    void u8(int value) { m_bytes.append(char(value & 0xff)); }
    void u16(int value)
    {
        u8(value >> 8);
        u8(value);
    }
    void u32(quint32 value)
    {
        u16(int(value >> 16));
        u16(int(value & 0xffff));
    }
    void zeros(int count) { m_bytes.append(QByteArray(count, '\0')); }
    void bytes(const QByteArray& data) { m_bytes.append(data); }
    const QByteArray& data() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

// The bar: one clockwise rectangle of on-curve points, full coordinates.
inline QByteArray barGlyph()
{
    Writer glyph;
    const int left = 100;
    const int right = advance - 100;
    const int bottom = -descent + 20;
    const int top = ascent - 20;
    glyph.u16(1);
    glyph.u16(left);
    glyph.u16(bottom & 0xffff);
    glyph.u16(right);
    glyph.u16(top);
    glyph.u16(3); // last point of the contour
    glyph.u16(0); // no instructions
    for (int point = 0; point < 4; ++point)
        glyph.u8(0x01);
    for (int dx : { left, 0, right - left, 0 })
        glyph.u16(dx & 0xffff);
    for (int dy : { bottom, top - bottom, 0, bottom - top })
        glyph.u16(dy & 0xffff);
    glyph.zeros(2); // to a four-byte boundary
    return glyph.data();
}

inline QByteArray nameTable()
{
    const QList<QPair<int, QString>> names { { 1, QString::fromLatin1(family) }, { 2, QStringLiteral("Regular") },
        { 4, QString::fromLatin1(family) }, { 6, QStringLiteral("QuorvelTallTest-Regular") } };
    Writer strings;
    Writer table;
    table.u16(0);
    table.u16(int(names.size()));
    table.u16(6 + 12 * int(names.size()));
    for (const auto& [id, text] : names) {
        QByteArray utf16;
        for (const QChar character : text) {
            utf16.append(char(character.unicode() >> 8));
            utf16.append(char(character.unicode() & 0xff));
        }
        table.u16(3);
        table.u16(1);
        table.u16(0x409);
        table.u16(id);
        table.u16(int(utf16.size()));
        table.u16(int(strings.data().size()));
        strings.bytes(utf16);
    }
    table.bytes(strings.data());
    return table.data();
}

inline QByteArray cmapTable()
{
    Writer table;
    table.u16(0);
    table.u16(1);
    table.u16(3);
    table.u16(1);
    table.u32(12);
    // Format 4: ' ' to '~' on glyphs 1 onwards, then the closing segment.
    table.u16(4);
    table.u16(16 + 2 * 4 * 2);
    table.u16(0);
    table.u16(2 * 2); // two segments
    table.u16(4);
    table.u16(1);
    table.u16(0);
    table.u16(0x7e);
    table.u16(0xffff);
    table.u16(0);
    table.u16(0x20);
    table.u16(0xffff);
    table.u16((1 - 0x20) & 0xffff);
    table.u16(1);
    table.u16(0);
    table.u16(0);
    return table.data();
}

inline QByteArray os2Table()
{
    Writer table;
    table.u16(4);
    table.u16(advance);
    table.u16(400);
    table.u16(5);
    table.u16(0);
    for (int field = 0; field < 10; ++field) // sub- and superscript sizes and offsets, strikeout
        table.u16(field % 2 ? 0 : 500);
    table.u16(0); // family class
    table.zeros(10); // panose
    table.u32(1); // Basic Latin
    table.u32(0);
    table.u32(0);
    table.u32(0);
    table.bytes("QRVL");
    table.u16(0x40); // regular
    table.u16(0x20);
    table.u16(0x7e);
    table.u16(ascent);
    table.u16(-descent & 0xffff);
    table.u16(0);
    table.u16(ascent);
    table.u16(descent);
    table.u32(1); // Latin 1
    table.u32(0);
    table.u16(ascent / 2);
    table.u16(ascent - 200);
    table.u16(0);
    table.u16(0x20);
    table.u16(1);
    return table.data();
}

inline QByteArray font()
{
    QList<QPair<QByteArray, QByteArray>> tables;

    Writer glyf;
    Writer loca;
    const QByteArray bar = barGlyph();
    loca.u32(0);
    loca.u32(0); // .notdef: empty
    loca.u32(0); // space: empty
    for (int glyph = 0; glyph < bars; ++glyph) {
        glyf.bytes(bar);
        loca.u32(quint32(glyf.data().size()));
    }

    Writer head;
    head.u32(0x00010000);
    head.u32(0x00010000);
    head.u32(0);
    head.u32(0x5F0F3CF5);
    head.u16(0x000B);
    head.u16(unitsPerEm);
    head.zeros(16); // created, modified
    head.u16(0);
    head.u16(-descent & 0xffff);
    head.u16(advance);
    head.u16(ascent);
    head.u16(0);
    head.u16(8);
    head.u16(2);
    head.u16(1); // long offsets
    head.u16(0);

    Writer hhea;
    hhea.u32(0x00010000);
    hhea.u16(ascent);
    hhea.u16(-descent & 0xffff);
    hhea.u16(0);
    hhea.u16(advance);
    hhea.u16(0);
    hhea.u16(0);
    hhea.u16(advance);
    hhea.u16(1);
    hhea.u16(0);
    hhea.u16(0);
    hhea.zeros(8);
    hhea.u16(0);
    hhea.u16(glyphCount);

    Writer hmtx;
    for (int glyph = 0; glyph < glyphCount; ++glyph) {
        hmtx.u16(advance);
        hmtx.u16(glyph < 2 ? 0 : 100);
    }

    Writer maxp;
    maxp.u32(0x00010000);
    maxp.u16(glyphCount);
    maxp.u16(4);
    maxp.u16(1);
    maxp.u16(0);
    maxp.u16(0);
    maxp.u16(2);
    maxp.zeros(16);

    Writer post;
    post.u32(0x00030000);
    post.zeros(28);

    // In the order of their tags.
    tables.append({ "OS/2", os2Table() });
    tables.append({ "cmap", cmapTable() });
    tables.append({ "glyf", glyf.data() });
    tables.append({ "head", head.data() });
    tables.append({ "hhea", hhea.data() });
    tables.append({ "hmtx", hmtx.data() });
    tables.append({ "loca", loca.data() });
    tables.append({ "maxp", maxp.data() });
    tables.append({ "name", nameTable() });
    tables.append({ "post", post.data() });

    Writer file;
    const int count = int(tables.size());
    file.u32(0x00010000);
    file.u16(count);
    file.u16(128); // 16 * the largest power of two at most count (8)
    file.u16(3);
    file.u16(count * 16 - 128);
    quint32 offset = quint32(12 + 16 * count);
    QByteArray body;
    for (auto& [tag, data] : tables) {
        while (data.size() % 4)
            data.append('\0');
        quint32 sum = 0;
        for (qsizetype index = 0; index < data.size(); index += 4)
            sum += qFromBigEndian<quint32>(data.constData() + index);
        file.bytes(tag);
        file.u32(sum);
        file.u32(offset);
        file.u32(quint32(data.size()));
        offset += quint32(data.size());
        body.append(data);
    }
    file.bytes(body);
    return file.data();
}

}

// Registers the font with the application once; false when it could not be loaded.
inline bool install()
{
    static const bool installed = QFontDatabase::addApplicationFontFromData(detail::font()) >= 0;
    return installed;
}

}
