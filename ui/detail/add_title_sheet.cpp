/*
 * Builds the frame shared by the add-title sheets: a header with two heading lines and a mode
 * button, then a stack whose page 0 is the catalog search and page 1 the manual form. On the
 * search page a second stack holds three pages: searching (index 0), the message-or-prompt panel
 * (index 1) and the scrolling result rows (index 2). search() checks the query, cancels any
 * running search through its token, resets the state and hands the query to the subclass;
 * finishSearch() records the outcome, and refreshResultArea() maps resultState() to a page.
 * Subclasses must call buildManualForm last: it fills the manual page, wires Cancel and add, and
 * makes the first result-area refresh, which calls the pure virtual resultCount().
 */
#include "add_title_sheet.h"

#include "add_title_controls.h"
#include "app_model.h"
#include "detail_style.h"
#include "input_guard.h"
#include "return_key.h"
#include "sheet_parts.h"
#include "spinner.h"
#include "string_extensions.h"
#include "symbol_icons.h"
#include "text_field_chrome.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// runSearch passes this to finishSearch when the service returns an empty list, so an empty search
// shows the message panel instead of the prompt.
const QString AddTitleSheet::noMatchMessage = u"No matching titles were found."_s;

namespace {

// search() sets this and shows it without calling the service when the trimmed query counts fewer
// than two by userCharacterCount.
const QString shortQueryMessage = u"Enter at least two characters."_s;

// The large symbol of the empty-state panel.
class PanelSymbol final : public QWidget {
public:
    explicit PanelSymbol(QWidget* parent)
        : QWidget(parent)
    {
        // paintEvent scales the symbol to this whole 44 by 44 rect.
        setFixedSize(44, 44);
    }
    void setName(const QString& name)
    {
        m_name = name;
        // The name is read only in paintEvent, so a repaint is scheduled for it to show.
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        SymbolIcons::paint(painter, QRectF(rect()), m_name, DetailStyle::secondary());
    }

private:
    QString m_name;
};

// The manual form: Return presses the focused button (Cancel, a half star), else triggers the
// add button while it is enabled. Text areas keep Return for their own line breaks.
class ManualPage final : public QWidget {
public:
    // addButton stays null until buildManualForm sets it; until then Return falls through to the
    // base handler.
    explicit ManualPage(QWidget* parent)
        : QWidget(parent)
    {
    }
    QPushButton* addButton = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // A focused button such as Cancel is checked first, so Return on it never also adds.
        if (ReturnKey::pressFocusedButton(this, event))
            return;
        // Return is accepted even while the add button is disabled, so it does not travel on to
        // the parent widgets.
        if (ReturnKey::isReturn(event) && addButton) {
            if (addButton->isEnabled())
                addButton->click();
            event->accept();
            return;
        }
        // Every other key goes to the base handler.
        QWidget::keyPressEvent(event);
    }
};

}

// m_texts is filled in the initializer list before makeHeader and makeSearchPage read its
// placeholder and searching text. The manual page is added empty as stack index 1; buildManualForm
// fills it later.
AddTitleSheet::AddTitleSheet(AppModel& model, std::function<void()> close, AddTitleTexts texts, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_close(std::move(close))
    , m_texts(std::move(texts))
{
    SheetParts::prepareSheet(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 62, 24, 24);
    column->setSpacing(16);
    column->addWidget(makeHeader());
    m_modes = new QStackedWidget(this);
    m_modes->addWidget(makeSearchPage());
    m_manualPage = new ManualPage(m_modes);
    m_modes->addWidget(m_manualPage);
    column->addWidget(m_modes, 1);
    refreshHeader();
}

AddTitleSheet::~AddTitleSheet()
{
    // Cancelling the last search's token lets a service call still running stop; the coroutine
    // also checks its QPointer to the sheet before touching it.
    if (m_searchTask)
        m_searchTask->cancel();
}

QWidget* AddTitleSheet::makeHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    m_heading = SheetParts::makeText(QString(), 15, QFont::DemiBold, false, header);
    m_headingLine = SheetParts::makeText(QString(), 12, QFont::Normal, true, header);
    texts->addWidget(m_heading);
    texts->addWidget(m_headingLine);
    row->addLayout(texts);
    row->addStretch(1);
    m_modeButton = new CatalogControlButton(u"Enter Manually"_s, false, header);
    connect(m_modeButton, &QAbstractButton::clicked, this, &AddTitleSheet::switchMode);
    row->addWidget(m_modeButton, 0, Qt::AlignTop);
    return header;
}

QWidget* AddTitleSheet::makeSearchPage()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    m_searchBar = new CatalogSearchBar(m_texts.placeholder, page);
    connect(m_searchBar, &CatalogSearchBar::action, this, &AddTitleSheet::search);
    column->addWidget(m_searchBar);
    auto* divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(u"color: rgba(0, 0, 0, 0.12);"_s);
    SheetParts::hideFromAccessibility(divider);
    column->addWidget(divider);

    // The order of the three pages added below fixes the indices 0, 1 and 2 that refreshResultArea
    // switches between.
    m_resultArea = new QStackedWidget(page);
    // Searching.
    auto* searching = new QWidget(m_resultArea);
    auto* searchingColumn = new QVBoxLayout(searching);
    // The stretches before and after centre the spinner and its label vertically.
    searchingColumn->addStretch(1);
    searchingColumn->setSpacing(12);
    searchingColumn->addWidget(new Spinner(Spinner::Size::regular, searching), 0, Qt::AlignHCenter);
    m_searchingLabel = SheetParts::makeText(m_texts.searchingText, 13, QFont::Normal, true, searching);
    searchingColumn->addWidget(m_searchingLabel, 0, Qt::AlignHCenter);
    searchingColumn->addStretch(1);
    m_resultArea->addWidget(searching);
    // Message or prompt.
    m_panel = new QWidget(m_resultArea);
    auto* panelColumn = new QVBoxLayout(m_panel);
    panelColumn->addStretch(1);
    panelColumn->setSpacing(8);
    m_panelSymbol = new PanelSymbol(m_panel);
    panelColumn->addWidget(m_panelSymbol, 0, Qt::AlignHCenter);
    m_panelTitle = SheetParts::makeText(QString(), 17, QFont::Bold, false, m_panel);
    m_panelTitle->setAlignment(Qt::AlignCenter);
    panelColumn->addWidget(m_panelTitle);
    m_panelDescription = SheetParts::makeText(QString(), 13, QFont::Normal, true, m_panel);
    m_panelDescription->setAlignment(Qt::AlignCenter);
    m_panelDescription->setWordWrap(true);
    panelColumn->addWidget(m_panelDescription);
    panelColumn->addStretch(1);
    m_resultArea->addWidget(m_panel);
    // Results.
    auto* scroll = new QScrollArea(m_resultArea);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent; setWidget below reparents it into the scroll area.
    m_rowsHolder = new QWidget;
    m_rowsHolder->setAutoFillBackground(false);
    auto* rows = new QVBoxLayout(m_rowsHolder);
    rows->setContentsMargins(0, 1, 0, 1);
    rows->setSpacing(10);
    // This trailing stretch keeps the rows at the top. showRows inserts rows before it from index
    // 0, and resultRows skips it because it holds no widget.
    rows->addStretch(1);
    scroll->setWidget(m_rowsHolder);
    m_resultArea->addWidget(scroll);
    column->addWidget(m_resultArea, 1);
    return page;
}

void AddTitleSheet::buildManualForm(int columnSpacing, int bottomSpacerMinimum)
{
    auto* column = new QVBoxLayout(m_manualPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(columnSpacing);
    auto* left = new QVBoxLayout;
    left->setSpacing(12);
    auto* right = new QVBoxLayout;
    right->setSpacing(12);
    fillManualColumns(left, right);
    left->addStretch(1);
    right->addStretch(1);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    column->addLayout(columns);
    // The fixed spacing is the least gap above the buttons; the stretch after it takes any extra
    // height.
    column->addSpacing(bottomSpacerMinimum);
    column->addStretch(1);

    auto* buttons = new QHBoxLayout;
    m_cancel = SheetParts::makeBorderedButton(u"Cancel"_s, m_manualPage);
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_close(); });
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_add = SheetParts::makeProminentButton(m_texts.addButton, m_manualPage);
    connect(m_add, &QPushButton::clicked, this, [this] { add(); });
    buttons->addWidget(m_add);
    column->addLayout(buttons);
    // m_manualPage was made as a ManualPage in the constructor, so the cast reaches its addButton
    // field; from here Return in the form triggers add.
    static_cast<ManualPage*>(m_manualPage)->addButton = m_add;
    refreshAddButton();
    // The sheet is whole now: the result area can ask it for its results.
    refreshResultArea();
}

void AddTitleSheet::refreshAddButton()
{
    // Does nothing before buildManualForm creates the button.
    if (m_add)
        m_add->setEnabled(canAdd());
}

// The checks run in priority order. A running search shows the spinner even if a message is set. A
// failure text, or the no-match text from an empty result, shows the message panel. Otherwise rows
// show when resultCount() is above zero, and the prompt shows last.
AddTitleSheet::ResultState AddTitleSheet::resultState() const
{
    if (m_isSearching)
        return ResultState::searching;
    if (m_errorMessage)
        return ResultState::message;
    if (resultCount() > 0)
        return ResultState::results;
    return ResultState::prompt;
}

QString AddTitleSheet::panelTitle() const
{
    return m_panelTitle->text();
}

QString AddTitleSheet::panelDescription() const
{
    return m_panelDescription->text();
}

QList<QWidget*> AddTitleSheet::resultRows() const
{
    // Only items that hold a widget are kept, in layout order, so the trailing stretch is left
    // out.
    QList<QWidget*> rows;
    auto* layout = m_rowsHolder->layout();
    for (int i = 0; i < layout->count(); ++i) {
        if (QWidget* row = layout->itemAt(i)->widget())
            rows.append(row);
    }
    return rows;
}

void AddTitleSheet::search()
{
    const QString q = m_searchBar->query().trimmed();
    // For example "a " trims to "a", which counts below two: the short-query message shows, the
    // results are cleared, and the method returns before the search task or the searching flag is
    // touched.
    if (userCharacterCount(q) < 2) {
        m_errorMessage = shortQueryMessage;
        clearResults();
        showRows({});
        refreshResultArea();
        return;
    }
    // The previous search is cancelled first, so when its coroutine resumes it sees its token
    // cancelled and stores nothing.
    if (m_searchTask)
        m_searchTask->cancel();
    m_isSearching = true;
    m_errorMessage.reset();
    clearResults();
    showRows({});
    // A fresh token per search; a copy is kept so a newer search or the destructor can cancel it.
    const CancellationToken token;
    m_searchTask = token;
    // Refreshing before startSearch shows the spinner and sets the search bar to searching before
    // the service call starts.
    refreshResultArea();
    startSearch(q, token);
}

void AddTitleSheet::finishSearch(const std::optional<QString>& message, const CancellationToken& token)
{
    // The message only overwrites when present; search() already reset m_errorMessage, so a
    // successful search leaves it empty.
    if (message)
        m_errorMessage = message;
    // A cancelled token leaves the searching flag alone, so the end of a superseded search cannot
    // turn off the spinner of the newer one.
    if (!token.isCancelled())
        m_isSearching = false;
    refreshResultArea();
}

void AddTitleSheet::showRows(const QList<QWidget*>& rows)
{
    auto* layout = static_cast<QVBoxLayout*>(m_rowsHolder->layout());
    // Old rows leave the layout at once but are deleted later via deleteLater; showRows({}) just
    // empties the list.
    for (QWidget* old : resultRows()) {
        layout->removeWidget(old);
        old->deleteLater();
    }
    int at = 0;
    for (QWidget* row : rows) {
        // Each new row is reparented into the holder and inserted in order before the trailing
        // stretch.
        row->setParent(m_rowsHolder);
        layout->insertWidget(at++, row);
    }
}

void AddTitleSheet::refreshResultArea()
{
    // The search bar is told first, so its button follows the same searching flag as the pages.
    m_searchBar->setSearching(m_isSearching);
    switch (resultState()) {
    case ResultState::searching:
        m_resultArea->setCurrentIndex(0);
        break;
    case ResultState::message:
        static_cast<PanelSymbol*>(m_panelSymbol)->setName(u"exclamationmark.triangle"_s);
        m_panelTitle->setText(m_texts.failureTitle);
        // resultState() chooses message only while m_errorMessage holds a value.
        m_panelDescription->setText(*m_errorMessage);
        m_resultArea->setCurrentIndex(1);
        break;
    case ResultState::results:
        // The rows themselves were already placed by the subclass through showRows.
        m_resultArea->setCurrentIndex(2);
        break;
    case ResultState::prompt:
        static_cast<PanelSymbol*>(m_panelSymbol)->setName(m_texts.promptSymbol);
        m_panelTitle->setText(m_texts.promptTitle);
        m_panelDescription->setText(m_texts.promptDescription);
        m_resultArea->setCurrentIndex(1);
        break;
    }
}

void AddTitleSheet::refreshHeader()
{
    m_heading->setText(m_entersManually ? m_texts.manualHeading : m_texts.searchHeading);
    m_headingLine->setText(m_entersManually ? m_texts.manualLine : m_texts.searchLine);
    // Search mode always shows the fixed "Enter Manually" text; manual mode shows the sheet's own
    // searchModeButton text.
    m_modeButton->setText(m_entersManually ? m_texts.searchModeButton : u"Enter Manually"_s);
    m_modeButton->setAccessibleName(m_modeButton->text());
    // The button's size hint depends on its text, so the layout is asked to measure it again.
    m_modeButton->updateGeometry();
    m_modes->setCurrentIndex(m_entersManually ? 1 : 0);
}

void AddTitleSheet::switchMode()
{
    m_entersManually = !m_entersManually;
    // The other mode's controls take the place of the ones aimed at.
    InputGuard::noteScreenChange();
    refreshHeader();
    // Search mode focuses the search field; manual mode focuses what manualFocus() returns, and a
    // null there leaves the focus where it is.
    if (!m_entersManually)
        m_searchBar->field()->setFocus(Qt::OtherFocusReason);
    else if (QWidget* target = manualFocus())
        target->setFocus(Qt::OtherFocusReason);
}

void AddTitleSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show focuses the search field; later shows keep the focus where it was.
    if (!m_focusedOnce) {
        m_focusedOnce = true;
        m_searchBar->field()->setFocus(Qt::OtherFocusReason);
    }
}
