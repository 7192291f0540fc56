#pragma once

#include <QChartView>
#include <QColor>
#include <QList>
#include <QStringList>

#include <optional>

class QValueAxis;
class Theme;

// A bar chart of counts on Qt Charts, whose bars it draws itself: rounded (radius 4), filled
// with a gradient of its window's accent, each count of 1 or more written past the bar's end.
// The bars and grid lines follow that window's theme.
class InsightBarChart final : public QChartView {
    Q_OBJECT
public:
    enum class Orientation { vertical, horizontal };

    // Categories in reading order: left to right, or top to bottom for horizontal bars.
    InsightBarChart(Orientation orientation, const QStringList& categories, const QList<int>& counts, QWidget* parent = nullptr);

    struct Bar {
        QString category;
        int count;
        // In the scene, which lies on the view; empty for a count of 0.
        QRectF rect;
        // The count as shown, only for counts of 1 or more.
        std::optional<QString> label;
        QRectF labelRect;
    };
    // The bars in the order of the categories given.
    QList<Bar> bars() const;

    // The counts' font: the interface font at 10, bold.
    QFont countFont() const;

    // Round axis values: the top of the value axis and the step between grid lines.
    static std::pair<int, int> valueScale(int largest);

protected:
    void drawForeground(QPainter* painter, const QRectF& rect) override;

private:
    void applyTheme(const Theme& theme);

    Orientation m_orientation;
    QStringList m_categories;
    QList<int> m_counts;
    QColor m_accent;
    QValueAxis* m_valueAxis;
};
