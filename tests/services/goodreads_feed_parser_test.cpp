/*
 * Tests the Goodreads feed parser in three ways: whole RSS documents (fixture files or documents
 * built here) go through parse and are judged by books(), isValidFeed() and endedEarly(); single
 * items go through makeBook as maps of element name to text, to pin each field rule; and
 * replacingSeriesSuffix is checked alone. The helpers in the anonymous namespace supply these
 * inputs, and bookFrom adds the book id that makeBook needs before it yields a record. The last
 * test feeds every stored fuzz input through the fuzzer's own entry point.
 */
#include "feed_fuzz_entry.h"
#include "goodreads_feed_parser.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>
#include <QStringList>

#include <gtest/gtest.h>

#include <ostream>

// Googletest calls this overload to show a GoodreadsFeedBook when an EXPECT_EQ on books fails, so
// a mismatch lists every field by name instead of raw bytes.
void PrintTo(const GoodreadsFeedBook& book, std::ostream* out)
{
    // Quotes a present value and writes none for an absent one, so an empty string and a missing
    // value print differently; plain QString fields reach it through the implicit conversion to
    // optional.
    const auto text = [](const std::optional<QString>& value) {
        return value ? "\"" + value->toStdString() + "\"" : std::string("none");
    };
    // Turns a present address into its text and reuses the text lambda, so addresses print quoted
    // or as none like the other fields.
    const auto url = [&](const std::optional<QUrl>& value) {
        return text(value ? std::optional(value->toString()) : std::nullopt);
    };
    // Generic, so one lambda serves both the optional double average rating and the optional
    // whole-number fields through std::to_string.
    const auto number = [](const auto& value) { return value ? std::to_string(*value) : std::string("none"); };
    *out << "{id " << text(book.goodreadsID) << ", title " << text(book.title) << ", author " << text(book.author)
         << ", isbn " << text(book.isbn) << ", shelf " << text(book.shelf) << ", rating " << book.userRating
         << ", average " << number(book.averageRating) << ", pages " << number(book.numberOfPages) << ", summary "
         << text(book.summary) << ", page " << url(book.goodreadsURL) << ", year " << number(book.publishedYear)
         << ", cover " << url(book.coverURL) << ", image " << url(book.goodreadsImageURL) << ", readAt "
         << text(book.readAt) << ", added " << text(book.dateAdded) << "}";
}

namespace {

QByteArray fixture(const char* name)
{
    // The fixture folder macro must be a string literal, since it is joined to the feeds subfolder
    // by literal concatenation inside QStringLiteral.
    QFile file(QStringLiteral(QUORVEL_TEST_FIXTURES "/feeds/") + QLatin1String(name));
    // A missing fixture is a non-fatal failure; the read that follows then returns empty bytes, so
    // the calling test goes on and reports its own mismatches too.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "missing fixture " << name;
    return file.readAll();
}

// Builds a parser with the optional fallback shelf, runs parse once on the whole document and
// returns the parser, so callers read its results through the const accessors.
GoodreadsXMLParser parsed(const QByteArray& document, std::optional<QString> fallbackShelf = std::nullopt)
{
    GoodreadsXMLParser parser(std::move(fallbackShelf));
    parser.parse(document);
    return parser;
}

QStringList titles(const GoodreadsXMLParser& parser)
{
    QStringList result;
    // Collects titles in feed order, so comparisons against a QStringList also check how many
    // items were kept and in which order.
    for (const GoodreadsFeedBook& book : parser.books())
        result.append(book.title);
    return result;
}

QString allText(const GoodreadsFeedBook& book)
{
    // Absent addresses and absent optional texts become empty strings, so every field, present or
    // not, lands in the joined text and one contains check covers all of them.
    const auto url = [](const std::optional<QUrl>& value) { return value ? value->toString() : QString(); };
    return QStringList {book.goodreadsID, book.title, book.author, book.isbn.value_or(QString()), book.shelf,
        book.summary.value_or(QString()), book.goodreadsURL.toString(), url(book.coverURL),
        url(book.goodreadsImageURL), book.readAt.value_or(QString()), book.dateAdded.value_or(QString())}
        .join(u'|');
}

std::optional<GoodreadsFeedBook> bookFrom(QHash<QString, QString> values, std::optional<QString> fallback = {})
{
    // Keeps a book_id the caller gave, even an empty one, and otherwise sets it to 1, because
    // makeBook returns no record for an item without an id.
    values.insert(QStringLiteral("book_id"), values.value(QStringLiteral("book_id"), QStringLiteral("1")));
    return GoodreadsXMLParser(std::move(fallback)).makeBook(values);
}

QByteArray feedOf(const QByteArray& items)
{
    // Wraps item markup in a UTF-8 declaration and an rss channel; the closing tags take exactly
    // the last 16 bytes, which one of the early-end cases chops off.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\"><channel><title>Shelf</title>" + items
        + "</channel></rss>";
}

} // namespace

TEST(GoodreadsXMLParserTest, ReadsEveryItemWithABookIdIntoARecord)
{
    // The fixture feed must parse to a valid feed that ran to its end, with the three records
    // below in feed order.
    const GoodreadsXMLParser parser = parsed(fixture("shelf_feed.xml"));
    EXPECT_TRUE(parser.isValidFeed());
    EXPECT_EQ(parser.endedEarly(), std::nullopt);

    const GoodreadsFeedBook seriesBook {
        .goodreadsID = "101",
        .title = "Salt & Stone",
        .author = "Ines O'Hara",
        .isbn = "0312345678",
        .shelf = "currently-reading",
        .userRating = 4,
        .averageRating = 3.87,
        .numberOfPages = 352,
        .summary = "A harbour town & its keepers.\nBook three.",
        .goodreadsURL = QUrl("https://www.goodreads.com/book/show/101"),
        .publishedYear = 2011,
        .coverURL = QUrl("https://covers.example.org/books/101l.jpg"),
        .goodreadsImageURL = QUrl("https://covers.example.org/books/101l.jpg"),
        .readAt = "Sat, 02 Mar 2024 00:00:00 -0800",
        .dateAdded = "Tue, 09 Jan 2024 10:15:00 -0800",
    };
    // The placeholder record has an image address but no cover, and the plain record leaves every
    // optional field unset with a user rating of 5.
    const GoodreadsFeedBook placeholderBook {
        .goodreadsID = "202",
        .title = "Collected Letters (Annotated Edition)",
        .author = "Pell Arkwright",
        .shelf = "did-not-finish",
        .userRating = 0,
        .goodreadsURL = QUrl("https://www.goodreads.com/book/show/202"),
        .goodreadsImageURL = QUrl("https://assets.example.org/images/NoPhoto/book-111x148.png"),
    };
    const GoodreadsFeedBook plainBook {
        .goodreadsID = "303",
        .title = "Quiet Water",
        .author = "Lune Marsh",
        .shelf = "read",
        .userRating = 5,
        .goodreadsURL = QUrl("https://www.goodreads.com/book/show/303"),
    };
    ASSERT_EQ(parser.books().size(), 3);
    EXPECT_EQ(parser.books()[0], seriesBook);
    EXPECT_EQ(parser.books()[1], placeholderBook);
    EXPECT_EQ(parser.books()[2], plainBook);
}

TEST(GoodreadsXMLParserTest, AFallbackShelfGoesOnlyToItemsOnNoRecognisedShelf)
{
    // With to-read as fallback, only the third record takes it; the first two keep the shelves
    // named in their items.
    const GoodreadsXMLParser parser = parsed(fixture("shelf_feed.xml"), QStringLiteral("to-read"));
    QStringList shelves;
    for (const GoodreadsFeedBook& book : parser.books())
        shelves.append(book.shelf);
    EXPECT_EQ(shelves, QStringList({"currently-reading", "did-not-finish", "to-read"}));
}

TEST(GoodreadsXMLParserTest, ShelfIsTheFirstRecognisedNameInTheShelvesText)
{
    const struct {
        QString shelves;
        std::optional<QString> fallback;
        QString expected;
    } cases[] = {
        {"to-read, did-not-finish, currently-reading", std::nullopt, "currently-reading"},
        {"Favourites, TO-READ", std::nullopt, "to-read"},
        {"to-read did-not-finish", std::nullopt, "to-read"},
        {"did-not-finish-2023", "read", "did-not-finish"},
        {"favourites, read", "currently-reading", "currently-reading"},
        {"favourites", std::nullopt, "read"},
        {"", std::nullopt, "read"},
    };
    // The cases expect matching to ignore case (TO-READ gives to-read), to find did-not-finish
    // inside did-not-finish-2023, and, when no name is recognised, to use the fallback or else
    // read; a fallback even wins over a listed read shelf.
    for (const auto& c : cases) {
        const auto book = bookFrom({{"user_shelves", c.shelves}}, c.fallback);
        ASSERT_TRUE(book);
        EXPECT_EQ(book->shelf, c.expected) << c.shelves.toStdString();
    }
}

TEST(GoodreadsXMLParserTest, ASeriesNoteIsRemovedOnlyFromTheEndOfTheTitle)
{
    const struct {
        QString title;
        QString expected;
    } cases[] = {
        {"Salt & Stone (The Tidewater Saga, #3)", "Salt & Stone"},
        {"Salt & Stone  (Tidewater #12, part one) \n", "Salt & Stone"},
        {"Omnibus (#1-3)", "Omnibus"},
        {"Collected Letters (Annotated Edition)", "Collected Letters (Annotated Edition)"},
        {"Numbers (Volume #two)", "Numbers (Volume #two)"},
        {"Saga (Saga, #1) Reissued", "Saga (Saga, #1) Reissued"},
        {"Saga (Saga, #1) (Omnibus)", "Saga (Saga, #1) (Omnibus)"},
        {"  Plain  ", "Plain"},
    };
    // The cases expect only a final parenthesised group holding a # followed by a digit to be cut,
    // with the whitespace around it trimmed; (Volume #two) has no digit after the #, and a group
    // followed by more text or by another group stays.
    for (const auto& c : cases)
        EXPECT_EQ(replacingSeriesSuffix(c.title), c.expected) << c.title.toStdString();
}

TEST(GoodreadsXMLParserTest, ImageAddressPrefersTheLargeImageAndSkipsThePlaceholderAsCover)
{
    const struct {
        const char* label;
        QString large;
        QString small;
        std::optional<QUrl> image;
        bool isCover;
    } cases[] = {
        {"both", "https://c.example/l.jpg", "https://c.example/s.jpg", QUrl("https://c.example/l.jpg"), true},
        {"blank large", "  ", " https://c.example/s.jpg ", QUrl("https://c.example/s.jpg"), true},
        {"placeholder", "", "https://c.example/nophoto/book.png", QUrl("https://c.example/nophoto/book.png"), false},
        {"placeholder in capitals", "https://c.example/NOPHOTO.png", "", QUrl("https://c.example/NOPHOTO.png"), false},
        {"not an address", "https://c.example/a b.jpg", "https://c.example/s.jpg", std::nullopt, false},
        {"none", "", "", std::nullopt, false},
    };
    // Only book_large_image_url and book_image_url are set, so the image fields depend on these
    // two values alone.
    for (const auto& c : cases) {
        const auto book = bookFrom({{"book_large_image_url", c.large}, {"book_image_url", c.small}});
        ASSERT_TRUE(book);
        EXPECT_EQ(book->goodreadsImageURL, c.image) << c.label;
        // The cover equals the image address except for a nophoto placeholder in any letter case,
        // and for an invalid address, where both stay empty; an invalid large address is not
        // replaced by a valid small one.
        EXPECT_EQ(book->coverURL, c.isCover ? c.image : std::nullopt) << c.label;
    }
}

TEST(GoodreadsXMLParserTest, NumbersAreReadFromTheWholeText)
{
    const struct {
        QString text;
        std::optional<double> decimal;
        std::optional<qint64> whole;
    } cases[] = {
        {"352", 352, 352},
        {"3.87", 3.87, std::nullopt},
        {"-44", -44, -44},
        {"", std::nullopt, std::nullopt},
        {"1,024", std::nullopt, std::nullopt},
        {"352 pages", std::nullopt, std::nullopt},
        {" 4", std::nullopt, std::nullopt},
        {"c. 1890", std::nullopt, std::nullopt},
        {"nan", std::nullopt, std::nullopt},
        {"inf", std::nullopt, std::nullopt},
        {"99999999999999999999", 1e20, std::nullopt},
    };
    // The same text goes into all four numeric elements, so one row checks the decimal and
    // whole-number readers together.
    for (const auto& c : cases) {
        const auto book = bookFrom({{"user_rating", c.text}, {"average_rating", c.text}, {"num_pages", c.text},
            {"book_published", c.text}});
        ASSERT_TRUE(book);
        const std::string label = c.text.toStdString();
        // An unreadable rating gives a user rating of 0, not an absent one; the other three fields
        // become absent. The whole text must parse: a leading space, a thousands comma, trailing
        // words, nan and inf are all rejected.
        EXPECT_EQ(book->userRating, c.decimal.value_or(0)) << label;
        EXPECT_EQ(book->averageRating, c.decimal) << label;
        EXPECT_EQ(book->numberOfPages, c.whole) << label;
        // 99999999999999999999 still reads as the double 1e20 but is too large for qint64, so the
        // whole-number fields stay empty, as they do for 3.87.
        EXPECT_EQ(book->publishedYear, c.whole) << label;
    }
}

TEST(GoodreadsXMLParserTest, ItemsWithoutABookIdAreSkippedAndIsbnZeroIsNoIsbn)
{
    // Both an item with no book_id and one whose book_id is empty give no record.
    EXPECT_FALSE(GoodreadsXMLParser(std::nullopt).makeBook({}));
    EXPECT_FALSE(GoodreadsXMLParser(std::nullopt).makeBook({{"title", "No Id"}, {"book_id", ""}}));

    // The ISBN is trimmed first, so 0 padded with spaces is treated like 0, and blank or empty
    // text like no ISBN.
    for (const QString isbn : {"0", " 0 ", "   ", ""})
        EXPECT_EQ(bookFrom({{"isbn", isbn}})->isbn, std::nullopt) << isbn.toStdString();
    EXPECT_EQ(bookFrom({{"isbn", " 0345391802 "}})->isbn, QString("0345391802"));
}

TEST(GoodreadsXMLParserTest, SummaryIsPlainTextOfAtMost500CharactersAndAMarker)
{
    // The plain text is 499 letters, an ampersand decoded from &amp; and b: 501 characters. The
    // summary keeps the first 500, ending with the ampersand, and appends three dots.
    const QString description = "<p>" + QString(499, u'a') + "&amp;b</p>";
    EXPECT_EQ(bookFrom({{"book_description", description}})->summary, QString(499, u'a') + "&...");
    // Markup that leaves only whitespace as text gives no summary at all.
    EXPECT_EQ(bookFrom({{"book_description", "<br/><p>\n</p>"}})->summary, std::nullopt);
}

TEST(GoodreadsXMLParserTest, PageAddressHoldsTheBookIdAsOnePathSegment)
{
    const struct {
        QString id;
        QByteArray path;
    } cases[] = {
        {"101", "/book/show/101"},
        {"101.Salt_and_Stone", "/book/show/101.Salt_and_Stone"},
        {"12 /../x?y=1#z", "/book/show/12%20%2F..%2Fx%3Fy%3D1%23z"},
        {"@evil.example:80/%41", "/book/show/%40evil.example%3A80%2F%2541"},
        {QString::fromUtf8("7-Über"), "/book/show/7-%C3%9Cber"},
    };
    // Each id must stay one path segment after /book/show/: space, slash, question mark, hash,
    // percent, at sign and colon are percent-encoded and non-ASCII goes out as UTF-8 bytes, so the
    // host stays fixed and no query or fragment appears.
    for (const auto& c : cases) {
        const auto book = bookFrom({{"book_id", c.id}});
        ASSERT_TRUE(book);
        const QUrl& page = book->goodreadsURL;
        EXPECT_TRUE(page.isValid()) << c.path.toStdString();
        EXPECT_EQ(page.toEncoded(), "https://www.goodreads.com" + c.path);
        EXPECT_EQ(page.host(), "www.goodreads.com");
        EXPECT_FALSE(page.hasQuery());
        EXPECT_FALSE(page.hasFragment());
        // The record keeps the raw id; only the page address is encoded.
        EXPECT_EQ(book->goodreadsID, c.id);
    }
}

TEST(GoodreadsXMLParserTest, ElementNamesAreMatchedExactlyAndOnlyInsideItems)
{
    // The book_id and author_name outside any item must be ignored, and title elements differing
    // in case or prefix must not fill the title.
    const GoodreadsXMLParser parser = parsed(feedOf(R"(
        <book_id>99</book_id><author_name>Channel Author</author_name>
        <item>
          <book_id>1</book_id><title>Right</title>
          <Title>Wrong case</Title><dc:title>Wrong prefix</dc:title><TITLE>Wrong again</TITLE>
        </item>
        <item><book_id>2</book_id></item>)"));
    ASSERT_EQ(parser.books().size(), 2);
    EXPECT_EQ(parser.books()[0].title, "Right");
    // An item without title or author elements gives empty strings for both.
    EXPECT_EQ(parser.books()[1].title, "");
    EXPECT_EQ(parser.books()[1].author, "");
}

TEST(GoodreadsXMLParserTest, ADocumentThatBreaksOffKeepsTheItemsCompletedBeforeTheBreak)
{
    QByteArray runawayEntity = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY l0 \"lol\">";
    // Each level names the one below ten times, so l1 holds 30 characters and l9 three billion;
    // the reader is expected to stop on its expansion limit.
    for (int level = 1; level <= 9; ++level)
        runawayEntity += QString("<!ENTITY l%1 \"%2\">").arg(level).arg(QString("&l%1;").arg(level - 1).repeated(10)).toUtf8();
    runawayEntity += "]><rss><channel><item><book_id>1</book_id><title>First</title></item>"
                     "<item><book_id>2</book_id><title>&l9;</title></item>"
                     "<item><book_id>3</book_id><title>Third</title></item></channel></rss>";

    const struct {
        const char* label;
        QByteArray document;
        QStringList titles;
        std::optional<QString> error;
    } cases[] = {
        {"cut off inside an item", fixture("truncated_feed.xml"), {"Kept Before The Break"},
            "Premature end of document."},
        {"cut off between items", feedOf("<item><book_id>1</book_id><title>First</title></item>").chopped(16),
            {"First"}, "Premature end of document."},
        {"unclosed item after two good ones",
            feedOf("<item><book_id>1</book_id><title>First</title></item>"
                   "<item><book_id>2</book_id><title>Second</title></item>"
                   "<item><book_id>3</book_id><title>Never closed</title>"),
            {"First", "Second"}, "Opening and ending tag mismatch."},
        {"badly encoded byte", feedOf("<item><book_id>1</book_id><title>First</title></item>"
                                      "<item><book_id>2</book_id><title>Bad \xff byte</title></item>"
                                      "<item><book_id>3</book_id><title>Third</title></item>"),
            {"First"}, "Encountered incorrectly encoded content."},
        {"undeclared entity", feedOf("<item><book_id>1</book_id><title>First</title></item>"
                                     "<item><book_id>2</book_id><title>A&nbsp;B</title></item>"
                                     "<item><book_id>3</book_id><title>Third</title></item>"),
            {"First"}, "Entity 'nbsp' not declared."},
        {"runaway entity expansion", runawayEntity, {"First"},
            "Entity expands to more characters than the entity expansion limit."},
        {"mismatched tag", feedOf("<item><book_id>1</book_id><title>First</title></item>"
                                  "<item><book_id>2</book_id><title>Second</item>"),
            {"First"}, "Opening and ending tag mismatch."},
    };
    // In every case the channel opened before the break, so the feed stays valid, every item
    // closed before the break is kept, and endedEarly holds the error text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const GoodreadsXMLParser parser = parsed(c.document);
        EXPECT_TRUE(parser.isValidFeed());
        EXPECT_EQ(titles(parser), c.titles);
        EXPECT_EQ(parser.endedEarly(), c.error) << parser.endedEarly().value_or("none").toStdString();
    }
}

TEST(GoodreadsXMLParserTest, ADocumentInAnotherEncodingIsReadInFull)
{
    // The é is one byte, 0xE9, that is invalid as UTF-8, so the title comes out right only if the
    // declared Latin-1 is used to decode it.
    const GoodreadsXMLParser parser
        = parsed("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel>"
                 "<item><book_id>1</book_id><title>Caf\xe9 Stories</title></item>"
                 "<item><book_id>2</book_id><title>Second</title></item></channel></rss>");
    EXPECT_TRUE(parser.isValidFeed());
    EXPECT_EQ(titles(parser), QStringList({QString::fromUtf8("Café Stories"), "Second"}));
}

TEST(GoodreadsXMLParserTest, AByteOrderMarkDecidesTheEncodingOverTheDeclaration)
{
    // Beyond Latin-1, and beyond the BMP so that UTF-16 needs a surrogate pair.
    const QString title = QString::fromUtf8("Caf\xc3\xa9 \xe2\x80\x93 \xf0\x9d\x84\x9e Notes");
    // Builds the document as text with the given declaration and the shared title; the second
    // title can be swapped to place a marker for cutting.
    const auto document = [&](const char* declared, const QString& secondTitle = "Second") {
        return QString("<?xml version=\"1.0\" encoding=\"%1\"?><rss><channel>"
                       "<item><book_id>1</book_id><title>%2</title></item>"
                       "<item><book_id>2</book_id><title>%3</title></item></channel></rss>")
            .arg(declared, title, secondTitle);
    };
    // Encodes without a byte order mark, so each case chooses its own mark, or none, in front.
    const auto encoded = [](const QString& text, QStringConverter::Encoding encoding) {
        QStringEncoder encoder(encoding);
        return QByteArray(encoder(text));
    };
    const QByteArray utf8Mark = "\xEF\xBB\xBF";
    const QByteArray littleEndianMark = "\xFF\xFE";
    const QByteArray bigEndianMark = "\xFE\xFF";
    constexpr auto utf8 = QStringConverter::Utf8;
    constexpr auto littleEndian = QStringConverter::Utf16LE;
    constexpr auto bigEndian = QStringConverter::Utf16BE;

    const struct {
        const char* label;
        QByteArray document;
    } readInFull[] = {
        {"UTF-16LE mark under a UTF-8 declaration", littleEndianMark + encoded(document("UTF-8"), littleEndian)},
        {"UTF-16BE mark under a UTF-8 declaration", bigEndianMark + encoded(document("UTF-8"), bigEndian)},
        {"UTF-8 mark under a UTF-16 declaration", utf8Mark + encoded(document("UTF-16"), utf8)},
        {"UTF-8 mark under a Latin-1 declaration", utf8Mark + encoded(document("ISO-8859-1"), utf8)},
        {"UTF-16LE mark under a UTF-16 declaration", littleEndianMark + encoded(document("UTF-16"), littleEndian)},
        {"UTF-16BE mark under a UTF-16 declaration", bigEndianMark + encoded(document("UTF-16"), bigEndian)},
        {"UTF-8 mark under a UTF-8 declaration", utf8Mark + encoded(document("UTF-8"), utf8)},
        {"UTF-8 without a mark", encoded(document("UTF-8"), utf8)},
    };
    // Each document must decode by its mark, or by its UTF-8 declaration when it has no mark, and
    // both titles must come out intact.
    for (const auto& c : readInFull) {
        SCOPED_TRACE(c.label);
        const GoodreadsXMLParser parser = parsed(c.document);
        EXPECT_TRUE(parser.isValidFeed());
        EXPECT_EQ(titles(parser), QStringList({title, "Second"}));
        EXPECT_EQ(parser.endedEarly(), std::nullopt);
    }

    // A badly encoded unit in the second item ends the document there; nothing is guessed.
    const auto brokenAt = [&](const QByteArray& mark, QStringConverter::Encoding encoding, const QByteArray& badUnit) {
        // The second title carries a | marker; splitting on it lets the bad unit be put between
        // the two encoded halves, inside the second item.
        const QStringList halves = document("UTF-8", "Bad|unit").split(u'|');
        return mark + encoded(halves[0], encoding) + badUnit + encoded(halves[1], encoding);
    };
    // In the two surrogate cases the bytes form, in their byte order, the lone surrogate the label
    // names; the dropped last byte leaves both items complete, so both titles stay.
    const struct {
        const char* label;
        QByteArray document;
        QStringList titles;
    } broken[] = {
        {"UTF-16LE lone high surrogate", brokenAt(littleEndianMark, littleEndian, QByteArray("\x00\xD8", 2)), {title}},
        {"UTF-16BE lone low surrogate", brokenAt(bigEndianMark, bigEndian, QByteArray("\xDC\x00", 2)), {title}},
        {"UTF-16LE odd last byte", (littleEndianMark + encoded(document("UTF-8"), littleEndian)).chopped(1),
            {title, "Second"}},
        {"UTF-8 mark, byte that is no UTF-8", brokenAt(utf8Mark, utf8, "\xff"), {title}},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.label);
        const GoodreadsXMLParser parser = parsed(c.document);
        // The documents start with rss and channel, so the feed stays valid even though the reader
        // stops on bad content.
        EXPECT_TRUE(parser.isValidFeed());
        EXPECT_EQ(titles(parser), c.titles);
        EXPECT_EQ(parser.endedEarly(), std::optional<QString>("Encountered incorrectly encoded content."));
    }
}

TEST(GoodreadsXMLParserTest, ADocumentWithoutAChannelIsNoValidFeed)
{
    const struct {
        const char* label;
        QByteArray document;
        QStringList titles;
    } cases[] = {
        {"HTML page", fixture("html_page.html"), {}},
        {"well-formed XHTML page", "<html><head><title>Sign in</title></head><body><p>Private</p></body></html>", {}},
        {"empty document", "", {}},
        {"items without a channel", "<rss><item><book_id>1</book_id><title>Loose</title></item></rss>", {"Loose"}},
    };
    // The case with loose items shows that items are still read without a channel, yet the
    // document is no valid feed.
    for (const auto& c : cases) {
        const GoodreadsXMLParser parser = parsed(c.document);
        EXPECT_FALSE(parser.isValidFeed()) << c.label;
        EXPECT_EQ(titles(parser), c.titles) << c.label;
        // Only a document whose channel opened can have ended early.
        EXPECT_EQ(parser.endedEarly(), std::nullopt) << c.label;
    }
}

TEST(GoodreadsXMLParserTest, ExternalEntitiesBringNoFileTextIntoAnyField)
{
    // The same feed is tested twice: once naming the secret file by a relative name and once by an
    // absolute file address.
    const QByteArray relative = fixture("external_entity_feed.xml");
    const QByteArray secretFile = QByteArray(QUORVEL_TEST_FIXTURES "/feeds/external_entity_secret.txt");
    // Checks the secret file holds LEAKED first, so its absence from every field below proves the
    // file was not read rather than that it was empty.
    ASSERT_TRUE(fixture("external_entity_secret.txt").contains("LEAKED"));
    QByteArray absolute = relative;
    absolute.replace("\"external_entity_secret.txt\"", "\"file://" + secretFile + "\"");
    // Fails if the fixture does not name the secret file in exactly this quoted form, since the
    // absolute document would then repeat the relative one.
    ASSERT_NE(absolute, relative);

    for (const QByteArray& document : {relative, absolute}) {
        const GoodreadsXMLParser parser = parsed(document);
        EXPECT_TRUE(parser.isValidFeed());
        ASSERT_EQ(parser.books().size(), 2);
        // The reader drops the reference to an external entity and to an entity the unread
        // external subset might declare, and reads on.
        EXPECT_EQ(parser.books()[0].title, "Before  After");
        EXPECT_EQ(parser.books()[0].author, "Ada Fell");
        EXPECT_EQ(parser.books()[0].summary, std::nullopt);
        EXPECT_EQ(parser.books()[1].title, "The Next Item");
        for (const GoodreadsFeedBook& book : parser.books())
            EXPECT_FALSE(allText(book).contains("LEAKED")) << allText(book).toStdString();
    }
}

// The feed fuzzer's seeds and every input that once failed, through the fuzzer's own entry point.
TEST(GoodreadsXMLParserTest, EveryStoredFuzzInputReturns)
{
    const QDir folder(QStringLiteral(QUORVEL_TEST_FIXTURES "/fuzz/goodreads_feed_fuzzer"));
    // Sorted by name so the inputs run in a fixed order; the list must not be empty, so a missing
    // folder fails instead of passing with nothing run.
    const QFileInfoList inputs = folder.entryInfoList(QDir::Files, QDir::Name);
    ASSERT_FALSE(inputs.isEmpty()) << folder.path().toStdString();
    for (const QFileInfo& input : inputs) {
        SCOPED_TRACE(input.fileName().toStdString());
        QFile file(input.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The check catches only exceptions from the entry point; an input that crashed or hung
        // would stop the test run instead.
        EXPECT_NO_THROW(FuzzEntries::goodreadsFeed(file.readAll()));
    }
}
