/*
 * Fills in the shared add-title sheet for audiobooks. The constructor passes the base its
 * audiobook wording and builds the manual form, and fillManualColumns lays out the fields in the
 * two columns it is given. A search goes through runSearch with AudibleService::search, and
 * storeResults keeps the books and shows one row for each. A manual add gathers the fields into a
 * record and a status and passes them to the model. The sheet closes itself only when the model
 * reports that the add succeeded.
 */
#include "add_audiobook_view.h"

#include "add_title_controls.h"
#include "app_model.h"
#include "audible_catalog_search.h"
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

// Every user-facing string the base sheet shows for audiobooks, gathered into one value so the
// shared sheet code holds no audiobook wording.
AddTitleTexts audiobookTexts()
{
    return AddTitleTexts {
        .searchHeading = u"Search Audible"_s,
        .manualHeading = u"Add an audiobook manually"_s,
        .searchLine = u"Find an audiobook, then add it as read or currently listening."_s,
        .manualLine = u"Use this when the audiobook is not available from Audible."_s,
        .searchModeButton = u"Search Audible"_s,
        .placeholder = u"Title, author, narrator, or series"_s,
        .searchingText = u"Searching Audible…"_s,
        .failureTitle = u"Audible Search Failed"_s,
        .promptTitle = u"Search for an Audiobook"_s,
        .promptSymbol = u"headphones"_s,
        .promptDescription = u"Enter at least two characters to search Audible."_s,
        .addButton = u"Add Audiobook"_s,
    };
}

}

AddAudiobookView::AddAudiobookView(AppModel& model, std::function<void()> close, QWidget* parent)
    : AddTitleSheet(model, std::move(close), audiobookTexts(), parent)
{
    // The platform's default minimum length of a spacer.
    buildManualForm(16, 8);
}

void AddAudiobookView::fillManualColumns(QVBoxLayout* left, QVBoxLayout* right)
{
    // Fields are parented to the widget that holds the left column, or to the sheet itself while
    // that layout is not yet installed on any widget.
    QWidget* page = left->parentWidget() ? left->parentWidget() : this;
    // Only the title is marked Required because canAdd checks only this field.
    m_title = makeManualField(u"Title"_s, u"Required"_s, page);
    m_author = makeManualField(u"Author"_s, u"Author"_s, page);
    m_narrator = makeManualField(u"Narrator"_s, u"Narrator"_s, page);
    m_series = makeManualField(u"Series"_s, u"Optional"_s, page);
    m_number = makeManualField(u"Number"_s, u"Optional"_s, page);
    // Each ManualEntryField captions its field and reparents it under itself, so the wrappers end
    // up owning the fields made above.
    left->addWidget(new ManualEntryField(u"Title"_s, m_title, page));
    left->addWidget(new ManualEntryField(u"Author"_s, m_author, page));
    left->addWidget(new ManualEntryField(u"Narrator"_s, m_narrator, page));

    // Series and number share one row with equal stretch, so they split its width evenly.
    auto* series = new QHBoxLayout;
    series->setSpacing(12);
    series->addWidget(new ManualEntryField(u"Series"_s, m_series, page), 1);
    series->addWidget(new ManualEntryField(u"Number"_s, m_number, page), 1);
    right->addLayout(series);
    m_status = new DetailPicker(u"Listening Status"_s, u"read"_s, DetailFormatting::audiobookStatusOptions(), page);
    right->addWidget(m_status);
    m_summary = new ManualTextArea(u"Summary"_s, 126, page);
    right->addWidget(m_summary);
    // Only title edits can change canAdd, so only they refresh the Add button.
    connect(m_title, &QLineEdit::textChanged, this, [this] { refreshAddButton(); });
}

bool AddAudiobookView::canAdd() const
{
    // A title of only spaces counts as empty, so "   " leaves the Add button unable to add.
    return !m_title->text().trimmed().isEmpty();
}

AudibleCatalogBook AddAudiobookView::manualRecord() const
{
    // Only the title is trimmed. Other text goes through nonEmptyValue, the number goes through
    // wholeNumber, and the catalog-only fields (ASIN, cover, Audible link, year) stay unset for a
    // typed-in book.
    return AudibleCatalogBook {
        .asin = QString(),
        .title = m_title->text().trimmed(),
        .author = nonEmptyValue(m_author->text()),
        .narrator = nonEmptyValue(m_narrator->text()),
        .series = nonEmptyValue(m_series->text()),
        .bookNumber = DetailFormatting::wholeNumber(m_number->text()),
        .coverURL = std::nullopt,
        .audibleURL = std::nullopt,
        .year = std::nullopt,
        .summary = nonEmptyValue(m_summary->text()),
    };
}

QString AddAudiobookView::manualStatus() const
{
    return m_status->value();
}

void AddAudiobookView::add()
{
    // The sheet and model go in as QPointers and the record and status by value, so the coroutine
    // holds no plain pointer to a sheet that may be destroyed while the add is pending.
    [](QPointer<AddAudiobookView> sheet, QPointer<AppModel> model, AudibleCatalogBook record,
        QString status) -> QCoro::Task<> {
        QCoro::Task<bool> adding = model->addAudiobook(std::move(record), std::move(status));
        const bool added = co_await std::move(adding);
        // The sheet is checked after the await because it may be gone by then. A failed add leaves
        // the form filled in for another try.
        if (added && sheet)
            sheet->m_close();
    }(QPointer<AddAudiobookView>(this), QPointer<AppModel>(&m_model), manualRecord(), manualStatus());
}

void AddAudiobookView::startSearch(const QString& q, CancellationToken token)
{
    // Hands runSearch the query, the cancellation token, the catalog's search function, and
    // storeResults as the place the results go.
    runSearch<AudibleCatalogBook>(this, q, std::move(token), &AudibleService::search, &AddAudiobookView::storeResults);
}

void AddAudiobookView::clearResults()
{
    m_results.clear();
}

void AddAudiobookView::storeResults(QList<AudibleCatalogBook> results)
{
    // The list is kept so that results() and resultCount() match the rows on show.
    m_results = std::move(results);
    QList<QWidget*> rows;
    for (const AudibleCatalogBook& book : std::as_const(m_results))
        rows.append(new AudibleCatalogRow(m_model, book, [this] { m_close(); }));
    showRows(rows);
}
