#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

// Cards in equal columns (as AdaptiveGridLayout) that are made only when their row comes into
// view; rows not made yet count with an estimated height.
class LazyCardGrid final : public QWidget {
    Q_OBJECT
public:
    using Factory = std::function<QWidget*(int index, QWidget* parent)>;

    LazyCardGrid(int count, qreal minimumColumn, qreal maximumColumn, int spacing, int estimatedRowHeight, Factory make,
        QWidget* parent = nullptr);

    // Makes the cards of every row that meets rect (in this widget's coordinates).
    void reveal(const QRect& rect);
    int count() const { return int(m_cards.size()); }
    int madeCount() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return { 0, 0 }; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int columns(int width) const;
    qreal cellWidth(int width) const;
    int rowHeight(int row, int width) const;
    void place();

    QList<QPointer<QWidget>> m_cards;
    qreal m_minimum;
    qreal m_maximum;
    int m_spacing;
    int m_estimate;
    Factory m_make;
};
