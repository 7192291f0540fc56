/*
 * Fills in the shared add-title sheet for books. The constructor passes the base its book wording
 * and builds the manual form, and fillManualColumns puts the text fields and the rating on the
 * left and the shelf picker, summary and notes on the right. A search runs through runSearch with
 * BookCatalogService::search, and storeResults keeps the books and shows one row for each. A
 * manual add turns the fields into a ManualBookDraft and passes it to the model. The sheet closes
 * only when the model reports success.
 */
#include "add_book_view.h"

#include "add_title_controls.h"
#include "app_model.h"
#include "book_catalog_search.h"
#include "catalog_rows.h"
#include "detail_controls.h"
#include "detail_formatting.h"
#include "string_extensions.h"
#include "text_field_chrome.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Every user-facing string the base sheet shows for books, in one value, so the shared sheet code
// carries no book wording.
AddTitleTexts bookTexts()
{
    return AddTitleTexts {
        .searchHeading = u"Search Books"_s,
        .manualHeading = u"Add a book manually"_s,
        .searchLine = u"Search Open Library, then add a title to the appropriate shelf."_s,
        .manualLine = u"Use this when a title is not available in the book catalog."_s,
        .searchModeButton = u"Search Books"_s,
        .placeholder = u"Title, author, or ISBN"_s,
        .searchingText = u"Searching books…"_s,
        .failureTitle = u"Book Search Failed"_s,
        .promptTitle = u"Search for a Book"_s,
        .promptSymbol = u"book.pages"_s,
        .promptDescription = u"Enter at least two characters to search Open Library."_s,
        .addButton = u"Add Book"_s,
    };
}

}

AddBookView::AddBookView(AppModel& model, std::function<void()> close, QWidget* parent)
    : AddTitleSheet(model, std::move(close), bookTexts(), parent)
{
    buildManualForm(18, 0);
}

void AddBookView::fillManualColumns(QVBoxLayout* left, QVBoxLayout* right)
{
    // Fields are parented to the widget holding the left column, or to the sheet while that layout
    // has no widget yet.
    QWidget* page = left->parentWidget() ? left->parentWidget() : this;
    m_title = makeManualField(u"Title"_s, u"Required"_s, page);
    m_author = makeManualField(u"Author"_s, u"Author"_s, page);
    m_isbn = makeManualField(u"ISBN"_s, u"Optional"_s, page);
    m_pages = makeManualField(u"Pages"_s, u"Optional"_s, page);
    m_year = makeManualField(u"Year"_s, u"Optional"_s, page);
    left->addWidget(new ManualEntryField(u"Title"_s, m_title, page));
    left->addWidget(new ManualEntryField(u"Author"_s, m_author, page));
    // ISBN, pages and year share one row with equal stretch, so each gets a third of its width.
    auto* numbers = new QHBoxLayout;
    numbers->setSpacing(12);
    numbers->addWidget(new ManualEntryField(u"ISBN"_s, m_isbn, page), 1);
    numbers->addWidget(new ManualEntryField(u"Pages"_s, m_pages, page), 1);
    numbers->addWidget(new ManualEntryField(u"Year"_s, m_year, page), 1);
    left->addLayout(numbers);
    // The rating starts at 0, and manualDraft passes it on unchanged.
    m_rating = new DetailStarRating(u"My Rating"_s, 0, page);
    left->addWidget(m_rating);

    // The shelf picker starts on "read", chosen from DetailFormatting::bookShelfOptions.
    m_shelf = new DetailPicker(u"Reading Status"_s, u"read"_s, DetailFormatting::bookShelfOptions(), page);
    right->addWidget(m_shelf);
    m_summary = new ManualTextArea(u"Summary"_s, 92, page);
    right->addWidget(m_summary);
    m_notes = new ManualTextArea(u"Notes"_s, 92, page);
    right->addWidget(m_notes);
    // The title is the only field canAdd looks at, so only its edits refresh the Add button.
    connect(m_title, &QLineEdit::textChanged, this, [this] { refreshAddButton(); });
}

bool AddBookView::canAdd() const
{
    // Whitespace-only titles count as empty, so "  " cannot be added.
    return !m_title->text().trimmed().isEmpty();
}

ManualBookDraft AddBookView::manualDraft() const
{
    // Title, author and notes go in as typed. ISBN and summary go through nonEmptyValue, pages and
    // year through wholeNumber, and the catalog source fields stay unset for a typed-in book.
    return ManualBookDraft {
        .title = m_title->text(),
        .author = m_author->text(),
        .isbn = nonEmptyValue(m_isbn->text()),
        .shelf = m_shelf->value(),
        .userRating = m_rating->rating(),
        .numberOfPages = DetailFormatting::wholeNumber(m_pages->text()),
        .summary = nonEmptyValue(m_summary->text()),
        .publishedYear = DetailFormatting::wholeNumber(m_year->text()),
        .notes = m_notes->text(),
        .sourceID = std::nullopt,
        .sourceCoverURL = std::nullopt,
    };
}

void AddBookView::add()
{
    // The sheet and model go in as QPointers and the draft by value, so nothing in the coroutine
    // points at a sheet destroyed while the add is pending.
    [](QPointer<AddBookView> sheet, QPointer<AppModel> model, ManualBookDraft draft) -> QCoro::Task<> {
        QCoro::Task<bool> adding = model->addBook(std::move(draft));
        const bool added = co_await std::move(adding);
        // The sheet is rechecked after the await. A failed add keeps the form as it is.
        if (added && sheet)
            sheet->m_close();
    }(QPointer<AddBookView>(this), QPointer<AppModel>(&m_model), manualDraft());
}

QWidget* AddBookView::manualFocus() const
{
    // The title field is the one handed back for focus in manual mode.
    return m_title;
}

void AddBookView::startSearch(const QString& q, CancellationToken token)
{
    // runSearch gets the query, the token, the catalog's search function, and storeResults as the
    // place the results go.
    runSearch<BookCatalogBook>(this, q, std::move(token), &BookCatalogService::search, &AddBookView::storeResults);
}

void AddBookView::clearResults()
{
    m_results.clear();
}

void AddBookView::storeResults(QList<BookCatalogBook> results)
{
    // The list is kept so that results() and resultCount() agree with the rows shown.
    m_results = std::move(results);
    QList<QWidget*> rows;
    for (const BookCatalogBook& book : std::as_const(m_results))
        rows.append(new BookCatalogRow(m_model, book, [this] { m_close(); }));
    showRows(rows);
}
