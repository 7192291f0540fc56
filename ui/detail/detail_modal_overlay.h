#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QLabel;

// The title-bar strip over a sheet: the three circles at the left (the red one closes), the
// centred title and the context label at the right.
class DetailHeader final : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripHeight = 38;
    // Room kept free on each side of the title.
    static constexpr int titlePadding = 120;

    DetailHeader(const QString& title, const std::optional<QString>& contextLabel, std::function<void()> close,
        QWidget* parent = nullptr);

    ElidedLabel* titleLabel() const { return m_title; }
    QLabel* contextLabel() const { return m_context; }
    QAbstractButton* closeButton() const { return m_red; }
    // The yellow and green circles: decorative, no action.
    QWidget* minimizeCircle() const { return m_yellow; }
    QWidget* zoomCircle() const { return m_green; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ElidedLabel* m_title;
    QLabel* m_context = nullptr;
    QAbstractButton* m_red;
    QWidget* m_yellow;
    QWidget* m_green;
};

// A modal card centred over a dimmed window. A click on the dimmed area, Escape and the red
// circle call close; a click within the card's 12-pixel margin does nothing; Tab and Backtab
// keep the focus inside the card.
class DetailModalOverlay final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardMargin = 12;
    static constexpr int cornerRadius = 12;

    // content keeps the size it chooses; it leaves its top 39 pixels to the header. The overlay
    // covers host and follows its size.
    DetailModalOverlay(const QString& title, const std::optional<QString>& contextLabel, std::function<void()> close,
        QWidget* content, QWidget* host);

    QWidget* card() const { return m_card; }
    QWidget* content() const { return m_content; }
    DetailHeader* header() const { return m_header; }
    QAbstractButton* scrim() const { return m_scrim; }

    // The focusable controls of the card, in focus-chain order.
    QList<QWidget*> focusChain() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutCard();

    std::function<void()> m_close;
    QAbstractButton* m_scrim;
    QWidget* m_frame;
    QWidget* m_card;
    QWidget* m_content;
    DetailHeader* m_header;
    QWidget* m_border;
};
