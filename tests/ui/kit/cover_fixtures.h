#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

// Covers made by code: JPEG or PNG bytes of a plain colour with a darker band at the top, so
// orientation and placement show in pixels.
inline QImage coverPicture(QSize size, QColor color = QColor(200, 60, 40))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, size.width(), std::max(1, size.height() / 10)), color.darker(300));
    return image;
}

inline QByteArray encodedCover(const QImage& image, const char* format = "JPG", int quality = 90)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

inline QByteArray jpegCover(QSize size, QColor color = QColor(200, 60, 40))
{
    return encodedCover(coverPicture(size, color));
}

// A JPEG whose EXIF block says "rotate 90° clockwise to show" (orientation 6).
inline QByteArray jpegWithOrientation(QSize stored, quint16 orientation)
{
    const QByteArray jpeg = jpegCover(stored);
    QByteArray tiff("MM\0*\0\0\0\x08", 8);
    tiff += QByteArray("\0\x01", 2); // one entry
    tiff += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
    tiff += char(orientation >> 8);
    tiff += char(orientation & 0xff);
    tiff += QByteArray("\0\0", 2);
    tiff += QByteArray("\0\0\0\0", 4); // no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    QByteArray segment("\xff\xe1", 2);
    const int length = int(payload.size()) + 2;
    segment += char(length >> 8);
    segment += char(length & 0xff);
    segment += payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The folder for screenshots a person looks at.
inline QString testOutputPath(const QString& fileName)
{
    QDir().mkpath(QStringLiteral(QUORVEL_TEST_OUTPUT));
    return QStringLiteral(QUORVEL_TEST_OUTPUT) + u'/' + fileName;
}

// Channels differ by at most tolerance.
inline bool nearColor(QColor a, QColor b, int tolerance = 3)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}
