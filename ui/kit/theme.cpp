#include "theme.h"

#include "app_model.h"
#include "app_records.h"
#include "fonts.h"

#include <QCoreApplication>
#include <QPalette>
#include <QPointer>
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

// Re-applies the model's theme to its window at most once per turn.
class ThemeFollower final : public QObject {
public:
    ThemeFollower(QWidget* window, const AppModel& model)
        : QObject(window)
        , m_window(window)
        , m_model(&model)
    {
        setObjectName(QStringLiteral("quorvel-theme-follower"));
        connect(&model, &AppModel::settingsChanged, this, &ThemeFollower::schedule);
        connect(&model, &QObject::destroyed, this, [this] { m_model = nullptr; });
    }

    void refresh()
    {
        m_scheduled = false;
        if (m_model)
            Theme::apply(m_window, Theme::forModel(*m_model));
    }

private:
    void schedule()
    {
        if (m_scheduled)
            return;
        m_scheduled = true;
        QMetaObject::invokeMethod(this, &ThemeFollower::refresh, Qt::QueuedConnection);
    }

    QWidget* m_window;
    const AppModel* m_model;
    bool m_scheduled = false;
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

// Gives placed and every widget below it that carries a themed font the font of the window it is
// in now. The theme is looked up once per window met.
void refreshPlacedFonts(QWidget* placed)
{
    const QWidget* window = nullptr;
    Theme theme;
    const auto refresh = [&window, &theme](QWidget* widget) {
        if (!widget->property(fontSizeProperty).isValid())
            return;
        if (widget->window() != window) {
            window = widget->window();
            theme = Theme::of(widget);
        }
        refreshFont(widget, theme);
    };
    refresh(placed);
    const QList<QWidget*> below = placed->findChildren<QWidget*>();
    for (QWidget* widget : below)
        refresh(widget);
}

// Widgets are often built before they have a parent, when their window's theme cannot be read
// yet: whenever a widget is placed under a new parent, its themed fonts (and those below it)
// follow the window it landed in. One filter on the application, installed with the first
// themed font.
class PlacementWatcher final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ParentChange && watched->isWidgetType())
            refreshPlacedFonts(static_cast<QWidget*>(watched));
        return false;
    }
};

void watchPlacements()
{
    static QPointer<PlacementWatcher> watcher;
    QCoreApplication* application = QCoreApplication::instance();
    if (watcher || !application)
        return;
    watcher = new PlacementWatcher(application);
    application->installEventFilter(watcher);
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
    const QWidget* window = widget ? widget->window() : nullptr;
    // Menus and tool tips belong to the window they open from; other windows keep their own.
    while (window && (window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
        && window->parentWidget())
        window = window->parentWidget()->window();
    if (const ThemeHolder* holder = holderOf(window))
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

void followModelTheme(QWidget* window, const AppModel& model)
{
    if (!window)
        return;
    delete window->findChild<QObject*>(QStringLiteral("quorvel-theme-follower"), Qt::FindDirectChildrenOnly);
    (new ThemeFollower(window, model))->refresh();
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
    watchPlacements();
    widget->setProperty(fontSizeProperty, size);
    widget->setProperty(fontWeightProperty, int(weight));
    refreshFont(widget, Theme::of(widget));
}

QFont quorvelFont(const QWidget* widget, qreal size, QFont::Weight weight)
{
    return Theme::of(widget).font(size, weight);
}
