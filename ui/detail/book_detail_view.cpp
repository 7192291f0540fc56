/*
 * Builds the sheet that edits one library book: a fixed-height row with the cover, author and
 * metadata lines, pills, the rating and shelf editors and the summary, then the notes field and a
 * row of buttons. showBook copies the read-only parts of m_book into those widgets. It runs from
 * the constructor and from setBook and never touches the editors, so the user's edits survive a
 * refreshed record. save and toggleHidden each start a detached coroutine that takes copies of the
 * record and the edits, and holds the sheet and model only through QPointer. refreshEnabled ties
 * the Save and Hide buttons to the model's isWorking and to m_saving.
 */
#include "book_detail_view.h"

#include "app_model.h"
#include "detail_artwork.h"
#include "detail_controls.h"
#include "detail_formatting.h"
#include "detail_style.h"
#include "elided_label.h"
#include "input_guard.h"
#include "layout_text.h"
#include "cover_image.h"
#include "library_store_actor.h"
#include "quorvel_error.h"
#include "sheet_parts.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

using namespace Qt::StringLiterals;

namespace {

// How long the "Title updated" toast stays up, in seconds, as passed to showToast.
constexpr double toastSeconds = 3.2;
// Cap on the tags shown as pills, counted after the average-rating pill: a book with 10 tags shows
// its first 7.
constexpr int shownTags = 7;

}

// book is copied, not moved, into the delegated call, because its own fields are read as further
// arguments of that same call.
BookDetailView::BookDetailView(AppModel& model, Book book, std::function<void()> close, QWidget* parent)
    : BookDetailView(model, book, std::move(close), book.userRating, book.shelf, book.notes, parent)
{
}

BookDetailView::BookDetailView(AppModel& model, Book book, std::function<void()> close, double rating, QString shelf,
    QString notes, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_book(std::move(book))
    , m_close(std::move(close))
{
    SheetParts::prepareSheet(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 62, 24, 24);
    column->setSpacing(14);

    auto* mainRow = new QWidget(this);
    // The main row has a fixed height of 306 px. The summary gets stretch 1 in the info column, so
    // it takes whatever height the lines, pills and editors leave.
    mainRow->setFixedHeight(306);
    auto* mainLayout = new QHBoxLayout(mainRow);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(24);
    // Starts with no cover data; showBook supplies the bytes and the cover key afterwards.
    m_artwork = new DetailArtwork(QByteArray(), QString(), QString(), CoverSpineMode::always, mainRow);
    mainLayout->addWidget(m_artwork, 0, Qt::AlignTop);

    auto* info = new QVBoxLayout;
    info->setSpacing(12);
    m_author = SheetParts::makeLine(14, QFont::Medium, false, mainRow);
    info->addWidget(m_author);
    m_metadata = SheetParts::makeLine(13, QFont::Normal, true, mainRow);
    info->addWidget(m_metadata);
    m_pillRow = new PillRow(mainRow);
    info->addWidget(m_pillRow);

    auto* editors = new QHBoxLayout;
    editors->setSpacing(16);
    // The editors start from the constructor's rating and shelf arguments rather than from m_book.
    // Since showBook never sets them, setBook leaves them as the user left them.
    m_rating = new DetailStarRating(u"My Rating"_s, rating, mainRow);
    m_shelf = new DetailPicker(u"Reading Status"_s, std::move(shelf), DetailFormatting::bookShelfOptions(), mainRow);
    editors->addWidget(m_rating, 0, Qt::AlignVCenter);
    editors->addWidget(m_shelf, 0, Qt::AlignVCenter);
    editors->addStretch(1);
    info->addLayout(editors);
    // Starts with no summary; showBook sets the record's own.
    m_summary = new DetailSummary(std::nullopt, mainRow);
    info->addWidget(m_summary, 1);
    mainLayout->addLayout(info, 1);
    column->addWidget(mainRow);

    // The notes field is 92 px tall and sits in the outer column, below the fixed main row.
    m_notes = new DetailNotesField(u"Notes"_s, notes, 92, this);
    column->addWidget(m_notes);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_save = SheetParts::makeProminentButton(u"Save Changes"_s, this);
    connect(m_save, &QPushButton::clicked, this, &BookDetailView::save);
    buttons->addWidget(m_save);
    m_goodreads = SheetParts::makeBorderedButton(u"Goodreads"_s, this);
    // The address is checked again at click time from m_book, which setBook may have replaced
    // since the sheet was built.
    connect(m_goodreads, &QPushButton::clicked, this, [this] {
        if (const std::optional<QUrl> address = SheetParts::webAddress(m_book.goodreadsURL))
            QDesktopServices::openUrl(*address);
    });
    buttons->addWidget(m_goodreads);
    buttons->addStretch(1);
    // Text and icon are left empty here; showBook sets both from isHidden.
    m_hide = SheetParts::makeBorderedButton(QString(), this);
    connect(m_hide, &QPushButton::clicked, this, &BookDetailView::toggleHidden);
    buttons->addWidget(m_hide);
    column->addLayout(buttons);
    column->addStretch(1);

    // showBook needs every widget above to exist. refreshEnabled sets the first button state and
    // then runs again on each isWorkingChanged.
    showBook();
    connect(&m_model, &AppModel::isWorkingChanged, this, &BookDetailView::refreshEnabled);
    refreshEnabled();
}

void BookDetailView::setBook(Book book)
{
    m_book = std::move(book);
    showBook();
}

void BookDetailView::showBook()
{
    // The cover key is "book-" plus the id, e.g. "book-42". A book without cover data passes an
    // empty byte array.
    m_artwork->setCover(m_book.coverData.value_or(QByteArray()), u"book-"_s + QString::number(m_book.id));
    m_artwork->setAccessibleName(u"Cover for "_s + LayoutText::shownPart(m_book.title));
    m_artwork->cover()->setAccessibleName(m_artwork->accessibleName());
    m_author->setText(m_book.author);
    m_metadata->setText(bookMetadata());
    QStringList pills;
    // The average pill, when present, comes first. An average plus 9 tags gives 1 + 7 = 8 pills.
    if (m_book.averageRating)
        pills.append(DetailFormatting::goodreadsAverageText(*m_book.averageRating));
    pills += m_book.tags.mid(0, shownTags);
    // Pills are rebuilt only when their texts differ, so a setBook with the same values leaves the
    // existing labels in place.
    if (pills != SheetParts::texts(m_pillRow->pills()))
        m_pillRow->setPills(pills);
    m_summary->setSummary(m_book.summary);
    // Hidden when webAddress yields no URL; goodreadsButton then reports null.
    m_goodreads->setHidden(!SheetParts::webAddress(m_book.goodreadsURL));
    m_hide->setText(m_book.isHidden ? u"Restore to Library"_s : u"Hide from Library"_s);
    m_hide->setIcon(SheetParts::symbolIcon(m_book.isHidden ? u"eye"_s : u"eye.slash"_s, DetailStyle::ink()));
}

QPushButton* BookDetailView::goodreadsButton() const
{
    return m_goodreads->isHidden() ? nullptr : m_goodreads;
}

QList<ElidedLabel*> BookDetailView::pills() const
{
    return m_pillRow->pills();
}

QString BookDetailView::bookMetadata() const
{
    return DetailFormatting::bookMetadata(m_book);
}

double BookDetailView::rating() const
{
    return m_rating->rating();
}

QString BookDetailView::shelf() const
{
    return m_shelf->value();
}

QString BookDetailView::notes() const
{
    return m_notes->text();
}

void BookDetailView::refreshEnabled()
{
    // Save waits for both the model's work and its own pending save; Hide waits only for the
    // model.
    m_save->setEnabled(!m_model.isWorking() && !m_saving);
    m_save->setText(m_saving ? u"Saving…"_s : u"Save Changes"_s);
    m_hide->setEnabled(!m_model.isWorking());
}

void BookDetailView::save()
{
    // Set before the coroutine starts, so the button is disabled and reads "Saving…" before the
    // first await.
    m_saving = true;
    refreshEnabled();
    // Every model and store step runs to its end; only calls on the sheet wait for it to still be there.
    [](QPointer<BookDetailView> sheet, QPointer<AppModel> model, Book book, double rating, QString shelf,
        QString notes) -> QCoro::Task<> {
        // Copied into plain locals so the store closure captures values, and so the later
        // stillShown test can match on library and id.
        const quint64 library = book.library;
        const qint64 id = book.id;
        // Holds a failure from either the write or the reload, so the m_saving reset below runs on
        // both paths before the user is told.
        std::exception_ptr failure;
        try {
            // Named first: GCC 12 destroys a capturing temporary inside co_await twice.
            QFuture<void> writing = model->store().run([library, id, rating, shelf, notes](LibraryStore& store) {
                store.updateBook(library, id, rating, shelf, notes);
            });
            co_await writing;
            // Every later step dereferences model, so a model gone after the write ends the
            // coroutine here.
            if (!model)
                co_return;
            QCoro::Task<> reloading = model->reload();
            co_await std::move(reloading);
        } catch (...) {
            failure = std::current_exception();
        }
        // The reset runs on success and failure alike, but only while the sheet still exists.
        if (sheet) {
            sheet->m_saving = false;
            sheet->refreshEnabled();
        }
        if (!model)
            co_return;
        // True only while the model's selection is still this record, matched on id and library
        // together.
        const bool stillShown
            = model->selectedBook() && model->selectedBook()->id == id && model->selectedBook()->library == library;
        if (failure) {
            // The unsaved edits go back as Rating, Shelf and Notes pairs. The flag is true only
            // while this sheet is alive and its record is still selected.
            QCoro::Task<> telling = model->tellEditNotSaved(u"Title Could Not Be Updated"_s, failure,
                stillShown && sheet, book.title,
                { { u"Rating"_s, QString::number(rating) }, { u"Shelf"_s, shelf }, { u"Notes"_s, notes } });
            co_await std::move(telling);
            co_return;
        }
        // The user may have gone on to another title meanwhile: only this one's sheet closes.
        if (stillShown)
            model->setSelectedBook(std::nullopt);
        // The toast shows even when the user has moved on to another title.
        model->showToast(u"Title updated"_s, toastSeconds);
        if (stillShown && sheet)
            sheet->m_close();
    }(QPointer<BookDetailView>(this), QPointer<AppModel>(&m_model), m_book, rating(), shelf(), notes());
}

void BookDetailView::toggleHidden()
{
    // Works on a copy of m_book, so the requested state is the inverse of what the sheet showed at
    // click time.
    [](QPointer<BookDetailView> sheet, QPointer<AppModel> model, Book book) -> QCoro::Task<> {
        // A visible book (isHidden false) asks for hidden = true, and a hidden one for false.
        const bool hidden = !book.isHidden;
        // The model's result says whether the change took effect; nothing below runs its side
        // effects on false.
        QCoro::Task<bool> changing = model->setBookHidden(std::move(book), hidden);
        const bool changed = co_await std::move(changing);
        // The cards after it move into its place.
        if (changed)
            InputGuard::noteScreenChange();
        // The model cleared the selection if it still held this book; one that holds another
        // title keeps its sheet.
        if (changed && sheet && model && !model->selectedBook())
            sheet->m_close();
    }(QPointer<BookDetailView>(this), QPointer<AppModel>(&m_model), m_book);
}
