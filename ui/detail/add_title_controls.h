#pragma once

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "plain_text_area.h"

class QLabel;
class QuorvelTextField;

// The control buttons of the add-title sheets: 13 semibold, 42 high, on a rounded fill in the
// accent (prominent) or the accent wash 0.018 (plain); 0.45 opacity while disabled, 0.78 while
// pressed. A leading symbol or spinner is optional.
class CatalogControlButton final : public QAbstractButton {
    Q_OBJECT

public:
    CatalogControlButton(const QString& text, bool prominent, QWidget* parent = nullptr);

    bool isProminent() const { return m_prominent; }
    // None: no icon.
    void setLeadingSymbol(const QString& name);
    void setShowsProgress(bool shows);
    bool showsProgress() const { return m_showsProgress; }

    // What the button is drawn with now.
    QColor textColor() const;
    qreal drawnOpacity() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_prominent;
    QString m_symbol;
    bool m_showsProgress = false;
    QTimer m_spin;
    QElapsedTimer m_clock;
};

// The search field (42 high) and its Search button. Return in the field always triggers; the
// button only while the trimmed query has at least two characters and no search runs.
class CatalogSearchBar final : public QWidget {
    Q_OBJECT

public:
    explicit CatalogSearchBar(const QString& placeholder, QWidget* parent = nullptr);

    QString query() const;
    void setSearching(bool searching);
    bool isSearching() const { return m_searching; }

    QuorvelTextField* field() const { return m_field; }
    CatalogControlButton* searchButton() const { return m_button; }

signals:
    void action();

private:
    void refresh();

    QuorvelTextField* m_field;
    CatalogControlButton* m_button;
    bool m_searching = false;
};

// A caption of 11 bold over a control, taking the full width.
class ManualEntryField final : public QWidget {
    Q_OBJECT

public:
    ManualEntryField(const QString& title, QWidget* content, QWidget* parent = nullptr);
};

// A captioned multi-line plain-text area of a fixed height.
class ManualTextArea final : public QWidget {
    Q_OBJECT

public:
    ManualTextArea(const QString& title, int height, QWidget* parent = nullptr);

    QString text() const;
    PlainTextArea* editor() const { return m_editor; }

private:
    PlainTextArea* m_editor;
};

// A single-line field of the manual forms: the themed chrome at 34 high with a prompt.
QuorvelTextField* makeManualField(const QString& title, const QString& prompt, QWidget* parent);
