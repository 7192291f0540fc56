#pragma once

// Placeholders for the views the kit, the grid, the detail sheets and the settings windows
// provide, so the shell runs before they are merged. Each keeps the name of what it stands in
// for with a "StandIn" prefix and only the behaviour the shell relies on.

#include "app_records.h"
#include "catalog_records.h"
#include "choices.h"
#include "library_records.h"

#include <QColor>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QThreadPool>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class QLabel;
class QPushButton;

// The accent theme: the accent, its sRGB components and the colours made from them.
struct StandInTheme final {
    QColor accent;
    CustomAccentColor rgb { 0, 0, 0 };

    static StandInTheme fromAccent(const QColor& accent);
    // The accent washed towards white: each component c becomes 1 - (1 - c) * strength.
    QColor wash(double strength) const;
    // Ink on a very light accent (luminance above 0.82), else the accent.
    QColor readableAccent() const;
    static QColor ink();
};

// The text font of the interface at a size in pixels.
QFont standInQuorvelFont(InterfaceFontChoice choice, qreal size, QFont::Weight weight);

// One cover to decode: its cache key and stored bytes.
struct StandInArtworkCacheEntry final {
    QString key;
    QByteArray data;
    bool operator==(const StandInArtworkCacheEntry&) const = default;
};

// The decoded-cover cache with its own decode pool.
class StandInArtworkImageCache final {
public:
    static StandInArtworkImageCache& shared();
    std::optional<QImage> image(const QString& key) const;
    bool contains(const QString& key) const;
    void insert(const QString& key, QImage image);
    // Decodes, in order, every entry not yet cached; blocking, so it runs on the pool.
    void prewarm(const QList<StandInArtworkCacheEntry>& entries);
    QThreadPool& decodePool() { return m_pool; }
    void clear();

private:
    StandInArtworkImageCache();
    mutable QMutex m_mutex;
    QHash<QString, QImage> m_images;
    QThreadPool m_pool;
};

// A bottom toast with one line of text.
class StandInToastView final : public QFrame {
public:
    explicit StandInToastView(QWidget* parent = nullptr);
    void setMessage(const QString& message);
    QString message() const;

private:
    QLabel* m_label;
};

// The centred "working" card with the activity label.
class StandInWorkingOverlay final : public QWidget {
public:
    explicit StandInWorkingOverlay(QWidget* parent = nullptr);
    void setLabel(const QString& label);
    QString label() const;

private:
    QLabel* m_label;
};

// The library header: the title count and the add buttons.
class StandInLibraryControlsView final : public QWidget {
public:
    StandInLibraryControlsView(AppModel& model, std::function<void()> addBook, std::function<void()> addAudiobook,
        QWidget* parent = nullptr);

private:
    void refresh();
    AppModel& m_model;
    QLabel* m_count;
    QPushButton* m_add;
    std::function<void()> m_addBook;
    std::function<void()> m_addAudiobook;
};

// The paged cover grid; pageChanged() is the grid's own pager.
class StandInLibraryGridView final : public QWidget {
    Q_OBJECT
public:
    StandInLibraryGridView(AppModel& model, std::function<void()> bookPageChanged, QWidget* parent = nullptr);
    // What the grid's own pager does: a new page, then the bookPageChanged action.
    void goToPage(int page);
    int cardCount() const;

protected:
    void paintEvent(QPaintEvent* event) override;

signals:
    void firstCardsPainted();

private:
    void refresh();
    AppModel& m_model;
    std::function<void()> m_bookPageChanged;
    bool m_paintedCards = false;
};

// One audiobook card; clicking it runs the action.
class StandInAudiobookCard final : public QFrame {
public:
    StandInAudiobookCard(const Audiobook& book, std::function<void()> action, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::function<void()> m_action;
};

// A group header: the title at the left and the value at the right.
class StandInResultGroupHeader final : public QWidget {
public:
    StandInResultGroupHeader(const QString& title, const QString& value, QWidget* parent = nullptr);
};

// A full-width message box.
class StandInSearchEmptyView final : public QFrame {
public:
    explicit StandInSearchEmptyView(const QString& message, QWidget* parent = nullptr);
};

// One Audible catalog result with its add action.
class StandInAudibleCatalogRow final : public QFrame {
public:
    StandInAudibleCatalogRow(AppModel& model, const AudibleCatalogBook& book, QWidget* parent = nullptr);
};

// The modal card frame with its title, context label and close button around the content.
class StandInDetailModalOverlay final : public QWidget {
public:
    StandInDetailModalOverlay(const QString& title, const QString& contextLabel, std::function<void()> close,
        QWidget* content, QWidget* parent = nullptr);
    QString title() const { return m_title; }
    QString contextLabel() const { return m_contextLabel; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_contextLabel;
};

// The sheets inside the modal card.
QWidget* makeStandInAddBookView(AppModel& model, std::function<void()> close);
QWidget* makeStandInAddAudiobookView(AppModel& model, std::function<void()> close);
QWidget* makeStandInBookDetailView(AppModel& model, const Book& book, std::function<void()> close);
QWidget* makeStandInAudiobookDetailView(AppModel& model, const Audiobook& book, std::function<void()> close);

// The insights screen, the settings window's content and the help window's content.
QWidget* makeStandInReadingInsightsView(AppModel& model);
QWidget* makeStandInSettingsView(AppModel& model);
QWidget* makeStandInHelpView(AppModel& model);

// The feedback mail link, "mailto:<address>?subject=Quorvel Feedback".
std::optional<QUrl> standInFeedbackURL();
