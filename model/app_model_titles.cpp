#include "app_model.h"
#include "app_model_jobs.h"

#include "artwork_service.h"
#include "cover_finder.h"
#include "database_error.h"
#include "library_store_actor.h"
#include "string_extensions.h"

#include <QCoroFuture>
#include <QPointer>

#include <algorithm>
#include <exception>

// GCC 12 destroys a temporary inside a co_await expression twice (a copied QString loses a
// reference), so every task or future below is made in a statement of its own and then awaited.

namespace {

constexpr double toastSeconds = 3.2;

// The cover a new title is stored with.
struct NewCover final {
    // What the cover search found; none when it found nothing or failed.
    std::optional<QUrl> found;
    // The address the artwork comes from; none when a placeholder was drawn.
    std::optional<QUrl> address;
    // None when the download failed: the artwork caching job fetches it later from the address.
    std::optional<QByteArray> artwork;
};

std::optional<QUrl> usable(std::optional<QUrl> url)
{
    if (url && url->isEmpty())
        return std::nullopt;
    return url;
}

// The caller's own cover address, else the cover search's answer, else the fallback address; the
// image downloaded from that address, or a drawn placeholder when no address is left. Never throws:
// a failed search counts as no answer, a failed download leaves the artwork out.
QCoro::Task<NewCover> findNewCover(std::optional<QUrl> ownAddress, QString title, std::optional<QString> author,
    QList<Book> library, std::optional<QUrl> fallback)
{
    NewCover cover;
    cover.address = usable(std::move(ownAddress));
    if (!cover.address) {
        try {
            QCoro::Task<std::optional<PortraitCover>> search = AppModelJobs::offMainThread(
                [title, author, library] { return CoverFinder::find(title, author, library); });
            const std::optional<PortraitCover> portrait = co_await std::move(search);
            if (portrait)
                cover.found = usable(portrait->url);
        } catch (...) {
            // No cover found; the fallback or a placeholder takes its place.
        }
        cover.address = cover.found ? cover.found : usable(std::move(fallback));
    }

    try {
        if (cover.address) {
            const QUrl address = *cover.address;
            QCoro::Task<QByteArray> download
                = AppModelJobs::offMainThread([address] { return ArtworkService::artworkData(address); });
            QByteArray downloaded = co_await std::move(download);
            cover.artwork = std::move(downloaded);
        } else {
            QCoro::Task<QByteArray> drawing
                = AppModelJobs::offMainThread([title] { return ArtworkService::generatedPlaceholder(title); });
            QByteArray drawn = co_await std::move(drawing);
            // An empty drawing would count as a stored cover; leave it to the artwork caching job.
            if (!drawn.isEmpty())
                cover.artwork = std::move(drawn);
        }
    } catch (...) {
        cover.artwork.reset();
    }
    co_return cover;
}

}

QCoro::Task<bool> AppModel::showNewTitle(
    QFuture<void> writing, LibraryTab tab, LibraryShelf shelf, QString addedToast, QString failureTitle)
{
    const QPointer<AppModel> self(this);
    QString failure;
    try {
        co_await writing;
        if (!self)
            co_return false;
        setSelectedTab(tab);
        setSelectedShelf(shelf);
        setSearchText(QString());
        QCoro::Task<> reloading = reload();
        co_await std::move(reloading);
        if (!self)
            co_return false;
        showToast(addedToast, toastSeconds);
        resetWorking();
        co_return true;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (!self)
        co_return false;
    setNotice(AppNotice::error(failureTitle, failure));
    resetWorking();
    co_return false;
}

QCoro::Task<bool> AppModel::setBookHidden(Book book, bool hidden)
{
    const QPointer<AppModel> self(this);
    const qint64 id = book.id;
    const quint64 readFrom = book.library;
    QString failure;
    try {
        const QFuture<void> writing = m_store.run(
            [readFrom, id, hidden](LibraryStore& library) { library.setBookHidden(readFrom, id, hidden); });
        co_await writing;
        if (!self)
            co_return false;
        QCoro::Task<> reloading = reload();
        co_await std::move(reloading);
        if (!self)
            co_return false;
        // Only this book's selection: the user may have gone on to another title meanwhile.
        if (m_selectedBook && m_selectedBook->id == id && m_selectedBook->library == readFrom)
            setSelectedBook(std::nullopt);
        showToast(hidden ? QStringLiteral("Book hidden") : QStringLiteral("Book restored to the library"), toastSeconds);
        co_return true;
    } catch (...) {
        failure = errorDescription(std::current_exception());
    }
    if (!self)
        co_return false;
    setNotice(AppNotice::error(
        hidden ? QStringLiteral("Book Could Not Be Hidden") : QStringLiteral("Book Could Not Be Restored"), failure));
    co_return false;
}

QCoro::Task<bool> AppModel::addAudiobook(AudibleCatalogBook book, QString status)
{
    // Tested and set with no suspension between, so a second click is refused.
    if (m_isWorking)
        co_return false;
    setBusy(QStringLiteral("Adding ") + book.title + QStringLiteral("…"), std::nullopt);

    const QPointer<AppModel> self(this);
    QCoro::Task<NewCover> finding = findNewCover(std::nullopt, book.title, book.author, m_books, book.coverURL);
    const NewCover cover = co_await std::move(finding);
    if (!self)
        co_return false;

    const QFuture<void> writing = m_store.run(
        [book, status, preferred = cover.found, artwork = cover.artwork](LibraryStore& library) {
            library.addAudiobook(book, status, preferred, artwork);
        });
    QCoro::Task<bool> storing = showNewTitle(writing, LibraryTab::audio,
        status == u"reading" ? LibraryShelf::active : LibraryShelf::read, QStringLiteral("Audio title added"),
        QStringLiteral("Audio Title Could Not Be Added"));
    co_return co_await std::move(storing);
}

QCoro::Task<bool> AppModel::addBook(ManualBookDraft draft)
{
    const QString title = draft.title.trimmed();
    const QString author = draft.author.trimmed();
    if (title.isEmpty()) {
        setNotice(AppNotice::error(QStringLiteral("Title Required"), QStringLiteral("Enter a title for this book.")));
        co_return false;
    }
    // Tested and set with no suspension between, so a second click is refused.
    if (m_isWorking)
        co_return false;
    setBusy(QStringLiteral("Adding ") + title + QStringLiteral("…"), std::nullopt);

    const QPointer<AppModel> self(this);
    QCoro::Task<NewCover> finding
        = findNewCover(draft.sourceCoverURL, title, nonEmptyValue(author), m_books, std::nullopt);
    const NewCover cover = co_await std::move(finding);
    if (!self)
        co_return false;

    ManualBookDraft entry = std::move(draft);
    entry.title = title;
    entry.author = author;
    entry.sourceCoverURL = cover.address;

    const QFuture<void> writing
        = m_store.run([entry, artwork = cover.artwork](LibraryStore& library) { library.addManualBook(entry, artwork); });
    QCoro::Task<bool> storing = showNewTitle(writing, LibraryTab::books, shelfSelection(entry.shelf, LibraryTab::books),
        QStringLiteral("Book added"), QStringLiteral("Book Could Not Be Added"));
    co_return co_await std::move(storing);
}

QCoro::Task<bool> AppModel::addCatalogBook(BookCatalogBook book, QString shelf)
{
    ManualBookDraft draft {
        .title = book.title,
        .author = book.author,
        .isbn = book.isbn,
        .shelf = shelf,
        .userRating = 0,
        .numberOfPages = book.numberOfPages,
        .summary = std::nullopt,
        .publishedYear = book.publishedYear,
        .notes = QString(),
        .sourceID = QStringLiteral("openlibrary:") + book.workID,
        .sourceCoverURL = book.coverURL,
    };
    // Hidden books count too: the store would refuse a second book with the same identifier.
    const bool known = std::any_of(
        m_books.cbegin(), m_books.cend(), [&draft](const Book& stored) { return stored.goodreadsID == *draft.sourceID; });
    if (known) {
        setNotice(AppNotice::information(
            QStringLiteral("Already in Quorvel"), book.title + QStringLiteral(" is already in your Books library.")));
        co_return false;
    }
    QCoro::Task<bool> adding = addBook(std::move(draft));
    const bool added = co_await std::move(adding);
    co_return added;
}

QCoro::Task<> AppModel::tellEditNotSaved(QString noticeTitle, std::exception_ptr failure, bool sheetStillShown,
    QString named, QList<std::pair<QString, QString>> typed)
{
    const QPointer<AppModel> self(this);
    QString folder;
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseError& refusal) {
        if (refusal.kind() == DatabaseError::Kind::libraryChanged)
            folder = refusal.message();
    } catch (...) {
    }
    // What was typed is kept whatever refused it: a sheet closed, or a quit, would drop it, and a
    // library that was moved away or taken over will not take it in this run.
    QString text = folder.isEmpty()
        ? QStringLiteral("Not saved: changes to “%1”. %2\n").arg(named, errorDescription(failure))
        : QStringLiteral("Not saved: made to “%1” in the library used before the move. The library in use now is in "
                         "“%2”.\n")
              .arg(named, folder);
    for (const auto& [label, value] : typed)
        text += QStringLiteral("\n%1: %2").arg(label, value);
    text += QStringLiteral("\n");
    QString kept;
    QString keepFailure;
    try {
        const QFuture<QString> keeping = m_store.run([text](LibraryStore& store) { return store.keepUnsavedEdit(text); });
        kept = co_await keeping;
    } catch (...) {
        keepFailure = errorDescription(std::current_exception());
    }
    if (!self)
        co_return;
    QString told = folder.isEmpty()
        ? errorDescription(failure) + QStringLiteral(" ")
        : QStringLiteral("Your changes to “%1” were made to the library you used before the move, so they were not "
                         "saved: the library in use now is in “%2”. ")
              .arg(named, folder);
    const QString inTheSheet = QStringLiteral(" It stays in the sheet until you close it.");
    if (keepFailure.isEmpty())
        told += QStringLiteral("What you typed is kept in “%1”.").arg(kept) + (sheetStillShown ? inTheSheet : QString());
    else if (sheetStillShown)
        told += QStringLiteral("Quorvel could not keep a copy of what you typed (%1).").arg(keepFailure) + inTheSheet;
    else
        // Where no file could hold it, the notice is the last place left for what was typed.
        told += QStringLiteral("Quorvel could not keep what you typed (%1); here it is:\n").arg(keepFailure) + text;
    setNotice(AppNotice::error(noticeTitle, told));
}
