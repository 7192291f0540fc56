/*
 * Builds the Audio tab's search page as a column of slot widgets: a count header, the library
 * matches, a fixed "Available to Add" header and the Audible catalog part. Each of the four
 * connected AppModel signals only schedules m_pendingRefresh. The scheduled refresh runs
 * refreshMatches and refreshCatalog. Each compares the model with what it last showed
 * (m_shownCount, m_matches, m_catalogPart, m_catalogMessage, m_rows) and rebuilds only the slot
 * that differs. replaceIn deletes whatever a slot held, so any member pointer into that slot
 * (m_grid, m_rowLayout, m_rows) is cleared or reset in the same step.
 */
#include "audible_search_results_view.h"

#include "app_model.h"
#include "catalog_rows.h"
#include "library_grid_canvas.h"
#include "spinner.h"
#include "title_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A centred spinner and "Searching Audible…" label, shown while the catalog search runs; the
// stretches on both sides keep the pair in the middle of the row.
QWidget* progressRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("audibleSearching"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 30, 0, 30);
    layout->setSpacing(10);
    auto* spinner = new Spinner(Spinner::Size::small, row);
    auto* label = new QLabel(QStringLiteral("Searching Audible…"), row);
    // Plain text, so the label is never read as rich text.
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    // Label and spinner share the same half-transparent black so they read as one muted line.
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0, 128));
    label->setPalette(palette);
    spinner->setColor(QColor(0, 0, 0, 128));
    layout->addStretch();
    layout->addWidget(spinner, 0, Qt::AlignVCenter);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch();
    return row;
}

// Holds one part of the page, replaced as a whole when that part changes.
QWidget* slotWidget(QWidget* parent)
{
    // Zero margins and spacing, so whatever is put into the slot lines up with the column's own
    // margins.
    auto* slot = new QWidget(parent);
    auto* layout = new QVBoxLayout(slot);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return slot;
}

}

// The three slots are created in the initializer list, before the column layout below adds them in
// page order.
AudibleSearchResultsView::AudibleSearchResultsView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_countSlot(slotWidget(this))
    , m_matchesSlot(slotWidget(this))
    , m_catalogSlot(slotWidget(this))
{
    setObjectName(QStringLiteral("audibleResults"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 6, 16, 0);
    column->setSpacing(24);
    column->addWidget(m_countSlot);
    column->addWidget(m_matchesSlot);
    // This header never changes, so it sits in the column directly rather than in a slot.
    column->addWidget(new ResultGroupHeader(QStringLiteral("Available to Add"), QStringLiteral("Audible"), this));
    column->addWidget(m_catalogSlot);
    column->addStretch();
    for (auto signal : { &AppModel::filteredAudiobooksChanged, &AppModel::isSearchingAudibleChanged,
             &AppModel::audibleSearchErrorChanged, &AppModel::audibleCatalogResultsChanged })
        connect(&m_model, signal, this, [this] { m_pendingRefresh.schedule(); });
    // Fills the page at once, since no signal may fire before the view is first shown.
    refresh();
}

// The two halves are independent; each decides for itself whether anything changed.
void AudibleSearchResultsView::refresh()
{
    refreshMatches();
    refreshCatalog();
}

// Every widget the slot's layout holds is deleted, not just detached, so callers must drop their
// own pointers to the old content before or right after calling this.
void AudibleSearchResultsView::replaceIn(QWidget* slot, QWidget* widget)
{
    QLayout* layout = slot->layout();
    // takeAt(0) until it returns null empties the layout whatever its size.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->addWidget(widget);
    // Shown in this turn, not in the layout's next one.
    widget->show();
}

void AudibleSearchResultsView::refreshMatches()
{
    const QList<Audiobook>& matches = m_model.filteredAudiobooks();
    // Compared as the localized text, so the header is rebuilt only when the shown number changes;
    // 1234 might show as "1,234".
    const QString count = QLocale().toString(qlonglong(matches.size()));
    if (count != m_shownCount) {
        m_shownCount = count;
        replaceIn(m_countSlot, new ResultGroupHeader(QStringLiteral("In Your Library"), count, m_countSlot));
    }
    // m_matchesShown tells the first call apart from later ones; without it a first result that is
    // empty would equal the empty m_matches and the empty note would never appear.
    if (m_matchesShown && matches == m_matches)
        return;
    m_matchesShown = true;
    m_matches = matches;
    if (m_matches.isEmpty()) {
        // Cleared first because replaceIn is about to delete the grid it points to.
        m_grid = nullptr;
        replaceIn(
            m_matchesSlot, new SearchEmptyView(QStringLiteral("No matching titles in your library."), m_matchesSlot));
        return;
    }
    QList<TitleCard> cards;
    cards.reserve(m_matches.size());
    for (const Audiobook& book : std::as_const(m_matches))
        cards.append(TitleCard::of(book));
    if (m_grid) {
        // The same canvas: its focus and current card stay.
        m_grid->setCards(std::move(cards));
        return;
    }
    // The audio grid's own canvas, unpaged, every match a card.
    m_grid = new LibraryGridCanvas(m_matchesSlot);
    m_grid->setObjectName(QStringLiteral("matchesGrid"));
    m_grid->setCards(std::move(cards));
    // The grid reports a card index; cards were built from m_matches in order, so the same index
    // picks the book, and the bounds check covers a match list that changed since.
    connect(m_grid, &LibraryGridCanvas::activated, this, [this](qsizetype index) {
        if (index >= 0 && index < m_matches.size())
            m_model.setSelectedAudiobook(m_matches.at(index));
    });
    replaceIn(m_matchesSlot, m_grid);
}

void AudibleSearchResultsView::refreshCatalog()
{
    // Priority is searching, then an error, then an empty result list; only when none applies are
    // the results shown.
    CatalogPart part = CatalogPart::results;
    QString message;
    if (m_model.isSearchingAudible()) {
        part = CatalogPart::searching;
    } else if (const std::optional<QString>& error = m_model.audibleSearchError()) {
        part = CatalogPart::failed;
        message = QStringLiteral("Audible search failed: ") + *error;
    } else if (m_model.audibleCatalogResults().isEmpty()) {
        part = CatalogPart::empty;
        message = QStringLiteral("No matching titles found on Audible.");
    }

    if (part == CatalogPart::results) {
        // The row container is built only when switching into the results part; later refreshes
        // reconcile rows inside it.
        if (m_catalogPart != CatalogPart::results) {
            auto* rows = new QWidget(m_catalogSlot);
            rows->setObjectName(QStringLiteral("catalogRows"));
            m_rowLayout = new QVBoxLayout(rows);
            m_rowLayout->setContentsMargins(0, 0, 0, 0);
            m_rowLayout->setSpacing(10);
            // The rows belonged to the container replaceIn has just deleted or is about to
            // replace.
            m_rows.clear();
            replaceIn(m_catalogSlot, rows);
            m_catalogPart = CatalogPart::results;
        }
        refreshRows(m_model.audibleCatalogResults());
        return;
    }
    // A message part is rebuilt only on a real change: a second error with different text replaces
    // the note, the same error repeated does nothing.
    if (part == m_catalogPart && message == m_catalogMessage)
        return;
    m_catalogPart = part;
    m_catalogMessage = message;
    // The row container and its rows are deleted by replaceIn below.
    m_rowLayout = nullptr;
    m_rows.clear();
    replaceIn(m_catalogSlot,
        part == CatalogPart::searching ? progressRow(m_catalogSlot) : new SearchEmptyView(message, m_catalogSlot));
}

void AudibleSearchResultsView::refreshRows(const QList<AudibleCatalogBook>& results)
{
    // Each result keeps the row that shows it, found by its asin; only new or changed results get new rows.
    QList<AudibleCatalogRow*> previous = m_rows;
    QList<AudibleCatalogRow*> rows;
    rows.reserve(results.size());
    // New rows are parented to the row container so replaceIn on the catalog slot deletes them
    // with it.
    QWidget* parent = m_rowLayout->parentWidget();
    for (const AudibleCatalogBook& result : results) {
        // Searches only the rows not yet claimed, and removes each match from previous, so two
        // equal results never share one row; the search is linear per result.
        const auto kept = std::find_if(previous.begin(), previous.end(),
            [&result](const AudibleCatalogRow* row) { return row->book() == result; });
        if (kept != previous.end()) {
            rows.append(*kept);
            previous.erase(kept);
        } else {
            rows.append(new AudibleCatalogRow(m_model, result, {}, parent));
        }
    }
    // Rows no result claimed are deleted here.
    qDeleteAll(previous);
    // Same rows in the same order: the layout is left alone.
    if (rows == m_rows)
        return;
    // Remove then insert at index puts each row at its model position; show is needed because rows
    // created under an already visible parent start hidden.
    for (qsizetype index = 0; index < rows.size(); ++index) {
        m_rowLayout->removeWidget(rows.at(index));
        m_rowLayout->insertWidget(int(index), rows.at(index));
        rows.at(index)->show();
    }
    m_rows = std::move(rows);
}
