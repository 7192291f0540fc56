/*
 * Checks the stored choice enumerations. Raw values are exact and case-sensitive, and allCases
 * lists them in declaration order. Shelves map to database words and labels that depend on the
 * tab. Appearances and accents give fixed colours, and stored accent text, including older colour
 * names, maps to a current accent. Custom colours clamp in the constructor and round-trip through
 * PropertyList, and font choices build QFonts at a pixel size.
 */
#include "choices.h"
#include "property_list.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>

#include <cmath>
#include <limits>

namespace {

// Collects rawValue for each case in allCases order, so comparing the result with a list also
// checks the order.
template <class Choice> QStringList rawValuesOf()
{
    QStringList values;
    for (const Choice choice : Choice::allCases())
        values.append(choice.rawValue());
    return values;
}

template <class Choice> void expectExactRawValues(const QStringList& expected, const QStringList& rejected)
{
    EXPECT_EQ(rawValuesOf<Choice>(), expected);
    for (const QString& text : expected) {
        // Every listed text must come back unchanged from rawValue, so fromRawValue and rawValue
        // undo each other for the listed values.
        const std::optional<Choice> choice = Choice::fromRawValue(text);
        ASSERT_TRUE(choice) << text.toStdString();
        EXPECT_EQ(choice->rawValue(), text);
    }
    for (const QString& text : rejected)
        EXPECT_EQ(Choice::fromRawValue(text), std::nullopt) << text.toStdString();
}

TEST(ChoicesTest, StoredValuesAreExactAndListedInDeclarationOrder)
{
    expectExactRawValues<LibraryTab>({ "books", "insights", "audio" }, { "Books", " books", "audio ", "" });
    // Raw values use hyphens; the camelCase enumerator names such as didNotFinish are refused.
    expectExactRawValues<LibraryShelf>({ "read", "did-not-finish", "to-read", "active", "hidden", "all" },
        { "didNotFinish", "toRead", "Read", "reading", "currently-reading" });
    expectExactRawValues<LibrarySort>({ "recent", "title", "rating" }, { "Recent" });
    expectExactRawValues<SidebarAppearance>({ "snow", "fjord", "pine", "cabin", "glass" }, { "Glass" });
    // The accent choices are the sidebar appearances without glass.
    expectExactRawValues<AccentColorChoice>({ "snow", "fjord", "pine", "cabin" }, { "glass", "red" });
    expectExactRawValues<InterfaceFontChoice>({ "system", "avenirNext", "helveticaNeue", "charter", "georgia",
                                                  "baskerville", "gillSans", "futura", "optima", "palatino" },
        { "Avenir Next", "System", "avenirnext" });
}

TEST(ChoicesTest, ShelvesMapToStatusWordsAndLabelsPerSection)
{
    struct Row {
        LibraryShelf shelf;
        std::optional<QString> audioWord;
        std::optional<QString> otherWord;
        QString audioLabel;
        QString otherLabel;
    };
    // Only active differs by tab: audio stores reading with the label Currently Listening, while
    // books and insights store currently-reading. hidden and all have no database word.
    const Row rows[] = {
        { LibraryShelf::read, "read", "read", "Read", "Read" },
        { LibraryShelf::didNotFinish, "did-not-finish", "did-not-finish", "Did Not Finish", "Did Not Finish" },
        { LibraryShelf::toRead, "to-read", "to-read", "Want to Read", "Want to Read" },
        { LibraryShelf::active, "reading", "currently-reading", "Currently Listening", "Currently Reading" },
        { LibraryShelf::hidden, std::nullopt, std::nullopt, "Hidden", "Hidden" },
        { LibraryShelf::all, std::nullopt, std::nullopt, "All Audio", "All Titles" },
    };
    for (const Row& row : rows) {
        const std::string name = row.shelf.rawValue().toStdString();
        EXPECT_EQ(row.shelf.databaseValue(LibraryTab::audio), row.audioWord) << name;
        EXPECT_EQ(row.shelf.label(LibraryTab::audio), row.audioLabel) << name;
        for (const LibraryTab tab : { LibraryTab::books, LibraryTab::insights }) {
            EXPECT_EQ(row.shelf.databaseValue(tab), row.otherWord) << name;
            EXPECT_EQ(row.shelf.label(tab), row.otherLabel) << name;
        }
    }
}

TEST(ChoicesTest, AppearancesAndAccentPalette)
{
    QStringList dark;
    for (const SidebarAppearance appearance : SidebarAppearance::allCases()) {
        // Of the five appearances, snow and glass are the two that do not use a dark foreground.
        if (appearance.usesDarkForeground())
            dark.append(appearance.rawValue());
    }
    EXPECT_EQ(dark, QStringList({ "fjord", "pine", "cabin" }));

    EXPECT_EQ(AccentColorChoice(AccentColorChoice::snow).color(), QColor(247, 247, 242));
    EXPECT_EQ(AccentColorChoice(AccentColorChoice::fjord).color(), QColor(66, 111, 131));
    EXPECT_EQ(AccentColorChoice(AccentColorChoice::pine).color(), QColor(38, 79, 71));
    EXPECT_EQ(AccentColorChoice(AccentColorChoice::cabin).color(), QColor(203, 93, 82));
    EXPECT_EQ(AccentColorChoice(AccentColorChoice::cabin).color().alpha(), 255);
}

TEST(ChoicesTest, StoredAccentTextIncludingEarlierColourNames)
{
    // Current raw values are taken only in their exact form, so Pine falls back to fjord. Older
    // colour names are matched without regard to case: warm ones such as Red, coral, ORANGE, gold
    // and Pink go to cabin, Green goes to pine, and cool ones go to fjord. Absent, empty, padded
    // or unknown text gives fjord.
    const std::pair<std::optional<QString>, AccentColorChoice::Value> rows[] = {
        { std::nullopt, AccentColorChoice::fjord },
        { "snow", AccentColorChoice::snow },
        { "pine", AccentColorChoice::pine },
        { "cabin", AccentColorChoice::cabin },
        { "Pine", AccentColorChoice::fjord },
        { "Red", AccentColorChoice::cabin },
        { "coral", AccentColorChoice::cabin },
        { "ORANGE", AccentColorChoice::cabin },
        { "gold", AccentColorChoice::cabin },
        { "Pink", AccentColorChoice::cabin },
        { "Green", AccentColorChoice::pine },
        { "teal", AccentColorChoice::fjord },
        { "BLUE", AccentColorChoice::fjord },
        { "indigo", AccentColorChoice::fjord },
        { "purple", AccentColorChoice::fjord },
        { " red", AccentColorChoice::fjord },
        { "", AccentColorChoice::fjord },
        { "mauve", AccentColorChoice::fjord },
    };
    for (const auto& [text, expected] : rows) {
        EXPECT_EQ(AccentColorChoice::storedChoice(text).rawValue(), AccentColorChoice(expected).rawValue())
            << text.value_or("<absent>").toStdString();
    }
}

TEST(ChoicesTest, CustomColourComponentsAreMadeSafe)
{
    // Components clamp to the range 0 to 1, so 1.5 becomes 1 and -0.2 becomes 0. Infinities of
    // either sign and NaN all become 0, so even positive infinity does not clamp to 1.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double given;
        double kept;
    } rows[] = {
        { 1.5, 1 },
        { -0.2, 0 },
        { 0.5, 0.5 },
        { 0, 0 },
        { 1, 1 },
        { -0.0, 0 },
        { infinity, 0 },
        { -infinity, 0 },
        { std::nan(""), 0 },
    };
    for (const auto& row : rows) {
        const CustomAccentColor color(row.given, row.given, row.given);
        EXPECT_EQ(color.red(), row.kept) << row.given;
        EXPECT_EQ(color.green(), row.kept) << row.given;
        EXPECT_EQ(color.blue(), row.kept) << row.given;
    }
    EXPECT_EQ(CustomAccentColor(1.5, -0.2, 0.5), CustomAccentColor(1, 0, 0.5));
}

TEST(ChoicesTest, CustomColourFromAPlatformColour)
{
    // An invalid QColor gives the fjord accent, 66, 111 and 131 each divided by 255.
    EXPECT_EQ(CustomAccentColor(QColor()), CustomAccentColor(66 / 255.0, 111 / 255.0, 131 / 255.0));

    // Alpha 10 is dropped, and 51 / 255 is exactly 0.2.
    const CustomAccentColor fromRgb(QColor(255, 0, 51, 10));
    EXPECT_EQ(fromRgb, CustomAccentColor(1, 0, 0.2));

    // An HSV colour is converted first: hue 120 at full saturation and value is pure green.
    const CustomAccentColor fromHsv(QColor::fromHsv(120, 255, 255));
    EXPECT_EQ(fromHsv, CustomAccentColor(0, 1, 0));

    // Extended-range components outside 0 to 1 are clamped; blue passes through QColor's float
    // storage, so it is compared within 1e-4.
    const CustomAccentColor extended(QColor::fromRgbF(1.5f, -0.25f, 0.5f));
    EXPECT_EQ(extended.red(), 1);
    EXPECT_EQ(extended.green(), 0);
    EXPECT_NEAR(extended.blue(), 0.5, 1e-4);
}

TEST(ChoicesTest, CustomColourKeyedFormIsReadBackUnclamped)
{
    const CustomAccentColor color(0.25, 0.5, 1);
    // The encoded container holds exactly the keys red, green and blue, which QVariantMap lists in
    // sorted order, and decoding it gives back an equal colour.
    const QVariantMap container = PropertyList::decode(PropertyList::encode(color.encoded()));
    EXPECT_EQ(container.keys(), QStringList({ "blue", "green", "red" }));
    EXPECT_EQ(CustomAccentColor::decoded(container), color);

    // decoded does not clamp, unlike the constructor: 2 and -1 are kept.
    const CustomAccentColor bright = CustomAccentColor::decoded({ { "red", 2.0 }, { "green", 0.5 }, { "blue", -1.0 } });
    EXPECT_EQ(bright.red(), 2);
    EXPECT_EQ(bright.blue(), -1);
    // A missing blue key, or a blue value that is text rather than a number, throws
    // PropertyListError.
    EXPECT_THROW(CustomAccentColor::decoded({ { "red", 1.0 }, { "green", 0.5 } }), PropertyListError);
    EXPECT_THROW(
        CustomAccentColor::decoded({ { "red", 1.0 }, { "green", 0.5 }, { "blue", QString("1") } }), PropertyListError);
}

TEST(ChoicesTest, InterfaceFontsAskForTheirFamilyAtAPixelSize)
{
    EXPECT_EQ(InterfaceFontChoice(InterfaceFontChoice::avenirNext).label(), "Avenir Next");
    EXPECT_EQ(InterfaceFontChoice(InterfaceFontChoice::gillSans).id(), "gillSans");

    // The system choice uses the application's default family, with the pixel size and weight
    // given.
    const QFont system = InterfaceFontChoice(InterfaceFontChoice::system).font(13, QFont::DemiBold);
    EXPECT_EQ(system.family(), QGuiApplication::font().family());
    EXPECT_EQ(system.pixelSize(), 13);
    EXPECT_EQ(system.weight(), QFont::DemiBold);

    for (const InterfaceFontChoice choice : InterfaceFontChoice::allCases()) {
        if (choice == InterfaceFontChoice::system)
            continue;
        const QFont font = choice.font(17, QFont::Bold);
        EXPECT_EQ(font.family(), choice.label());
        EXPECT_EQ(font.pixelSize(), 17);
        EXPECT_EQ(font.weight(), QFont::Bold);
        // QFontInfo describes the font that is actually resolved, and it must name some family for
        // every choice.
        EXPECT_FALSE(QFontInfo(font).family().isEmpty()) << "no substitute for " << choice.label().toStdString();
    }
}

}
