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

// The editor of one audiobook: cover and what the library knows of it, and the user's rating,
// listening status and notes, saved straight to the store; opens its Audible page.
class AudiobookDetailView final : public QWidget {
    Q_OBJECT

public:
    AudiobookDetailView(AppModel& model, Audiobook book, std::function<void()> close, double rating, QString status,
        QString notes, QWidget* parent = nullptr);
    // The edits start from the audiobook's rating (0 without one), status and notes.
    AudiobookDetailView(AppModel& model, Audiobook book, std::function<void()> close, QWidget* parent = nullptr);

    static QString runtimeText(qint64 minutes);

    // The record shown and acted on.
    const Audiobook& audiobook() const { return m_book; }
    // Shows a fresh copy of the record: the read-only parts follow it, the edits stay.
    void setAudiobook(Audiobook book);

    double rating() const;
    QString status() const;
    QString notes() const;

    DetailStarRating* ratingControl() const { return m_rating; }
    DetailPicker* statusPicker() const { return m_status; }
    DetailNotesField* notesField() const { return m_notes; }
    QPushButton* saveButton() const { return m_save; }
    // Null without a web address.
    QPushButton* audibleButton() const;
    // The author, narrator and series lines shown, in order.
    QList<ElidedLabel*> detailLines() const;
    DetailArtwork* artwork() const { return m_artwork; }
    DetailSummary* summary() const { return m_summary; }
    // Always in the details column, empty without pills.
    PillRow* pillRow() const { return m_pillRow; }
    QList<ElidedLabel*> pills() const;

    void save();

private:
    void refreshEnabled();
    void showAudiobook();

    AppModel& m_model;
    Audiobook m_book;
    std::function<void()> m_close;
    DetailStarRating* m_rating;
    DetailPicker* m_status;
    DetailNotesField* m_notes;
    QPushButton* m_save;
    // While a Save is on its way (behind a library move, say): the button shows it and waits.
    bool m_saving = false;
    QPushButton* m_audible;
    ElidedLabel* m_author;
    ElidedLabel* m_narrator;
    ElidedLabel* m_series;
    DetailArtwork* m_artwork;
    DetailSummary* m_summary;
    PillRow* m_pillRow;
};
