#pragma once

#include "queued_refresh.h"

#include <QWidget>

class AppModel;
class QComboBox;
class QLabel;
class QPushButton;

// The library column's header: the browsed shelf's name, the number of titles shown, the add
// button of the current tab and the sort menu. Keeps no state of its own: it redraws from the
// model, once per event-loop turn however many of the model's signals fired.
class LibraryControlsView final : public QWidget {
    Q_OBJECT

public:
    explicit LibraryControlsView(AppModel& model, QWidget* parent = nullptr);

    // filteredAudiobooks on the Audio tab, else filteredBooks (also on Insights); all pages.
    qsizetype itemCount() const;
    // "<count> title" for exactly 1, else "<count> titles", grouped in the user's locale.
    static QString countText(qsizetype count);

    QLabel* titleLabel() const { return m_title; }
    QLabel* countLabel() const { return m_count; }
    QPushButton* addButton() const { return m_add; }
    QComboBox* sortMenu() const { return m_sort; }

signals:
    void addBook();
    void addAudiobook();

private:
    void refresh();

    AppModel& m_model;
    QLabel* m_title;
    QLabel* m_count;
    QPushButton* m_add;
    QComboBox* m_sort;
    QueuedRefresh m_pendingRefresh { this, [this] { refresh(); } };
};
