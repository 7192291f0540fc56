#pragma once

#include <QAbstractButton>
#include <QEasingCurve>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QLabel;
class QVariantAnimation;

// How a card comes and goes: a fade together with a scale from or to 0.985 about the card's
// centre, 0.2 s, easing out.
namespace DetailCardTransition {
inline constexpr int duration = 200;
inline constexpr qreal hiddenScale = 0.985;
QEasingCurve curve();
// The card's opacity and scale at progress 0 (hidden) to 1 (shown).
inline qreal opacity(qreal progress) { return progress; }
inline qreal scale(qreal progress) { return hiddenScale + (1 - hiddenScale) * progress; }
}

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
    // The yellow and green circles: decorative, no action, hidden from assistive technology.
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
// circle call close; a click within the card's 12-pixel margin does nothing; Return presses the
// focused button; Tab and Backtab keep the focus inside the card.
class DetailModalOverlay final : public QWidget {
    Q_OBJECT

public:
    static constexpr int cardMargin = 12;
    static constexpr int cornerRadius = 12;

    // content keeps the size it chooses; it leaves its top 39 pixels to the header. The overlay
    // covers host and follows its size.
    DetailModalOverlay(const QString& title, const std::optional<QString>& contextLabel, std::function<void()> close,
        QWidget* content, QWidget* host);

    void setTitle(const QString& title);

    // Shows the overlay: the scrim fades in and the card fades in growing from 0.985. Keys reach
    // the card at once, but for the repeats of a key held since before it showed; clicks reach
    // it once it has faded in and the user can have seen it, which the application's input guard
    // sees to.
    void present();
    // Hides the overlay at once and deletes it later; a picture of it fades out in its place, the
    // card shrinking to 0.985.
    void dismiss();
    // The running appearance, or null.
    QVariantAnimation* transition() const { return m_transition; }
    qreal cardOpacity() const { return DetailCardTransition::opacity(m_progress); }
    qreal cardScale() const { return DetailCardTransition::scale(m_progress); }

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
    void setProgress(qreal progress);

    std::function<void()> m_close;
    QAbstractButton* m_scrim;
    QWidget* m_frame;
    QWidget* m_card;
    QWidget* m_content;
    DetailHeader* m_header;
    QWidget* m_border;
    QVariantAnimation* m_transition = nullptr;
    qreal m_progress = 1;
};

// The picture of a dismissed card while it fades out over the window: it takes no clicks, no
// focus, and deletes itself at the end.
class LeavingDetailCard final : public QWidget {
    Q_OBJECT

public:
    // card: the picture of the card with its margin, at cardGeometry in host.
    LeavingDetailCard(const QPixmap& card, const QRect& cardGeometry, QWidget* host);

    QVariantAnimation* transition() const { return m_transition; }
    qreal cardOpacity() const { return DetailCardTransition::opacity(m_progress); }
    qreal cardScale() const { return DetailCardTransition::scale(m_progress); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_card;
    QRect m_cardGeometry;
    QVariantAnimation* m_transition;
    qreal m_progress = 1;
};
