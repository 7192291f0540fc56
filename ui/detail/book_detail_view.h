#pragma once

#include "library_records.h"

#include <QWidget>

#include <functional>

class AppModel;
class DetailArtwork;
class DetailNotesField;
class DetailPicker;
class DetailStarRating;
class DetailSummary;
class ElidedLabel;
class PillRow;
class QLabel;
class QPushButton;

// The editor of one book: cover and facts, and the user's rating, shelf and notes, saved straight
// to the store; hides or restores the book, and opens its Goodreads page.
class BookDetailView final : public QWidget {
    Q_OBJECT

public:
    // The edits start from rating, shelf and notes.
    BookDetailView(AppModel& model, Book book, std::function<void()> close, double rating, QString shelf,
        QString notes, QWidget* parent = nullptr);
    // The edits start from the book's own values.
    BookDetailView(AppModel& model, Book book, std::function<void()> close, QWidget* parent = nullptr);

    // The line of reading facts.
    QString bookMetadata() const;

    // The record shown and acted on.
    const Book& book() const { return m_book; }
    // Shows a fresh copy of the record: the read-only parts follow it, the edits stay.
    void setBook(Book book);

    // The edits as they stand.
    double rating() const;
    QString shelf() const;
    QString notes() const;

    DetailStarRating* ratingControl() const { return m_rating; }
    DetailPicker* shelfPicker() const { return m_shelf; }
    DetailNotesField* notesField() const { return m_notes; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* hideButton() const { return m_hide; }
    // Null without a web address.
    QPushButton* goodreadsButton() const;
    ElidedLabel* authorLabel() const { return m_author; }
    ElidedLabel* metadataLabel() const { return m_metadata; }
    DetailArtwork* artwork() const { return m_artwork; }
    DetailSummary* summary() const { return m_summary; }
    PillRow* pillRow() const { return m_pillRow; }
    QList<ElidedLabel*> pills() const;

    // The buttons' actions.
    void save();
    void toggleHidden();

private:
    void refreshEnabled();
    void showBook();

    AppModel& m_model;
    Book m_book;
    std::function<void()> m_close;
    DetailStarRating* m_rating;
    DetailPicker* m_shelf;
    DetailNotesField* m_notes;
    QPushButton* m_save;
    // While a Save is on its way (behind a library move, say): the button shows it and waits.
    bool m_saving = false;
    QPushButton* m_hide;
    QPushButton* m_goodreads;
    ElidedLabel* m_author;
    ElidedLabel* m_metadata;
    DetailArtwork* m_artwork;
    DetailSummary* m_summary;
    PillRow* m_pillRow;
};
