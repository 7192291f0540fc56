#pragma once

#include "app_records.h"
#include "library_records.h"
#include "retired_widgets.h"

#include <QPointer>
#include <QScrollArea>

#include <optional>

class AppModel;
class LazyCardGrid;
class QVBoxLayout;

// The Insights tab: the books being read, this year's figures, the monthly finishes, the reading
// patterns beside the rating profile, and the recent finishes, from the model's statistics.
// Clicking a book card opens its detail sheet through the model's selection.
class ReadingInsightsView final : public QScrollArea {
    Q_OBJECT
public:
    explicit ReadingInsightsView(AppModel& model, QWidget* parent = nullptr);

    // The books on the "currently-reading" shelf (hidden ones too), newest first; equal dates
    // keep the list order.
    static QList<Book> currentBooks(const QList<Book>& books);
    // The listed books in the same order; ids of no book are skipped.
    static QList<Book> recentBooks(const QList<Book>& books, const QList<qint64>& ids);
    static QString readingRhythm(const std::optional<double>& averageDaysBetweenFinishes);
    // One fraction digit in the current locale and "★"; "—" for 0 and below.
    static QString ratingText(double rating);
    static QString averageRatingDetail(double averageRating);

    // The card the program gives the focus to: the card of the title that had it last while at
    // least partly in view (when asked), else the first card wholly in view; null when no card
    // is in view.
    QWidget* cardToFocus(bool preferLastFocused = true);
    // Lays out what is pending, so the cards in view are made and placed.
    void settle();

    // Builds the screen again from the model now (it also does so by itself, once per turn of
    // the event loop in which the model changed; its parts follow the theme themselves).
    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void scheduleRebuild();
    // Watches a card the focus can reach, so Tab brings it into view.
    QWidget* showWhenTabbedTo(QWidget* card);
    // Makes the book cards of the rows in and near the visible part.
    void revealVisibleCards();
    // The book cards made, in reading order.
    QList<QWidget*> bookCards() const;
    // The card nearest the view below it (down) or above it; null when there is none.
    QWidget* nearestCardOutside(bool down);
    QWidget* pageHeader();
    QWidget* currentlyReading();
    QWidget* thisYear();
    QWidget* monthlyPace();
    QWidget* patternsAndRatings();
    QWidget* patterns();
    QWidget* ratingProfile();
    QWidget* recentFinishes();
    void select(const Book& book);

    QPointer<AppModel> m_model;
    // The content being built.
    QWidget* m_content = nullptr;
    bool m_rebuildPending = false;
    QList<QPointer<LazyCardGrid>> m_lazyGrids;
    // The title of the card that had the focus last, and its grid.
    std::optional<qint64> m_focusedBook;
    QString m_focusedGrid;
    RetiredWidgets m_retired;
};
