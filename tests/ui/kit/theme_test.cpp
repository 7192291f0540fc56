#include "focus_ring.h"
#include "fonts.h"
#include "sidebar_palette.h"
#include "text_field_chrome.h"
#include "theme.h"

#include "app_records.h"
#include "cover_fixtures.h"

#include <QApplication>
#include <QFontInfo>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QSet>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

struct Components {
    double red, green, blue;
};

void expectComponents(const QColor& color, Components expected, double tolerance = 1e-4)
{
    EXPECT_NEAR(color.redF(), expected.red, tolerance);
    EXPECT_NEAR(color.greenF(), expected.green, tolerance);
    EXPECT_NEAR(color.blueF(), expected.blue, tolerance);
    EXPECT_EQ(color.alphaF(), 1.0);
}

SettingsSnapshot settingsWith(AccentColorChoice choice, std::optional<CustomAccentColor> custom = {},
    bool usesCustom = false)
{
    SettingsSnapshot settings {};
    settings.accentColor = choice;
    settings.customAccentColor = custom;
    settings.usesCustomAccentColor = usesCustom;
    settings.interfaceFont = InterfaceFontChoice::georgia;
    return settings;
}

}

TEST(ThemeColours, DefaultIsFjordWithItsWashes)
{
    const Theme theme;
    EXPECT_EQ(theme.fontChoice(), InterfaceFontChoice::avenirNext);
    EXPECT_DOUBLE_EQ(theme.rgb().red(), 66 / 255.0);
    EXPECT_DOUBLE_EQ(theme.rgb().green(), 111 / 255.0);
    EXPECT_DOUBLE_EQ(theme.rgb().blue(), 131 / 255.0);
    EXPECT_NEAR(theme.luminance(), 0.4034, 5e-5);
    expectComponents(theme.wash(0.018), { 0.9867, 0.9898, 0.9912 });
    expectComponents(theme.wash(0.24), { 0.8221, 0.8645, 0.8833 });
    expectComponents(theme.wash(0.09), { 238.0 / 255, 242.0 / 255, 243.8 / 255 }, 0.5 / 255);
    expectComponents(theme.wash(0.30), { 198.3 / 255, 211.8 / 255, 217.8 / 255 }, 0.5 / 255);
    EXPECT_EQ(theme.readableAccent(), theme.accent());
}

TEST(ThemeColours, WashKeepsOneAndLiftsZero)
{
    const Theme theme(CustomAccentColor(1, 0, 0.5));
    for (double k : { 0.0, 0.018, 0.24, 1.0 }) {
        SCOPED_TRACE(k);
        expectComponents(theme.wash(k), { 1, 1 - k, 1 - 0.5 * k });
    }
}

// Which accents are too light to read on white.
TEST(ThemeColours, ReadableAccentTable)
{
    struct Case {
        const char* name;
        SettingsSnapshot settings;
        bool ink;
    };
    const Case cases[] = {
        { "snow", settingsWith(AccentColorChoice::snow), true },
        { "fjord", settingsWith(AccentColorChoice::fjord), false },
        { "pine", settingsWith(AccentColorChoice::pine), false },
        { "cabin", settingsWith(AccentColorChoice::cabin), false },
        { "white", settingsWith(AccentColorChoice::fjord, CustomAccentColor(1, 1, 1), true), true },
        // 0.82 exactly stays the accent; through a QColor's 16-bit components it would not.
        { "grey 0.82", settingsWith(AccentColorChoice::snow, CustomAccentColor(0.82, 0.82, 0.82), true), false },
        { "grey 0.83", settingsWith(AccentColorChoice::fjord, CustomAccentColor(0.83, 0.83, 0.83), true), true },
        // A stored custom colour that is not in use does not count.
        { "unused custom", settingsWith(AccentColorChoice::fjord, CustomAccentColor(1, 1, 1), false), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Theme theme = Theme::forSettings(c.settings);
        EXPECT_EQ(theme.fontChoice(), InterfaceFontChoice::georgia);
        EXPECT_EQ(theme.readableAccent(), c.ink ? quorvelInk() : theme.accent());
    }
    const Theme snow = Theme::forSettings(settingsWith(AccentColorChoice::snow));
    EXPECT_NEAR(snow.luminance(), 0.9672, 5e-5);
    const Theme white = Theme::forSettings(settingsWith(AccentColorChoice::fjord, CustomAccentColor(1, 1, 1), true));
    for (double k : { 0.018, 0.24, 1.0 })
        EXPECT_EQ(white.wash(k), QColor(Qt::white));
}

// The contrast ratio against the accessibility guidelines' own figures, and ring colours that reach
// 3:1 on light and dark grounds, keeping a colour that already does.
TEST(FocusRingColours, ContrastAndRingColour)
{
    EXPECT_NEAR(FocusRing::contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(FocusRing::contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(FocusRing::contrastRatio(Qt::white, QColor(0x76, 0x76, 0x76)), 4.54, 0.01);
    EXPECT_EQ(FocusRing::contrastRatio(QColor(66, 111, 131), QColor(66, 111, 131)), 1.0);

    const QColor fjord(66, 111, 131);
    EXPECT_EQ(FocusRing::color(fjord, Qt::white), fjord);
    const struct {
        QColor preferred;
        QColor ground;
    } cases[] = {
        { QColor(250, 204, 115), QColor(252, 252, 251) }, // a light custom accent on the window's wash
        { QColor(247, 247, 242), Qt::white }, // snow on white
        { QColor(255, 255, 255, 128), fjord }, // half-strength white on the fjord sidebar
        { QColor(38, 79, 71), QColor(38, 79, 71) }, // pine on a pine fill
    };
    for (const auto& entry : cases) {
        const QColor ring = FocusRing::color(entry.preferred, entry.ground);
        EXPECT_GE(FocusRing::contrastRatio(ring, entry.ground), 3.0) << entry.preferred.name().toStdString();
        EXPECT_EQ(ring.alpha(), 255);
    }
}

TEST(ThemeColours, InkAndSidebarDefaults)
{
    expectComponents(quorvelInk(), { 0.18, 0.15, 0.15 });
    const QuorvelSidebarPalette& palette = QuorvelSidebarPalette::defaults();
    const QList<std::pair<QColor, std::pair<QColor, double>>> expected {
        { palette.foreground, { quorvelInk(), 1.0 } },
        { palette.muted, { quorvelInk(), 0.62 } },
        { palette.searchForeground, { quorvelInk(), 1.0 } },
        { palette.searchMuted, { quorvelInk(), 0.55 } },
        { palette.searchFill, { Qt::white, 1.0 } },
        { palette.border, { Qt::black, 0.08 } },
        { palette.selection, { Qt::black, 0.06 } },
        { palette.hover, { Qt::black, 0.035 } },
    };
    for (qsizetype index = 0; index < expected.size(); ++index) {
        SCOPED_TRACE(index);
        const auto& [actual, want] = expected.at(index);
        EXPECT_TRUE(nearColor(actual, want.first, 0));
        EXPECT_NEAR(actual.alphaF(), want.second, 1e-3);
    }
}

TEST(ThemeLookup, FollowsTheWidgetsWindow)
{
    QWidget window;
    auto* label = new QLabel(QStringLiteral("Title"), &window);
    QWidget otherWindow;
    setQuorvelFont(label, 14, QFont::DemiBold);

    // Nothing applied: the defaults.
    EXPECT_EQ(Theme::of(label), Theme());
    EXPECT_EQ(label->font().pixelSize(), 14);

    const Theme pine = Theme::forChoice(AccentColorChoice::pine, InterfaceFontChoice::palatino);
    Theme::apply(&window, pine);
    EXPECT_EQ(Theme::of(label), pine);
    EXPECT_EQ(Theme::of(&window), pine);
    EXPECT_EQ(Theme::of(&otherWindow), Theme());
    // A menu opened from the window shares its theme; a dialog of its own does not.
    QMenu menu(label);
    EXPECT_EQ(Theme::of(&menu), pine);
    QDialog dialog(&window);
    EXPECT_EQ(Theme::of(&dialog), Theme());
    // The window's general font and tint, as the main window's root sets them.
    EXPECT_EQ(window.font().family(), QStringLiteral("Palatino"));
    EXPECT_EQ(window.font().pixelSize(), 14);
    EXPECT_EQ(window.palette().color(QPalette::Highlight), pine.readableAccent());
    // The themed font follows the window's theme, size and weight kept.
    EXPECT_EQ(label->font().family(), InterfaceFontChoice(InterfaceFontChoice::palatino).label());
    EXPECT_EQ(label->font().pixelSize(), 14);
    EXPECT_EQ(label->font().weight(), QFont::DemiBold);

    // A widget created later reads the window's theme at once.
    auto* later = new QLabel(&window);
    setQuorvelFont(later, 13);
    EXPECT_EQ(later->font().family(), QStringLiteral("Palatino"));
}

// Counts the theme changes a widget is told of, with the theme and font it had at the last one.
class ThemeChangeRecorder final : public QObject {
public:
    explicit ThemeChangeRecorder(QWidget* widget)
        : QObject(widget)
        , m_widget(widget)
    {
        widget->installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == ThemeChangeEvent::eventType()) {
            ++count;
            theme = Theme::of(m_widget);
            family = m_widget->font().family();
        }
        return false;
    }

    int count = 0;
    Theme theme;
    QString family;

private:
    QWidget* m_widget;
};

// A part is often built before it has a window, or moved between windows: once placed, it and
// every widget below it take the theme of the window it is in, fonts first, and are told so when
// that theme is not the one they had.
TEST(ThemePlacement, APartTakesItsWindowsThemeWhenPlaced)
{
    enum class Move { builtAlone, builtUnderAnUnplacedParent, toAWindowOfAnotherTheme, toAWindowOfTheSameTheme };
    struct Case {
        const char* name;
        Move move;
        int told;
    };
    const Case cases[] = {
        { "BuiltAlone", Move::builtAlone, 1 },
        { "BuiltUnderAnUnplacedParent", Move::builtUnderAnUnplacedParent, 1 },
        { "ToAWindowOfAnotherTheme", Move::toAWindowOfAnotherTheme, 1 },
        { "ToAWindowOfTheSameTheme", Move::toAWindowOfTheSameTheme, 0 },
    };
    const Theme pine = Theme::forChoice(AccentColorChoice::pine, InterfaceFontChoice::palatino);
    const Theme custom(CustomAccentColor(0.8, 0.25, 0.2), InterfaceFontChoice::georgia);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        Theme::apply(&window, pine);
        QWidget earlier;
        Theme::apply(&earlier, c.move == Move::toAWindowOfTheSameTheme ? pine : custom);
        QWidget unplaced;

        QWidget* part = nullptr;
        switch (c.move) {
        case Move::builtAlone:
            part = new QWidget;
            break;
        case Move::builtUnderAnUnplacedParent:
            part = new QWidget(&unplaced);
            break;
        case Move::toAWindowOfAnotherTheme:
        case Move::toAWindowOfTheSameTheme:
            part = new QWidget(&earlier);
            break;
        }
        auto* label = new QLabel(QStringLiteral("Title"), new QWidget(part));
        setQuorvelFont(label, 18, QFont::DemiBold);
        ThemeChangeRecorder told(label);
        ThemeChangeRecorder toldPart(part);

        layout->addWidget(c.move == Move::builtUnderAnUnplacedParent ? &unplaced : part);
        EXPECT_EQ(told.count, c.told);
        EXPECT_EQ(toldPart.count, c.told);
        EXPECT_EQ(Theme::of(label), pine);
        EXPECT_EQ(label->font().family(), QStringLiteral("Palatino"));
        if (told.count > 0) {
            EXPECT_EQ(told.theme, pine);
            EXPECT_EQ(told.family, QStringLiteral("Palatino"));
        }
    }
}

// Each choice must look different: every one resolves to its own installed family.
TEST(ThemeFonts, TenChoicesResolveToDifferentFamilies)
{
    QSet<QString> families;
    for (InterfaceFontChoice choice : InterfaceFontChoice::allCases()) {
        // Straight through the choice, as any window may ask for it.
        const QFont font = choice.font(14, QFont::Normal);
        EXPECT_EQ(font.pixelSize(), 14);
        // Without the foundry fontconfig may add ("URW Gothic [UKWN]").
        const QString resolved = QFontInfo(font).family().section(QStringLiteral(" ["), 0, 0);
        SCOPED_TRACE(choice.label().toStdString() + " -> " + resolved.toStdString());
        EXPECT_FALSE(families.contains(resolved));
        families.insert(resolved);
        if (choice != InterfaceFontChoice::system) {
            EXPECT_TRUE(interfaceFontStandIns(choice.label()).contains(resolved));
        }
    }
    EXPECT_EQ(families.size(), 10);
}

TEST(TextFieldChrome, InsetAndHeight)
{
    const std::pair<qreal, int> cases[] = { { 30, 9 }, { 34, 9 }, { 34.5, 12 }, { 35, 12 }, { 44, 12 } };
    for (const auto& [height, inset] : cases) {
        SCOPED_TRACE(height);
        EXPECT_EQ(QuorvelTextField::horizontalInset(height), inset);
    }
    QuorvelTextField field(40);
    EXPECT_EQ(field.height(), 40);
    EXPECT_EQ(field.textMargins().left(), 12);
    EXPECT_EQ(field.textMargins().right(), 12);
}

// The border is the wash 0.24 at rest and the readable accent while the field has focus.
TEST(TextFieldChrome, BorderFollowsFocus)
{
    struct Case {
        const char* name;
        Theme theme;
    };
    const Case cases[] = {
        { "fjord", Theme() },
        { "snow", Theme::forChoice(AccentColorChoice::snow) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* field = new QuorvelTextField(34, &window);
        auto* other = new QuorvelTextField(34, &window);
        layout->addWidget(field);
        layout->addWidget(other);
        window.resize(240, 100);
        Theme::apply(&window, c.theme);
        window.show();
        QApplication::setActiveWindow(&window);
        other->setFocus();
        QCoreApplication::processEvents();
        ASSERT_FALSE(field->hasFocus());

        const int middle = field->height() / 2;
        QImage rest = field->grab().toImage();
        EXPECT_TRUE(nearColor(rest.pixelColor(0, middle), c.theme.wash(0.24), 4));
        EXPECT_TRUE(nearColor(rest.pixelColor(field->width() / 2, 1), c.theme.wash(0.018), 4));

        field->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(field->hasFocus());
        QImage focused = field->grab().toImage();
        EXPECT_TRUE(nearColor(focused.pixelColor(0, middle), c.theme.readableAccent(), 4));
        EXPECT_TRUE(nearColor(focused.pixelColor(1, middle), c.theme.readableAccent(), 4));
    }
}
