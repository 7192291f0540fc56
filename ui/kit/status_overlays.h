#pragma once

#include <QWidget>

class QLabel;
class QPainter;
class QVariantAnimation;
class Spinner;

// The main window's desktop title bar stays (a frameless window loses the window manager's
// controls); this gives the window its identity: object name "main", title "Quorvel".
namespace WindowTitleHider {
inline constexpr char mainWindowName[] = "main";
void configure(QWidget* window);
}

// The placeholder where a list of titles is empty: the symbol, the label and "Adjust the search
// or filter.", centred, 70 px of inset above and below.
class EmptyLibraryView : public QWidget {
    Q_OBJECT

public:
    EmptyLibraryView(const QString& label, const QString& systemImage, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setSystemImage(const QString& systemImage);
    QString label() const;
    QString systemImage() const { return m_systemImage; }

    static QString hint();

protected:
    bool event(QEvent* event) override;

private:
    void refreshSymbol();

    QString m_systemImage;
    QLabel* m_symbol;
    QLabel* m_label;
    QLabel* m_hint;
};

// The transient message capsule: ink text on the theme's accent with a soft shadow. The widget's
// rect holds the shadow margins; capsuleRect() is the capsule itself.
class ToastView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal opacity READ opacity WRITE setOpacity)

public:
    explicit ToastView(const QString& message = {}, QWidget* parent = nullptr);

    QString message() const { return m_message; }
    void setMessage(const QString& message);
    QRect capsuleRect() const;

    // The whole toast, shadow included, is drawn at this opacity (0...1).
    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);
    // Fades in (from 0) or out (from the present opacity) in step with the slide that moves the
    // toast in or out: the same progress under the slide's easing, ending with it.
    void fadeAlong(QVariantAnimation* slide, bool entering);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void paintToast(QPainter& painter);

    QString m_message;
    qreal m_opacity = 1;
};

// The card shown over the window while a foreground operation runs: a spinner above the label,
// "Working…" when the label is empty.
class WorkingOverlay : public QWidget {
    Q_OBJECT

public:
    explicit WorkingOverlay(const QString& label = {}, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    // The text shown.
    QString shownLabel() const;
    QRect cardRect() const;

    static QString defaultLabel();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void layoutCard();

    Spinner* m_spinner;
    QLabel* m_label;
};

// Paints a soft drop shadow under a rounded rect, standing in for a blurred shadow.
void paintSoftShadow(QPainter& painter, const QRectF& shape, qreal radius, const QColor& color,
    qreal blur, QPointF offset);
