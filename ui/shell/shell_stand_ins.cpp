#include "shell_stand_ins.h"

#include "app_model.h"

#include <QBuffer>
#include <QCoroTask>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

}

StandInTheme StandInTheme::fromAccent(const QColor& accent)
{
    const CustomAccentColor rgb(accent);
    return StandInTheme { QColor::fromRgbF(rgb.red(), rgb.green(), rgb.blue()), rgb };
}

QColor StandInTheme::wash(double strength) const
{
    auto washed = [strength](double c) { return std::clamp(1.0 - (1.0 - c) * strength, 0.0, 1.0); };
    return QColor::fromRgbF(washed(rgb.red()), washed(rgb.green()), washed(rgb.blue()));
}

QColor StandInTheme::readableAccent() const
{
    const double luminance = 0.2126 * rgb.red() + 0.7152 * rgb.green() + 0.0722 * rgb.blue();
    return luminance > 0.82 ? ink() : accent;
}

QColor StandInTheme::ink()
{
    return QColor::fromRgbF(0.18f, 0.15f, 0.15f);
}

QFont standInQuorvelFont(InterfaceFontChoice choice, qreal size, QFont::Weight weight)
{
    return choice.font(size, weight);
}

StandInArtworkImageCache& StandInArtworkImageCache::shared()
{
    static StandInArtworkImageCache cache;
    return cache;
}

StandInArtworkImageCache::StandInArtworkImageCache()
{
    m_pool.setMaxThreadCount(2);
}

std::optional<QImage> StandInArtworkImageCache::image(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_images.constFind(key);
    if (found == m_images.constEnd())
        return std::nullopt;
    return *found;
}

bool StandInArtworkImageCache::contains(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_images.contains(key);
}

void StandInArtworkImageCache::insert(const QString& key, QImage image)
{
    QMutexLocker lock(&m_mutex);
    m_images.insert(key, std::move(image));
}

void StandInArtworkImageCache::prewarm(const QList<StandInArtworkCacheEntry>& entries)
{
    for (const StandInArtworkCacheEntry& entry : entries) {
        if (contains(entry.key))
            continue;
        QBuffer buffer;
        buffer.setData(entry.data);
        QImageReader reader(&buffer);
        const QSize size = reader.size();
        if (size.isValid() && size.height() > 360)
            reader.setScaledSize(size.scaled(QSize(360, 360), Qt::KeepAspectRatio));
        QImage image = reader.read();
        if (!image.isNull())
            insert(entry.key, std::move(image));
    }
}

void StandInArtworkImageCache::clear()
{
    QMutexLocker lock(&m_mutex);
    m_images.clear();
}

StandInToastView::StandInToastView(QWidget* parent)
    : QFrame(parent)
    , m_label(plainLabel(QString(), this))
{
    setObjectName(QStringLiteral("toast"));
    setStyleSheet(QStringLiteral("QFrame#toast { background: rgba(46, 38, 38, 235); border-radius: 14px; }"
                                 "QLabel { color: white; }"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 10, 18, 10);
    layout->addWidget(m_label);
}

void StandInToastView::setMessage(const QString& message)
{
    m_label->setText(message);
    setAccessibleName(message);
    adjustSize();
}

QString StandInToastView::message() const
{
    return m_label->text();
}

StandInWorkingOverlay::StandInWorkingOverlay(QWidget* parent)
    : QWidget(parent)
    , m_label(plainLabel(QString(), this))
{
    setObjectName(QStringLiteral("working"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("QWidget#working { background: rgba(255, 255, 255, 240); border-radius: 16px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->addWidget(m_label);
}

void StandInWorkingOverlay::setLabel(const QString& label)
{
    m_label->setText(label);
    setAccessibleName(label);
    adjustSize();
}

QString StandInWorkingOverlay::label() const
{
    return m_label->text();
}

StandInLibraryControlsView::StandInLibraryControlsView(
    AppModel& model, std::function<void()> addBook, std::function<void()> addAudiobook, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_count(plainLabel(QString(), this))
    , m_add(new QPushButton(this))
    , m_addBook(std::move(addBook))
    , m_addAudiobook(std::move(addAudiobook))
{
    setObjectName(QStringLiteral("library-top"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_count);
    layout->addStretch();
    layout->addWidget(m_add);
    m_count->setObjectName(QStringLiteral("titleCount"));
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_model.selectedTab() == LibraryTab::audio)
            m_addAudiobook();
        else
            m_addBook();
    });
    for (auto signal : { &AppModel::filteredBooksChanged, &AppModel::filteredAudiobooksChanged, &AppModel::selectedTabChanged })
        connect(&m_model, signal, this, &StandInLibraryControlsView::refresh);
    refresh();
}

void StandInLibraryControlsView::refresh()
{
    const bool audio = m_model.selectedTab() == LibraryTab::audio;
    const qsizetype count = audio ? m_model.filteredAudiobooks().size() : m_model.filteredBooks().size();
    m_count->setText(QLocale().toString(count) + (count == 1 ? QStringLiteral(" title") : QStringLiteral(" titles")));
    m_add->setText(audio ? QStringLiteral("Add Audiobook") : QStringLiteral("Add Book"));
    m_add->setAccessibleName(m_add->text());
}

StandInLibraryGridView::StandInLibraryGridView(AppModel& model, std::function<void()> bookPageChanged, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_bookPageChanged(std::move(bookPageChanged))
{
    setObjectName(QStringLiteral("libraryGrid"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Library"));
    for (auto signal : { &AppModel::filteredBooksChanged, &AppModel::filteredAudiobooksChanged, &AppModel::bookPageChanged,
             &AppModel::selectedTabChanged })
        connect(&m_model, signal, this, &StandInLibraryGridView::refresh);
    refresh();
}

void StandInLibraryGridView::goToPage(int page)
{
    m_model.setBookPage(page);
    if (m_bookPageChanged)
        m_bookPageChanged();
}

int StandInLibraryGridView::cardCount() const
{
    return m_model.selectedTab() == LibraryTab::audio ? int(m_model.filteredAudiobooks().size())
                                                      : int(m_model.paginatedBooks().size());
}

void StandInLibraryGridView::refresh()
{
    const int columns = 6;
    const int rows = (cardCount() + columns - 1) / columns;
    setMinimumHeight(rows * (212 + 18));
    updateGeometry();
    update();
}

void StandInLibraryGridView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool audio = m_model.selectedTab() == LibraryTab::audio;
    const int count = cardCount();
    const int columnWidth = 142;
    const int columns = std::max(1, (width() + 28) / (columnWidth + 28));
    for (int index = 0; index < count; ++index) {
        const QRect cell((index % columns) * (columnWidth + 28), (index / columns) * (212 + 18), columnWidth, 212);
        QString key;
        if (audio) {
            const Audiobook& book = m_model.filteredAudiobooks().at(index);
            key = QStringLiteral("audio-%1-%2").arg(book.id).arg(book.coverData ? book.coverData->size() : 0);
        } else {
            const Book book = m_model.paginatedBooks().at(index);
            key = QStringLiteral("book-%1-%2").arg(book.id).arg(book.coverData ? book.coverData->size() : 0);
        }
        QPainterPath path;
        path.addRoundedRect(cell, 8, 8);
        if (const auto image = StandInArtworkImageCache::shared().image(key)) {
            painter.save();
            painter.setClipPath(path);
            painter.drawImage(cell, *image);
            painter.restore();
        } else {
            painter.fillPath(path, QColor(226, 230, 232));
        }
    }
    if (count > 0 && !m_paintedCards) {
        m_paintedCards = true;
        emit firstCardsPainted();
    }
}

StandInAudiobookCard::StandInAudiobookCard(const Audiobook& book, std::function<void()> action, QWidget* parent)
    : QFrame(parent)
    , m_action(std::move(action))
{
    setFixedSize(142, 212);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName(book.title);
    auto* layout = new QVBoxLayout(this);
    auto* title = plainLabel(book.title, this);
    title->setWordWrap(true);
    layout->addStretch();
    layout->addWidget(title);
}

void StandInAudiobookCard::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_action)
        m_action();
}

void StandInAudiobookCard::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return) && m_action)
        m_action();
    else
        QFrame::keyPressEvent(event);
}

StandInResultGroupHeader::StandInResultGroupHeader(const QString& title, const QString& value, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = plainLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("groupTitle"));
    auto* valueLabel = plainLabel(value, this);
    valueLabel->setObjectName(QStringLiteral("groupValue"));
    QFont font = titleLabel->font();
    font.setBold(true);
    titleLabel->setFont(font);
    layout->addWidget(titleLabel);
    layout->addStretch();
    layout->addWidget(valueLabel);
}

StandInSearchEmptyView::StandInSearchEmptyView(const QString& message, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("searchEmpty"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 18, 18, 18);
    auto* label = plainLabel(message, this);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

StandInAudibleCatalogRow::StandInAudibleCatalogRow(AppModel& model, const AudibleCatalogBook& book, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("catalogRow"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(plainLabel(book.title, this), 1);
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    add->setAccessibleName(QStringLiteral("Add ") + book.title);
    layout->addWidget(add);
    QPointer<AppModel> target(&model);
    connect(add, &QPushButton::clicked, this, [target, book] {
        if (target)
            target->addAudiobook(book, QStringLiteral("to-read"));
    });
}

StandInDetailModalOverlay::StandInDetailModalOverlay(const QString& title, const QString& contextLabel,
    std::function<void()> close, QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_contextLabel(contextLabel)
{
    setObjectName(QStringLiteral("modalOverlay"));
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("modalCard"));
    card->setStyleSheet(QStringLiteral("QFrame#modalCard { background: white; border-radius: 18px; }"));
    card->setFixedSize(720, 560);
    outer->addWidget(card, 0, Qt::AlignCenter);
    auto* layout = new QVBoxLayout(card);
    auto* top = new QHBoxLayout;
    auto* context = plainLabel(contextLabel, card);
    auto* heading = plainLabel(title, card);
    QFont font = heading->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    auto* closeButton = new QPushButton(QStringLiteral("Close"), card);
    closeButton->setAccessibleName(QStringLiteral("Close"));
    connect(closeButton, &QPushButton::clicked, this, [close] { close(); });
    auto* titles = new QVBoxLayout;
    titles->addWidget(context);
    titles->addWidget(heading);
    top->addLayout(titles, 1);
    top->addWidget(closeButton, 0, Qt::AlignTop);
    layout->addLayout(top);
    content->setParent(card);
    layout->addWidget(content, 1);
}

void StandInDetailModalOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 56));
}

namespace {

QWidget* sheet(const QString& text, std::function<void()> close)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    auto* label = plainLabel(text, widget);
    label->setWordWrap(true);
    layout->addWidget(label);
    layout->addStretch();
    auto* done = new QPushButton(QStringLiteral("Done"), widget);
    done->setAccessibleName(QStringLiteral("Done"));
    QObject::connect(done, &QPushButton::clicked, widget, [close] { close(); });
    layout->addWidget(done, 0, Qt::AlignRight);
    return widget;
}

}

QWidget* makeStandInAddBookView(AppModel&, std::function<void()> close)
{
    QWidget* widget = sheet(QStringLiteral("Search the book catalog or enter a book by hand."), std::move(close));
    widget->setObjectName(QStringLiteral("addBook"));
    return widget;
}

QWidget* makeStandInAddAudiobookView(AppModel&, std::function<void()> close)
{
    QWidget* widget = sheet(QStringLiteral("Search Audible or enter an audiobook by hand."), std::move(close));
    widget->setObjectName(QStringLiteral("addAudiobook"));
    return widget;
}

QWidget* makeStandInBookDetailView(AppModel&, const Book& book, std::function<void()> close)
{
    QWidget* widget = sheet(book.author, std::move(close));
    widget->setObjectName(QStringLiteral("bookDetail"));
    return widget;
}

QWidget* makeStandInAudiobookDetailView(AppModel&, const Audiobook& book, std::function<void()> close)
{
    QWidget* widget = sheet(book.author.value_or(QString()), std::move(close));
    widget->setObjectName(QStringLiteral("audiobookDetail"));
    return widget;
}

QWidget* makeStandInReadingInsightsView(AppModel&)
{
    auto* widget = new QWidget;
    widget->setObjectName(QStringLiteral("insights"));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(24, 18, 24, 16);
    auto* heading = plainLabel(QStringLiteral("Reading Insights"), widget);
    QFont font = heading->font();
    font.setPixelSize(24);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    layout->addStretch();
    return widget;
}

QWidget* makeStandInSettingsView(AppModel&)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->addWidget(plainLabel(QStringLiteral("Settings"), widget));
    widget->setMinimumSize(560, 420);
    return widget;
}

QWidget* makeStandInHelpView(AppModel&)
{
    auto* widget = new QWidget;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* heading = plainLabel(QStringLiteral("Quorvel Help"), widget);
    QFont font = heading->font();
    font.setPixelSize(22);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading);
    layout->addStretch();
    return widget;
}

std::optional<QUrl> standInFeedbackURL()
{
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(QStringLiteral(QUORVEL_FEEDBACK_ADDRESS));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Quorvel Feedback"));
    url.setQuery(query);
    if (!url.isValid() || url.path().isEmpty())
        return std::nullopt;
    return url;
}
