#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

class QTimer;

// Drawn stand-ins for the system symbols the installer window shows.
namespace InstallerSymbols {
inline const QColor systemBlue{0x00, 0x7a, 0xff};
inline const QColor systemGreen{0x34, 0xc7, 0x59};
inline const QColor systemOrange{0xff, 0x95, 0x00};

QPixmap checkmarkCircle(int size, const QColor& tint, qreal ratio);
QPixmap exclamationTriangle(int size, const QColor& tint, qreal ratio);
QPixmap folder(int size, const QColor& tint, qreal ratio);
} // namespace InstallerSymbols

// A small spinning busy indicator, hidden while stopped.
class InstallerSpinner final : public QWidget {
    Q_OBJECT
public:
    explicit InstallerSpinner(QWidget* parent = nullptr);

    void startAnimation();
    void stopAnimation();
    bool isAnimating() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer* m_timer;
    int m_step = 0;
};
