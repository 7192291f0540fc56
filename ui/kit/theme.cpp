#include "theme.h"

#include "app_model.h"
#include "app_records.h"
#include "fonts.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QHash>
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

// The window whose theme widget reads: its own, or for a menu or tool tip the window it opens from.
const QWidget* themedWindow(const QWidget* widget)
{
    const QWidget* window = widget ? widget->window() : nullptr;
    while (window && (window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip)
        && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

void refreshFont(QWidget* widget, const Theme& theme)
{
    const QVariant size = widget->property(fontSizeProperty);
    if (!size.isValid())
        return;
    widget->setFont(theme.font(size.toReal(), QFont::Weight(widget->property(fontWeightProperty).toInt())));
}

// Tells widget that its theme changed: its fonts have followed by then.
void sendThemeChange(QWidget* widget)
{
    ThemeChangeEvent event;
    QCoreApplication::sendEvent(widget, &event);
    widget->update();
}

// Gives placed and every widget below it in the same window the theme of the window it is in
// now: their themed fonts, and a ThemeChangeEvent when that theme is not the one they had
// (before). Windows below keep their own theme.
void refreshPlaced(QWidget* placed, const Theme& before)
{
    const QWidget* window = themedWindow(placed);
    const Theme theme = Theme::of(placed);
    const bool changed = !(theme == before);
    QList<QWidget*> widgets = placed->findChildren<QWidget*>();
    widgets.prepend(placed);
    for (QWidget* widget : std::as_const(widgets)) {
        if (themedWindow(widget) != window)
            continue;
        refreshFont(widget, theme);
        if (changed)
            sendThemeChange(widget);
    }
}

// Widgets are often built before they have a parent, or under one that is not yet in its
// window, when their window's theme cannot be read yet: whenever a widget is placed under a new
// parent, it and those below it take the theme of the window it landed in. One filter on the
// application, installed before the first widget reads a theme.
class PlacementWatcher final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ChildRemoved && watched->isWidgetType()) {
            // The theme a widget read under the parent it leaves, for when it lands. A widget
            // being destroyed casts to no widget any more, and lands nowhere.
            if (auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child()))
                m_leaving.insert(child, Theme::of(static_cast<QWidget*>(watched)));
        } else if (event->type() == QEvent::ParentChange && watched->isWidgetType()) {
            auto* placed = static_cast<QWidget*>(watched);
            // Without a parent before, a widget was a window of its own.
            const auto left = m_leaving.constFind(placed);
            Theme before;
            if (left != m_leaving.cend()) {
                before = *left;
                m_leaving.erase(left);
            } else if (const ThemeHolder* holder = holderOf(placed)) {
                before = holder->theme;
            }
            refreshPlaced(placed, before);
        }
        return false;
    }

private:
    QHash<const QObject*, Theme> m_leaving;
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

// Runs a style with its widget's theme whenever that theme is another than the one it last ran with.
class StyleFollower final : public QObject {
public:
    StyleFollower(QWidget* widget, std::function<void(QWidget*, const Theme&)> style)
        : QObject(widget)
        , m_widget(widget)
        , m_style(std::move(style))
        , m_applied(Theme::of(widget))
    {
        widget->installEventFilter(this);
        m_style(widget, m_applied);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == ThemeChangeEvent::eventType()) {
            const Theme theme = Theme::of(m_widget);
            if (!(theme == m_applied)) {
                m_applied = theme;
                m_style(m_widget, theme);
            }
        }
        return false;
    }

private:
    QWidget* m_widget;
    std::function<void(QWidget*, const Theme&)> m_style;
    Theme m_applied;
};

// Runs a bound with its widget whenever the widget's font changes.
class FontMetricsFollower final : public QObject {
public:
    FontMetricsFollower(QWidget* widget, std::function<void(QWidget*)> bound)
        : QObject(widget)
        , m_widget(widget)
        , m_bound(std::move(bound))
    {
        widget->installEventFilter(this);
        m_bound(widget);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_widget && event->type() == QEvent::FontChange)
            m_bound(m_widget);
        return false;
    }

private:
    QWidget* m_widget;
    std::function<void(QWidget*)> m_bound;
};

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
    if (const ThemeHolder* holder = holderOf(themedWindow(widget)))
        return holder->theme;
    static const Theme defaults;
    return defaults;
}

void Theme::apply(QWidget* window, const Theme& theme)
{
    if (!window)
        return;
    watchPlacements();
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
        sendThemeChange(widget);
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

void followTheme(QWidget* widget, std::function<void(QWidget*, const Theme&)> style)
{
    watchPlacements();
    new StyleFollower(widget, std::move(style));
}

void followFontMetrics(QWidget* widget, std::function<void(QWidget*)> bound)
{
    new FontMetricsFollower(widget, std::move(bound));
}
