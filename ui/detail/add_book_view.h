#pragma once

#include "add_title_sheet.h"
#include "catalog_records.h"

class DetailPicker;
class DetailStarRating;
class ManualTextArea;
class QuorvelTextField;

// The add-book sheet: searches the book catalog and adds a result on a chosen shelf, or adds a
// book typed in by hand.
class AddBookView final : public AddTitleSheet {
    Q_OBJECT

public:
    AddBookView(AppModel& model, std::function<void()> close, QWidget* parent = nullptr);

    const QList<BookCatalogBook>& results() const { return m_results; }
    qsizetype resultCount() const override { return m_results.size(); }

    // The record the manual form hands to the model, from the fields as they are.
    ManualBookDraft manualDraft() const;

    QuorvelTextField* titleField() const { return m_title; }
    QuorvelTextField* authorField() const { return m_author; }
    QuorvelTextField* isbnField() const { return m_isbn; }
    QuorvelTextField* pagesField() const { return m_pages; }
    QuorvelTextField* yearField() const { return m_year; }
    ManualTextArea* summaryArea() const { return m_summary; }
    ManualTextArea* notesArea() const { return m_notes; }
    DetailPicker* shelfPicker() const { return m_shelf; }
    DetailStarRating* ratingControl() const { return m_rating; }

protected:
    void fillManualColumns(QVBoxLayout* left, QVBoxLayout* right) override;
    bool canAdd() const override;
    void add() override;
    QWidget* manualFocus() const override;
    void startSearch(const QString& q, CancellationToken token) override;
    void clearResults() override;

private:
    void storeResults(QList<BookCatalogBook> results);

    QList<BookCatalogBook> m_results;
    QuorvelTextField* m_title = nullptr;
    QuorvelTextField* m_author = nullptr;
    QuorvelTextField* m_isbn = nullptr;
    QuorvelTextField* m_pages = nullptr;
    QuorvelTextField* m_year = nullptr;
    DetailStarRating* m_rating = nullptr;
    DetailPicker* m_shelf = nullptr;
    ManualTextArea* m_summary = nullptr;
    ManualTextArea* m_notes = nullptr;
};
