/*
 * Builds the library header row: the shelf title over the title count on the left, then the add
 * button and the sort combo. Refresh reads every shown value from the model each time and is
 * queued, so several model signals in one turn redraw once. The widgets write back only through
 * the addBook and addAudiobook signals and setSelectedSort.
 */
#include "library_header.h"

#include "app_model.h"
#include "focus_ring.h"
#include "symbol_icons.h"
#include "theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString addBookText = QStringLiteral("Add Book");
const QString addAudiobookText = QStringLiteral("Add Audiobook");

}

LibraryControlsView::LibraryControlsView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_title(new QLabel(this))
    , m_count(new QLabel(this))
    , m_add(new QPushButton(this))
    , m_sort(new QComboBox(this))
{
    m_title->setTextFormat(Qt::PlainText);
    m_count->setTextFormat(Qt::PlainText);
    setQuorvelFont(m_title, 18, QFont::DemiBold);
    setQuorvelFont(m_count, 11, QFont::Medium);
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, quorvelInk());
    m_title->setPalette(titlePalette);
    QPalette countPalette = m_count->palette();
    QColor secondary = countPalette.color(QPalette::WindowText);
    // The count keeps the palette's own text colour at half opacity, so it reads as secondary to
    // the title.
    secondary.setAlphaF(0.5f);
    countPalette.setColor(QPalette::WindowText, secondary);
    m_count->setPalette(countPalette);

    auto* titles = new QVBoxLayout;
    titles->setContentsMargins(0, 0, 0, 0);
    titles->setSpacing(2);
    titles->addWidget(m_title);
    titles->addWidget(m_count);

    m_add->setIcon(SymbolIcons::icon(QStringLiteral("plus"), quorvelInk()));
    m_add->setIconSize(QSize(12, 12));
    setQuorvelFont(m_add, 12);
    // The style draws focus only after a Tab in the window; the focus the program gives back
    // (a sheet closed) shows too.
    FocusRing::attach(m_add, 3);
    connect(m_add, &QPushButton::clicked, this, [this] {
        // The tab is read at click time, so the signal follows the model's tab even if a queued
        // refresh has not yet relabelled the button.
        if (m_model.selectedTab() == LibraryTab::audio)
            emit addAudiobook();
        else
            emit addBook();
    });

    m_sort->setAccessibleName(QStringLiteral("Sort library"));
    m_sort->setToolTip(QStringLiteral("Sort library"));
    m_sort->setFixedWidth(96);
    setQuorvelFont(m_sort, 12);
    FocusRing::attach(m_sort, 3);
    // Each item keeps the sort's raw value as data. Refresh finds the current item by that value,
    // and the activated handler turns it back into a sort. Any sort other than recent or title is
    // labelled Rating.
    for (const LibrarySort& sort : LibrarySort::allCases()) {
        const QString text = sort == LibrarySort::recent ? QStringLiteral("Recent")
            : sort == LibrarySort::title                 ? QStringLiteral("Title")
                                                         : QStringLiteral("Rating");
        m_sort->addItem(text, sort.rawValue());
    }
    // QComboBox emits activated only on a user's choice, so setting the index from refresh does
    // not write back to the model. A raw value that makes no sort is ignored.
    connect(m_sort, &QComboBox::activated, this, [this](int index) {
        if (const auto sort = LibrarySort::fromRawValue(m_sort->itemData(index).toString()))
            m_model.setSelectedSort(*sort);
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    row->setSpacing(12);
    row->addLayout(titles);
    row->addStretch(1);
    row->addWidget(m_add, 0, Qt::AlignVCenter);
    row->addWidget(m_sort, 0, Qt::AlignVCenter);

    for (auto signal : { &AppModel::selectedTabChanged, &AppModel::selectedShelfChanged, &AppModel::selectedSortChanged,
             &AppModel::filteredBooksChanged, &AppModel::filteredAudiobooksChanged })
        connect(&m_model, signal, this, [this] { m_pendingRefresh.schedule(); });
    refresh();
}

qsizetype LibraryControlsView::itemCount() const
{
    // The whole filtered list is counted, not the page the grid shows.
    return m_model.selectedTab() == LibraryTab::audio ? m_model.filteredAudiobooks().size()
                                                      : m_model.filteredBooks().size();
}

QString LibraryControlsView::countText(qsizetype count)
{
    // The default locale groups the digits: 1234 reads "1,234 titles" in English. Only exactly 1
    // takes the singular, so 0 reads "0 titles".
    const QString number = QLocale().toString(qlonglong(count));
    return count == 1 ? number + QStringLiteral(" title") : number + QStringLiteral(" titles");
}

void LibraryControlsView::refresh()
{
    const LibraryTab tab = m_model.selectedTab();
    // The shelf's label depends on the tab as well as the shelf.
    m_title->setText(m_model.selectedShelf().label(tab));
    m_count->setText(countText(itemCount()));

    // Hidden on Insights, so a click cannot reach the handler's addBook fallback there.
    m_add->setVisible(tab != LibraryTab::insights);
    const bool audio = tab == LibraryTab::audio;
    m_add->setText(audio ? addAudiobookText : addBookText);
    m_add->setAccessibleName(audio ? addAudiobookText : addBookText);
    m_add->setAccessibleDescription(audio ? QStringLiteral("Search Audible and add a title to Quorvel")
                                          : QStringLiteral("Search the book catalog or enter a title manually"));

    const int sortIndex = m_sort->findData(m_model.selectedSort().rawValue());
    // The index is set only when it differs, and the blocker keeps the change from emitting the
    // combo's signals.
    if (sortIndex != m_sort->currentIndex()) {
        const QSignalBlocker blocker(m_sort);
        m_sort->setCurrentIndex(sortIndex);
    }
}
