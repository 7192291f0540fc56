#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

// The grid's pager: "Previous", the page text ("Page 2 of 3") and "Next", centred. It only shows
// the page it is given and reports which page a button asks for, clamped into range.
class LibraryPager final : public QWidget {
    Q_OBJECT

public:
    explicit LibraryPager(QWidget* parent = nullptr);

    void setPage(int page, int totalPages, const QString& description);

    // min(max(candidate, 1), totalPages).
    static int clampedPage(int candidate, int totalPages);

    QPushButton* previousButton() const { return m_previous; }
    QPushButton* nextButton() const { return m_next; }
    QLabel* pageLabel() const { return m_label; }

signals:
    // A button was pressed; page is the clamped page it asks for.
    void pageRequested(int page);

private:
    QPushButton* m_previous;
    QLabel* m_label;
    QPushButton* m_next;
    int m_page = 1;
    int m_totalPages = 1;
};
