#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

// A whole-number field in the user's locale with up and down buttons. The buttons stop at the
// ends of the range; a typed number is kept as it is (range checks belong to whoever saves it).
class NumberField final : public QWidget {
    Q_OBJECT
public:
    NumberField(qint64 minimum, qint64 maximum, const QString& placeholder, int fieldWidth, QWidget* parent = nullptr);

    qint64 value() const { return m_value; }
    // Shows the value in the locale's grouping; emits nothing.
    void setValue(qint64 value);

    QLineEdit* lineEdit() const { return m_edit; }
    QToolButton* upButton() const { return m_up; }
    QToolButton* downButton() const { return m_down; }

signals:
    void valueChanged(qint64 value);

private:
    void textEdited(const QString& text);
    void step(int by);
    void updateButtons();

    qint64 m_minimum;
    qint64 m_maximum;
    qint64 m_value = 0;
    QLineEdit* m_edit;
    QToolButton* m_up;
    QToolButton* m_down;
};
