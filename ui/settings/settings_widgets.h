#pragma once

#include "choices.h"

#include <QAbstractButton>
#include <QColor>
#include <QFrame>
#include <QStringList>
#include <QWidget>

#include <functional>

class QButtonGroup;
class QLabel;
class QLayout;
class QVBoxLayout;

// Opens a link with the desktop's program for it; the application passes the same opener it
// gives the model.
using LinkOpener = std::function<bool(const QUrl&)>;
LinkOpener defaultLinkOpener();

// A row of exclusive buttons, one per title; each button is its own focus stop.
class SegmentedControl final : public QWidget {
    Q_OBJECT
public:
    SegmentedControl(const QStringList& titles, const QString& accessibleName, QWidget* parent = nullptr);

    int currentIndex() const;
    // Selects without emitting.
    void setCurrentIndex(int index);
    QAbstractButton* button(int index) const;

signals:
    void currentIndexChanged(int index);

private:
    QButtonGroup* m_group;
};

// The card around a settings tab: its symbol and title, then the rows.
class SettingsSection final : public QFrame {
    Q_OBJECT
public:
    SettingsSection(const QString& title, const QString& systemImage, QWidget* parent = nullptr);

    QVBoxLayout* content() const { return m_content; }
    QLabel* titleLabel() const { return m_title; }

private:
    QLabel* m_title;
    QVBoxLayout* m_content;
};

// A labelled row: the title in a 190-wide column, then the controls.
QWidget* settingsField(const QString& title, QWidget* content, InterfaceFontChoice font);

// A round accent swatch, or the custom-colour button (a colour wheel until a custom colour is in use).
class AccentSwatch final : public QAbstractButton {
    Q_OBJECT
public:
    enum class Kind { preset, custom };
    AccentSwatch(Kind kind, QColor fill, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setFill(const QColor& fill);
    // "Selected" or "Not selected" for the custom-colour button; nothing for a preset.
    QString accessibleValue() const;

    QSize sizeHint() const override { return { 31, 31 }; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    QColor m_fill;
    bool m_selected = false;
};

// The drawn symbol for a system-image name, at twice the resolution.
QPixmap symbolPixmap(const QString& systemImage, int size, const QColor& colour);
