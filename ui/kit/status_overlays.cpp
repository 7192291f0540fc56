/*
 * Supplies the window's small status widgets: the placeholder for an empty list, a fading toast
 * capsule and a working card with a spinner, plus the stacked-ring shadow that both floating
 * widgets paint beneath themselves. Toast and card size themselves from their text. sizeHint adds
 * the content insets and then shadowMargins, and painting works back from rect() by removing the
 * same margins, so the two must stay in step. A label or font change calls updateGeometry and
 * adjustSize to resize at once. The card then places its spinner and label by hand, without a
 * layout.
 */
#include "status_overlays.h"

#include "spinner.h"
#include "symbol_icons.h"
#include "theme.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// Toast: 16 px across, 10 px down; shadow black 0.16, blur 12, 4 px down.
constexpr int toastInsetX = 16;
constexpr int toastInsetY = 10;
constexpr qreal toastBlur = 12;
constexpr qreal toastDrop = 4;
// Working card: 22 px across, 18 px down, radius 13; shadow black 0.15, blur 18, 5 px down.
constexpr int cardInsetX = 22;
constexpr int cardInsetY = 18;
constexpr qreal cardRadius = 13;
constexpr qreal cardBlur = 18;
constexpr qreal cardDrop = 5;

// Blur on both sides, less above and more below by the drop. Toast (blur 12, drop 4): 12 left and
// right, 8 on top, 16 at the bottom.
QMargins shadowMargins(qreal blur, qreal drop)
{
    const int side = qCeil(blur);
    return QMargins(side, std::max(0, qCeil(blur - drop)), side, qCeil(blur + drop));
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

}

void paintSoftShadow(QPainter& painter, const QRectF& shape, qreal radius, const QColor& color, qreal blur,
    QPointF offset)
{
    // Stacked translucent outlines that grow outwards stand in for a Gaussian blur.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Rings about 1.5 px apart: blur 12 gives 8 steps, blur 18 gives 12, and a tiny blur still
    // gets one.
    const int steps = std::max(1, qRound(blur / 1.5));
    const qreal total = color.alphaF();
    for (int step = steps; step >= 1; --step) {
        // The largest ring is drawn first. For blur 12 and 8 steps, spread runs from +6 down to
        // 1.5 - 6 = -4.5, so the inner rings sit inside the shape and overlap most there.
        const qreal spread = blur * step / steps - blur / 2;
        const QRectF ring = shape.translated(offset).adjusted(-spread, -spread, spread, spread);
        // Every ring gets the same alpha, total * 2 / (steps + 1). For 0.16 over 8 steps that is
        // about 0.036 each, and the overlaps darken towards the middle.
        painter.setBrush(withAlpha(color, total * 2.0 / (steps + 1)));
        // The radius follows the spread and stops at zero for rings pulled in past a corner.
        const qreal r = std::max<qreal>(0, radius + spread);
        painter.drawRoundedRect(ring, r, r);
    }
    painter.restore();
}

void WindowTitleHider::configure(QWidget* window)
{
    if (!window)
        return;
    // Always acts on the top-level window, so any widget inside it may be passed.
    window = window->window();
    window->setObjectName(QString::fromLatin1(mainWindowName));
    window->setWindowTitle(QStringLiteral("Quorvel"));
}

EmptyLibraryView::EmptyLibraryView(const QString& label, const QString& systemImage, QWidget* parent)
    : QWidget(parent)
    , m_systemImage(systemImage)
    , m_symbol(new QLabel(this))
    , m_label(new QLabel(label, this))
    , m_hint(new QLabel(hint(), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 70, 0, 70);
    layout->setSpacing(10);
    for (QLabel* line : { m_symbol, m_label, m_hint }) {
        line->setAlignment(Qt::AlignCenter);
        line->setTextFormat(Qt::PlainText);
        layout->addWidget(line);
    }
    setQuorvelFont(m_label, 14, QFont::DemiBold);
    setQuorvelFont(m_hint, 13, QFont::Normal);
    QPalette hintPalette = m_hint->palette();
    // The hint is set to alpha 0.55 of the palette's text colour as it stands at construction.
    hintPalette.setColor(QPalette::WindowText, withAlpha(hintPalette.color(QPalette::WindowText), 0.55));
    m_hint->setPalette(hintPalette);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The symbol pixmap bakes in a colour, so it is rendered here and again on each palette
    // change.
    refreshSymbol();
}

void EmptyLibraryView::setLabel(const QString& label)
{
    m_label->setText(label);
}

void EmptyLibraryView::setSystemImage(const QString& systemImage)
{
    m_systemImage = systemImage;
    refreshSymbol();
}

QString EmptyLibraryView::label() const
{
    return m_label->text();
}

QString EmptyLibraryView::hint()
{
    return QStringLiteral("Adjust the search or filter.");
}

bool EmptyLibraryView::event(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        refreshSymbol();
    return QWidget::event(event);
}

void EmptyLibraryView::refreshSymbol()
{
    // The third-level foreground: the text colour at a quarter of its strength.
    const QColor tertiary = withAlpha(palette().color(QPalette::WindowText), 0.26);
    // A 38 px symbol at weight 300 in a 40 px tall label, rendered at the widget's device pixel
    // ratio.
    m_symbol->setPixmap(SymbolIcons::pixmap(m_systemImage, 38, tertiary, devicePixelRatioF(), 300));
    m_symbol->setFixedHeight(40);
}

namespace {

// The toast reads as static text to assistive technology.
QAccessibleInterface* toastAccessible(const QString& className, QObject* object)
{
    // Matched by class name; returning null leaves every other object to Qt's other factories.
    if (className == QLatin1String("ToastView") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StaticText);
    return nullptr;
}

}

ToastView::ToastView(const QString& message, QWidget* parent)
    : QWidget(parent)
{
    // The static's initialiser runs once, so the factory is installed by the first toast built and
    // never again.
    static const bool installed = [] {
        QAccessible::installFactory(toastAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setQuorvelFont(this, 13, QFont::DemiBold);
    setMessage(message);
}

void ToastView::setMessage(const QString& message)
{
    m_message = message;
    setAccessibleName(message);
    // updateGeometry tells a layout that the hint changed; adjustSize resizes at once when no
    // layout manages the toast.
    updateGeometry();
    adjustSize();
    update();
}

QRect ToastView::capsuleRect() const
{
    return rect().marginsRemoved(shadowMargins(toastBlur, toastDrop));
}

QSize ToastView::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // Capsule: text advance plus 32 across and line height plus 20 down, then grown by the shadow
    // margins (12, 8, 12, 16).
    const QSize capsule(metrics.horizontalAdvance(m_message) + 2 * toastInsetX, metrics.height() + 2 * toastInsetY);
    return capsule.grownBy(shadowMargins(toastBlur, toastDrop));
}

void ToastView::setOpacity(qreal opacity)
{
    // Out-of-range values clamp to 0 or 1, and an unchanged value skips the repaint.
    opacity = std::clamp<qreal>(opacity, 0, 1);
    if (qFuzzyCompare(opacity, m_opacity))
        return;
    m_opacity = opacity;
    update();
}

void ToastView::fadeAlong(QVariantAnimation* slide, bool entering)
{
    // Fading out starts from the present opacity, so a toast sent away mid-fade-in does not jump.
    const qreal from = entering ? 0 : m_opacity;
    const qreal to = entering ? 1 : 0;
    setOpacity(from);
    auto follow = [this, slide, from, to] {
        // Progress comes from the slide's time, not its value, so the fade follows the slide's
        // easing whatever the slide animates. A zero duration counts as finished.
        const qreal progress = slide->duration() > 0 ? qreal(slide->currentTime()) / slide->duration() : 1;
        setOpacity(from + (to - from) * slide->easingCurve().valueForProgress(progress));
    };
    connect(slide, &QVariantAnimation::valueChanged, this, follow);
    // Sets the end value exactly, in case the last valueChanged fell short of it.
    connect(slide, &QAbstractAnimation::finished, this, [this, to] { setOpacity(to); });
}

void ToastView::paintEvent(QPaintEvent*)
{
    if (m_opacity <= 0)
        return;
    QPainter painter(this);
    if (m_opacity >= 1) {
        paintToast(painter);
        return;
    }
    // Faded as one layer, so the shadow does not show through the capsule.
    QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatioF());
    layer.fill(Qt::transparent);
    QPainter layerPainter(&layer);
    paintToast(layerPainter);
    layerPainter.end();
    painter.setOpacity(m_opacity);
    painter.drawImage(QPoint(), layer);
}

void ToastView::paintToast(QPainter& painter)
{
    const Theme theme = Theme::of(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = capsuleRect();
    // Half the height as the radius makes the ends full semicircles.
    const qreal radius = capsule.height() / 2;
    // 0.16 * 255 rounds to alpha 41.
    paintSoftShadow(painter, capsule, radius, QColor(0, 0, 0, qRound(0.16 * 255)), toastBlur, QPointF(0, toastDrop));
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.accent());
    painter.drawRoundedRect(capsule, radius, radius);
    painter.setPen(quorvelInk());
    painter.setFont(font());
    painter.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, m_message);
}

bool ToastView::event(QEvent* event)
{
    // New text metrics change the size hint, so the toast resizes with its font.
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
        adjustSize();
    }
    return QWidget::event(event);
}

WorkingOverlay::WorkingOverlay(const QString& label, QWidget* parent)
    : QWidget(parent)
    , m_spinner(new Spinner(Spinner::Size::regular, this))
    , m_label(new QLabel(this))
{
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    setQuorvelFont(m_label, 13, QFont::DemiBold);
    setLabel(label);
}

void WorkingOverlay::setLabel(const QString& label)
{
    // An empty label shows the default text, so the card never shows empty text.
    m_label->setText(label.isEmpty() ? defaultLabel() : label);
    setAccessibleName(m_label->text());
    updateGeometry();
    adjustSize();
    // Runs after adjustSize so the children are placed in the new rect.
    layoutCard();
}

QString WorkingOverlay::shownLabel() const
{
    return m_label->text();
}

QString WorkingOverlay::defaultLabel()
{
    return QStringLiteral("Working\u2026");
}

QRect WorkingOverlay::cardRect() const
{
    return rect().marginsRemoved(shadowMargins(cardBlur, cardDrop));
}

QSize WorkingOverlay::sizeHint() const
{
    const QSize spinner = m_spinner->sizeHint();
    const QSize text = m_label->sizeHint();
    // Width is the wider of spinner (32) and text plus 44; height is spinner + 10 gap + text + 36.
    // The shadow then adds 18 at each side, 13 on top and 23 at the bottom.
    const QSize card(std::max(spinner.width(), text.width()) + 2 * cardInsetX,
        spinner.height() + 10 + text.height() + 2 * cardInsetY);
    return card.grownBy(shadowMargins(cardBlur, cardDrop));
}

void WorkingOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = cardRect();
    paintSoftShadow(painter, card, cardRadius, QColor(0, 0, 0, qRound(0.15 * 255)), cardBlur, QPointF(0, cardDrop));
    // The regular translucent material, painted as a light fill with a hairline edge.
    painter.setPen(QPen(QColor(0, 0, 0, 20), 1));
    painter.setBrush(QColor(248, 248, 247, 242));
    // The half-pixel inset puts the 1 px pen on pixel centres just inside the card.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
}

void WorkingOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutCard();
}

bool WorkingOverlay::event(QEvent* event)
{
    // A LayoutRequest follows a child's hint change, such as new label text; the card resizes to
    // fit and places its children again.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange) {
        adjustSize();
        layoutCard();
    }
    return QWidget::event(event);
}

void WorkingOverlay::layoutCard()
{
    const QRect card = cardRect().marginsRemoved(QMargins(cardInsetX, cardInsetY, cardInsetX, cardInsetY));
    const QSize spinner = m_spinner->sizeHint();
    // The spinner is centred across the inset area, one pixel to the right, at its top.
    m_spinner->setGeometry(QRect(QPoint(card.center().x() - spinner.width() / 2 + 1, card.top()), spinner));
    const int textTop = card.top() + spinner.height() + 10;
    // The label fills the rest down to the inset bottom; the +1 is there because QRect::bottom()
    // is inclusive.
    m_label->setGeometry(QRect(card.left(), textTop, card.width(), card.bottom() + 1 - textTop));
}
