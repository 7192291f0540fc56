/*
 * Paints and drives the sidebar's custom controls: section captions, selectable navigation rows,
 * bottom utility buttons that may carry a turning symbol, and the search box. Each control keeps
 * the colours and font given to setLook and paints from them in paintEvent, so a change of look
 * reaches the screen only through setLook. Hover comes from enter and leave events, and keyboard
 * focus draws a ring over rows and buttons. installSidebarAccessibility registers a factory that
 * makes rows report selection and utility buttons report progress.
 */
#include "sidebar_controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QToolButton>

#include "dropped_text.h"
#include "focus_ring.h"
#include "symbol_icons.h"
#include "text_field_chrome.h"

#include <cmath>

namespace {

QColor withOpacity(QColor color, double opacity)
{
    // Scales the alpha the colour already has rather than replacing it: an alpha of 0.5 at opacity
    // 0.82 gives 0.41.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

void fillRounded(QPainter& painter, const QRectF& rect, const QColor& color, qreal radius)
{
    // An invalid or fully transparent colour paints nothing, as with the Qt::transparent
    // background of a row that is neither selected nor hovered.
    if (!color.isValid() || color.alpha() == 0)
        return;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

// A focused row's or button's ring: 2 px of the text colour, whole, along its edge (at half
// strength it stood out too little from the darker sidebars).
void paintSidebarFocusRing(QPainter& painter, const QRect& rect, const SidebarColors& colors)
{
    painter.setPen(QPen(colors.foreground, 2));
    painter.setBrush(Qt::NoBrush);
    // The 2 px pen is centred on the path, so the 1 px inset keeps the whole ring inside the
    // widget instead of half of it being clipped.
    painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 8, 8);
}

const QDateTime& referenceDate()
{
    // A fixed epoch gives every icon on the same clock the same phase at the same moment.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return date;
}

}

void paintSidebarSymbol(QPainter& painter, const QRectF& box, const QString& systemImage, qreal size,
    const QColor& color, int weight)
{
    // A square of side size is centred on box: a 20 × 37 box at x 10 with size 15 gives the square
    // (12.5, 11, 15, 15).
    const QRectF square(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
    SymbolIcons::paint(painter, square, systemImage, color, weight);
}

namespace {

// The magnifier before the search text.
class SearchSymbol final : public QWidget {
public:
    explicit SearchSymbol(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(14, 14);
        // Clicks pass through the magnifier to the search field under it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSidebarSymbol(painter, rect(), QStringLiteral("magnifyingglass"), 12, color, QFont::Medium);
    }
};

}

SidebarSectionLabel::SidebarSectionLabel(const QString& label, QWidget* parent)
    : QLabel(label, parent)
{
    setTextFormat(Qt::PlainText);
    setContentsMargins(17, 0, 17, 7);
}

void SidebarSectionLabel::setLook(const SidebarColors& colors, InterfaceFontChoice font)
{
    QFont caption = font.font(10, QFont::Bold);
    caption.setLetterSpacing(QFont::AbsoluteSpacing, 0.7);
    setFont(caption);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colors.muted);
    setPalette(palette);
}

SidebarNavigationButton::SidebarNavigationButton(const QString& title, const QString& systemImage, QWidget* parent)
    : QAbstractButton(parent)
    , m_systemImage(systemImage)
{
    setText(title);
    setAccessibleName(title);
    setFixedHeight(37);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    setAttribute(Qt::WA_Hover);
}

void SidebarNavigationButton::setTitle(const QString& title)
{
    if (text() == title)
        return;
    setText(title);
    setAccessibleName(title);
}

void SidebarNavigationButton::keyPressEvent(QKeyEvent* event)
{
    // Return chooses the row as Space does.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // A held key's repeats are dropped but still consumed, so one press gives one click and
        // the base class never sees the key.
        if (!event->isAutoRepeat())
            click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SidebarNavigationButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
    // In an accessibility state-change event the set flag names the state that changed, not its
    // new value, so it is true for both selecting and deselecting.
    QAccessibleStateChangeEvent event(this, [] {
        QAccessible::State state;
        state.selected = true;
        return state;
    }());
    QAccessible::updateAccessibility(&event);
}

void SidebarNavigationButton::setLook(const SidebarColors& colors, InterfaceFontChoice font)
{
    m_colors = colors;
    m_font = font;
    update();
}

QColor SidebarNavigationButton::background() const
{
    if (m_selected)
        return m_colors.selection;
    if (m_hovering)
        return m_colors.hover;
    return Qt::transparent;
}

void SidebarNavigationButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, rect(), background(), 8);
    if (hasFocus())
        paintSidebarFocusRing(painter, rect(), m_colors);
    // The symbol takes x 10 to 29. The title starts 10 px after that, at 40, and stops 10 px
    // before the right edge, so a 202 px row leaves 152 px for the title.
    const QRect symbolBox(10, 0, 20, height());
    paintSidebarSymbol(painter, symbolBox, m_systemImage, 15, m_selected ? m_colors.foreground : m_colors.muted, QFont::Medium);
    const QFont titleFont = m_font.font(13, m_selected ? QFont::Bold : QFont::Medium);
    painter.setFont(titleFont);
    painter.setPen(m_colors.foreground);
    const QRect titleBox(symbolBox.right() + 1 + 10, 0, width() - 10 - (symbolBox.right() + 1 + 10), height());
    // Titles too long for that width end in an ellipsis instead of running past the row.
    const QString elided = QFontMetrics(titleFont).elidedText(text(), Qt::ElideRight, titleBox.width());
    painter.drawText(titleBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, elided);
}

void SidebarNavigationButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarNavigationButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

SidebarActivityIcon::SidebarActivityIcon(const QString& systemImage, Clock clock, QWidget* parent)
    : QWidget(parent)
    , m_systemImage(systemImage)
    , m_clock(std::move(clock))
    , m_timer(new QTimer(this))
{
    setFixedWidth(19);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // 34 ms: never more than 30 frames a second.
    m_timer->setInterval(34);
    // qOverload picks the no-argument update(), which has overloads.
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void SidebarActivityIcon::setSpinning(bool spinning)
{
    if (m_spinning == spinning)
        return;
    m_spinning = spinning;
    if (spinning)
        m_timer->start();
    else
        m_timer->stop();
    // Repainting after stopping draws the symbol at angle 0, upright.
    update();
}

void SidebarActivityIcon::setColor(const QColor& color)
{
    // Set from the owning button's paint: an unchanged colour must not ask for another paint.
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void SidebarActivityIcon::setSymbolSize(qreal size)
{
    m_size = size;
    update();
}

double SidebarActivityIcon::angleAt(const QDateTime& time)
{
    const double seconds = double(referenceDate().msecsTo(time)) / 1000.0;
    // fmod keeps the sign of its dividend, so a time before the epoch gives a negative phase,
    // which is moved into [0, 1.15). For t = 2.5 s the phase is 0.2, which gives 0.2 / 1.15 × 360
    // ≈ 62.6°.
    double phase = std::fmod(seconds, 1.15);
    if (phase < 0)
        phase += 1.15;
    return phase / 1.15 * 360.0;
}

double SidebarActivityIcon::angle() const
{
    if (!m_spinning)
        return 0;
    // Without an injected clock the angle follows the current UTC time.
    return angleAt(m_clock ? m_clock() : QDateTime::currentDateTimeUtc());
}

void SidebarActivityIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moving the origin to the centre first makes the symbol turn about its middle and not about
    // the top-left corner.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle());
    const QRectF box(-width() / 2.0, -height() / 2.0, width(), height());
    paintSidebarSymbol(painter, box, m_systemImage, m_size, m_color, QFont::Medium);
}

SidebarUtilityButton::SidebarUtilityButton(
    const QString& title, const std::optional<QString>& systemImage, SidebarActivityIcon::Clock clock, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    setAccessibleName(title);
    setFixedHeight(36);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // Without a symbol there is no icon: setSpinning then does nothing and isSpinning stays false.
    if (systemImage)
        m_icon = new SidebarActivityIcon(*systemImage, std::move(clock), this);
}

void SidebarUtilityButton::setSpinning(bool spinning)
{
    if (!m_icon || m_icon->isSpinning() == spinning)
        return;
    m_icon->setSpinning(spinning);
    // The value sent matches what SidebarRowAccessible::text reports for Value, "In progress" or
    // empty.
    QAccessibleValueChangeEvent event(this, spinning ? QStringLiteral("In progress") : QString());
    QAccessible::updateAccessibility(&event);
}

bool SidebarUtilityButton::isSpinning() const
{
    return m_icon && m_icon->isSpinning();
}

void SidebarUtilityButton::setLook(const SidebarColors& colors, InterfaceFontChoice font)
{
    m_colors = colors;
    m_font = font;
    // The symbol size is reset to 13 on every change of look.
    if (m_icon)
        m_icon->setSymbolSize(13);
    update();
}

QColor SidebarUtilityButton::background() const
{
    // A disabled button shows no hover highlight.
    return m_hovering && isEnabled() ? m_colors.hover : QColor(Qt::transparent);
}

QColor SidebarUtilityButton::textColor() const
{
    // Enabled text is the foreground colour at 82% of its alpha; disabled text is the muted colour
    // at 55%.
    return isEnabled() ? withOpacity(m_colors.foreground, 0.82) : withOpacity(m_colors.muted, 0.55);
}

void SidebarUtilityButton::resizeEvent(QResizeEvent* event)
{
    // The icon spans the full height at x 11, 19 px wide. This matches the 11 + 19 + 10 offset
    // that paintEvent gives the title.
    if (m_icon)
        m_icon->setGeometry(11, 0, 19, height());
    QAbstractButton::resizeEvent(event);
}

void SidebarUtilityButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRounded(painter, rect(), background(), 8);
    if (hasFocus())
        paintSidebarFocusRing(painter, rect(), m_colors);
    const QColor color = textColor();
    // The icon's colour follows the text colour at each paint. setColor ignores an unchanged
    // colour, so this never starts an endless round of repaints.
    if (m_icon)
        m_icon->setColor(color);
    const QFont font = m_font.font(13, QFont::Medium);
    painter.setFont(font);
    painter.setPen(color);
    // The title starts after the 19-point symbol box (or the gap standing in for it).
    const int left = 11 + 19 + 10;
    // 11 px are kept clear on the right, mirroring the left margin.
    painter.drawText(QRect(left, 0, width() - left - 11, height()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        text());
}

void SidebarUtilityButton::enterEvent(QEnterEvent* event)
{
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarUtilityButton::leaveEvent(QEvent* event)
{
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

SidebarSearchField::SidebarSearchField(QWidget* parent)
    : QFrame(parent)
    , m_magnifier(new SearchSymbol(this))
    , m_edit(new QLineEdit(this))
    , m_clear(new QToolButton(this))
{
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(9, 0, 9, 0);
    layout->setSpacing(7);
    m_edit->setFrame(false);
    // The platform's own focus rectangle is turned off so it doesn't overlap the border this frame
    // paints.
    m_edit->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The border drawn here shows the field's focus.
    m_edit->installEventFilter(this);
    m_edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    QuorvelTextField::holdAnyLength(*m_edit);
    DroppedText::takePaths(*m_edit);
    m_clear->setIconSize(QSize(13, 13));
    m_clear->setAutoRaise(true);
    m_clear->setAccessibleName(QStringLiteral("Clear search"));
    m_clear->setToolTip(QStringLiteral("Clear search"));
    m_clear->setCursor(Qt::ArrowCursor);
    m_clear->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(m_magnifier);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_clear);
    // The field starts empty, so the clear button starts hidden.
    m_clear->hide();
    // textEdited fires only for the user's edits, so setText never re-emits to the owner.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        updateClearButton();
        emit textEdited(text);
    });
    // QLineEdit::clear does not emit textEdited, so the signal is sent here with empty text, and
    // listeners treat clearing as a user edit.
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_edit->clear();
        updateClearButton();
        emit textEdited(QString());
    });
}

void SidebarSearchField::setPrompt(const QString& prompt)
{
    m_edit->setPlaceholderText(prompt);
    m_edit->setAccessibleName(prompt);
}

void SidebarSearchField::setText(const QString& text)
{
    // Skipping an unchanged text keeps the cursor and selection where they are.
    if (m_edit->text() != text)
        m_edit->setText(text);
    // setText fires no textEdited, so the clear button is brought up to date here.
    updateClearButton();
}

QString SidebarSearchField::text() const
{
    return m_edit->text();
}

void SidebarSearchField::updateClearButton()
{
    const bool shown = !m_edit->text().isEmpty();
    // Hidden under the focus, the button hands it to the field rather than to the next row.
    if (!shown && window()->focusWidget() == m_clear)
        m_edit->setFocus(Qt::OtherFocusReason);
    m_clear->setVisible(shown);
}

void SidebarSearchField::setLook(const SidebarColors& colors, InterfaceFontChoice font)
{
    m_colors = colors;
    m_edit->setFont(font.font(12, QFont::Normal));
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Text, colors.searchForeground);
    palette.setColor(QPalette::PlaceholderText, colors.searchMuted);
    palette.setColor(QPalette::Base, Qt::transparent);
    m_edit->setPalette(palette);
    // The cast holds because the constructor always builds m_magnifier as a SearchSymbol.
    static_cast<SearchSymbol*>(m_magnifier)->color = colors.searchMuted;
    m_magnifier->update();
    m_clear->setIcon(SymbolIcons::icon(QStringLiteral("xmark.circle.fill"), colors.searchMuted));
    // Focused, a ring in the field's text colour.
    m_clear->setStyleSheet(QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 8px; background: transparent; }"
                                          "QToolButton:focus { border-color: %1; }")
            .arg(FocusRing::color(colors.searchForeground, colors.searchFill).name()));
    update();
}

void SidebarSearchField::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px border on whole pixels so it draws sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    fillRounded(painter, box, m_colors.searchFill, 8);
    // While the text field has focus, the border takes the search text colour at 60%; otherwise it
    // uses the border colour.
    painter.setPen(QPen(m_edit->hasFocus() ? withOpacity(m_colors.searchForeground, 0.6) : m_colors.border, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box, 8, 8);
}

bool SidebarSearchField::eventFilter(QObject* watched, QEvent* event)
{
    // The field repaints only its own rectangle when its focus changes; the border lies outside it.
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QFrame::eventFilter(watched, event);
}

namespace {

class SidebarRowAccessible final : public QAccessibleWidget {
public:
    explicit SidebarRowAccessible(QWidget* widget)
        : QAccessibleWidget(widget, QAccessible::Button)
    {
        // Declaring clicked() as the controlling signal ties the accessible button to the widget's
        // click.
        addControllingSignal(QStringLiteral("clicked()"));
    }

    QAccessible::State state() const override
    {
        QAccessible::State result = QAccessibleWidget::state();
        // qobject_cast gives null for utility buttons, so only navigation rows report themselves
        // as selectable.
        if (auto* row = qobject_cast<SidebarNavigationButton*>(widget())) {
            result.selectable = true;
            result.selected = row->isSelected();
        }
        return result;
    }

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value) {
            if (auto* button = qobject_cast<SidebarUtilityButton*>(widget()))
                return button->isSpinning() ? QStringLiteral("In progress") : QString();
        }
        return QAccessibleWidget::text(kind);
    }

    // The press action is the only one offered, and doAction maps it to click().
    QStringList actionNames() const override { return { pressAction() }; }
    void doAction(const QString& action) override
    {
        if (action == pressAction())
            static_cast<QAbstractButton*>(widget())->click();
    }
};

QAccessibleInterface* sidebarAccessibleFactory(const QString& className, QObject* object)
{
    // Returning nullptr for other objects lets Qt fall back to its own interfaces.
    if (!object || !object->isWidgetType())
        return nullptr;
    // Both classes declare Q_OBJECT, so the class name passed to the factory is their own name.
    if (className == QLatin1String("SidebarNavigationButton") || className == QLatin1String("SidebarUtilityButton"))
        return new SidebarRowAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}

void installSidebarAccessibility()
{
    // A function-local static is initialised once, so repeated calls install the factory only
    // once.
    static const bool installed = [] {
        QAccessible::installFactory(sidebarAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
