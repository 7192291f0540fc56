#pragma once

#include <QLayout>
#include <QList>

// Equal columns, as many as fit at a minimum width, each at most a maximum width, filled left to
// right and then row by row; the spare width stays on the right.
class AdaptiveGridLayout final : public QLayout {
public:
    AdaptiveGridLayout(qreal minimumColumn, qreal maximumColumn, int columnSpacing, int rowSpacing, QWidget* parent = nullptr);
    ~AdaptiveGridLayout() override;

    // max(1, floor((width + spacing) / (minimum + spacing))).
    static int columnCount(qreal width, qreal minimumColumn, int columnSpacing);
    // The width of each of n columns in width, capped at maximumColumn.
    static qreal columnWidth(qreal width, int columns, int columnSpacing, qreal maximumColumn);

    // Whether cells in a row are aligned to its top (else stretched to the row's height).
    void setAlignCellsToTop(bool top) { m_alignTop = top; }
    int columns() const { return m_columns; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> m_items;
    qreal m_minimum;
    qreal m_maximum;
    int m_columnSpacing;
    int m_rowSpacing;
    bool m_alignTop = false;
    mutable int m_columns = 1;
};
