/*
 * Tests AudibleService::refreshCovers against a real library store behind a LibraryStoreActor. A
 * run first makes a database backup, then visits the audiobooks in list order and looks for a
 * cover through CoverFinder's sources. When the image downloads, it writes the new URL and
 * artwork; titles with no cover, a failed search or an image that never arrives keep their artwork
 * and count as retained. A failing backup, a failing database write or a cancellation ends the run
 * with that error, leaving covers already written in place. One fake server answers every search
 * endpoint and another serves the images.
 */
#include "book_catalog_search.h"
#include "cover_finder.h"
#include "cover_refresh.h"
#include "database_error.h"
#include "library_store.h"
#include "library_store_actor.h"
#include "sqlite_database.h"

#include "error_capture.h"
#include "fake_http_server.h"
#include "search_peers.h"
#include "temp_environment.h"
#include "transport_error.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QHash>
#include <QImage>

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <type_traits>

using namespace Qt::StringLiterals;

// Prints the three counts in GoogleTest failure messages.
void PrintTo(const CoverRefreshResult& result, std::ostream* out)
{
    *out << "{total " << result.total << ", updated " << result.updated << ", retained " << result.retained << "}";
}

namespace {

QByteArray pngOf(const QColor& colour)
{
    // A small portrait image in a single colour, so each colour yields its own PNG bytes and the
    // stored artwork shows which image was written.
    QImage image(6, 9, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// The artwork every test audiobook starts with, and what untouched titles must still hold.
const QByteArray oldArtwork = pngOf(Qt::gray);
const QByteArray noResults = R"({"resultCount": 0, "results": []})";
const QByteArray noDocs = R"({"numFound": 0, "docs": []})";

// A prepared library behind its serialising front. The iTunes search answers the titles listed in
// `storeCovers` with a cover on the image server; every other search finds nothing.
class CoverRefreshTest : public TempEnvironmentTest {
protected:
    void SetUp() override
    {
        TempEnvironmentTest::SetUp();
        auto library = std::make_unique<LibraryStore>(path(u"library"_s));
        // prepare is called on the store before the actor takes ownership of it.
        library->prepare(false);
        m_store = std::make_unique<LibraryStoreActor>(std::move(library));
        // All three endpoints point at the single search server. The overrides are created here
        // because the server members already exist, and they are released in TearDown.
        m_itunes.emplace(CoverFinder::appleBooksEndpoint().overrideBase(search.baseUrl()));
        m_openLibrary.emplace(BookCatalogService::searchEndpoint().overrideBase(search.baseUrl()));
        m_openLibraryCovers.emplace(BookCatalogService::coversEndpoint().overrideBase(search.baseUrl()));
        // Open Library never finds anything, so each cover here comes from the iTunes route or
        // from the user's own book.
        SearchPeers::serveOpenLibrarySearch(search, noDocs);
        // The term begins with the title, so a prefix match finds the listed title; titles that
        // are not listed get no results.
        search.route(SearchPeers::iTunesSearchPath, [this](const FakeHttpRequest& request) {
            const QString term = request.queryValue(u"term"_s).value_or(QString());
            for (auto cover = storeCovers.cbegin(); cover != storeCovers.cend(); ++cover) {
                if (!term.startsWith(cover.key()))
                    continue;
                // An empty path in storeCovers stands for a failing search and answers HTTP 500.
                if (cover.value().isEmpty())
                    return FakeHttpResponse::withStatus(500);
                // Paths such as /art/1.png have no size segment to rewrite, so the stored cover
                // URL is images.url of the path, as the tests expect.
                const QByteArray result = R"({"trackName": ")" + cover.key().toUtf8() + R"(", "artworkUrl100": ")"
                    + images.url(cover.value().toUtf8()).toEncoded() + R"("})";
                return SearchPeers::json(R"({"resultCount": 1, "results": [)" + result + "]}");
            }
            return SearchPeers::json(noResults);
        });
    }

    // Releases in reverse order of SetUp, with the store released before the base TearDown runs.
    void TearDown() override
    {
        m_openLibraryCovers.reset();
        m_openLibrary.reset();
        m_itunes.reset();
        m_store.reset();
        TempEnvironmentTest::TearDown();
    }

    template <class Operation> auto onStore(Operation operation)
    {
        // A void operation is only waited for; otherwise its result is returned, so every call
        // blocks until the actor has run it.
        if constexpr (std::is_void_v<std::invoke_result_t<Operation&, LibraryStore&>>)
            m_store->run(std::move(operation)).waitForFinished();
        else
            return m_store->run(std::move(operation)).result();
    }

    void addAudiobook(const QString& asin, const QString& title, const QString& author = u"Mara Quell"_s)
    {
        // Each ASIN gets its own original cover URL, so an untouched title's URL can be predicted
        // later.
        const AudibleCatalogBook book { .asin = asin,
            .title = title,
            .author = author,
            .coverURL = QUrl(u"https://m.media-amazon.example/"_s + asin + u".jpg"_s) };
        onStore([book](LibraryStore& store) { store.addAudiobook(book, u"read"_s, std::nullopt, oldArtwork); });
    }

    QList<Audiobook> audiobooks()
    {
        return onStore([](LibraryStore& store) { return store.audiobooks(); });
    }

    Audiobook audiobook(const QString& asin)
    {
        for (const Audiobook& audiobook : audiobooks())
            if (audiobook.asin == asin)
                return audiobook;
        // Records a non-fatal failure and returns an empty record, so the caller's expectations
        // fail too instead of the test stopping.
        ADD_FAILURE() << "no audiobook " << asin.toStdString();
        return {};
    }

    // The default token is never cancelled.
    CoverRefreshResult refresh(const CancellationToken& cancellation = CancellationToken())
    {
        return AudibleService::refreshCovers(*m_store, cancellation);
    }

    // Serves a distinct image at that path and returns it.
    QByteArray serveImage(const QString& imagePath, const QColor& colour)
    {
        const QByteArray png = pngOf(colour);
        images.respond(imagePath, FakeHttpResponse::ok(png, "image/png"));
        return png;
    }

    QStringList backups() const
    {
        // Counts the backup files made in the "Database Backups" directory of the library folder.
        return QDir(path(u"library/Database Backups"_s)).entryList({ u"*.db"_s }, QDir::Files);
    }

    FakeHttpServer search;
    FakeHttpServer images;
    // Title -> image path; an empty path makes the search fail.
    QHash<QString, QString> storeCovers;

private:
    std::unique_ptr<LibraryStoreActor> m_store;
    // Optional so the overrides can be set up in SetUp and dropped in TearDown in a chosen order.
    std::optional<ServiceEndpoint::Override> m_itunes;
    std::optional<ServiceEndpoint::Override> m_openLibrary;
    std::optional<ServiceEndpoint::Override> m_openLibraryCovers;
};

TEST_F(CoverRefreshTest, AnEmptyAudioLibraryReturnsZerosAfterTheBackupCheckWithoutAnyRequest)
{
    // All three counts are zero when there are no audiobooks.
    EXPECT_EQ(refresh(), (CoverRefreshResult { 0, 0, 0 }));
    // The backup is made even though there is nothing to refresh.
    EXPECT_EQ(backups().size(), 1);
    EXPECT_TRUE(search.requests().isEmpty());
    EXPECT_TRUE(images.requests().isEmpty());
}

TEST_F(CoverRefreshTest, ReplacesFoundCoversAndKeepsTheArtworkOfEveryOtherTitle)
{
    enum class Outcome { updated, nothingFound, searchFails, downloadMissing, ownBook };
    struct Case {
        QString title;
        Outcome outcome;
    };
    const Case cases[] {
        { u"The Glass Orchard"_s, Outcome::updated },
        { u"Salt and Iron"_s, Outcome::nothingFound },
        { u"The Quiet Meridian"_s, Outcome::updated },
        { u"Harbor of Lanterns"_s, Outcome::downloadMissing },
        { u"A River Made of Ash"_s, Outcome::ownBook },
        { u"Winter at Coldwater"_s, Outcome::updated },
        { u"The Cartographer's Debt"_s, Outcome::searchFails },
        { u"Nine Bells for Morrow"_s, Outcome::updated },
        { u"Letters from the Shoal"_s, Outcome::updated },
        { u"Under the Copper Sky"_s, Outcome::updated },
    };

    // Titles absent from these maps must keep their original URL and oldArtwork.
    QHash<QString, QByteArray> expectedArtwork;
    QHash<QString, QUrl> expectedURL;
    int number = 0;
    for (const Case& testCase : cases) {
        const QString asin = u"B0AUDIO%1"_s.arg(++number);
        const QString imagePath = u"/art/%1.png"_s.arg(number);
        addAudiobook(asin, testCase.title);
        switch (testCase.outcome) {
        case Outcome::updated:
            storeCovers.insert(testCase.title, imagePath);
            // Hues 30 apart give each updated title a different image.
            expectedArtwork.insert(asin, serveImage(imagePath, QColor::fromHsv(number * 30, 200, 200)));
            expectedURL.insert(asin, images.url(imagePath.toUtf8()));
            break;
        case Outcome::ownBook: {
            // The iTunes store offers a cover too; the user's own book comes first.
            storeCovers.insert(testCase.title, u"/art/store.png"_s);
            serveImage(u"/art/store.png"_s, Qt::red);
            expectedArtwork.insert(asin, serveImage(imagePath, Qt::blue));
            expectedURL.insert(asin, images.url(imagePath.toUtf8()));
            // The manual book's source cover URL is the image this audiobook must end with.
            const ManualBookDraft draft { .title = testCase.title,
                .author = u"Mara Quell"_s,
                .shelf = u"read"_s,
                .userRating = 0,
                .notes = QString(),
                .sourceCoverURL = images.url(imagePath.toUtf8()) };
            onStore([draft](LibraryStore& store) { store.addManualBook(draft, std::nullopt); });
            break;
        }
        // The search returns an image path the image server never serves.
        case Outcome::downloadMissing:
            storeCovers.insert(testCase.title, imagePath);
            break;
        // An empty path makes the iTunes search answer HTTP 500.
        case Outcome::searchFails:
            storeCovers.insert(testCase.title, QString());
            break;
        case Outcome::nothingFound:
            break;
        }
    }

    // Of the ten titles, six found through the search plus the own book make 7 updated. The three
    // with nothing found, a failed search or an undownloadable image are retained, and none of
    // them ended the run.
    EXPECT_EQ(refresh(), (CoverRefreshResult { 10, 7, 3 }));

    number = 0;
    for (const Case& testCase : cases) {
        const QString asin = u"B0AUDIO%1"_s.arg(++number);
        SCOPED_TRACE(testCase.title.toStdString());
        const Audiobook stored = audiobook(asin);
        EXPECT_EQ(stored.coverURL,
            expectedURL.value(asin, QUrl(u"https://m.media-amazon.example/"_s + asin + u".jpg"_s)));
        EXPECT_EQ(stored.coverData, expectedArtwork.value(asin, oldArtwork));
    }
    // The own book's title was never searched for.
    for (const FakeHttpRequest& request : search.requests())
        EXPECT_FALSE(request.queryValue(u"term"_s).value_or(QString()).startsWith(u"A River Made of Ash"_s));
    // The store image was never downloaded either.
    for (const FakeHttpRequest& request : images.requests())
        EXPECT_NE(request.path, u"/art/store.png"_s);
}

TEST_F(CoverRefreshTest, AFailingCoverUpdateStopsTheRunAndKeepsTheCoversAlreadyWritten)
{
    for (int number = 1; number <= 4; ++number) {
        // The titles run from "Orchard Volume A" to "D"; none is a prefix of another, so each
        // search matches only its own entry.
        const QString title = u"Orchard Volume %1"_s.arg(QChar(u'A' + number - 1));
        addAudiobook(u"B0AUDIO%1"_s.arg(number), title);
        const QString imagePath = u"/art/%1.png"_s.arg(number);
        storeCovers.insert(title, imagePath);
        serveImage(imagePath, QColor::fromHsv(number * 60, 200, 200));
    }
    const QList<Audiobook> before = audiobooks();
    ASSERT_EQ(before.size(), 4);
    // The trigger is added through a separate connection on the store's database file, run on the
    // actor. It aborts any cover_data update of the third audiobook.
    onStore([id = before[2].id](LibraryStore& store) {
        SQLiteDatabase database(store.databaseLocation(), false);
        database.executeScript(u"CREATE TRIGGER refuse_cover BEFORE UPDATE OF cover_data ON audible_books"
                               " WHEN OLD.id = %1 BEGIN SELECT RAISE(ABORT, 'cover refused'); END"_s.arg(id));
    });

    // The trigger's abort comes back from refresh as a DatabaseError.
    EXPECT_TRUE(errorOf<DatabaseError>([&] { refresh(); }));

    const QList<Audiobook> after = audiobooks();
    ASSERT_EQ(after.size(), 4);
    for (int index = 0; index < 4; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(after[index].id, before[index].id);
        // The two titles before the refused one were written and point at the local image server;
        // the third and fourth keep everything.
        if (index < 2) {
            EXPECT_NE(after[index].coverData, oldArtwork);
            EXPECT_EQ(after[index].coverURL->host(), u"127.0.0.1"_s);
        } else {
            EXPECT_EQ(after[index].coverData, oldArtwork);
            EXPECT_EQ(after[index].coverURL, before[index].coverURL);
        }
    }
}

TEST_F(CoverRefreshTest, AFailingBackupEndsTheRunBeforeAnyCoverChanges)
{
    addAudiobook(u"B0AUDIO1"_s, u"The Glass Orchard"_s);
    storeCovers.insert(u"The Glass Orchard"_s, u"/art/1.png"_s);
    serveImage(u"/art/1.png"_s, Qt::green);
    // A file stands where the backup folder's parent should be.
    writeFile(path(u"blocked"_s), "not a folder");
    // The backup folder would sit under a file, so creating it fails.
    onStore([this](LibraryStore& store) { store.setSetting(u"backupPath"_s, path(u"blocked/backups"_s)); });

    // The backup failure ends the refresh with an error.
    EXPECT_TRUE(errorOf<QuorvelError>([&] { refresh(); }));

    EXPECT_EQ(audiobook(u"B0AUDIO1"_s).coverData, oldArtwork);
    // Nothing was searched, so the backup comes before any cover lookup.
    EXPECT_TRUE(search.requests().isEmpty());
}

// Cancelled while a download waits: the run ends with the cancellation, the covers written
// before it stay, and the title under way keeps its artwork.
TEST_F(CoverRefreshTest, CancellingEndsTheRunAndKeepsWhatWasWritten)
{
    addAudiobook(u"B01"_s, u"A Lantern for Alpha"_s);
    addAudiobook(u"B02"_s, u"The Beta Meridian"_s);
    storeCovers.insert(u"A Lantern for Alpha"_s, u"/art/a.png"_s);
    storeCovers.insert(u"The Beta Meridian"_s, u"/art/b.png"_s);
    const QByteArray alpha = serveImage(u"/art/a.png"_s, Qt::green);
    // The second image is held, so the run is waiting on its download when it is cancelled.
    images.respond(u"/art/b.png"_s, FakeHttpResponse::held(FakeHttpResponse::ok(pngOf(Qt::blue), "image/png")));

    CancellationToken cancellation;
    // Runs on another thread so this one can cancel; the lambda's copy of the token must see the
    // cancel made on the original.
    std::future<CoverRefreshResult> running
        = std::async(std::launch::async, [this, cancellation] { return refresh(cancellation); });
    // The second image is asked for only after the first title's cover was written.
    ASSERT_TRUE(images.waitForRequests(2));
    cancellation.cancel();

    // get rethrows the error that ended the run on the other thread.
    const auto error = errorOf<TransportError>([&] { running.get(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), TransportError::Kind::cancelled);
    EXPECT_EQ(audiobook(u"B01"_s).coverData, alpha);
    EXPECT_EQ(audiobook(u"B02"_s).coverData, oldArtwork);
}

}
