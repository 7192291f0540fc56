/*
 * Keeps a qint64 value behind a line edit with up and down arrow buttons. A typed text that parses
 * becomes the value as is, without clamping. An arrow steps by one and stays within minimum and
 * maximum. Both paths emit valueChanged, while setValue only rewrites the text and the buttons'
 * enabled state.
 */
#include "number_field.h"

#include "focus_handoff.h"
#include "text_field_chrome.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

NumberField::NumberField(qint64 minimum, qint64 maximum, const QString& placeholder, int fieldWidth, QWidget* parent)
    : QWidget(parent)
    , m_minimum(minimum)
    , m_maximum(maximum)
    , m_edit(new QuorvelTextField(34, this))
    , m_up(new QToolButton(this))
    , m_down(new QToolButton(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_edit->setPlaceholderText(placeholder);
    m_edit->setAccessibleName(placeholder);
    m_edit->setFixedWidth(fieldWidth);
    row->addWidget(m_edit);

    auto* buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    m_up->setAccessibleName(QStringLiteral("Increase ") + placeholder);
    m_down->setAccessibleName(QStringLiteral("Decrease ") + placeholder);
    for (QToolButton* button : { m_up, m_down }) {
        button->setFixedSize(18, 15);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setAutoRaise(true);
        buttons->addWidget(button);
    }
    row->addLayout(buttons);

    connect(m_edit, &QLineEdit::textEdited, this, &NumberField::textEdited);
    connect(m_edit, &QLineEdit::editingFinished, this, [this] {
        // A number that parsed is shown again in the locale's own form.
        bool ok = false;
        // This parse checks the untrimmed text, while textEdited trims it. On success the field
        // shows m_value in locale form, so "1500" reads "1,500" in an English locale. Text that
        // does not parse stays as typed, and m_value keeps the last number that did.
        QLocale().toLongLong(m_edit->text(), &ok);
        if (ok)
            m_edit->setText(QLocale().toString(m_value));
    });
    connect(m_up, &QToolButton::clicked, this, [this] { step(1); });
    connect(m_down, &QToolButton::clicked, this, [this] { step(-1); });
    // Starting at the minimum also disables the down arrow at once.
    setValue(minimum);
}

void NumberField::setValue(qint64 value)
{
    m_value = value;
    m_edit->setText(QLocale().toString(value));
    updateButtons();
}

void NumberField::textEdited(const QString& text)
{
    bool ok = false;
    // Surrounding spaces still parse. Text that does not parse leaves the value unchanged and
    // emits nothing.
    const qint64 parsed = QLocale().toLongLong(text.trimmed(), &ok);
    if (!ok)
        return;
    m_value = parsed;
    updateButtons();
    emit valueChanged(m_value);
}

void NumberField::step(int by)
{
    // A typed value may lie outside the range, and clamping brings it back: typed 500 with a
    // maximum of 100, then up, gives 100.
    const qint64 next = std::clamp(m_value + by, m_minimum, m_maximum);
    // At an end of the range a press changes nothing and emits nothing.
    if (next == m_value)
        return;
    // setValue emits nothing itself, so the signal is sent here after the text is updated.
    setValue(next);
    emit valueChanged(m_value);
}

void NumberField::updateButtons()
{
    // An arrow that reaches its end hands its focus to the field, not to the next field's.
    FocusHandoff::setEnabled(m_up, m_value < m_maximum, m_edit);
    FocusHandoff::setEnabled(m_down, m_value > m_minimum, m_edit);
}
