/*
 * Builds the rows listed for catalog search results, plus a group header and an empty-group box.
 * CatalogRow lays out a masked cover beside a details column. Subclasses call addTitle, then
 * addLine and addButton as needed, then finishLayout, in that order: lineTexts reads m_title, and
 * finishLayout places the collected buttons under the lines. BookCatalogRow and AudibleCatalogRow
 * differ in their lines and in the shelf or status strings their buttons pass to the model. Both
 * hand the model's add task to finishAdd.
 */
#include "catalog_rows.h"

#include "app_model.h"
#include "detail_formatting.h"
#include "detail_style.h"
#include "elided_label.h"
#include "layout_text.h"
#include "remote_cover_image.h"
#include "sheet_parts.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Awaits the model's add and then, when it succeeded and the row is still there, calls onAdded.
QCoro::Task<> finishAdd(QCoro::Task<bool> adding, QPointer<QWidget> row, std::function<void()> onAdded)
{
    // row is checked only after the await, because the row may be destroyed while the model works.
    // A false result skips onAdded.
    const bool added = co_await std::move(adding);
    if (added && row && onAdded)
        onAdded();
}

}

// MARK: - CatalogRow

CatalogRow::CatalogRow(const std::optional<QUrl>& coverURL, QWidget* parent)
    : QWidget(parent)
    , m_cover(new RemoteCoverImage(coverURL.value_or(QUrl()), this))
    , m_details(new QWidget(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(15);
    // Fixed at 70×106; the mask below is built from the same rectangle, so the two must change
    // together.
    m_cover->setFixedSize(70, 106);
    // The cover's rounded corners (radius 5).
    QPainterPath corners;
    corners.addRoundedRect(QRectF(0, 0, 70, 106), 5, 5);
    // The rounded path is flattened into a polygon region for the widget mask, so the corners are
    // clipped without antialiasing.
    m_cover->setMask(QRegion(corners.toFillPolygon().toPolygon()));
    m_cover->setAccessibleName(u"Cover"_s);
    row->addWidget(m_cover, 0, Qt::AlignVCenter);
    auto* details = new QVBoxLayout(m_details);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(5);
    // The details column takes all the width the cover leaves (stretch 1).
    row->addWidget(m_details, 1, Qt::AlignVCenter);
}

QLabel* CatalogRow::addTitle(const QString& text)
{
    // Sets m_title, which lineTexts dereferences, so every subclass must call addTitle before
    // lineTexts is used.
    m_title = SheetParts::makeText(QString(), 14, QFont::DemiBold, false, m_details);
    LayoutText::setLine(m_title, text);
    m_title->setWordWrap(true);
    m_details->layout()->addWidget(m_title);
    return m_title;
}

void CatalogRow::addLine(const QString& text, qreal size)
{
    // Each line is a secondary-colour ElidedLabel, kept in m_lines in the order added, so
    // lineTexts returns them top to bottom after the title.
    ElidedLabel* line = SheetParts::makeLine(size, QFont::Normal, true, m_details);
    line->setText(text);
    m_details->layout()->addWidget(line);
    m_lines.append(line);
}

QStringList CatalogRow::lineTexts() const
{
    QStringList texts { m_title->text() };
    for (const ElidedLabel* line : m_lines)
        texts.append(line->text());
    return texts;
}

QPushButton* CatalogRow::addButton(const QString& text, std::function<void()> action)
{
    // Only the first button added gets the prominent style. A book row gets a prominent "Add as
    // Read" and two bordered buttons.
    QPushButton* button = m_buttons.isEmpty() ? SheetParts::makeProminentButton(text, m_details)
                                              : SheetParts::makeBorderedButton(text, m_details);
    // Connected with the row as context, so the action stops firing once the row is destroyed.
    connect(button, &QPushButton::clicked, this, std::move(action));
    m_buttons.append(button);
    return button;
}

void CatalogRow::finishLayout()
{
    // The buttons were created inside the details widget but are only placed now, as one
    // left-aligned row after every line.
    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->setSpacing(8);
    for (QPushButton* button : m_buttons)
        buttons->addWidget(button);
    buttons->addStretch(1);
    // The cast relies on the constructor having given m_details a QVBoxLayout, since addLayout is
    // not part of the QLayout base.
    static_cast<QVBoxLayout*>(m_details->layout())->addLayout(buttons);
}

void CatalogRow::paintEvent(QPaintEvent*)
{
    const Theme theme = Theme::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is the 0.24 wash at 55% opacity, 1 px wide. The half-pixel inset keeps the stroke
    // inside the widget on whole pixels.
    QColor border = theme.wash(0.24);
    border.setAlphaF(0.55f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(theme.wash(0.018));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// MARK: - Rows

BookCatalogRow::BookCatalogRow(AppModel& model, BookCatalogBook book, std::function<void()> onAdded, QWidget* parent)
    : CatalogRow(book.coverURL, parent)
    , m_model(model)
    , m_book(std::move(book))
    , m_onAdded(std::move(onAdded))
{
    QLabel* title = addTitle(m_book.title);
    // The title is capped at two wrapped lines plus 2 px, computed from the label's font metrics;
    // a 17 px line spacing gives 36 px.
    followFontMetrics(title, [](QWidget* label) { label->setMaximumHeight(label->fontMetrics().lineSpacing() * 2 + 2); });
    addLine(DetailFormatting::catalogAuthorLine(m_book), 13);
    // The details line is added only when the formatter returns one, so a row may show the title
    // and author alone.
    if (const std::optional<QString> details = DetailFormatting::catalogDetailsLine(m_book))
        addLine(*details, 11);
    // Each button passes its own shelf string to add: "read", "currently-reading" or "to-read".
    addButton(u"Add as Read"_s, [this] { add(u"read"_s); });
    addButton(u"Add as Reading"_s, [this] { add(u"currently-reading"_s); });
    addButton(u"Want to Read"_s, [this] { add(u"to-read"_s); });
    finishLayout();
}

void BookCatalogRow::add(const QString& shelf)
{
    // finishAdd gets its own copy of m_onAdded, and the row only through a QPointer.
    QCoro::Task<bool> adding = m_model.addCatalogBook(m_book, shelf);
    finishAdd(std::move(adding), QPointer<QWidget>(this), m_onAdded);
}

AudibleCatalogRow::AudibleCatalogRow(
    AppModel& model, AudibleCatalogBook book, std::function<void()> onAdded, QWidget* parent)
    : CatalogRow(book.coverURL, parent)
    , m_model(model)
    , m_book(std::move(book))
    , m_onAdded(std::move(onAdded))
{
    // Unlike the book row, the Audible title has no height cap.
    addTitle(m_book.title);
    addLine(DetailFormatting::contributorsLine(m_book), 13);
    if (const std::optional<QString> series = DetailFormatting::seriesLine(m_book.series, m_book.bookNumber))
        addLine(*series, 11);
    addButton(u"Add as Read"_s, [this] { add(u"read"_s); });
    // "Add as Listening" passes the status string "reading".
    addButton(u"Add as Listening"_s, [this] { add(u"reading"_s); });
    finishLayout();
}

void AudibleCatalogRow::add(const QString& status)
{
    QCoro::Task<bool> adding = m_model.addAudiobook(m_book, status);
    finishAdd(std::move(adding), QPointer<QWidget>(this), m_onAdded);
}

// MARK: - Group header and empty view

ResultGroupHeader::ResultGroupHeader(const QString& title, const QString& value, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // The title is 18 and demi-bold; the value at the far end is 11 and in the secondary colour.
    row->addWidget(SheetParts::makeText(title, 18, QFont::DemiBold, false, this), 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(SheetParts::makeText(value, 11, QFont::DemiBold, true, this), 0, Qt::AlignVCenter);
}

SearchEmptyView::SearchEmptyView(const QString& message, QWidget* parent)
    : QWidget(parent)
    , m_message(SheetParts::makeText(message, 14, QFont::Normal, true, this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 30, 0, 30);
    // Centred and wrapping, so a long message breaks over lines inside the box.
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
}

void SearchEmptyView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Filled with the faint wash only, with no border, unlike CatalogRow's card.
    painter.setBrush(Theme::of(this).wash(0.018));
    painter.drawRoundedRect(QRectF(rect()), 10, 10);
}
