#pragma once

#include "cancellation_token.h"
#include "quorvel_error.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <optional>

class AppModel;
class CatalogControlButton;
class CatalogSearchBar;
class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

// What an add-title sheet does not share with the other: its texts.
struct AddTitleTexts final {
    QString searchHeading;
    QString manualHeading;
    QString searchLine;
    QString manualLine;
    QString searchModeButton;
    QString placeholder;
    QString searchingText;
    QString failureTitle;
    QString promptTitle;
    QString promptSymbol;
    QString promptDescription;
    QString addButton;
};

// The frame both add-title sheets share: the header with the mode button, the catalog search
// (search bar, the searching / message / results / prompt states) and the manual form's frame
// (its two columns, Cancel and the add button, which Return from a field triggers while
// enabled). A search runs the blocking service off the main thread; a newer search or the
// sheet's end cancels it, and a cancelled search changes nothing.
class AddTitleSheet : public QWidget {
    Q_OBJECT

public:
    ~AddTitleSheet() override;

    // Which result state shows.
    enum class ResultState { searching, message, results, prompt };
    ResultState resultState() const;

    // The search operation of the search bar's action.
    void search();
    // Flips between search and manual mode.
    void switchMode();

    bool entersManually() const { return m_entersManually; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    virtual qsizetype resultCount() const = 0;

    CatalogSearchBar* searchBar() const { return m_searchBar; }
    CatalogControlButton* modeButton() const { return m_modeButton; }
    QLabel* heading() const { return m_heading; }
    QLabel* headingLine() const { return m_headingLine; }
    // The title and description of the message or prompt panel shown.
    QString panelTitle() const;
    QString panelDescription() const;
    QLabel* searchingLabel() const { return m_searchingLabel; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* addButton() const { return m_add; }
    // The rows of the results, in order.
    QList<QWidget*> resultRows() const;

protected:
    AddTitleSheet(AppModel& model, std::function<void()> close, AddTitleTexts texts, QWidget* parent);

    // Builds the manual form's columns into the two layouts and the add button's enabled rule;
    // the last step of each sheet's construction.
    void buildManualForm(int columnSpacing, int bottomSpacerMinimum);
    virtual void fillManualColumns(QVBoxLayout* left, QVBoxLayout* right) = 0;
    // Whether the add button is enabled for the fields now.
    virtual bool canAdd() const = 0;
    void refreshAddButton();
    virtual void add() = 0;
    // Where the focus goes on entering manual mode; null: it stays.
    virtual QWidget* manualFocus() const = 0;

    // Starts the service call for q; done by each sheet with its own result type.
    virtual void startSearch(const QString& q, CancellationToken token) = 0;
    virtual void clearResults() = 0;
    // Shows the rows of the results the sheet holds.
    void showRows(const QList<QWidget*>& rows);

    // Runs service(q, 8, token) off the main thread; then, unless cancelled or gone, hands the
    // results to store and ends the search.
    template <class Result, class Sheet>
    static void runSearch(Sheet* sheet, QString q, CancellationToken token,
        QList<Result> (*service)(const QString&, qint64, const CancellationToken&),
        void (Sheet::*store)(QList<Result>))
    {
        [](QPointer<Sheet> sheet, QString q, CancellationToken token,
            QList<Result> (*service)(const QString&, qint64, const CancellationToken&),
            void (Sheet::*store)(QList<Result>)) -> QCoro::Task<> {
            std::optional<QList<Result>> results;
            QString failure;
            try {
                // Named first: GCC 12 destroys a capturing temporary inside co_await twice.
                QFuture<QList<Result>> searching
                    = QtConcurrent::run([q, token, service] { return service(q, resultLimit, token); });
                results = co_await searching;
            } catch (...) {
                failure = errorDescription(std::current_exception());
            }
            if (token.isCancelled() || !sheet)
                co_return;
            if (results) {
                const bool empty = results->isEmpty();
                (sheet->*store)(std::move(*results));
                sheet->finishSearch(empty ? std::optional<QString>(noMatchMessage) : std::nullopt, token);
            } else {
                sheet->finishSearch(failure, token);
            }
        }(QPointer<Sheet>(sheet), std::move(q), std::move(token), service, store);
    }

    // The search ended: message (none, or the failure's text), searching off unless cancelled.
    void finishSearch(const std::optional<QString>& message, const CancellationToken& token);
    void refreshResultArea();

    void showEvent(QShowEvent* event) override;

    AppModel& m_model;
    std::function<void()> m_close;

    static constexpr qint64 resultLimit = 8;
    static const QString noMatchMessage;

private:
    QWidget* makeHeader();
    QWidget* makeSearchPage();
    void refreshHeader();

    AddTitleTexts m_texts;
    bool m_isSearching = false;
    std::optional<QString> m_errorMessage;
    std::optional<CancellationToken> m_searchTask;
    bool m_entersManually = false;
    bool m_focusedOnce = false;

    QLabel* m_heading = nullptr;
    QLabel* m_headingLine = nullptr;
    CatalogControlButton* m_modeButton = nullptr;
    QStackedWidget* m_modes = nullptr;
    CatalogSearchBar* m_searchBar = nullptr;
    QStackedWidget* m_resultArea = nullptr;
    QLabel* m_searchingLabel = nullptr;
    QWidget* m_panel = nullptr;
    QLabel* m_panelTitle = nullptr;
    QLabel* m_panelDescription = nullptr;
    QWidget* m_panelSymbol = nullptr;
    QWidget* m_rowsHolder = nullptr;
    QWidget* m_manualPage = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_add = nullptr;
};
