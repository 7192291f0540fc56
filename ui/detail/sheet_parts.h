#pragma once

#include "theme.h"

#include <QByteArray>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class ElidedLabel;
class QHBoxLayout;

// A row of pills, 6 apart from the leading edge. It stays in its column, zero high, when it
// holds none.
class PillRow final : public QWidget {
    Q_OBJECT

public:
    explicit PillRow(QWidget* parent = nullptr);

    void setPills(const QStringList& labels);
    QList<ElidedLabel*> pills() const { return m_pills; }

private:
    QHBoxLayout* m_layout;
    QList<ElidedLabel*> m_pills;
};

// What the four title sheets share.
namespace SheetParts {

// Width and height of every title sheet.
inline constexpr int sheetWidth = 876;
inline constexpr int sheetHeight = 640;

// Leaves a decorative child out of its parent's accessible children, and out of the focus chain.
// Call before the parent is first seen by assistive technology.
void hideFromAccessibility(QWidget* decoration);

// Fixes the sheet's size and gives it the accent wash 0.012 as background.
void prepareSheet(QWidget* sheet);

// A line of plain text at the size and weight, in the ink or the secondary colour.
QLabel* makeText(const QString& text, qreal size, QFont::Weight weight, bool secondary, QWidget* parent);
// One line of outside text, styled as makeText's: a line too long for the sheet ends in an
// ellipsis at its edge and never widens it. It is a line high even while empty.
ElidedLabel* makeLine(qreal size, QFont::Weight weight, bool secondary, QWidget* parent);

// A filled push button tinted with the accent, or with ink on a very light accent.
QPushButton* makeProminentButton(const QString& text, QWidget* parent);
// A push button of the platform's bordered style.
QPushButton* makeBorderedButton(const QString& text, QWidget* parent);
// A symbol ("eye", "eye.slash") as a button icon.
QIcon symbolIcon(const QString& name, const QColor& color);

// The lines' texts, in order.
QStringList texts(const QList<ElidedLabel*>& lines);

// The address when it is an http or https one; none otherwise, so no button offers it.
std::optional<QUrl> webAddress(const std::optional<QUrl>& url);

}
