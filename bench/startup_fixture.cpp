// Writes the start-up benchmark's library: <count> books, each with a JPEG cover of about 30 KB
// (noise over a gradient, so the encoder cannot shrink it), on the Books tab. With
// --mark-update-check it records today's update check in a user-defaults file instead.
#include "fixture_library.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QDateTime>

#include <cstdio>

namespace {

QByteArray noisyCover(int seed)
{
    QImage image(300, 450, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) + 1);
    const int hue = seed * 37 % 360;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QColor base = QColor::fromHsv(hue, 120, 90 + (y * 150) / image.height());
            const int noise = int(random.bounded(36)) - 18;
            line[x] = qRgb(qBound(0, base.red() + noise, 255), qBound(0, base.green() + noise, 255),
                qBound(0, base.blue() + noise, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 80);
    return bytes;
}

}

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_fixture <library folder> <book count>\n"
                             "       startup_fixture --mark-update-check <user defaults file>\n");
        return 2;
    }
    if (QByteArray(argv[1]) == "--mark-update-check") {
        QSettings defaults(QString::fromLocal8Bit(argv[2]), QSettings::IniFormat);
        defaults.setValue(QStringLiteral("quorvelLastAutomaticUpdateCheck"), QDateTime::currentDateTimeUtc());
        return 0;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    // A few hundred distinct covers, repeated: the bytes, not their variety, cost the start-up.
    QList<QByteArray> covers;
    for (int seed = 0; seed < 200; ++seed)
        covers.append(noisyCover(seed));
    QList<FixtureLibrary::BookEntry> books = FixtureLibrary::sampleBooks(count);
    qint64 total = 0;
    for (int index = 0; index < books.size(); ++index) {
        books[index].coverBytes = covers.at(index % covers.size());
        total += books[index].coverBytes->size();
    }
    std::unique_ptr<LibraryStore> store = FixtureLibrary::create(folder, books);
    store->setSettings({ { QStringLiteral("selectedTab"), QStringLiteral("books") } });
    store->shutdown();
    std::printf("%d books, average cover %lld bytes\n", count, books.isEmpty() ? 0LL : total / books.size());
    return 0;
}
