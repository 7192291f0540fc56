/*
 * Checks that ArtworkKind converts only from its exact lowercase text, and back. It also checks
 * that the two catalog result records keep the same id when some fields change, while equality and
 * qHash still take every field into account.
 */
#include "catalog_records.h"

#include <gtest/gtest.h>

namespace {

TEST(CatalogRecordsTest, ArtworkKindIsMadeOnlyFromItsExactText)
{
    EXPECT_EQ(ArtworkKind::fromRawValue(u"book"), ArtworkKind::book);
    EXPECT_EQ(ArtworkKind::fromRawValue(u"audiobook"), ArtworkKind::audiobook);
    for (QStringView text : { u"Book", u"audiobook ", u"Audiobook", u"" })
        EXPECT_EQ(ArtworkKind::fromRawValue(text), std::nullopt) << text.toString().toStdString();
    EXPECT_EQ(ArtworkKind(ArtworkKind::audiobook).rawValue(), "audiobook");
    EXPECT_NE(qHash(ArtworkKind(ArtworkKind::book)), qHash(ArtworkKind(ArtworkKind::audiobook)));
}

TEST(CatalogRecordsTest, ResultsShareIdentityButCompareAndHashEveryField)
{
    const BookCatalogBook first { .workID = "OL1W",
        .title = "T",
        .author = "A",
        .isbn = "1",
        .numberOfPages = 10,
        .publishedYear = 2001,
        .coverURL = QUrl("https://covers.example/1.jpg") };
    BookCatalogBook second = first;
    second.coverURL = QUrl("https://covers.example/2.jpg");
    // coverURL plays no part in id, yet changing it alone changes both equality and the hash.
    EXPECT_EQ(first.id(), second.id());
    EXPECT_NE(first, second);
    EXPECT_NE(qHash(first), qHash(second));

    const AudibleCatalogBook product { .asin = "B01", .title = "T", .year = "2020" };
    AudibleCatalogBook withoutYear = product;
    withoutYear.year.reset();
    // Dropping the optional year leaves id unchanged but makes a different value with a different
    // hash.
    EXPECT_EQ(product.id(), withoutYear.id());
    EXPECT_NE(product, withoutYear);
    EXPECT_NE(qHash(product), qHash(withoutYear));
}

}
