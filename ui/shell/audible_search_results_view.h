#pragma once

#include "queued_refresh.h"

#include "catalog_records.h"
#include "library_records.h"

#include <QList>
#include <QWidget>

class AppModel;
class AudibleCatalogRow;
class LibraryGridCanvas;
class QVBoxLayout;

// The Audio tab's search page: the library's matching audiobooks, then the Audible catalog's
// results for the same text. It redraws from the model once per event-loop turn however many of
// the model's signals fired, and only the parts that changed: an unchanged result keeps its row.
class AudibleSearchResultsView final : public QWidget {
    Q_OBJECT
public:
    explicit AudibleSearchResultsView(AppModel& model, QWidget* parent = nullptr);

    // The catalog rows shown, in the model's order.
    QList<AudibleCatalogRow*> catalogRows() const { return m_rows; }

private:
    enum class CatalogPart { none, searching, failed, empty, results };

    void refresh();
    void refreshMatches();
    void refreshCatalog();
    void refreshRows(const QList<AudibleCatalogBook>& results);
    // Puts widget in place of the one in slot.
    static void replaceIn(QWidget* slot, QWidget* widget);

    AppModel& m_model;
    QueuedRefresh m_pendingRefresh { this, [this] { refresh(); } };

    QWidget* m_countSlot;
    QString m_shownCount;
    QWidget* m_matchesSlot;
    LibraryGridCanvas* m_grid = nullptr;
    QList<Audiobook> m_matches;
    bool m_matchesShown = false;

    QWidget* m_catalogSlot;
    CatalogPart m_catalogPart = CatalogPart::none;
    QString m_catalogMessage;
    QVBoxLayout* m_rowLayout = nullptr;
    QList<AudibleCatalogRow*> m_rows;
};
