#pragma once

#include <QLineEdit>

// A plain line edit with the themed chrome: fixed height, a rounded fill in the accent wash 0.018
// and a rounded border, 2 px in the readable accent while focused, else 1 px in the wash 0.24.
// Files dropped on it come in as their paths; text of any length is kept whole.
class QuorvelTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit QuorvelTextField(qreal height = 34, QWidget* parent = nullptr);

    qreal chromeHeight() const { return m_height; }
    void setChromeHeight(qreal height);

    // 12 above a height of 34, else 9.
    static int horizontalInset(qreal height);

    // Qt's line edits keep only the first 32,767 characters of what they are given; one set up here
    // keeps all of it. Every one-line field of the program is.
    static void holdAnyLength(QLineEdit& field);
    static constexpr qreal cornerRadius = 9;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    qreal m_height;
};
