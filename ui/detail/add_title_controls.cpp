/*
 * Builds the controls the add-title sheets share: a hand-painted rounded button that can show a
 * leading symbol or a spinner, a search bar pairing a text field with that button, and captioned
 * wrappers for the manual form's fields and text areas. The search bar's button is enabled only
 * while no search runs and the trimmed query has at least two user characters. setSearching swaps
 * the button to a spinner and "Searching…". While the spinner shows, a 50 ms timer repaints the
 * button, and pressing or releasing repaints it so its opacity follows the down state.
 */
#include "add_title_controls.h"

#include "detail_controls.h"
#include "detail_style.h"
#include "focus_handoff.h"
#include "plain_text_area.h"
#include "sheet_parts.h"
#include "spinner.h"
#include "string_extensions.h"
#include "symbol_icons.h"
#include "text_field_chrome.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Size of the leading glyph and the gap after it. sizeHint and paintEvent both add these, so the
// measured label and the drawn label agree.
constexpr int glyphSize = 14;
constexpr int iconSpacing = 7;

}

// MARK: - CatalogControlButton

CatalogControlButton::CatalogControlButton(const QString& text, bool prominent, QWidget* parent)
    : QAbstractButton(parent)
    , m_prominent(prominent)
{
    setText(text);
    setAccessibleName(text);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    DetailStyle::setFont(this, 13, QFont::DemiBold);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The timer only schedules repaints at 20 a second. The spinner's phase comes from m_clock.
    m_spin.setInterval(50);
    connect(&m_spin, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // drawnOpacity depends on isDown, so press and release must repaint.
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

void CatalogControlButton::setLeadingSymbol(const QString& name)
{
    m_symbol = name;
    // A symbol widens sizeHint by glyphSize + iconSpacing, so the layout has to ask again.
    updateGeometry();
    update();
}

void CatalogControlButton::setShowsProgress(bool shows)
{
    m_showsProgress = shows;
    if (shows) {
        // Restarting the clock starts each spinner from phase zero. When progress stops, only the
        // timer stops, since paint no longer reads the clock.
        m_clock.start();
        m_spin.start();
    } else {
        m_spin.stop();
    }
    updateGeometry();
    update();
}

QColor CatalogControlButton::textColor() const
{
    return m_prominent ? DetailStyle::prominentText(Theme::of(this)) : DetailStyle::ink();
}

qreal CatalogControlButton::drawnOpacity() const
{
    // A disabled button is drawn at 0.45 whether or not it is down; an enabled one is drawn at
    // 0.78 while pressed.
    if (!isEnabled())
        return 0.45;
    return isDown() ? 0.78 : 1;
}

QSize CatalogControlButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty() || m_showsProgress)
        width += glyphSize + iconSpacing;
    // For example, a prominent button with a symbol and 60 px of text gives 60 + 14 + 7 + 34 =
    // 115, which the 118 minimum raises to 118; the height never goes below 42.
    width += 2 * (m_prominent ? 17 : 15);
    return QSize(std::max(width, m_prominent ? 118 : 126), std::max(42, metrics.height()));
}

void CatalogControlButton::paintEvent(QPaintEvent*)
{
    const Theme theme = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    // The half-pixel inset puts the 1 px stroke on pixel centres, so the edge stays crisp and is
    // not clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(m_prominent ? theme.accent() : theme.wash(0.24), 1));
    painter.setBrush(m_prominent ? theme.accent() : theme.wash(0.018));
    painter.drawRoundedRect(box, 9, 9);
    if (hasFocus()) {
        // On the accent fill the ring takes the text's colour, which stands out from the fill.
        painter.setBrush(Qt::NoBrush);
        // Each ring's inset comes off the corner radius (9 - 2 = 7, 9 - 1 = 8), so the corners
        // stay concentric with the outline.
        if (m_prominent) {
            painter.setPen(QPen(textColor(), 2));
            painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), 7, 7);
        } else {
            painter.setPen(QPen(theme.readableAccent(), 2));
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 8, 8);
        }
    }

    const QColor color = textColor();
    const QFontMetrics metrics(font());
    const bool hasIcon = !m_symbol.isEmpty() || m_showsProgress;
    const int labelWidth = metrics.horizontalAdvance(text()) + (hasIcon ? glyphSize + iconSpacing : 0);
    // Centres the glyph and text together: a width of 126 and a label of 81 give x = 22.5.
    qreal x = (width() - labelWidth) / 2.0;
    if (hasIcon) {
        const QRectF icon(x, (height() - glyphSize) / 2.0, glyphSize, glyphSize);
        if (m_showsProgress)
            Spinner::paint(painter, icon, color, double(m_clock.elapsed() % 1000) / 1000);
        else
            SymbolIcons::paint(painter, icon, m_symbol, color, 600);
        x += glyphSize + iconSpacing;
    }
    painter.setPen(color);
    painter.setFont(font());
    // The text is left-aligned from x to the right edge, so it sits right after the glyph.
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

// MARK: - CatalogSearchBar

CatalogSearchBar::CatalogSearchBar(const QString& placeholder, QWidget* parent)
    : QWidget(parent)
    , m_field(new QuorvelTextField(42, this))
    , m_button(new CatalogControlButton(u"Search"_s, true, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_field->setPlaceholderText(placeholder);
    m_field->setAccessibleName(placeholder);
    DetailStyle::setFont(m_field, 14);
    row->addWidget(m_field, 1);
    m_button->setLeadingSymbol(u"magnifyingglass"_s);
    row->addWidget(m_button);
    // Return in the field and a click on the button both emit the same action.
    connect(m_field, &QLineEdit::returnPressed, this, &CatalogSearchBar::action);
    // Refreshing on every edit keeps the button's enablement in step with the two-character
    // minimum.
    connect(m_field, &QLineEdit::textChanged, this, &CatalogSearchBar::refresh);
    connect(m_button, &QAbstractButton::clicked, this, &CatalogSearchBar::action);
    refresh();
}

QString CatalogSearchBar::query() const
{
    return m_field->text();
}

void CatalogSearchBar::setSearching(bool searching)
{
    m_searching = searching;
    refresh();
}

void CatalogSearchBar::refresh()
{
    m_button->setShowsProgress(m_searching);
    m_button->setText(m_searching ? u"Searching…"_s : u"Search"_s);
    // The accessible name follows the visible text, so "Searching…" is announced as well.
    m_button->setAccessibleName(m_button->text());
    // While a search runs, the button's focus waits in the field: a second key there only types.
    FocusHandoff::setEnabled(m_button, !m_searching && userCharacterCount(m_field->text().trimmed()) >= 2, m_field);
}

// MARK: - Manual form fields

ManualEntryField::ManualEntryField(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(makeCaption(title, this));
    // The content is moved under this wrapper. A name it already has, such as the one
    // makeManualField gives, is kept.
    content->setParent(this);
    if (content->accessibleName().isEmpty())
        content->setAccessibleName(title);
    column->addWidget(content);
}

ManualTextArea::ManualTextArea(const QString& title, int height, QWidget* parent)
    : QWidget(parent)
    , m_editor(new PlainTextArea(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    column->addWidget(makeCaption(title, this));
    m_editor->setAccessibleName(title);
    // Tab moves focus to the next control instead of typing a tab into the text.
    m_editor->setTabChangesFocus(true);
    m_editor->setFixedHeight(height);
    DetailStyle::setFont(m_editor, 12);
    // The style sheet is built from the Theme passed in, so its colours come from the theme rather
    // than being fixed.
    followTheme(m_editor, [](QWidget* editor, const Theme& theme) {
        QColor border = theme.wash(0.24);
        // HexArgb keeps the 80% alpha in the style sheet, where the default QColor::name() would
        // drop it.
        border.setAlphaF(0.8f);
        // Focused, 2 px in the readable accent as on the one-line fields, the text kept in place.
        editor->setStyleSheet(u"QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 7px; padding: 4px; color: %3; }"
                              "QPlainTextEdit:focus { border: 2px solid %4; padding: 3px; }"_s
                .arg(theme.wash(0.018).name(), border.name(QColor::HexArgb), DetailStyle::ink().name(),
                    theme.readableAccent().name()));
    });
    column->addWidget(m_editor);
}

QString ManualTextArea::text() const
{
    return m_editor->text();
}

QuorvelTextField* makeManualField(const QString& title, const QString& prompt, QWidget* parent)
{
    // The prompt goes in the placeholder while the accessible name is the title, so assistive
    // tools announce "Pages" rather than "Optional".
    auto* field = new QuorvelTextField(34, parent);
    field->setPlaceholderText(prompt);
    field->setAccessibleName(title);
    DetailStyle::setFont(field, 13);
    return field;
}
