#include "audible_search_results_view.h"

#include "app_model.h"
#include "catalog_rows.h"
#include "library_grid_canvas.h"
#include "spinner.h"
#include "title_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QWidget* progressRow(QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("audibleSearching"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 30, 0, 30);
    layout->setSpacing(10);
    auto* spinner = new Spinner(Spinner::Size::small, row);
    auto* label = new QLabel(QStringLiteral("Searching Audible…"), row);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 0, 128));
    label->setPalette(palette);
    spinner->setColor(QColor(0, 0, 0, 128));
    layout->addStretch();
    layout->addWidget(spinner, 0, Qt::AlignVCenter);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    layout->addStretch();
    return row;
}

}

AudibleSearchResultsView::AudibleSearchResultsView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("audibleResults"));
    m_layout->setContentsMargins(16, 6, 16, 0);
    for (auto signal : { &AppModel::filteredAudiobooksChanged, &AppModel::isSearchingAudibleChanged,
             &AppModel::audibleSearchErrorChanged, &AppModel::audibleCatalogResultsChanged })
        connect(&m_model, signal, this, &AudibleSearchResultsView::rebuild);
    rebuild();
}

void AudibleSearchResultsView::rebuild()
{
    delete m_content;
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    const QList<Audiobook>& matches = m_model.filteredAudiobooks();
    column->addWidget(new ResultGroupHeader(
        QStringLiteral("In Your Library"), QLocale().toString(qlonglong(matches.size())), m_content));
    if (matches.isEmpty()) {
        column->addWidget(new SearchEmptyView(QStringLiteral("No matching titles in your library."), m_content));
    } else {
        // The audio grid's own canvas, unpaged, every match a card.
        auto* grid = new LibraryGridCanvas(m_content);
        grid->setObjectName(QStringLiteral("matchesGrid"));
        QList<TitleCard> cards;
        cards.reserve(matches.size());
        for (const Audiobook& book : matches)
            cards.append(TitleCard::of(book));
        grid->setCards(std::move(cards));
        QPointer<AppModel> model(&m_model);
        connect(grid, &LibraryGridCanvas::activated, this, [model, matches](qsizetype index) {
            if (model && index >= 0 && index < matches.size())
                model->setSelectedAudiobook(matches.at(index));
        });
        column->addWidget(grid);
    }

    column->addWidget(new ResultGroupHeader(QStringLiteral("Available to Add"), QStringLiteral("Audible"), m_content));
    if (m_model.isSearchingAudible()) {
        column->addWidget(progressRow(m_content));
    } else if (const std::optional<QString>& error = m_model.audibleSearchError()) {
        column->addWidget(new SearchEmptyView(QStringLiteral("Audible search failed: ") + *error, m_content));
    } else if (m_model.audibleCatalogResults().isEmpty()) {
        column->addWidget(new SearchEmptyView(QStringLiteral("No matching titles found on Audible."), m_content));
    } else {
        auto* rows = new QWidget(m_content);
        rows->setObjectName(QStringLiteral("catalogRows"));
        auto* rowLayout = new QVBoxLayout(rows);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(10);
        for (const AudibleCatalogBook& result : m_model.audibleCatalogResults())
            rowLayout->addWidget(new AudibleCatalogRow(m_model, result, {}, rows));
        column->addWidget(rows);
    }
    column->addStretch();
    m_layout->addWidget(m_content);
}
