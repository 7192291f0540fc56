#pragma once

#include "choices.h"
#include "sidebar_palette.h"

#include <QAbstractButton>
#include <QColor>
#include <QDateTime>
#include <QFrame>
#include <QLabel>

#include <functional>

class QLineEdit;
class QPainter;
class QTimer;
class QToolButton;

// The sidebar's colours, from the kit's palette record.
using SidebarColors = QuorvelSidebarPalette;

// Draws a symbol of the given point size centred in box.
void paintSidebarSymbol(QPainter& painter, const QRectF& box, const QString& systemImage, qreal size,
    const QColor& color, int weight);

// The caption over a group of rows ("LIBRARY", "STATUS").
class SidebarSectionLabel final : public QLabel {
public:
    explicit SidebarSectionLabel(const QString& label, QWidget* parent = nullptr);
    void setLook(const SidebarColors& colors, InterfaceFontChoice font);
};

// A selectable row for a tab or a shelf.
class SidebarNavigationButton final : public QAbstractButton {
    Q_OBJECT
public:
    SidebarNavigationButton(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

    // The shown title, also the accessible name.
    void setTitle(const QString& title);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    bool isHovering() const { return m_hovering; }
    void setLook(const SidebarColors& colors, InterfaceFontChoice font);
    // The background the row paints now: selection, else hover while hovered, else none.
    QColor background() const;
    const QString& systemImage() const { return m_systemImage; }

    QSize sizeHint() const override { return { 202, 37 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_systemImage;
    bool m_selected = false;
    bool m_hovering = false;
    SidebarColors m_colors;
    InterfaceFontChoice m_font;
};

// The turning symbol of a utility button: one turn every 1.15 s of the model clock, redrawn at
// most 30 times a second and only while it spins.
class SidebarActivityIcon final : public QWidget {
public:
    using Clock = std::function<QDateTime()>;
    SidebarActivityIcon(const QString& systemImage, Clock clock, QWidget* parent = nullptr);

    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }
    void setColor(const QColor& color);
    void setSymbolSize(qreal size);
    // Degrees clockwise at this moment; 0 while not spinning.
    double angle() const;
    // (t mod 1.15) / 1.15 * 360 for t in seconds since 2001-01-01 00:00:00 UTC.
    static double angleAt(const QDateTime& time);
    const QTimer* frameTimer() const { return m_timer; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_systemImage;
    Clock m_clock;
    bool m_spinning = false;
    QColor m_color;
    qreal m_size = 13;
    QTimer* m_timer;
};

// A bottom button of the sidebar (Sync, Settings).
class SidebarUtilityButton final : public QAbstractButton {
    Q_OBJECT
public:
    SidebarUtilityButton(const QString& title, const std::optional<QString>& systemImage,
        SidebarActivityIcon::Clock clock, QWidget* parent = nullptr);

    void setSpinning(bool spinning);
    bool isSpinning() const;
    bool isHovering() const { return m_hovering; }
    void setLook(const SidebarColors& colors, InterfaceFontChoice font);
    QColor background() const;
    QColor textColor() const;
    SidebarActivityIcon* icon() const { return m_icon; }

    QSize sizeHint() const override { return { 202, 36 }; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    SidebarActivityIcon* m_icon = nullptr;
    bool m_hovering = false;
    SidebarColors m_colors;
    InterfaceFontChoice m_font;
};

// The search box: a magnifier, the text field and, while there is text, a clear button.
class SidebarSearchField final : public QFrame {
    Q_OBJECT
public:
    explicit SidebarSearchField(QWidget* parent = nullptr);

    void setPrompt(const QString& prompt);
    void setText(const QString& text);
    QString text() const;
    void setLook(const SidebarColors& colors, InterfaceFontChoice font);
    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* clearButton() const { return m_clear; }

    QSize sizeHint() const override { return { 194, 32 }; }

signals:
    void textEdited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateClearButton();

    QWidget* m_magnifier;
    QLineEdit* m_edit;
    QToolButton* m_clear;
    SidebarColors m_colors;
};

// Makes the sidebar rows report "selected" and the utility buttons their progress value.
void installSidebarAccessibility();
