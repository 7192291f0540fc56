#pragma once

#include <QByteArray>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

// Pieces the four title sheets share.
namespace SheetParts {

// Width and height of every title sheet.
inline constexpr int sheetWidth = 876;
inline constexpr int sheetHeight = 640;

// Fixes the sheet's size and gives it the accent wash 0.012 as background.
void prepareSheet(QWidget* sheet);

// A line of plain text at the size and weight, in the ink or the secondary colour.
QLabel* makeText(const QString& text, qreal size, QFont::Weight weight, bool secondary, QWidget* parent);

// A filled push button tinted with the accent, or with ink on a very light accent.
QPushButton* makeProminentButton(const QString& text, QWidget* parent);
// A push button of the platform's bordered style.
QPushButton* makeBorderedButton(const QString& text, QWidget* parent);
// A symbol ("eye", "eye.slash") as a button icon.
QIcon symbolIcon(const QString& name, const QColor& color);

// The address when it is an http or https one; none otherwise, so no button offers it.
std::optional<QUrl> webAddress(const std::optional<QUrl>& url);

}

// The large cover of the detail sheets: 190 × 286, the image fitted and aligned to the top.
class SheetArtwork final : public QWidget {
    Q_OBJECT

public:
    SheetArtwork(const std::optional<QByteArray>& data, const QString& accessibleName, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};
