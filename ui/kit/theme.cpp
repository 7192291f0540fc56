#include "theme.h"

#include "app_model.h"
#include "app_records.h"
#include "fonts.h"

#include <QCoreApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {

constexpr char fontSizeProperty[] = "quorvelFontSize";
constexpr char fontWeightProperty[] = "quorvelFontWeight";

CustomAccentColor choiceComponents(AccentColorChoice choice)
{
    const QColor color = choice.color();
    return CustomAccentColor(color.red() / 255.0, color.green() / 255.0, color.blue() / 255.0);
}

// Holds a window's theme as a direct child of the window.
class ThemeHolder final : public QObject {
public:
    explicit ThemeHolder(QWidget* window)
        : QObject(window)
    {
        setObjectName(QStringLiteral("quorvel-theme"));
    }
    Theme theme;
};

ThemeHolder* holderOf(const QWidget* window)
{
    return window ? window->findChild<ThemeHolder*>(QStringLiteral("quorvel-theme"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

void refreshFont(QWidget* widget, const Theme& theme)
{
    const QVariant size = widget->property(fontSizeProperty);
    if (!size.isValid())
        return;
    widget->setFont(theme.font(size.toReal(), QFont::Weight(widget->property(fontWeightProperty).toInt())));
}

}

const QColor& quorvelInk()
{
    static const QColor ink = QColor::fromRgbF(0.18f, 0.15f, 0.15f, 1.0f);
    return ink;
}

Theme::Theme()
    : Theme(choiceComponents(AccentColorChoice::fjord))
{
}

Theme::Theme(const CustomAccentColor& rgb, InterfaceFontChoice fontChoice)
    : m_rgb(rgb)
    , m_fontChoice(fontChoice)
{
}

Theme Theme::forChoice(AccentColorChoice choice, InterfaceFontChoice fontChoice)
{
    return Theme(choiceComponents(choice), fontChoice);
}

Theme Theme::forSettings(const SettingsSnapshot& settings)
{
    if (settings.usesCustomAccentColor && settings.customAccentColor) {
        const CustomAccentColor& custom = *settings.customAccentColor;
        // Made safe again: a stored colour is read back unclamped.
        return Theme(CustomAccentColor(custom.red(), custom.green(), custom.blue()), settings.interfaceFont);
    }
    return forChoice(settings.accentColor, settings.interfaceFont);
}

Theme Theme::forModel(const AppModel& model)
{
    return forSettings(model.settings());
}

QColor Theme::accent() const
{
    return QColor::fromRgbF(float(m_rgb.red()), float(m_rgb.green()), float(m_rgb.blue()), 1.0f);
}

double Theme::luminance() const
{
    return 0.2126 * m_rgb.red() + 0.7152 * m_rgb.green() + 0.0722 * m_rgb.blue();
}

QColor Theme::wash(double strength) const
{
    const auto washed = [strength](double component) { return float(1.0 - (1.0 - component) * strength); };
    return QColor::fromRgbF(washed(m_rgb.red()), washed(m_rgb.green()), washed(m_rgb.blue()), 1.0f);
}

QColor Theme::readableAccent() const
{
    return luminance() > 0.82 ? quorvelInk() : accent();
}

QFont Theme::font(qreal size, QFont::Weight weight) const
{
    installInterfaceFontSubstitutions();
    return m_fontChoice.font(size, weight);
}

Theme Theme::of(const QWidget* widget)
{
    if (const ThemeHolder* holder = holderOf(widget ? widget->window() : nullptr))
        return holder->theme;
    static const Theme defaults;
    return defaults;
}

void Theme::apply(QWidget* window, const Theme& theme)
{
    if (!window)
        return;
    ThemeHolder* holder = holderOf(window);
    if (!holder)
        holder = new ThemeHolder(window);
    holder->theme = theme;
    window->setFont(theme.font(14, QFont::Normal));
    QPalette palette = window->palette();
    palette.setColor(QPalette::Highlight, theme.readableAccent());
    window->setPalette(palette);
    QList<QWidget*> widgets = window->findChildren<QWidget*>();
    widgets.prepend(window);
    for (QWidget* widget : std::as_const(widgets)) {
        refreshFont(widget, theme);
        ThemeChangeEvent event;
        QCoreApplication::sendEvent(widget, &event);
        widget->update();
    }
}

ThemeChangeEvent::ThemeChangeEvent()
    : QEvent(eventType())
{
}

QEvent::Type ThemeChangeEvent::eventType()
{
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}

void setQuorvelFont(QWidget* widget, qreal size, QFont::Weight weight)
{
    widget->setProperty(fontSizeProperty, size);
    widget->setProperty(fontWeightProperty, int(weight));
    refreshFont(widget, Theme::of(widget));
}

QFont quorvelFont(const QWidget* widget, qreal size, QFont::Weight weight)
{
    return Theme::of(widget).font(size, weight);
}
