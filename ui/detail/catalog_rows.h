#pragma once

#include "catalog_records.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>

class AppModel;
class ElidedLabel;
class RemoteCoverImage;

// One catalog result: its cover, its lines and the buttons that add it to the library. An add
// that succeeds calls onAdded (when there is one); one that fails leaves the row as it was.
class CatalogRow : public QWidget {
    Q_OBJECT

public:
    // The wrapped title; the texts of the details column, top to bottom, and the buttons in order.
    QLabel* titleLabel() const { return m_title; }
    QStringList lineTexts() const;
    QList<QPushButton*> buttons() const { return m_buttons; }
    RemoteCoverImage* cover() const { return m_cover; }

protected:
    CatalogRow(const std::optional<QUrl>& coverURL, QWidget* parent);

    QLabel* addTitle(const QString& text);
    // One line under the title, in the secondary colour.
    void addLine(const QString& text, qreal size);
    // The first button is the prominent one.
    QPushButton* addButton(const QString& text, std::function<void()> action);
    void finishLayout();

    void paintEvent(QPaintEvent* event) override;

private:
    RemoteCoverImage* m_cover;
    QWidget* m_details;
    QLabel* m_title = nullptr;
    QList<ElidedLabel*> m_lines;
    QList<QPushButton*> m_buttons;
};

class BookCatalogRow final : public CatalogRow {
    Q_OBJECT

public:
    BookCatalogRow(AppModel& model, BookCatalogBook book, std::function<void()> onAdded, QWidget* parent = nullptr);

    const BookCatalogBook& book() const { return m_book; }
    // Adds the result on that shelf through the model.
    void add(const QString& shelf);

private:
    AppModel& m_model;
    BookCatalogBook m_book;
    std::function<void()> m_onAdded;
};

class AudibleCatalogRow final : public CatalogRow {
    Q_OBJECT

public:
    AudibleCatalogRow(AppModel& model, AudibleCatalogBook book, std::function<void()> onAdded, QWidget* parent = nullptr);

    const AudibleCatalogBook& book() const { return m_book; }
    void add(const QString& status);

private:
    AppModel& m_model;
    AudibleCatalogBook m_book;
    std::function<void()> m_onAdded;
};

// The header line of a group of results: the title, and a value at the far end.
class ResultGroupHeader final : public QWidget {
    Q_OBJECT

public:
    ResultGroupHeader(const QString& title, const QString& value, QWidget* parent = nullptr);
};

// A washed box with a centred message, for a group with nothing to list.
class SearchEmptyView final : public QWidget {
    Q_OBJECT

public:
    explicit SearchEmptyView(const QString& message, QWidget* parent = nullptr);

    QLabel* messageLabel() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message;
};
