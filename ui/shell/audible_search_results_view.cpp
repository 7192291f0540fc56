#include "audible_search_results_view.h"

#include "app_model.h"
#include "shell_stand_ins.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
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
    auto* spinner = new QProgressBar(row);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 8);
    spinner->setAccessibleName(QStringLiteral("Searching Audible…"));
    auto* label = new QLabel(QStringLiteral("Searching Audible…"), row);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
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
    column->addWidget(new StandInResultGroupHeader(
        QStringLiteral("In Your Library"), QLocale().toString(qlonglong(matches.size())), m_content));
    if (matches.isEmpty()) {
        column->addWidget(new StandInSearchEmptyView(QStringLiteral("No matching titles in your library."), m_content));
    } else {
        auto* grid = new QWidget(m_content);
        grid->setObjectName(QStringLiteral("matchesGrid"));
        auto* cells = new QGridLayout(grid);
        cells->setContentsMargins(0, 0, 0, 0);
        cells->setHorizontalSpacing(28);
        cells->setVerticalSpacing(18);
        cells->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        const int columns = std::max(1, (std::max(width(), 700) - 32 + 28) / (142 + 28));
        for (qsizetype index = 0; index < matches.size(); ++index) {
            const Audiobook book = matches.at(index);
            QPointer<AppModel> model(&m_model);
            auto* card = new StandInAudiobookCard(book, [model, book] {
                if (model)
                    model->setSelectedAudiobook(book);
            }, grid);
            cells->addWidget(card, int(index / columns), int(index % columns), Qt::AlignTop);
        }
        column->addWidget(grid);
    }

    column->addWidget(new StandInResultGroupHeader(QStringLiteral("Available to Add"), QStringLiteral("Audible"), m_content));
    if (m_model.isSearchingAudible()) {
        column->addWidget(progressRow(m_content));
    } else if (const std::optional<QString>& error = m_model.audibleSearchError()) {
        column->addWidget(new StandInSearchEmptyView(QStringLiteral("Audible search failed: ") + *error, m_content));
    } else if (m_model.audibleCatalogResults().isEmpty()) {
        column->addWidget(new StandInSearchEmptyView(QStringLiteral("No matching titles found on Audible."), m_content));
    } else {
        auto* rows = new QWidget(m_content);
        rows->setObjectName(QStringLiteral("catalogRows"));
        auto* rowLayout = new QVBoxLayout(rows);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(10);
        for (const AudibleCatalogBook& result : m_model.audibleCatalogResults())
            rowLayout->addWidget(new StandInAudibleCatalogRow(m_model, result, rows));
        column->addWidget(rows);
    }
    column->addStretch();
    m_layout->addWidget(m_content);
}
