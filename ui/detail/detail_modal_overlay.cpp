/*
 * Presents a sheet's content as a modal card over a host widget: a dimming scrim that closes on
 * click, a shadowed frame, the rounded card with its title strip and three circles, and a border
 * drawn on top. present() installs opacity and scale graphics effects and drives both from one
 * eased animation through setProgress, then removes the effects once it finishes. dismiss() grabs
 * the card as it looks at that moment and hands the picture to a LeavingDetailCard, which animates
 * out on its own while the overlay deletes itself. The overlay follows the host's size through an
 * event filter and keeps Tab focus cycling inside the card.
 */
#include "detail_modal_overlay.h"

#include "detail_controls.h"
#include "detail_style.h"
#include "elided_label.h"
#include "focus_placement.h"
#include "focus_ring.h"
#include "input_guard.h"
#include "layout_text.h"
#include "return_key.h"
#include "sheet_parts.h"
#include "symbol_icons.h"

#include <QApplication>
#include <QGraphicsEffect>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <optional>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Peak alpha of the scrim; LeavingDetailCard multiplies it by the card's fading opacity, so the
// dim leaves together with the card.
constexpr qreal scrimOpacity = 0.22;
// The header strip's accent wash.
constexpr qreal headerStripWash = 0.3;

// Fades the card and scales it about its centre while it appears.
class CardTransitionEffect final : public QGraphicsEffect {
public:
    explicit CardTransitionEffect(QObject* parent)
        : QGraphicsEffect(parent)
    {
    }

    void setProgress(qreal progress)
    {
        m_progress = progress;
        update();
    }

protected:
    void draw(QPainter* painter) override
    {
        // At full progress the source is drawn directly, so the finished state skips the pixmap;
        // otherwise the source is rendered to a pixmap and painted with the scale and opacity
        // DetailCardTransition gives for the progress.
        if (m_progress >= 1) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (picture.isNull())
            return;
        const qreal scale = DetailCardTransition::scale(m_progress);
        const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
        painter->save();
        painter->setOpacity(painter->opacity() * DetailCardTransition::opacity(m_progress));
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Translating to the centre, scaling, then translating back scales about the centre rather
        // than the top-left; at a scale of 0.9, a 400-pixel-wide card loses 20 px on each side.
        painter->translate(centre);
        painter->scale(scale, scale);
        painter->translate(-centre);
        painter->drawPixmap(offset, picture);
        painter->restore();
    }

private:
    qreal m_progress = 0;
};

QVariantAnimation* makeTransition(QObject* parent, qreal from, qreal to)
{
    // Both the appearing and the leaving animation come from here, so they share duration and
    // curve; the caller connects and starts it.
    auto* animation = new QVariantAnimation(parent);
    animation->setObjectName(u"cardTransition"_s);
    animation->setDuration(DetailCardTransition::duration);
    animation->setEasingCurve(DetailCardTransition::curve());
    animation->setStartValue(from);
    animation->setEndValue(to);
    return animation;
}

// The dimmed window: a plain button that closes the card.
class Scrim final : public QAbstractButton {
public:
    explicit Scrim(QWidget* parent)
        : QAbstractButton(parent)
    {
        // The scrim never takes focus, so Tab stays within the card, while mouse clicks still
        // trigger it as a button.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(u"Close details"_s);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // 0.22 × 255 + 0.5 is 56.6, which truncates to alpha 56.
        painter.fillRect(rect(), QColor(0, 0, 0, int(scrimOpacity * 255 + 0.5)));
    }
};

// The card with its transparent 12-pixel margin, which takes the clicks that land there, and
// its drop shadow.
class CardFrame final : public QWidget {
public:
    explicit CardFrame(QWidget* parent)
        : QWidget(parent)
    {
    }

protected:
    // Accepting the press and release ends them here, so a click in the transparent margin neither
    // closes the card nor propagates up to the overlay and its parents.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }

    void paintEvent(QPaintEvent*) override
    {
        // An approximate blur of radius 30, offset 12 down, black at 0.3 in total.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The shadow's base is the card's rectangle, inset by the margin and dropped 12 px.
        const QRectF card = QRectF(rect()).adjusted(DetailModalOverlay::cardMargin, DetailModalOverlay::cardMargin,
            -DetailModalOverlay::cardMargin, -DetailModalOverlay::cardMargin).translated(0, 12);
        constexpr int steps = 10;
        // Ten rounded rectangles, each at a tenth of 0.3 alpha (int gives 7 of 255), stack so the
        // part near the card is darkest; the spread runs from 15 down to 1.5 px, so after the 6-px
        // pull-in the reach goes from 9 px outside the card to 4.5 px inside it.
        for (int step = steps; step >= 1; --step) {
            const qreal spread = 15.0 * step / steps;
            painter.setBrush(QColor(0, 0, 0, int(0.3 * 255 / steps)));
            painter.drawRoundedRect(card.adjusted(-spread + 6, -spread + 6, spread - 6, spread - 6),
                DetailModalOverlay::cornerRadius + spread, DetailModalOverlay::cornerRadius + spread);
        }
    }
};

// The card: the content's background clipped to the rounded rectangle.
class Card final : public QWidget {
public:
    explicit Card(QWidget* parent)
        : QWidget(parent)
    {
    }
    QWidget* content = nullptr;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Fills with the content's window colour so that the rounded corners match what the sheet
        // paints; white until content is set.
        painter.setBrush(content ? content->palette().color(QPalette::Window) : QColor(Qt::white));
        painter.drawRoundedRect(QRectF(rect()), DetailModalOverlay::cornerRadius, DetailModalOverlay::cornerRadius);
    }
};

// The hairline and the inner highlight, drawn over everything in the card.
class CardBorder final : public QWidget {
public:
    explicit CardBorder(QWidget* parent)
        : QWidget(parent)
    {
        // The border sits above every child of the card, so it must let clicks through to the
        // controls beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 0, 0, int(0.2 * 255)), 1));
        // Half-pixel insets put each 1-px line on pixel centres; the inner highlight's radius of
        // 11 follows the outer 12 one pixel further in.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.setPen(QPen(QColor(255, 255, 255, int(0.55 * 255)), 1));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 11, 11);
    }
};

// The red circle, with room around it for its focus ring; only the circle takes clicks.
class CloseCircle final : public QAbstractButton {
public:
    static constexpr int diameter = 11;
    static constexpr int ringRoom = 4;

    explicit CloseCircle(QWidget* parent)
        : QAbstractButton(parent)
    {
        // 11 + 2 × 4 gives a 19-px square: the ring, drawn 2 px outside the circle with a 2-px
        // pen, reaches 8.5 px from the centre, within the 9.5 px available.
        setFixedSize(diameter + 2 * ringRoom, diameter + 2 * ringRoom);
        setFocusPolicy(Qt::StrongFocus);
        setToolTip(u"Close"_s);
        setAccessibleName(u"Close"_s);
    }

    QRectF circle() const { return QRectF(ringRoom, ringRoom, diameter, diameter); }

protected:
    bool hitButton(const QPoint& pos) const override
    {
        // Tests the pixel centre (hence the 0.5) against the radius squared, so presses in the
        // corners of the 19-px box do not count as clicks on the button.
        const QPointF offset = QPointF(pos) + QPointF(0.5, 0.5) - circle().center();
        return QPointF::dotProduct(offset, offset) <= diameter * diameter / 4.0;
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(1.0f, 0.38f, 0.36f));
        painter.drawEllipse(circle());
        // A 6-px square inset 2.5 px from the circle's corner centres the glyph in the 11-px
        // circle.
        SymbolIcons::paint(painter, QRectF(circle().topLeft() + QPointF(2.5, 2.5), QSizeF(6, 6)), u"xmark"_s,
            QColor(0, 0, 0, int(0.52 * 255)), 700);
        if (hasFocus()) {
            // 2 px, 1 px clear of the circle, standing out from the header strip.
            const Theme theme = DetailStyle::paletteOf(this);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(FocusRing::color(theme.accent(), theme.wash(headerStripWash)), 2));
            painter.drawEllipse(circle().adjusted(-2, -2, 2, 2));
        }
    }
};

// A decorative circle.
class Circle final : public QWidget {
public:
    Circle(QColor color, QWidget* parent)
        : QWidget(parent)
        , m_color(color)
    {
        setFixedSize(11, 11);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};

}

QEasingCurve DetailCardTransition::curve()
{
    return QEasingCurve(QEasingCurve::OutCubic);
}

// MARK: - DetailHeader

DetailHeader::DetailHeader(
    const QString& title, const std::optional<QString>& contextLabel, std::function<void()> close, QWidget* parent)
    : QWidget(parent)
    , m_title(new ElidedLabel(title, this))
    , m_red(new CloseCircle(this))
    , m_yellow(new Circle(QColor::fromRgbF(1.0f, 0.75f, 0.25f), this))
    , m_green(new Circle(QColor::fromRgbF(0.2f, 0.78f, 0.34f), this))
{
    // The fixed strip height is the same stripHeight at which the overlay places its divider line.
    setFixedHeight(stripHeight);
    DetailStyle::setFont(m_title, 13, QFont::Medium);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setTextColor(DetailStyle::ink());
    SheetParts::hideFromAccessibility(m_yellow);
    SheetParts::hideFromAccessibility(m_green);
    // The close callback is moved into the lambda, so the header keeps its own copy for the red
    // circle's clicks.
    connect(m_red, &QAbstractButton::clicked, this, [close = std::move(close)] { close(); });
    // The context label exists only when one is given; resizeEvent checks for null before placing
    // it.
    if (contextLabel) {
        m_context = new QLabel(*contextLabel, this);
        m_context->setTextFormat(Qt::PlainText);
        DetailStyle::setFont(m_context, 10, QFont::Medium);
        QPalette palette = m_context->palette();
        palette.setColor(QPalette::WindowText, DetailStyle::secondary());
        m_context->setPalette(palette);
        m_context->adjustSize();
    }
}

void DetailHeader::resizeEvent(QResizeEvent*)
{
    const int middle = height() / 2;
    // Circles start 14 px in, 11 px wide with 7-px gaps, so they sit at x 14, 32 and 50; middle −
    // 5 centres an 11-px circle, and the red one is moved back by its 4-px ring room.
    m_red->move(14 - CloseCircle::ringRoom, middle - 5 - CloseCircle::ringRoom);
    m_yellow->move(14 + 11 + 7, middle - 5);
    m_green->move(14 + 2 * (11 + 7), middle - 5);
    const int titleHeight = m_title->sizeHint().height();
    // The title is inset by the same amount on both sides, so it stays centred in the strip
    // although the circles occupy only the left; a narrow strip clamps its width to 0.
    m_title->setGeometry(
        14 + titlePadding, middle - titleHeight / 2, std::max(0, width() - 2 * (14 + titlePadding)), titleHeight);
    if (m_context) {
        const QSize size = m_context->sizeHint();
        m_context->setGeometry(width() - 14 - size.width(), middle - size.height() / 2, size.width(), size.height());
    }
}

void DetailHeader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath strip;
    const QRectF box = QRectF(rect());
    const qreal r = DetailModalOverlay::cornerRadius;
    // Only the top corners are rounded, to match the card; the bottom edge stays square because
    // the divider and the content continue below. The negative spans sweep the arcs clockwise from
    // the left side over the top to the right.
    strip.moveTo(box.left(), box.bottom());
    strip.lineTo(box.left(), box.top() + r);
    strip.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
    strip.lineTo(box.right() - r, box.top());
    strip.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
    strip.lineTo(box.right(), box.bottom());
    strip.closeSubpath();
    painter.fillPath(strip, DetailStyle::paletteOf(this).wash(headerStripWash));
}

// MARK: - DetailModalOverlay

DetailModalOverlay::DetailModalOverlay(const QString& title, const std::optional<QString>& contextLabel,
    std::function<void()> close, QWidget* content, QWidget* host)
    : QWidget(host)
    , m_close(std::move(close))
    , m_scrim(new Scrim(this))
    , m_frame(new CardFrame(this))
    , m_card(new Card(m_frame))
    , m_content(content)
    , m_header(new DetailHeader(title, contextLabel, [this] { m_close(); }, m_card))
    , m_border(new CardBorder(m_card))
{
    // The overlay can take focus itself, which showEvent falls back on when the card has no
    // focusable control, so Escape still reaches keyPressEvent.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(LayoutText::shownPart(title));
    m_card->setObjectName(u"card"_s);
    // Card reads the content's palette for its fill, so the pointer is set before the first paint.
    static_cast<Card*>(m_card)->content = content;
    connect(m_scrim, &QAbstractButton::clicked, this, [this] { m_close(); });

    // The content is reparented to the card's top-left and keeps its own size, which layoutCard
    // reads to size everything; the header is then raised above it, and the divider and the border
    // above that.
    content->setParent(m_card);
    content->move(0, 0);
    m_header->raise();
    auto* divider = new QWidget(m_card);
    divider->setObjectName(u"divider"_s);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, QColor(0, 0, 0, int(0.1 * 255)));
    divider->setPalette(dividerPalette);
    // The divider's width is taken from the content here; layoutCard does not change it.
    divider->setGeometry(0, DetailHeader::stripHeight, content->width(), 1);
    divider->raise();
    m_border->raise();
    SheetParts::hideFromAccessibility(divider);
    SheetParts::hideFromAccessibility(m_border);

    // Watching the host's resizes keeps the overlay covering it; the setGeometry in eventFilter
    // then triggers resizeEvent, which centres the card again.
    host->installEventFilter(this);
    setGeometry(host->rect());
    layoutCard();
}

void DetailModalOverlay::setTitle(const QString& title)
{
    m_header->titleLabel()->setText(title);
    setAccessibleName(LayoutText::shownPart(title));
}

void DetailModalOverlay::present()
{
    // Both effects are set before the first frame, so the card never appears at full size; any
    // earlier transition is deleted first, so only one animation drives setProgress.
    auto* scrimFade = new QGraphicsOpacityEffect(m_scrim);
    m_scrim->setGraphicsEffect(scrimFade);
    m_frame->setGraphicsEffect(new CardTransitionEffect(m_frame));
    delete m_transition;
    m_transition = makeTransition(this, 0.0, 1.0);
    connect(m_transition, &QVariantAnimation::valueChanged, this,
        [this](const QVariant& value) { setProgress(value.toReal()); });
    connect(m_transition, &QVariantAnimation::finished, this, [this] {
        // Shown: the card draws straight to the window again.
        m_scrim->setGraphicsEffect(nullptr);
        m_frame->setGraphicsEffect(nullptr);
        // deleteLater is used because this runs inside the animation's own finished signal.
        m_transition->deleteLater();
        m_transition = nullptr;
    });
    // Progress 0 is applied before show(), so the first paint is already faded and shrunk.
    setProgress(0);
    show();
    m_transition->start();
    // A press lands on nothing until the card shows whole.
    InputGuard::noteAppearing(m_transition);
}

void DetailModalOverlay::setProgress(qreal progress)
{
    m_progress = progress;
    // Either effect may already be gone, after the animation finished or during dismiss, so each
    // one is looked up and skipped when absent.
    if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_scrim->graphicsEffect()))
        fade->setOpacity(DetailCardTransition::opacity(progress));
    // dynamic_cast is used because CardTransitionEffect has no Q_OBJECT macro, so qobject_cast
    // cannot identify it.
    if (auto* effect = dynamic_cast<CardTransitionEffect*>(m_frame->graphicsEffect()))
        effect->setProgress(progress);
}

void DetailModalOverlay::dismiss()
{
    if (isVisible())
        InputGuard::noteRemoval();
    // The animation is stopped before the effects are removed, so no later valueChanged reaches
    // setProgress. Grabbing without effects gives the card at full size, and the leaving card
    // applies scale and opacity again from the saved progress, so a card closed halfway through
    // appearing leaves from halfway.
    if (isVisible() && parentWidget()) {
        // The picture is taken as the card stands now, mid-appearance included.
        const qreal progress = m_progress;
        if (m_transition)
            m_transition->stop();
        m_scrim->setGraphicsEffect(nullptr);
        m_frame->setGraphicsEffect(nullptr);
        // The leaving card is a child of the host, not of this overlay, so it outlives the
        // deleteLater below.
        auto* leaving = new LeavingDetailCard(m_frame->grab(), m_frame->geometry(), parentWidget());
        leaving->transition()->setStartValue(progress);
        leaving->transition()->start();
    }
    hide();
    deleteLater();
}

void DetailModalOverlay::layoutCard()
{
    const QSize contentSize = m_content->size();
    // The card sits at (12, 12) inside the frame, which leaves the margin for the shadow. The
    // frame is 24 px larger than the content each way and centred: a 400×300 content in an 800×600
    // host puts the 424×324 frame at (188, 138).
    m_card->setGeometry(cardMargin, cardMargin, contentSize.width(), contentSize.height());
    m_header->setGeometry(0, 0, contentSize.width(), DetailHeader::stripHeight);
    m_border->setGeometry(0, 0, contentSize.width(), contentSize.height());
    const QSize frameSize = contentSize + QSize(2 * cardMargin, 2 * cardMargin);
    m_frame->setGeometry(QRect(QPoint((width() - frameSize.width()) / 2, (height() - frameSize.height()) / 2), frameSize));
    m_scrim->setGeometry(rect());
}

bool DetailModalOverlay::eventFilter(QObject* watched, QEvent* event)
{
    // Only the host's resizes are acted on; every event still goes on as usual because the base
    // filter returns false.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void DetailModalOverlay::resizeEvent(QResizeEvent*)
{
    layoutCard();
}

void DetailModalOverlay::keyPressEvent(QKeyEvent* event)
{
    // Escape without modifiers closes through the same callback as the scrim and the red circle;
    // with any modifier it goes on to the base handler.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        m_close();
        return;
    }
    // As in a dialog: Return presses the focused button; with the focus elsewhere there is no
    // default button to press.
    if (ReturnKey::pressFocusedButton(this, event))
        return;
    QWidget::keyPressEvent(event);
}

QList<QWidget*> DetailModalOverlay::focusChain() const
{
    QList<QWidget*> chain;
    // Walks Qt's focus chain from the card round until it comes back to the card, keeping enabled
    // widgets inside it that are visible, accept Tab focus and have no focus proxy; the contains
    // check drops a widget reached twice.
    for (QWidget* w = m_card->nextInFocusChain(); w && w != m_card; w = w->nextInFocusChain()) {
        if (!m_card->isAncestorOf(w) || !w->isVisibleTo(m_card) || !w->isEnabled())
            continue;
        if (!(w->focusPolicy() & Qt::TabFocus) || w->focusProxy())
            continue;
        if (!chain.contains(w))
            chain.append(w);
    }
    return chain;
}

bool DetailModalOverlay::focusNextPrevChild(bool next)
{
    // A card being hidden keeps nothing: the focus moves on out of it as usual.
    if (!isVisible())
        return QWidget::focusNextPrevChild(next);
    const QList<QWidget*> chain = focusChain();
    // An empty chain still returns true, so Tab does not move the focus out of the modal card.
    if (chain.isEmpty())
        return true;
    QWidget* current = window()->focusWidget();
    // Follows focus proxies to the end, so the widget found is the one the chain would contain.
    while (current && current->focusProxy())
        current = current->focusProxy();
    const qsizetype index = chain.indexOf(current);
    qsizetype target;
    // With the focus outside the chain, Tab starts at the first entry and Shift+Tab at the last;
    // otherwise the index wraps, so Tab from index 2 of 3 goes to (2 + 1 + 3) % 3 = 0.
    if (index < 0)
        target = next ? 0 : chain.size() - 1;
    else
        target = (index + (next ? 1 : -1) + chain.size()) % chain.size();
    chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void DetailModalOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Raised on each show, so the overlay stays above any host children added after it.
    raise();
    QWidget* focused = window()->focusWidget();
    // Focus that is already inside the card stays where it is.
    if (focused && m_card->isAncestorOf(focused))
        return;
    // The sheet's first control in Tab order takes the focus and shows its ring; the close
    // circle comes only when the sheet has no control of its own.
    const QList<QWidget*> chain = focusChain();
    const auto first = std::find_if(chain.cbegin(), chain.cend(), [this](QWidget* w) { return m_content->isAncestorOf(w); });
    if (first != chain.cend())
        FocusPlacement::give(*first);
    else if (!chain.isEmpty())
        FocusPlacement::give(chain.constFirst());
    else
        setFocus(FocusPlacement::reason);
}

// MARK: - LeavingDetailCard

LeavingDetailCard::LeavingDetailCard(const QPixmap& card, const QRect& cardGeometry, QWidget* host)
    : QWidget(host)
    , m_card(card)
    , m_cardGeometry(cardGeometry)
    , m_transition(makeTransition(this, 1.0, 0.0))
{
    setObjectName(u"leavingCard"_s);
    // The leaving card covers the host but ignores the mouse, so clicks reach what lies beneath it
    // while it fades; it deletes itself when its animation finishes.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(host->rect());
    connect(m_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toReal();
        update();
    });
    connect(m_transition, &QVariantAnimation::finished, this, &QObject::deleteLater);
    show();
    raise();
}

void LeavingDetailCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The scrim's alpha and the picture's opacity both follow cardOpacity(), so the dim and the
    // card fade together, while the picture is scaled about the centre of the card's old geometry.
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(scrimOpacity * cardOpacity() * 255)));
    painter.setOpacity(cardOpacity());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(m_cardGeometry).center();
    painter.translate(centre);
    painter.scale(cardScale(), cardScale());
    painter.translate(-centre);
    painter.drawPixmap(m_cardGeometry.topLeft(), m_card);
}
