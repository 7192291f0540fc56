/*
 * Shows a centred Previous, page text and Next row, and holds only the page and total it was last
 * given. A click emits the neighbouring page clamped to 1..total but changes nothing here. The
 * label and the buttons change only through setPage.
 */
#include "library_pager.h"

#include "focus_placement.h"
#include "focus_ring.h"
#include "theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

LibraryPager::LibraryPager(QWidget* parent)
    : QWidget(parent)
    , m_previous(new QPushButton(QStringLiteral("Previous"), this))
    , m_label(new QLabel(this))
    , m_next(new QPushButton(QStringLiteral("Next"), this))
{
    m_previous->setAccessibleName(QStringLiteral("Previous"));
    m_next->setAccessibleName(QStringLiteral("Next"));
    FocusRing::attach(m_previous, 3);
    FocusRing::attach(m_next, 3);
    m_label->setTextFormat(Qt::PlainText);
    setQuorvelFont(m_label, 12, QFont::Medium);
    QPalette palette = m_label->palette();
    QColor secondary = palette.color(QPalette::WindowText);
    secondary.setAlphaF(0.5f);
    palette.setColor(QPalette::WindowText, secondary);
    m_label->setPalette(palette);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addStretch(1);
    row->addWidget(m_previous, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    row->addWidget(m_next, 0, Qt::AlignVCenter);
    row->addStretch(1);

    connect(m_previous, &QPushButton::clicked, this,
        [this] { emit pageRequested(clampedPage(m_page - 1, m_totalPages)); });
    connect(m_next, &QPushButton::clicked, this, [this] { emit pageRequested(clampedPage(m_page + 1, m_totalPages)); });
}

void LibraryPager::setPage(int page, int totalPages, const QString& description)
{
    m_page = page;
    m_totalPages = totalPages;
    m_label->setText(description);
    m_label->setAccessibleName(description);
    // Page 1 disables Previous, and the last page disables Next. With a single page, both are
    // disabled.
    const bool previous = page != 1;
    const bool next = page != totalPages;
    // A focused button about to be disabled hands the focus to the other one, as long as that
    // stays enabled; Qt would move it on out of the pager.
    if (!previous && next && window()->focusWidget() == m_previous) {
        // The other button is enabled before it takes the focus, so it can accept it. The
        // setEnabled calls below leave it enabled, because its own condition holds.
        m_next->setEnabled(true);
        FocusPlacement::give(m_next);
    } else if (!next && previous && window()->focusWidget() == m_next) {
        m_previous->setEnabled(true);
        FocusPlacement::give(m_previous);
    }
    m_previous->setEnabled(previous);
    m_next->setEnabled(next);
}

int LibraryPager::clampedPage(int candidate, int totalPages)
{
    // The edges ask for the page already shown: Previous on page 1 of 3 gives min(max(0, 1), 3) =
    // 1, and Next on page 3 of 3 gives 3.
    return std::min(std::max(candidate, 1), totalPages);
}
