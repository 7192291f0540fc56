/*
 * Draws a bar chart of counts on Qt Charts, where the bar series is transparent and serves only to
 * size the axes. bars() maps each category's slot and count through the chart into a scene
 * rectangle plus a label box. drawForeground paints rounded gradient bars and grouped count labels
 * from those over the plotted chart. valueScale chooses a round axis top and grid step, and the
 * theme callback stores the accent and tints the grid.
 */
#include "insight_bar_chart.h"

#include "locale_text.h"
#include "settings_style.h"
#include "theme.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QGraphicsLayout>
#include <QHorizontalBarSeries>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QValueAxis>

#include <algorithm>

namespace {

constexpr qreal barWidth = 0.6;
constexpr qreal labelGap = 4;

}

QFont InsightBarChart::countFont() const
{
    return quorvelFont(this, 10, QFont::Bold);
}

std::pair<int, int> InsightBarChart::valueScale(int largest)
{
    // Counts of 0 or below, and an empty chart, get an axis from 0 to 1.
    largest = std::max(largest, 1);
    // About four steps of 1, 2 or 5 times a power of ten.
    int step = 1;
    for (int magnitude = 1;; magnitude *= 10) {
        for (int factor : { 1, 2, 5 }) {
            step = factor * magnitude;
            // Ceiling division: for largest 23, steps 1, 2 and 5 need 23, 12 and 5 intervals and
            // step 10 needs 3, giving top 30 and step 10; for largest 7, step 2 gives top 8.
            if ((largest + step - 1) / step <= 4)
                return { ((largest + step - 1) / step) * step, step };
        }
    }
}

InsightBarChart::InsightBarChart(Orientation orientation, const QStringList& categories, const QList<int>& counts, QWidget* parent)
    : QChartView(parent)
    , m_orientation(orientation)
    , m_categories(categories)
    , m_counts(counts)
    , m_valueAxis(new QValueAxis)
{
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("background: transparent;"));
    setFocusPolicy(Qt::NoFocus);

    auto* chart = new QChart;
    chart->legend()->hide();
    chart->setBackgroundVisible(false);
    // The top and right margins leave room for counts written above vertical bars and past the end
    // of horizontal ones.
    chart->setMargins(QMargins(0, 16, 24, 0));
    chart->layout()->setContentsMargins(0, 0, 0, 0);

    // The series only scales the axes; the bars are drawn over it.
    auto* set = new QBarSet(QStringLiteral("Books"));
    set->setColor(Qt::transparent);
    set->setBorderColor(Qt::transparent);
    QStringList axisCategories = categories;
    QList<int> axisCounts = counts;
    if (orientation == Orientation::horizontal) {
        // Horizontal series count from the bottom; the first category belongs at the top.
        std::reverse(axisCategories.begin(), axisCategories.end());
        std::reverse(axisCounts.begin(), axisCounts.end());
    }
    for (int count : std::as_const(axisCounts))
        set->append(count);
    QAbstractBarSeries* series = orientation == Orientation::vertical ? static_cast<QAbstractBarSeries*>(new QBarSeries)
                                                                      : new QHorizontalBarSeries;
    series->append(set);
    // bars() uses the same barWidth, so the drawn bars fill the slots the series reserves.
    series->setBarWidth(barWidth);
    chart->addSeries(series);

    auto* categoryAxis = new QBarCategoryAxis;
    categoryAxis->append(axisCategories);
    categoryAxis->setGridLineVisible(false);
    categoryAxis->setLineVisible(false);
    QValueAxis* valueAxis = m_valueAxis;
    const int largest = counts.isEmpty() ? 0 : *std::max_element(counts.begin(), counts.end());
    const auto [top, step] = valueScale(largest);
    valueAxis->setRange(0, top);
    // One tick per step including 0: top 8 with step 2 gives 5 ticks.
    valueAxis->setTickCount(top / step + 1);
    valueAxis->setLabelFormat(QStringLiteral("%d"));
    valueAxis->setLineVisible(false);
    valueAxis->setMinorGridLineVisible(false);
    if (orientation == Orientation::vertical) {
        chart->addAxis(categoryAxis, Qt::AlignBottom);
        chart->addAxis(valueAxis, Qt::AlignLeft);
    } else {
        chart->addAxis(valueAxis, Qt::AlignBottom);
        chart->addAxis(categoryAxis, Qt::AlignLeft);
    }
    series->attachAxis(categoryAxis);
    series->attachAxis(valueAxis);
    // The view lets go of the chart it was made with instead of deleting it.
    QChart* initial = this->chart();
    setChart(chart);
    // Deleted only after setChart, once the view no longer refers to it.
    delete initial;
    followTheme(this, [](QWidget* view, const Theme& theme) { static_cast<InsightBarChart*>(view)->applyTheme(theme); });
}

void InsightBarChart::applyTheme(const Theme& theme)
{
    m_accent = theme.accent();
    QColor grid = theme.wash(0.24);
    grid.setAlphaF(0.45f);
    m_valueAxis->setGridLineColor(grid);
    // The bars are painted in drawForeground from m_accent, so the viewport must repaint for them
    // to change.
    viewport()->update();
}

QList<InsightBarChart::Bar> InsightBarChart::bars() const
{
    QList<Bar> result;
    QChart* chart = this->chart();
    if (!chart || chart->series().isEmpty())
        return result;
    QAbstractSeries* series = chart->series().front();
    const QFontMetricsF metrics(countFont());
    const int total = int(m_counts.size());
    for (int index = 0; index < total; ++index) {
        Bar bar { m_categories.value(index), m_counts[index], {}, std::nullopt, {} };
        // Undoes the reversal made in the constructor: with 3 horizontal bars, index 0 sits at
        // position 2, the top slot.
        const int position = m_orientation == Orientation::vertical ? index : total - 1 - index;
        if (bar.count > 0) {
            QPointF start;
            QPointF end;
            if (m_orientation == Orientation::vertical) {
                // Corners in value space, the slot centre plus or minus half barWidth by 0 and the
                // count, mapped to chart and then scene coordinates; normalized() orders them
                // whichever way the axes run.
                start = chart->mapToPosition(QPointF(position - barWidth / 2, 0), series);
                end = chart->mapToPosition(QPointF(position + barWidth / 2, bar.count), series);
            } else {
                start = chart->mapToPosition(QPointF(0, position - barWidth / 2), series);
                end = chart->mapToPosition(QPointF(bar.count, position + barWidth / 2), series);
            }
            bar.rect = QRectF(chart->mapToScene(start), chart->mapToScene(end)).normalized();
            const QString text = LocaleText::grouped(bar.count);
            bar.label = text;
            const QSizeF size(metrics.horizontalAdvance(text), metrics.height());
            if (m_orientation == Orientation::vertical) {
                // Centred above the bar's top with labelGap between; for horizontal bars the label
                // sits labelGap past the bar's right end, centred vertically.
                bar.labelRect = QRectF(QPointF(bar.rect.center().x() - size.width() / 2, bar.rect.top() - labelGap - size.height()), size);
            } else {
                bar.labelRect = QRectF(QPointF(bar.rect.right() + labelGap, bar.rect.center().y() - size.height() / 2), size);
            }
        }
        result.append(bar);
    }
    return result;
}

void InsightBarChart::drawForeground(QPainter* painter, const QRectF& rect)
{
    // The chart, with its axes and grid, is drawn first so the bars lie over it.
    QChartView::drawForeground(painter, rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setFont(countFont());
    for (const Bar& bar : bars()) {
        // Counts of 0 or less leave an empty rect.
        if (bar.rect.isEmpty())
            continue;
        QLinearGradient fill(bar.rect.topLeft(),
            m_orientation == Orientation::vertical ? bar.rect.bottomLeft() : bar.rect.topRight());
        // Both orientations put the lighter accent at the top or right end, where the count is
        // written.
        fill.setColorAt(0, m_orientation == Orientation::vertical ? m_accent.lighter(118) : m_accent);
        fill.setColorAt(1, m_orientation == Orientation::vertical ? m_accent : m_accent.lighter(118));
        QPainterPath path;
        // Capped at half the shorter side so short bars stay well formed: a bar 6 high gets radius
        // 3.
        const qreal radius = std::min({ 4.0, bar.rect.width() / 2, bar.rect.height() / 2 });
        path.addRoundedRect(bar.rect, radius, radius);
        painter->fillPath(path, fill);
        if (bar.label) {
            painter->setPen(SettingsStyle::secondaryText());
            painter->drawText(bar.labelRect, Qt::AlignCenter, *bar.label);
        }
    }
    painter->restore();
}
