#pragma once

#include "library_records.h"
#include "theme.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLabel>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

// The pieces of the reading insights screen. Each takes plain values and its window's theme;
// the two book cards call back when clicked.

// A plain text of at most a number of lines; a text that does not fit ends in an ellipsis on its
// last line. text() stays the whole text.
class ClampedText final : public QLabel {
    Q_OBJECT
public:
    ClampedText(const QString& text, int lines, QWidget* parent = nullptr);

    // The lines as drawn at the current width.
    QStringList shownLines() const { return layoutLines(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList layoutLines(int width) const;

    int m_lines;
};

// A section title with an optional detail at the right.
class InsightSectionHeader final : public QWidget {
    Q_OBJECT
public:
    InsightSectionHeader(const QString& title, const std::optional<QString>& detail, QWidget* parent = nullptr);
    QLabel* detailLabel() const { return m_detail; }

private:
    QLabel* m_detail = nullptr;
};

// A washed, bordered container with 20 of padding.
class InsightPanel final : public QFrame {
    Q_OBJECT
public:
    explicit InsightPanel(QWidget* parent = nullptr);
    QVBoxLayout* content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* m_content;
};

// One figure of the year.
class InsightMetricCard final : public QWidget {
    Q_OBJECT
public:
    InsightMetricCard(const QString& title, const QString& value, const QString& systemImage, QWidget* parent = nullptr);
    const QString& value() const { return m_value; }
    // The value's font size after shrinking to fit (24 down to 0.78 of it).
    qreal valueSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_value;
    QString m_symbol;
};

// A clickable book card: the whole rectangle runs the action.
class InsightBookCard : public QAbstractButton {
    Q_OBJECT
public:
    const Book& book() const { return m_book; }

protected:
    InsightBookCard(const Book& book, std::function<void()> action, qreal radius, double wash, std::optional<double> borderOpacity,
        QWidget* parent);
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override { return rect().contains(position); }

    Book m_book;
    qreal m_radius;
    double m_wash;
    std::optional<double> m_borderOpacity;
};

class CurrentReadingInsightCard final : public InsightBookCard {
    Q_OBJECT
public:
    CurrentReadingInsightCard(const Book& book, std::function<void()> action, QWidget* parent = nullptr);
};

class RecentReadInsightCard final : public InsightBookCard {
    Q_OBJECT
public:
    RecentReadInsightCard(const Book& book, std::function<void()> action, QWidget* parent = nullptr);
};

// One line of the patterns panel.
class InsightPatternRow final : public QWidget {
    Q_OBJECT
public:
    InsightPatternRow(const QString& systemImage, const QString& title, const QString& value, const std::optional<QString>& detail,
        QWidget* parent = nullptr);
};

// Tag chips in equal columns of at least 92.
class FlexibleTagRow final : public QWidget {
    Q_OBJECT
public:
    explicit FlexibleTagRow(const QList<TagCount>& tags, QWidget* parent = nullptr);
    // "<tag> · <count>".
    static QString chipText(const TagCount& tag);
    int columns() const;
};

// An icon in a washed circle with a title and a detail.
class InsightEmptyState final : public QWidget {
    Q_OBJECT
public:
    InsightEmptyState(const QString& systemImage, const QString& title, const QString& detail, QWidget* parent = nullptr);
};

namespace InsightColors {
QColor secondary();
// The accent, or ink on a very light one.
QColor accentMark(const Theme& theme);
}
