#pragma once

#include "choices.h"

#include <QColor>
#include <QFont>
#include <QEvent>

#include <functional>

class AppModel;
class QWidget;
struct SettingsSnapshot;

// The dark foreground of the whole application: opaque sRGB 0.18, 0.15, 0.15.
const QColor& quorvelInk();

// A window's colours and typeface: the accent, its sRGB components (from which every derived
// colour is computed) and the interface font choice. Windows without a theme of their own read
// the default: the fjord accent and Avenir Next.
class Theme final {
public:
    // The default theme.
    Theme();
    // rgb is taken as given; accent is the opaque colour of rgb.
    Theme(const CustomAccentColor& rgb, InterfaceFontChoice fontChoice = InterfaceFontChoice::avenirNext);
    // A palette choice, through its components over 255.
    static Theme forChoice(AccentColorChoice choice, InterfaceFontChoice fontChoice = InterfaceFontChoice::avenirNext);
    // What the main window shows for these settings: the custom colour when it is used and set,
    // else the palette choice; the settings' interface font.
    static Theme forSettings(const SettingsSnapshot& settings);
    static Theme forModel(const AppModel& model);

    QColor accent() const;
    const CustomAccentColor& rgb() const { return m_rgb; }
    InterfaceFontChoice fontChoice() const { return m_fontChoice; }

    // Relative luminance of rgb (0.2126 R + 0.7152 G + 0.0722 B).
    double luminance() const;
    // The components 1 - (1 - c) * k, opaque: 0 is white, 1 the accent.
    QColor wash(double strength) const;
    // Ink on a very light accent (luminance strictly above 0.82), else the accent.
    QColor readableAccent() const;

    // The interface font at size pixels.
    QFont font(qreal size, QFont::Weight weight = QFont::Normal) const;

    bool operator==(const Theme& other) const
    {
        return m_rgb == other.m_rgb && m_fontChoice == other.m_fontChoice;
    }

    // The theme of widget's window (for a menu or tool tip, of the window it opens from), or the
    // default when that window has none.
    static Theme of(const QWidget* widget);
    // Gives window (a top-level widget) its theme, as the main window's root does: the window's
    // general font becomes the interface font at 14 px and its tint (highlight) the readable
    // accent. Every descendant is repainted, gets its themed font again (setQuorvelFont) and
    // receives a ThemeChangeEvent. The same happens to a widget and those below it when it is
    // placed under a parent whose window has another theme than the one it had.
    static void apply(QWidget* window, const Theme& theme);

private:
    CustomAccentColor m_rgb;
    InterfaceFontChoice m_fontChoice;
};

// Keeps window's theme on the model's settings (accent components and interface font): applied now
// and again once per event-loop turn in which the settings changed, however many signals came.
void followModelTheme(QWidget* window, const AppModel& model);

// Sent to every widget of a window whose theme changed, and to a widget (and those below it) placed
// in a window of another theme, after their themed fonts have followed.
class ThemeChangeEvent final : public QEvent {
public:
    ThemeChangeEvent();
    static QEvent::Type eventType();
};

// Gives widget the interface font of its window's theme at size pixels; the font follows later
// theme changes of that window, and the window it is in when it (or a widget above it) is placed
// under another parent, so a widget built without a parent takes its window's font once placed.
void setQuorvelFont(QWidget* widget, qreal size, QFont::Weight weight = QFont::Normal);
// The interface font of widget's window's theme.
QFont quorvelFont(const QWidget* widget, qreal size, QFont::Weight weight = QFont::Normal);

// Runs style with the theme widget reads, now and again whenever that theme changes (its window's
// theme changes, or it lands in a window of another theme), for what a widget takes from its
// theme once rather than at each paint.
void followTheme(QWidget* widget, std::function<void(QWidget*, const Theme&)> style);
// Runs bound now and again whenever widget's font changes, for sizes taken from its font's
// metrics: a widget built before it is placed shows with its window's font only once placed.
void followFontMetrics(QWidget* widget, std::function<void(QWidget*)> bound);
