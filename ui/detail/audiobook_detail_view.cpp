#include "audiobook_detail_view.h"

#include "app_model.h"
#include "detail_artwork.h"
#include "detail_controls.h"
#include "detail_formatting.h"
#include "detail_style.h"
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

constexpr double toastSeconds = 3.2;

}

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
    topBlock->setFixedHeight(306);
    auto* topLayout = new QHBoxLayout(topBlock);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->setSpacing(24);
    topLayout->addWidget(new DetailArtwork(m_book.coverData.value_or(QByteArray()), u"audio-"_s + QString::number(m_book.id),
        u"Cover for "_s + m_book.title, CoverSpineMode::portraitOnly, topBlock), 0, Qt::AlignTop);

    auto* details = new QVBoxLayout;
    details->setSpacing(10);
    if (m_book.author)
        m_lines.append(SheetParts::makeText(*m_book.author, 14, QFont::Medium, false, topBlock));
    if (m_book.narrator)
        m_lines.append(SheetParts::makeText(u"Narrated by "_s + *m_book.narrator, 13, QFont::Normal, true, topBlock));
    if (const std::optional<QString> series = DetailFormatting::seriesLine(m_book.series, m_book.bookNumber))
        m_lines.append(SheetParts::makeText(*series, 13, QFont::Normal, true, topBlock));
    for (QLabel* line : m_lines)
        details->addWidget(line);

    if (m_book.runtimeMinutes)
        m_pills.append(new DetailPill(runtimeText(*m_book.runtimeMinutes), topBlock));
    if (m_book.averageRating)
        m_pills.append(new DetailPill(DetailFormatting::audibleAverageText(*m_book.averageRating), topBlock));
    if (const std::optional<QString> progress = DetailFormatting::progressText(m_book.listeningProgress))
        m_pills.append(new DetailPill(*progress, topBlock));
    if (!m_pills.isEmpty()) {
        auto* pillRow = new QHBoxLayout;
        pillRow->setSpacing(6);
        for (QLabel* pill : m_pills)
            pillRow->addWidget(pill);
        pillRow->addStretch(1);
        details->addLayout(pillRow);
    }

    auto* ratingRow = new QHBoxLayout;
    ratingRow->setSpacing(16);
    ratingRow->setContentsMargins(0, 4, 0, 0);
    m_rating = new DetailStarRating(u"My Rating"_s, rating, topBlock);
    m_status = new DetailPicker(u"Listening Status"_s, std::move(status), DetailFormatting::audiobookStatusOptions(), topBlock);
    ratingRow->addWidget(m_rating, 0, Qt::AlignVCenter);
    ratingRow->addWidget(m_status, 0, Qt::AlignVCenter);
    ratingRow->addStretch(1);
    details->addLayout(ratingRow);
    details->addWidget(new DetailSummary(m_book.summary, topBlock), 1);
    topLayout->addLayout(details, 1);
    column->addWidget(topBlock);

    m_notes = new DetailNotesField(u"Notes"_s, notes, 92, this);
    column->addWidget(m_notes);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_save = SheetParts::makeProminentButton(u"Save Changes"_s, this);
    connect(m_save, &QPushButton::clicked, this, &AudiobookDetailView::save);
    buttons->addWidget(m_save);
    if (const std::optional<QUrl> address = SheetParts::webAddress(m_book.audibleURL)) {
        m_audible = SheetParts::makeBorderedButton(u"Audible"_s, this);
        connect(m_audible, &QPushButton::clicked, this, [url = *address] { QDesktopServices::openUrl(url); });
        buttons->addWidget(m_audible);
    }
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    auto refreshEnabled = [this] { m_save->setEnabled(!m_model.isWorking()); };
    connect(&m_model, &AppModel::isWorkingChanged, this, refreshEnabled);
    refreshEnabled();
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

void AudiobookDetailView::save()
{
    const std::optional<double> stored = rating() > 0 ? std::optional<double>(rating()) : std::nullopt;
    [](QPointer<AudiobookDetailView> sheet, QPointer<AppModel> model, qint64 id, std::optional<double> rating,
        QString status, QString notes) -> QCoro::Task<> {
        try {
            // Named first: GCC 12 destroys a capturing temporary inside co_await twice.
            QFuture<void> writing = model->store().run(
                [id, rating, status, notes](LibraryStore& store) { store.updateAudiobook(id, rating, status, notes); });
            co_await writing;
            if (!model)
                co_return;
            QCoro::Task<> reloading = model->reload();
            co_await std::move(reloading);
        } catch (...) {
            if (model)
                model->setNotice(
                    AppNotice::error(u"Audio Title Could Not Be Updated"_s, errorDescription(std::current_exception())));
            co_return;
        }
        if (!model)
            co_return;
        model->setSelectedAudiobook(std::nullopt);
        model->showToast(u"Audio title updated"_s, toastSeconds);
        if (sheet)
            sheet->m_close();
    }(QPointer<AudiobookDetailView>(this), QPointer<AppModel>(&m_model), m_book.id, stored, status(), notes());
}
