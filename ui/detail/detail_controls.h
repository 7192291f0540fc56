#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QList>
#include <QPair>
#include <QString>
#include <QWidget>

#include "elided_label.h"
#include "plain_text_area.h"

#include <optional>

class QComboBox;
class QTextEdit;

// A capsule label in the accent wash 0.12. A long one gives way in a short row and ends in an
// ellipsis.
class DetailPill final : public ElidedLabel {
    Q_OBJECT

public:
    explicit DetailPill(const QString& label, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A labelled menu over value/label pairs. A value outside the options is kept until the user
// chooses one; the menu then shows no item.
class DetailPicker final : public QWidget {
    Q_OBJECT

public:
    DetailPicker(const QString& title, QString value, QList<QPair<QString, QString>> options, QWidget* parent = nullptr);

    const QString& value() const { return m_value; }
    void setValue(const QString& value);
    QComboBox* menu() const { return m_menu; }

signals:
    void valueChanged(const QString& value);

private:
    QString m_value;
    QList<QPair<QString, QString>> m_options;
    QComboBox* m_menu;
};

class DetailStarRating;

// One half of a star: a focusable button that sets the rating to its value, or clears it when
// the rating already is that value; Return only sets it. Hovering previews its value.
class RatingTarget final : public QAbstractButton {
    Q_OBJECT

public:
    RatingTarget(DetailStarRating* control, double value, QWidget* parent);

    double value() const { return m_value; }
    // "Selected" when the rating is this value, else empty.
    QString accessibleValue() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    DetailStarRating* m_control;
    double m_value;
};

// Five stars with half steps, the count text and a clear button.
class DetailStarRating final : public QWidget {
    Q_OBJECT

public:
    DetailStarRating(const QString& title, double rating, QWidget* parent = nullptr);

    double rating() const { return m_rating; }
    void setRating(double rating);
    const std::optional<double>& hoverRating() const { return m_hoverRating; }
    void setHoverRating(std::optional<double> value);

    // The hover preview when there is one, else the rating.
    double shownValue() const { return m_hoverRating.value_or(m_rating); }
    // "star.fill", "star.leadinghalf.filled" or "star" for star i (1 to 5).
    QString symbolName(int star) const;
    // Whether star i is drawn in the full accent (else at 0.32).
    bool isStarLit(int star) const { return star - 0.5 <= shownValue(); }
    static QString formattedStarCount(double stars);

    // The half-star target of that value (0.5 to 5), or null.
    RatingTarget* ratingTarget(double value) const;
    QLabel* countLabel() const { return m_count; }
    QAbstractButton* clearButton() const { return m_clear; }

    // What a click on the target of value does.
    void choose(double value);

signals:
    void ratingChanged(double rating);

private:
    void refresh();

    double m_rating;
    std::optional<double> m_hoverRating;
    QList<QWidget*> m_stars;
    QList<RatingTarget*> m_targets;
    QLabel* m_count;
    QAbstractButton* m_clear;
};

// A labelled multi-line plain-text editor of a fixed height; stores the text as typed.
class DetailNotesField final : public QWidget {
    Q_OBJECT

public:
    DetailNotesField(const QString& title, const QString& text, int height, QWidget* parent = nullptr);

    QString text() const;
    PlainTextArea* editor() const { return m_editor; }

private:
    PlainTextArea* m_editor;
};

// "SUMMARY" over the summary trimmed, or "No summary available.": plain, selectable text with
// 2 px between its lines, cut off where its box ends (it never scrolls). A drag of its selection
// leaves the selection as it was.
class DetailSummary final : public QWidget {
    Q_OBJECT

public:
    static constexpr int lineSpacing = 2;

    explicit DetailSummary(const std::optional<QString>& summary, QWidget* parent = nullptr);

    void setSummary(const std::optional<QString>& summary);
    // It never scrolls, so no more than this is laid out: far more than its box can show, and
    // little enough that a summary of one huge line opens at once.
    static constexpr qsizetype shownLength = 5000;

    // The text as shown.
    QString text() const;
    QTextEdit* textView() const { return m_text; }

private:
    QTextEdit* m_text;
};

// A bold caption of 11 px.
QLabel* makeCaption(const QString& text, QWidget* parent);
