/*
 * Implements the editing controls of the detail sheets: a pill label, a drop-down picker over
 * value/label pairs, a five-star rating with half-star steps, a notes field and a read-only
 * summary. DetailStarRating owns the rating and an optional hover value. Each of its five
 * RatingStar cells paints through symbolName, and the two RatingTarget buttons over each cell set
 * or toggle the rating and report hover. Rating and hover changes go through refresh, which
 * updates the count label and the clear button and repaints the stars. The summary is a QTextEdit
 * whose scroll bars are pinned at zero.
 */
#include "detail_controls.h"

#include "detail_formatting.h"
#include "detail_style.h"
#include "focus_ring.h"
#include "layout_text.h"
#include "plain_text_area.h"
#include "return_key.h"
#include "selection_drag_view.h"
#include "sheet_parts.h"
#include "string_extensions.h"
#include "symbol_icons.h"
#include "valued_button_accessible.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Holds a scroll bar at 0 for good. The text view sets the range on every layout, and wheel,
// keys, drag-selection and ensureCursorVisible all move it through its value, which a range
// of 0 clamps.
void pinAtZero(QScrollBar* bar)
{
    bar->setRange(0, 0);
    // Any later range is put back to 0–0. The test on the new bounds ends the loop, because the
    // reset itself emits rangeChanged with zeros.
    QObject::connect(bar, &QAbstractSlider::rangeChanged, bar, [bar](int minimum, int maximum) {
        if (minimum != 0 || maximum != 0)
            bar->setRange(0, 0);
    });
}

// One star symbol with its two half targets over it.
class RatingStar final : public QWidget {
public:
    RatingStar(DetailStarRating* control, int star, QWidget* parent)
        : QWidget(parent)
        , m_control(control)
        , m_star(star)
    {
        // 28×30, exactly the size of the two 14×30 half targets placed side by side over it.
        setFixedSize(28, 30);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = DetailStyle::paletteOf(this).accent();
        // An unlit star keeps the accent hue at 32% opacity.
        if (!m_control->isStarLit(m_star))
            color.setAlphaF(0.32f);
        SymbolIcons::paint(painter, QRectF(2, 3, 24, 24), m_control->symbolName(m_star), color);
    }

private:
    DetailStarRating* m_control;
    int m_star;
};

// The "xmark.circle.fill" button that clears the rating.
class ClearRatingButton final : public QAbstractButton {
public:
    explicit ClearRatingButton(QWidget* parent)
        : QAbstractButton(parent)
    {
        setFixedSize(18, 18);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SymbolIcons::paint(painter, QRectF(2.5, 2.5, 13, 13), u"xmark.circle.fill"_s, DetailStyle::secondary(), 500);
        // A 2 px focus ellipse, inset 1 px within the 18 px button.
        if (hasFocus()) {
            painter.setPen(QPen(FocusRing::color(DetailStyle::paletteOf(this).accent(), palette().color(QPalette::Window)), 2));
            painter.drawEllipse(QRectF(1, 1, 16, 16));
        }
    }
};

}

// Plain text, so a title is never read as rich text. Every control's caption is size 11 and bold.
QLabel* makeCaption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    DetailStyle::setFont(label, 11, QFont::Bold);
    return label;
}

// MARK: - DetailPill

DetailPill::DetailPill(const QString& label, QWidget* parent)
    : ElidedLabel(label, parent)
{
    DetailStyle::setFont(this, 11, QFont::Medium);
    setContentsMargins(9, 5, 9, 5);
    setAlignment(Qt::AlignCenter);
    setTextColor(DetailStyle::ink());
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize DetailPill::sizeHint() const
{
    const QSize line = ElidedLabel::sizeHint();
    // Adds 18 + 1 to the width and 10 to the height, matching the 9 and 5 px margins. A 60×14 line
    // hint gives 79×24.
    return QSize(line.width() + 18 + 1, line.height() + 10);
}

QSize DetailPill::minimumSizeHint() const
{
    // A pill gives way down to this width only: a long one ends in an ellipsis beside whole short ones.
    constexpr int narrowest = 120;
    const QSize whole = sizeHint();
    // A 200 px pill may shrink to 120; an 80 px pill stays at 80.
    return QSize(std::min(whole.width(), narrowest), whole.height());
}

void DetailPill::paintEvent(QPaintEvent* event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(DetailStyle::paletteOf(this).wash(0.12));
        const QRectF box = QRectF(rect());
        // A radius of half the height makes the ends fully round.
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    ElidedLabel::paintEvent(event);
}

// MARK: - DetailPicker

DetailPicker::DetailPicker(const QString& title, QString value, QList<QPair<QString, QString>> options, QWidget* parent)
    : QWidget(parent)
    , m_value(std::move(value))
    , m_options(std::move(options))
    , m_menu(new QComboBox(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(makeCaption(title, this));
    // Each option's first element becomes the item data, and its second is the text shown.
    for (const auto& [optionValue, label] : m_options)
        m_menu->addItem(label, optionValue);
    m_menu->setAccessibleName(title);
    m_menu->setFocusPolicy(Qt::StrongFocus);
    m_menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    DetailStyle::setFont(m_menu, 12);
    column->addWidget(m_menu, 0, Qt::AlignLeft);
    // A value not among the options leaves the combo with no current item (index −1), while
    // m_value still holds that value.
    setValue(m_value);
    // Only user activation updates m_value and emits valueChanged; setValue from code emits
    // nothing.
    connect(m_menu, &QComboBox::activated, this, [this](int index) {
        if (index < 0 || index >= m_options.size())
            return;
        m_value = m_options[index].first;
        emit valueChanged(m_value);
    });
}

void DetailPicker::setValue(const QString& value)
{
    m_value = value;
    // Linear search; the first option with that value wins.
    int index = -1;
    for (int i = 0; i < m_options.size(); ++i) {
        if (m_options[i].first == value) {
            index = i;
            break;
        }
    }
    m_menu->setCurrentIndex(index);
}

// MARK: - Star rating

RatingTarget::RatingTarget(DetailStarRating* control, double value, QWidget* parent)
    : QAbstractButton(parent)
    , m_control(control)
    , m_value(value)
{
    setFixedSize(14, 30);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Named by its formatted star count, so each of the ten targets reads differently.
    setAccessibleName(u"Set rating to "_s + DetailStarRating::formattedStarCount(value));
    // Goes through choose, which toggles, so clicking the current value clears it.
    connect(this, &QAbstractButton::clicked, this, [this] { m_control->choose(m_value); });
}

QString RatingTarget::accessibleValue() const
{
    // Exact comparison: the left target of star 4 reads "Selected" only when the rating is exactly
    // 3.5.
    return m_control->rating() == m_value ? u"Selected"_s : QString();
}

void RatingTarget::keyPressEvent(QKeyEvent* event)
{
    // A click leaves the focus on the half star it chose: Return confirms that value rather than
    // taking it back. Click and Space keep the toggle.
    if (ReturnKey::isReturn(event)) {
        // Sets without toggling. When the value already matches, nothing changes and no
        // ratingChanged is emitted.
        if (m_control->rating() != m_value)
            m_control->setRating(m_value);
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void RatingTarget::paintEvent(QPaintEvent*)
{
    // The targets draw nothing but a focus rectangle; the star beneath them paints the symbol.
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.setPen(QPen(FocusRing::color(DetailStyle::paletteOf(this).accent(), palette().color(QPalette::Window)), 2));
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void RatingTarget::enterEvent(QEnterEvent* event)
{
    m_control->setHoverRating(m_value);
    QAbstractButton::enterEvent(event);
}

void RatingTarget::leaveEvent(QEvent* event)
{
    // Clears only this target's own hover value, so a hover value already set by another target
    // stays.
    if (m_control->hoverRating() == m_value)
        m_control->setHoverRating(std::nullopt);
    QAbstractButton::leaveEvent(event);
}

DetailStarRating::DetailStarRating(const QString& title, double rating, QWidget* parent)
    : QWidget(parent)
    , m_rating(rating)
{
    ValuedButtonAccessible<RatingTarget>::install();

    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(makeCaption(title, this));

    auto* row = new QWidget(this);
    row->setFixedHeight(34);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(9);
    auto* starsRow = new QHBoxLayout;
    starsRow->setSpacing(3);
    // Star n gets the targets n − 0.5 and n, so star 3 offers 2.5 and 3. m_targets ends up holding
    // 0.5 through 5 in ascending order.
    for (int star = 1; star <= 5; ++star) {
        auto* cell = new RatingStar(this, star, row);
        auto* left = new RatingTarget(this, star - 0.5, cell);
        auto* right = new RatingTarget(this, star, cell);
        // Placed by hand as children of the cell, not by a layout, on its left and right halves.
        left->move(0, 0);
        right->move(14, 0);
        m_stars.append(cell);
        m_targets.append(left);
        m_targets.append(right);
        starsRow->addWidget(cell);
    }
    rowLayout->addLayout(starsRow);
    m_count = new QLabel(row);
    m_count->setTextFormat(Qt::PlainText);
    m_count->setMinimumWidth(58);
    m_count->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    DetailStyle::setFont(m_count, 11, QFont::DemiBold);
    rowLayout->addWidget(m_count);
    m_clear = new ClearRatingButton(row);
    m_clear->setToolTip(u"Clear rating"_s);
    m_clear->setAccessibleName(u"Clear rating"_s);
    // Uses setRating(0) rather than choose, so a click always leaves the rating unrated.
    connect(m_clear, &QAbstractButton::clicked, this, [this] { setRating(0); });
    rowLayout->addWidget(m_clear);
    rowLayout->addStretch(1);
    column->addWidget(row);
    refresh();
}

void DetailStarRating::setRating(double rating)
{
    // No range check is made. ratingChanged fires even when the value is the same as before.
    m_rating = rating;
    refresh();
    emit ratingChanged(m_rating);
}

void DetailStarRating::setHoverRating(std::optional<double> value)
{
    m_hoverRating = value;
    refresh();
}

void DetailStarRating::choose(double value)
{
    // At 4, a click on 4 gives 0, and a click on 3.5 gives 3.5.
    setRating(m_rating == value ? 0 : value);
}

QString DetailStarRating::symbolName(int star) const
{
    // How much of this star the shown value covers. At 3.5, star 3 gets 1.5 (full), star 4 gets
    // 0.5 (half) and star 5 gets −0.5 (empty).
    const double filled = shownValue() - (star - 1);
    if (filled >= 1)
        return u"star.fill"_s;
    if (filled >= 0.5)
        return u"star.leadinghalf.filled"_s;
    return u"star"_s;
}

QString DetailStarRating::formattedStarCount(double stars)
{
    return DetailFormatting::formattedStarCount(stars);
}

RatingTarget* DetailStarRating::ratingTarget(double value) const
{
    // Exact double comparison, so only one of the ten half-step values finds a target; any other
    // value returns null.
    for (RatingTarget* target : m_targets) {
        if (target->value() == value)
            return target;
    }
    return nullptr;
}

void DetailStarRating::refresh()
{
    QPalette palette = m_count->palette();
    // A rating of 0 or below reads "Unrated" in the secondary colour. A rating of 3.5 shows its
    // formatted count in ink.
    if (m_rating > 0) {
        m_count->setText(formattedStarCount(m_rating));
        palette.setColor(QPalette::WindowText, DetailStyle::ink());
    } else {
        m_count->setText(u"Unrated"_s);
        palette.setColor(QPalette::WindowText, DetailStyle::secondary());
    }
    m_count->setPalette(palette);
    // The clear button hides once the rating is gone; its focus goes to the first half star
    // rather than to wherever the chain falls next.
    if (m_rating <= 0 && m_clear->hasFocus() && !m_targets.isEmpty())
        m_targets.first()->setFocus(Qt::OtherFocusReason);
    m_clear->setVisible(m_rating > 0);
    // Every star repaints so it reads symbolName again with the new rating or hover.
    for (QWidget* star : m_stars)
        star->update();
}

// MARK: - Notes and summary

DetailNotesField::DetailNotesField(const QString& title, const QString& text, int height, QWidget* parent)
    : QWidget(parent)
    , m_editor(new PlainTextArea(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(makeCaption(title, this));
    m_editor->setText(text);
    m_editor->setAccessibleName(title);
    m_editor->setTabChangesFocus(true);
    // The height comes from the caller; BookDetailView passes 92.
    m_editor->setFixedHeight(height);
    DetailStyle::setFont(m_editor, 14);
    // Focused, the border is 2 px in the readable accent, as on the one-line fields; the padding
    // gives up what the border takes, so the text stays in place.
    followTheme(m_editor, [](QWidget* editor, const Theme& theme) {
        editor->setStyleSheet(
            u"QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 7px; padding: 6px; color: %3; }"
            "QPlainTextEdit:focus { border: 2px solid %4; padding: 5px; }"_s.arg(theme.wash(0.018).name(),
                theme.wash(0.24).name(), DetailStyle::ink().name(), theme.readableAccent().name()));
    });
    column->addWidget(m_editor);
}

QString DetailNotesField::text() const
{
    return m_editor->text();
}

DetailSummary::DetailSummary(const std::optional<QString>& summary, QWidget* parent)
    : QWidget(parent)
    , m_text(new SelectionDragView<QTextEdit>(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    QLabel* caption = makeCaption(u"SUMMARY"_s, this);
    QPalette captionPalette = caption->palette();
    captionPalette.setColor(QPalette::WindowText, DetailStyle::secondary());
    caption->setPalette(captionPalette);
    column->addWidget(caption);
    // A read-only text view rather than a label: only a document can space its lines. It never
    // scrolls: what does not fit is cut off.
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setFocusPolicy(Qt::ClickFocus);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    pinAtZero(m_text->horizontalScrollBar());
    pinAtZero(m_text->verticalScrollBar());
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setAutoFillBackground(false);
    // With no document margin, the first line starts flush under the caption.
    m_text->document()->setDocumentMargin(0);
    m_text->setAccessibleName(u"Summary"_s);
    DetailStyle::setFont(m_text, 13);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Text, DetailStyle::ink());
    // A transparent base lets the sheet behind show through the view.
    palette.setColor(QPalette::Base, Qt::transparent);
    m_text->setPalette(palette);
    // The Ignored vertical policy makes the view ask for no height and take what its stretch
    // gives; together with the pinned bars, this cuts off any text that does not fit.
    m_text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    column->addWidget(m_text, 1);
    setSummary(summary);
}

void DetailSummary::setSummary(const std::optional<QString>& summary)
{
    // An absent summary, or one nonEmptyValue rejects, shows the fallback sentence. The result is
    // then cut to shownLength.
    const QString shown = LayoutText::shownPart(nonEmptyValue(summary).value_or(u"No summary available."_s), shownLength);
    // Unchanged text returns early, so a refresh with the same summary keeps the reader's
    // selection.
    if (shown == text())
        return;
    m_text->setPlainText(shown);
    // setPlainText resets the block formats, so the line height is merged over the whole document
    // after every new text.
    QTextBlockFormat spaced;
    spaced.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor cursor(m_text->document());
    cursor.select(QTextCursor::Document);
    cursor.mergeBlockFormat(spaced);
}

QString DetailSummary::text() const
{
    return m_text->toPlainText();
}
