/*
 * Maps each choice's cases to stored texts and back through arrays kept in the enumerations'
 * declaration order, so a case's number is its index in its array. The generic helpers do the
 * lookups, and every class's rawValue, fromRawValue and allCases only pick the right array. On top
 * of that come the shelf status words and labels per section, the accent palette and its earlier
 * colour names, the clamped free accent colour with its keyed form, and font building. Adding or
 * reordering a case means changing its enumeration and its arrays together.
 */
#include "choices.h"

#include "property_list.h"

#include <QGuiApplication>

#include <array>
#include <cmath>
#include <cstddef>

namespace {

// Stored values in declaration order: the index of a text is its case.
constexpr std::array<QStringView, 3> tabValues { u"books", u"insights", u"audio" };
constexpr std::array<QStringView, 6> shelfValues { u"read", u"did-not-finish", u"to-read", u"active", u"hidden",
    u"all" };
constexpr std::array<QStringView, 3> sortValues { u"recent", u"title", u"rating" };
constexpr std::array<QStringView, 5> sidebarValues { u"snow", u"fjord", u"pine", u"cabin", u"glass" };
constexpr std::array<QStringView, 4> accentValues { u"snow", u"fjord", u"pine", u"cabin" };
constexpr std::array<QStringView, 10> fontValues { u"system", u"avenirNext", u"helveticaNeue", u"charter", u"georgia",
    u"baskerville", u"gillSans", u"futura", u"optima", u"palatino" };
// Runs parallel to fontValues: the same index gives the display name, which font() also asks for
// as the family.
constexpr std::array<QStringView, 10> fontLabels { u"System", u"Avenir Next", u"Helvetica Neue", u"Charter", u"Georgia",
    u"Baskerville", u"Gill Sans", u"Futura", u"Optima", u"Palatino" };

// Scans linearly and converts the matching index to the case. For example, "insights" matches
// index 1 and gives LibraryTab::insights.
template <class Choice, std::size_t N>
std::optional<Choice> caseFor(QStringView text, const std::array<QStringView, N>& values)
{
    for (std::size_t index = 0; index < N; ++index) {
        if (text == values[index])
            return Choice(static_cast<typename Choice::Value>(index));
    }
    return std::nullopt;
}

// Only the array's size is used; the cases come out in index order.
template <class Choice, std::size_t N> QList<Choice> casesOf(const std::array<QStringView, N>&)
{
    QList<Choice> cases;
    for (std::size_t index = 0; index < N; ++index)
        cases.append(Choice(static_cast<typename Choice::Value>(index)));
    return cases;
}

// std::array::at throws std::out_of_range on an index past the end instead of reading beyond the
// array.
template <std::size_t N> QString textAt(const std::array<QStringView, N>& values, int index)
{
    return values.at(static_cast<std::size_t>(index)).toString();
}

struct Rgb {
    int red;
    int green;
    int blue;
};

// Indexed by AccentColorChoice::Value: snow, fjord, pine, cabin. The fjord entry is also the
// fallback of CustomAccentColor(const QColor&).
constexpr std::array<Rgb, 4> accentColors { { { 247, 247, 242 }, { 66, 111, 131 }, { 38, 79, 71 }, { 203, 93, 82 } } };

// Positive infinity is not finite, so it gives 0, not 1. Likewise NaN and -2 give 0, 1.2 gives 1,
// and 0.5 stays 0.5.
double safeComponent(double value)
{
    if (!std::isfinite(value) || value <= 0)
        return 0;
    return value > 1 ? 1 : value;
}

}

QString LibraryTab::rawValue() const
{
    return textAt(tabValues, m_value);
}
std::optional<LibraryTab> LibraryTab::fromRawValue(QStringView text)
{
    return caseFor<LibraryTab>(text, tabValues);
}
const QList<LibraryTab>& LibraryTab::allCases()
{
    // The function-local static is built once, on the first call, and the returned reference stays
    // valid for the rest of the run.
    static const QList<LibraryTab> cases = casesOf<LibraryTab>(tabValues);
    return cases;
}

QString LibraryShelf::rawValue() const
{
    return textAt(shelfValues, m_value);
}
std::optional<LibraryShelf> LibraryShelf::fromRawValue(QStringView text)
{
    return caseFor<LibraryShelf>(text, shelfValues);
}
const QList<LibraryShelf>& LibraryShelf::allCases()
{
    static const QList<LibraryShelf> cases = casesOf<LibraryShelf>(shelfValues);
    return cases;
}

// The first three shelves reuse their stored text as the status word. An active shelf gives
// "reading" in the audio section and "currently-reading" in books or insights.
std::optional<QString> LibraryShelf::databaseValue(LibraryTab tab) const
{
    switch (m_value) {
    case read:
    case didNotFinish:
    case toRead:
        return rawValue();
    case active:
        return tab == LibraryTab::audio ? QStringLiteral("reading") : QStringLiteral("currently-reading");
    case hidden:
    // No status word exists for these, so callers get nothing to filter on.
    case all:
        break;
    }
    return std::nullopt;
}

QString LibraryShelf::label(LibraryTab tab) const
{
    const bool audio = tab == LibraryTab::audio;
    switch (m_value) {
    case read:
        return QStringLiteral("Read");
    case didNotFinish:
        return QStringLiteral("Did Not Finish");
    case toRead:
        return QStringLiteral("Want to Read");
    case active:
        return audio ? QStringLiteral("Currently Listening") : QStringLiteral("Currently Reading");
    case hidden:
        return QStringLiteral("Hidden");
    case all:
        break;
    }
    // Only the all shelf reaches here: "All Audio" in the audio section, "All Titles" elsewhere.
    return audio ? QStringLiteral("All Audio") : QStringLiteral("All Titles");
}

QString LibrarySort::rawValue() const
{
    return textAt(sortValues, m_value);
}
std::optional<LibrarySort> LibrarySort::fromRawValue(QStringView text)
{
    return caseFor<LibrarySort>(text, sortValues);
}
const QList<LibrarySort>& LibrarySort::allCases()
{
    static const QList<LibrarySort> cases = casesOf<LibrarySort>(sortValues);
    return cases;
}

QString SidebarAppearance::rawValue() const
{
    return textAt(sidebarValues, m_value);
}
std::optional<SidebarAppearance> SidebarAppearance::fromRawValue(QStringView text)
{
    return caseFor<SidebarAppearance>(text, sidebarValues);
}
const QList<SidebarAppearance>& SidebarAppearance::allCases()
{
    static const QList<SidebarAppearance> cases = casesOf<SidebarAppearance>(sidebarValues);
    return cases;
}

bool SidebarAppearance::usesDarkForeground() const
{
    // Snow and glass give false.
    return m_value == fjord || m_value == pine || m_value == cabin;
}

QString AccentColorChoice::rawValue() const
{
    return textAt(accentValues, m_value);
}
std::optional<AccentColorChoice> AccentColorChoice::fromRawValue(QStringView text)
{
    return caseFor<AccentColorChoice>(text, accentValues);
}
const QList<AccentColorChoice>& AccentColorChoice::allCases()
{
    static const QList<AccentColorChoice> cases = casesOf<AccentColorChoice>(accentValues);
    return cases;
}

QColor AccentColorChoice::color() const
{
    const Rgb& rgb = accentColors.at(static_cast<std::size_t>(m_value));
    return QColor::fromRgb(rgb.red, rgb.green, rgb.blue);
}

// Checks in order: missing text, then an exact stored value, then lower-cased earlier names. For
// example, "Coral" becomes cabin and "GREEN" becomes pine. "Pine" fails the case-sensitive match
// and is not an earlier name, so it becomes fjord.
AccentColorChoice AccentColorChoice::storedChoice(const std::optional<QString>& text)
{
    if (!text)
        return fjord;
    if (const std::optional<AccentColorChoice> stored = fromRawValue(*text))
        return *stored;
    // Colour names that earlier versions stored.
    const QString name = text->toLower();
    for (QStringView warm : { u"red", u"coral", u"orange", u"gold", u"pink" }) {
        if (name == warm)
            return cabin;
    }
    if (name == u"green")
        return pine;
    return fjord;
}

CustomAccentColor::CustomAccentColor(double red, double green, double blue)
    : m_red(safeComponent(red))
    , m_green(safeComponent(green))
    , m_blue(safeComponent(blue))
{
}

// Delegating first sets the fjord colour, so the early return for an invalid colour leaves that
// fallback in place.
CustomAccentColor::CustomAccentColor(const QColor& color)
    : CustomAccentColor(66 / 255.0, 111 / 255.0, 131 / 255.0)
{
    const QColor rgb = color.toRgb();
    if (!rgb.isValid())
        return;
    // The 16-bit components as doubles: redF() and friends round through float.
    const QRgba64 components = rgb.rgba64();
    *this = CustomAccentColor(components.red() / 65535.0, components.green() / 65535.0, components.blue() / 65535.0);
}

QVariantMap CustomAccentColor::encoded() const
{
    KeyedEncoder encoder;
    encoder.encode("red", m_red);
    encoder.encode("green", m_green);
    encoder.encode("blue", m_blue);
    return std::move(encoder).container();
}

CustomAccentColor CustomAccentColor::decoded(const QVariantMap& container)
{
    const KeyedDecoder decoder(container);
    // The Raw tag selects the private constructor, which skips safeComponent.
    return CustomAccentColor(
        Raw {}, decoder.decode<double>("red"), decoder.decode<double>("green"), decoder.decode<double>("blue"));
}

QString InterfaceFontChoice::rawValue() const
{
    return textAt(fontValues, m_value);
}
std::optional<InterfaceFontChoice> InterfaceFontChoice::fromRawValue(QStringView text)
{
    return caseFor<InterfaceFontChoice>(text, fontValues);
}
const QList<InterfaceFontChoice>& InterfaceFontChoice::allCases()
{
    static const QList<InterfaceFontChoice> cases = casesOf<InterfaceFontChoice>(fontValues);
    return cases;
}

QString InterfaceFontChoice::label() const
{
    return textAt(fontLabels, m_value);
}

QFont InterfaceFontChoice::font(qreal size, QFont::Weight weight) const
{
    // The size is rounded and held at 1 or more: 13.6 gives 14 and 0.4 gives 1. The pixel size set
    // here replaces whatever size the application font carried.
    QFont font = m_value == system ? QGuiApplication::font() : QFont(label());
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}
