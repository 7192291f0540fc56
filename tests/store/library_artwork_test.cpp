/*
 * Tests the artwork cache side of LibraryStore against the fixture's database. Rows go straight
 * into goodreads_books and audible_books. The requests from artworkRequestsNeedingCache are turned
 * into comparable Listed values, storeArtwork writes bytes and their source back, and
 * artworkCoverage counts the stored covers. The cases cover an empty library, which rows are
 * listed and which address each carries, storing and re-listing covers, and the error raised when
 * the store was never opened.
 */
#include "database_error.h"
#include "library_store.h"

#include "error_capture.h"
#include "library_fixture.h"

#include <functional>
#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// Source value stored with a drawn cover. The tests treat a row holding it as still needing a
// download whenever an address is known.
const QString placeholder = QStringLiteral("generated:placeholder");

// What a request says, in a form that compares and prints.
struct Listed {
    QString kind;
    qint64 id;
    QString title;
    // Uses the FullyEncoded form, so an expected address must already be fully encoded to compare
    // equal.
    QString sourceURL; // "-" when absent

    bool operator==(const Listed&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Listed& listed)
    {
        return out << listed.kind.toStdString() << " " << listed.id << " '" << listed.title.toStdString() << "' "
                   << listed.sourceURL.toStdString();
    }
};

class LibraryArtworkTest : public LibraryFixture {
protected:
    // The title doubles as goodreads_id, so titles within one test must differ. A
    // default-constructed source argument leaves cover_data_source empty, which the tests treat as
    // not yet downloaded.
    qint64 addBook(const QString& title, const SQLiteValue& coverURL, const SQLiteValue& imageURL,
        const SQLiteValue& bytes, const SQLiteValue& source = {})
    {
        return insert(QStringLiteral("goodreads_books"),
            { { "goodreads_id", title }, { "title", title }, { "cover_url", coverURL },
                { "goodreads_image_url", imageURL }, { "cover_data", bytes }, { "cover_data_source", source } });
    }

    qint64 addAudiobook(
        const SQLiteValue& title, const SQLiteValue& coverURL, const SQLiteValue& bytes, const SQLiteValue& source = {})
    {
        // The counter makes each asin unique (B01, B02, ...), so audiobooks may share titles or
        // have none.
        return insert(QStringLiteral("audible_books"),
            { { "asin", QStringLiteral("B0%1").arg(++m_asins) }, { "title", title }, { "cover_url", coverURL },
                { "cover_data", bytes }, { "cover_data_source", source } });
    }

    // Keeps the store's order. Tests compare whole vectors, so a change in listing order fails
    // them.
    std::vector<Listed> listed()
    {
        std::vector<Listed> result;
        for (const ArtworkRequest& request : store->artworkRequestsNeedingCache()) {
            result.push_back({ request.kind.rawValue(), request.id, request.title,
                request.sourceURL ? request.sourceURL->toString(QUrl::FullyEncoded) : QStringLiteral("-") });
        }
        return result;
    }

private:
    int m_asins = 0;
};

TEST_F(LibraryArtworkTest, AnEmptyLibraryNeedsNothingAndCountsNothing)
{
    EXPECT_TRUE(store->artworkRequestsNeedingCache().isEmpty());
    // An empty library yields no requests and both coverage counts are zero.
    EXPECT_EQ(store->artworkCoverage(), (ArtworkCoverage { 0, 0 }));
}

TEST_F(LibraryArtworkTest, MissingEmptyAndRetryablePlaceholderCoversAreListed)
{
    const QByteArray jpeg("\xff\xd8\xff", 3);
    const QString coverURL = QStringLiteral("https://covers.example/a.jpg");
    const QString imageURL = QStringLiteral("https://images.example/a.jpg");
    // cover_url wins over goodreads_image_url when both are set.
    const qint64 noBytes = addBook("no bytes", coverURL, imageURL, {});
    const qint64 imageOnly = addBook("image only", {}, imageURL, {});
    const qint64 emptyBlob = addBook("empty blob", {}, {}, QByteArray());
    // An empty cover address still hides the image address, and is no URL.
    const qint64 emptyAddress = addBook("empty address", QString(""), imageURL, {});
    // An address that does not parse as a URL is still listed, with no source URL ("-").
    const qint64 invalidAddress = addBook("invalid address", QStringLiteral("not a url"), {}, {});
    const qint64 retryPlaceholder = addBook("placeholder with address", {}, imageURL, jpeg, placeholder);
    // Placeholders without any address are left out, since a retry has nothing to fetch.
    addBook("placeholder without address", {}, {}, jpeg, placeholder);
    addBook("downloaded", coverURL, {}, jpeg, coverURL);

    const qint64 untitled = addAudiobook({}, coverURL, {});
    const qint64 audioPlaceholder = addAudiobook(u"audio placeholder"_s, coverURL, jpeg, placeholder);
    addAudiobook(u"audio placeholder without address"_s, {}, jpeg, placeholder);
    const qint64 audioEmpty = addAudiobook(u"audio empty"_s, {}, QByteArray());
    addAudiobook(u"audio downloaded"_s, coverURL, jpeg, coverURL);

    // Expected order is books first and then audiobooks, each in insertion order.
    const std::vector<Listed> expected {
        { "book", noBytes, "no bytes", coverURL },
        { "book", imageOnly, "image only", imageURL },
        { "book", emptyBlob, "empty blob", "-" },
        { "book", emptyAddress, "empty address", "-" },
        { "book", invalidAddress, "invalid address", "-" },
        { "book", retryPlaceholder, "placeholder with address", imageURL },
        { "audiobook", untitled, "", coverURL },
        { "audiobook", audioPlaceholder, "audio placeholder", coverURL },
        { "audiobook", audioEmpty, "audio empty", "-" },
    };
    EXPECT_EQ(listed(), expected);
    // Placeholders hold bytes and count; empty blobs do not.
    EXPECT_EQ(store->artworkCoverage(), (ArtworkCoverage { 3, 3 }));
}

TEST_F(LibraryArtworkTest, StoredCoversLeaveTheListUnlessTheyArePlaceholdersWithAnAddress)
{
    const QString url = QStringLiteral("https://covers.example/1.jpg");
    const qint64 book = addBook("book", url, {}, {});
    const qint64 bookWithoutAddress = addBook("book without address", {}, {}, {});
    const qint64 audiobook = addAudiobook(u"audio"_s, url, {});
    const qint64 audiobookWithoutAddress = addAudiobook(u"audio without address"_s, {}, {});
    // Both tables start their ids at 1: only the request's kind picks the table.
    ASSERT_EQ(book, audiobook);

    for (const ArtworkRequest& request : store->artworkRequestsNeedingCache()) {
        // Rows without an address get the placeholder as their source. After the loop, every
        // listed row holds bytes.
        const QString source = request.sourceURL ? request.sourceURL->toString() : placeholder;
        store->storeArtwork(QByteArray("bytes of ") + request.title.toUtf8(), request, source);
    }
    // Id 999 matches no row, and the coverage check below shows that nothing is added.
    store->storeArtwork("ignored", ArtworkRequest { ArtworkKind::book, 999, "gone" }, placeholder);

    EXPECT_EQ(row("goodreads_books", book).value(u"cover_data"), SQLiteValue(QByteArray("bytes of book")));
    EXPECT_EQ(row("goodreads_books", book).string(u"cover_data_source"), url);
    EXPECT_EQ(row("audible_books", audiobook).value(u"cover_data"), SQLiteValue(QByteArray("bytes of audio")));
    EXPECT_EQ(row("goodreads_books", bookWithoutAddress).string(u"cover_data_source"), placeholder);
    // Two books and two audiobooks now hold bytes.
    EXPECT_EQ(store->artworkCoverage(), (ArtworkCoverage { 2, 2 }));
    EXPECT_TRUE(listed().empty());
    // Storing artwork records nothing in field_provenance.
    EXPECT_EQ(count("SELECT COUNT(*) FROM field_provenance"), 0);

    // A placeholder drawn while an address is known stays a candidate for the next run.
    store->storeArtwork("drawn", { ArtworkKind::audiobook, audiobook, "audio" }, placeholder);
    // Only the audiobook is listed again, because it has a cover_url. Its placeholder source marks
    // it for a retry.
    EXPECT_EQ(listed(), (std::vector<Listed> { { "audiobook", audiobook, "audio", url } }));
    // The placeholder row without an address stays off the list.
    EXPECT_EQ(row("audible_books", audiobookWithoutAddress).string(u"cover_data_source"), placeholder);
}

TEST_F(LibraryArtworkTest, EveryOperationNeedsAnOpenDatabase)
{
    // The store is built on a path but never opened, so every operation below must fail.
    LibraryStore unprepared(path("unprepared"));
    const std::pair<const char*, std::function<void()>> operations[] = {
        { "artworkRequestsNeedingCache", [&] { unprepared.artworkRequestsNeedingCache(); } },
        { "storeArtwork",
            [&] {
                unprepared.storeArtwork("b", { ArtworkKind::book, 1, "t" }, placeholder);
            } },
        { "artworkCoverage", [&] { unprepared.artworkCoverage(); } },
    };
    for (const auto& [name, operation] : operations) {
        // errorOf runs the operation and returns the DatabaseError it raised, or nothing if none
        // was raised. The name is printed with each failure so the broken operation can be
        // identified.
        const std::optional<DatabaseError> error = errorOf<DatabaseError>(operation);
        ASSERT_TRUE(error.has_value()) << name;
        EXPECT_EQ(error->kind(), DatabaseError::Kind::missingDatabase) << name;
    }
}

}
