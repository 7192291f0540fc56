/*
 * Shows one audiobook as a sheet: cover, author, narrator and series lines, pills, an editable
 * rating and listening status, a summary, editable notes, Save and an Audible link. The short
 * constructor seeds the editable controls from the book; the long one takes the rating, status and
 * notes to show. setAudiobook and showAudiobook refresh only the read-only parts, so edits in
 * progress stay. save() runs a coroutine that writes through the model's store and reloads, then
 * either reports the failure with the edited values or clears the selection, shows a toast and
 * closes the sheet.
 */
#include "audiobook_detail_view.h"

#include "app_model.h"
#include "detail_artwork.h"
#include "detail_controls.h"
#include "detail_formatting.h"
#include "cover_image.h"
#include "detail_style.h"
#include "elided_label.h"
#include "layout_text.h"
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

// Seconds passed to showToast after a successful save.
constexpr double toastSeconds = 3.2;

}

// A missing user rating shows as 0, which save() stores back as no rating.
AudiobookDetailView::AudiobookDetailView(AppModel& model, Audiobook book, std::function<void()> close, QWidget* parent)
    : AudiobookDetailView(model, book, std::move(close), book.userRating.value_or(0), book.status, book.notes, parent)
{
}

AudiobookDetailView::AudiobookDetailView(AppModel& model, Audiobook book, std::function<void()> close, double rating,
    QString status, QString notes, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_book(std::move(book))
    , m_close(std::move(close))
{
    SheetParts::prepareSheet(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 62, 24, 24);
    column->setSpacing(14);

    auto* topBlock = new QWidget(this);
    // The summary, added below with stretch 1, takes whatever height the lines, pills and rating
    // row leave inside this fixed 306.
    topBlock->setFixedHeight(306);
    auto* topLayout = new QHBoxLayout(topBlock);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(24);
    // Created without a cover; showAudiobook sets it.
    m_artwork = new DetailArtwork(QByteArray(), QString(), QString(), CoverSpineMode::portraitOnly, topBlock);
    topLayout->addWidget(m_artwork, 0, Qt::AlignTop);

    auto* details = new QVBoxLayout;
    details->setSpacing(10);
    m_author = SheetParts::makeLine(14, QFont::Medium, false, topBlock);
    m_narrator = SheetParts::makeLine(13, QFont::Normal, true, topBlock);
    m_series = SheetParts::makeLine(13, QFont::Normal, true, topBlock);
    for (ElidedLabel* line : { m_author, m_narrator, m_series })
        details->addWidget(line);
    m_pillRow = new PillRow(topBlock);
    details->addWidget(m_pillRow);

    auto* ratingRow = new QHBoxLayout;
    ratingRow->setSpacing(16);
    ratingRow->setContentsMargins(0, 4, 0, 0);
    m_rating = new DetailStarRating(u"My Rating"_s, rating, topBlock);
    m_status = new DetailPicker(u"Listening Status"_s, std::move(status), DetailFormatting::audiobookStatusOptions(), topBlock);
    ratingRow->addWidget(m_rating, 0, Qt::AlignVCenter);
    ratingRow->addWidget(m_status, 0, Qt::AlignVCenter);
    ratingRow->addStretch(1);
    details->addLayout(ratingRow);
    m_summary = new DetailSummary(std::nullopt, topBlock);
    details->addWidget(m_summary, 1);
    topLayout->addLayout(details, 1);
    column->addWidget(topBlock);

    m_notes = new DetailNotesField(u"Notes"_s, notes, 92, this);
    column->addWidget(m_notes);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_save = SheetParts::makeProminentButton(u"Save Changes"_s, this);
    connect(m_save, &QPushButton::clicked, this, &AudiobookDetailView::save);
    buttons->addWidget(m_save);
    m_audible = SheetParts::makeBorderedButton(u"Audible"_s, this);
    connect(m_audible, &QPushButton::clicked, this, [this] {
        // Opens only when webAddress yields a URL; showAudiobook hides the button otherwise.
        if (const std::optional<QUrl> address = SheetParts::webAddress(m_book.audibleURL))
            QDesktopServices::openUrl(*address);
    });
    buttons->addWidget(m_audible);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    showAudiobook();
    // Save follows the model's working state as it changes.
    connect(&m_model, &AppModel::isWorkingChanged, this, &AudiobookDetailView::refreshEnabled);
    refreshEnabled();
}

void AudiobookDetailView::setAudiobook(Audiobook book)
{
    m_book = std::move(book);
    showAudiobook();
}

void AudiobookDetailView::showAudiobook()
{
    // The cover key joins "audio-" with the id, so id 42 gives "audio-42".
    m_artwork->setCover(m_book.coverData.value_or(QByteArray()), u"audio-"_s + QString::number(m_book.id));
    m_artwork->setAccessibleName(u"Cover for "_s + LayoutText::shownPart(m_book.title));
    m_artwork->cover()->setAccessibleName(m_artwork->accessibleName());
    // A line hides only when its value is absent; a present but empty string keeps it shown with
    // no text.
    const auto showLine = [](ElidedLabel* line, const std::optional<QString>& text) {
        line->setText(text.value_or(QString()));
        line->setHidden(!text);
    };
    showLine(m_author, m_book.author);
    showLine(m_narrator, m_book.narrator ? std::optional(u"Narrated by "_s + *m_book.narrator) : std::nullopt);
    showLine(m_series, DetailFormatting::seriesLine(m_book.series, m_book.bookNumber));

    QStringList pills;
    if (m_book.runtimeMinutes)
        pills.append(runtimeText(*m_book.runtimeMinutes));
    if (m_book.averageRating)
        pills.append(DetailFormatting::audibleAverageText(*m_book.averageRating));
    if (const std::optional<QString> progress = DetailFormatting::progressText(m_book.listeningProgress))
        pills.append(*progress);
    // Pills are replaced only when their texts differ, so an unchanged reload keeps the existing
    // pill widgets.
    if (pills != SheetParts::texts(m_pillRow->pills()))
        m_pillRow->setPills(pills);
    m_summary->setSummary(m_book.summary);
    m_audible->setHidden(!SheetParts::webAddress(m_book.audibleURL));
}

QPushButton* AudiobookDetailView::audibleButton() const
{
    // Returns null while no web address hides the button.
    return m_audible->isHidden() ? nullptr : m_audible;
}

QList<ElidedLabel*> AudiobookDetailView::detailLines() const
{
    QList<ElidedLabel*> shown;
    // Only the visible lines are returned, in the order author, narrator, series.
    for (ElidedLabel* line : { m_author, m_narrator, m_series }) {
        if (!line->isHidden())
            shown.append(line);
    }
    return shown;
}

QList<ElidedLabel*> AudiobookDetailView::pills() const
{
    return m_pillRow->pills();
}

QString AudiobookDetailView::runtimeText(qint64 minutes)
{
    return DetailFormatting::runtimeText(minutes);
}

double AudiobookDetailView::rating() const
{
    return m_rating->rating();
}

QString AudiobookDetailView::status() const
{
    return m_status->value();
}

QString AudiobookDetailView::notes() const
{
    return m_notes->text();
}

void AudiobookDetailView::refreshEnabled()
{
    // Save is off while the model works or this sheet's own save runs, and reads "Saving…" during
    // the latter.
    m_save->setEnabled(!m_model.isWorking() && !m_saving);
    m_save->setText(m_saving ? u"Saving…"_s : u"Save Changes"_s);
}

void AudiobookDetailView::save()
{
    m_saving = true;
    refreshEnabled();
    // A rating of 0 is stored as no rating.
    const std::optional<double> stored = rating() > 0 ? std::optional<double>(rating()) : std::nullopt;
    // The book, rating, status and notes are taken by value at click time; both pointers are
    // QPointers because the sheet or the model may be destroyed during the awaits.
    [](QPointer<AudiobookDetailView> sheet, QPointer<AppModel> model, Audiobook audiobook,
        std::optional<double> rating, QString status, QString notes) -> QCoro::Task<> {
        // Copied before any await to write the right title and later check whether it is still
        // selected.
        const quint64 library = audiobook.library;
        const qint64 id = audiobook.id;
        std::exception_ptr failure;
        try {
            // Named first: GCC 12 destroys a capturing temporary inside co_await twice.
            QFuture<void> writing = model->store().run([library, id, rating, status, notes](LibraryStore& store) {
                store.updateAudiobook(library, id, rating, status, notes);
            });
            co_await writing;
            // If the model is gone after the write, the coroutine returns before reloading or
            // touching the sheet.
            if (!model)
                co_return;
            QCoro::Task<> reloading = model->reload();
            co_await std::move(reloading);
        } catch (...) {
            // A failure from either the write or the reload is kept and reported below.
            failure = std::current_exception();
        }
        // The saving state ends on success and failure alike, whenever the sheet still exists.
        if (sheet) {
            sheet->m_saving = false;
            sheet->refreshEnabled();
        }
        if (!model)
            co_return;
        // The title is still shown when the model's selected audiobook has the same id and
        // library.
        const bool stillShown = model->selectedAudiobook() && model->selectedAudiobook()->id == id
            && model->selectedAudiobook()->library == library;
        if (failure) {
            // The report gets whether this sheet is still shown and alive, the title, and the
            // edited values, with an empty rating text when none was set; no toast or close
            // follows it.
            QCoro::Task<> telling = model->tellEditNotSaved(u"Audio Title Could Not Be Updated"_s, failure,
                stillShown && sheet, audiobook.title,
                { { u"Rating"_s, rating ? QString::number(*rating) : QString() }, { u"Status"_s, status },
                    { u"Notes"_s, notes } });
            co_await std::move(telling);
            co_return;
        }
        // The user may have gone on to another title meanwhile: only this one's sheet closes.
        if (stillShown)
            model->setSelectedAudiobook(std::nullopt);
        // The toast shows even when another title is selected now.
        model->showToast(u"Audio title updated"_s, toastSeconds);
        // m_close runs only when the sheet both still exists and still shows this title.
        if (stillShown && sheet)
            sheet->m_close();
    }(QPointer<AudiobookDetailView>(this), QPointer<AppModel>(&m_model), m_book, stored, status(), notes());
}
