/*
 * Draws the application's sidebar and keeps its rows in step with the model: a title with a
 * symbol, a search field, LIBRARY rows for the sections, STATUS rows for the shelves, and the Sync
 * and Settings buttons. The constructor makes every row once in the order of the tables below. Row
 * clicks call the model's setters, and the model's change signals call the refresh methods.
 * refreshRows() fills the visible-row lists from the full lists by table index, and selectedRow(),
 * firstFocusWidget() and keepFocusOnSelectedRow() rely on those visible lists. applyLook() works
 * out colours from the sidebar appearance and the theme and passes them, with the font, to each
 * child, while paintEvent() fills the panel behind them.
 */
#include "quorvel_sidebar.h"

#include "app_model.h"
#include "focus_handoff.h"
#include "focus_placement.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Scales the colour's existing alpha rather than replacing it. For example, an alpha of 0.5 with
// an opacity of 0.62 gives 0.31, and an opaque colour ends up at exactly the given opacity.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

// The application symbol beside the sidebar's title.
class HeaderSymbol final : public QWidget {
public:
    explicit HeaderSymbol(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(24, 24);
    }
    QColor color;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        paintSidebarSymbol(painter, rect(), QStringLiteral("book.pages.fill"), 20, color, QFont::DemiBold);
    }
};

// Entry i of tabRows describes m_allLibraryRows[i]. refreshRows() and refreshSelection() depend on
// that pairing.
struct TabRow {
    LibraryTab tab;
    const char* title;
    const char* symbol;
};

// The LIBRARY rows in order; Books and Audio only while their sections are shown.
const TabRow tabRows[] = {
    { LibraryTab::books, "Books", "books.vertical" },
    { LibraryTab::insights, "Insights", "chart.bar.xaxis" },
    { LibraryTab::audio, "Audio", "headphones" },
};

// Entry i of shelfOrder describes m_allStatusRows[i]. Its order differs from the View menu's own
// shelf table.
struct ShelfRow {
    LibraryShelf shelf;
    const char* symbol;
};

// The STATUS rows in order; hidden only on the Books tab.
const ShelfRow shelfOrder[] = {
    { LibraryShelf::all, "square.grid.2x2" },
    { LibraryShelf::active, "book.pages" },
    { LibraryShelf::toRead, "arrow.right.circle" },
    { LibraryShelf::read, "checkmark.circle" },
    { LibraryShelf::didNotFinish, "xmark.circle" },
    { LibraryShelf::hidden, "eye.slash" },
};

}

QuorvelSidebar::QuorvelSidebar(AppModel& model, std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_openSettings(std::move(openSettings))
    , m_theme(Theme::forModel(model))
    , m_font(model.settings().interfaceFont)
{
    installSidebarAccessibility();
    setObjectName(QStringLiteral("sidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(17, 18, 17, 16);
    header->setSpacing(10);
    m_headerSymbol = new HeaderSymbol(this);
    m_headerTitle = new QLabel(QStringLiteral("Quorvel"), this);
    m_headerTitle->setTextFormat(Qt::PlainText);
    header->addWidget(m_headerSymbol);
    header->addWidget(m_headerTitle);
    header->addStretch();
    column->addLayout(header);

    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(12, 0, 12, 18);
    m_search = new SidebarSearchField(this);
    // The field keeps its space while hidden, so the rows below it do not move up when the
    // Insights tab hides it.
    QSizePolicy keepsPlace = m_search->sizePolicy();
    keepsPlace.setRetainSizeWhenHidden(true);
    m_search->setSizePolicy(keepsPlace);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);
    // Only the field's textEdited signal feeds the model. refreshSearch() writes the model's text
    // back into the field with setText().
    connect(m_search, &SidebarSearchField::textEdited, this, [this](const QString& text) { m_model.setSearchText(text); });

    // The rows are made once and only shown, hidden, retitled and reselected afterwards: a row
    // chosen from the keyboard must outlive its own click and keep the focus.
    m_libraryCaption = new SidebarSectionLabel(QStringLiteral("LIBRARY"), this);
    column->addWidget(m_libraryCaption);
    m_libraryBox = new QWidget(this);
    auto* libraryLayout = new QVBoxLayout(m_libraryBox);
    libraryLayout->setContentsMargins(8, 0, 8, 0);
    libraryLayout->setSpacing(3);
    for (const TabRow& row : tabRows) {
        auto* button = new SidebarNavigationButton(
            QString::fromLatin1(row.title), QString::fromLatin1(row.symbol), m_libraryBox);
        const LibraryTab target = row.tab;
        // A click only asks the model for the tab. The model's selectedTabChanged signal then
        // updates the rows, the selection and the focus.
        connect(button, &QAbstractButton::clicked, this, [this, target] { m_model.setSelectedTab(target); });
        libraryLayout->addWidget(button);
        m_allLibraryRows.append(button);
    }
    column->addWidget(m_libraryBox);

    m_statusCaption = new SidebarSectionLabel(QStringLiteral("STATUS"), this);
    m_statusCaption->setContentsMargins(17, 20, 17, 7);
    column->addWidget(m_statusCaption);
    m_statusBox = new QWidget(this);
    auto* statusLayout = new QVBoxLayout(m_statusBox);
    statusLayout->setContentsMargins(8, 0, 8, 0);
    statusLayout->setSpacing(3);
    for (const ShelfRow& row : shelfOrder) {
        auto* button = new SidebarNavigationButton(
            row.shelf.label(LibraryTab::books), QString::fromLatin1(row.symbol), m_statusBox);
        const LibraryShelf target = row.shelf;
        connect(button, &QAbstractButton::clicked, this, [this, target] { m_model.setSelectedShelf(target); });
        statusLayout->addWidget(button);
        m_allStatusRows.append(button);
    }
    column->addWidget(m_statusBox);

    // The fixed gap followed by the stretch pushes the Sync and Settings buttons to the bottom of
    // the column.
    column->addSpacing(16);
    column->addStretch(1);

    auto* buttons = new QWidget(this);
    auto* buttonLayout = new QVBoxLayout(buttons);
    buttonLayout->setContentsMargins(8, 0, 8, 12);
    buttonLayout->setSpacing(3);
    // Both utility buttons read the time through the model's clock.
    auto clock = [this] { return m_model.clock().now(); };
    m_sync = new SidebarUtilityButton(QStringLiteral("Sync"), QStringLiteral("arrow.triangle.2.circlepath"), clock, buttons);
    m_settings = new SidebarUtilityButton(QStringLiteral("Settings"), QStringLiteral("gearshape"), clock, buttons);
    buttonLayout->addWidget(m_sync);
    buttonLayout->addWidget(m_settings);
    column->addWidget(buttons);
    connect(m_sync, &QAbstractButton::clicked, this, [this] {
        // Not awaited: the button returns at once and the model guards a second start.
        m_model.synchronizeAll();
    });
    connect(m_settings, &QAbstractButton::clicked, this, [this] {
        if (m_openSettings)
            m_openSettings();
    });

    // On a settings change the font is read again from the settings, while setTheme() takes it
    // from the theme, so whichever of the two runs last decides the font.
    connect(&m_model, &AppModel::settingsChanged, this, [this] {
        m_font = m_model.settings().interfaceFont;
        refreshRows();
        applyLook();
    });
    connect(&m_model, &AppModel::selectedTabChanged, this, &QuorvelSidebar::refreshRows);
    // Slots run in the order they were connected, so refreshRows() has rebuilt the visible rows
    // before this one looks among them.
    connect(&m_model, &AppModel::selectedTabChanged, this, &QuorvelSidebar::keepFocusOnSelectedRow);
    connect(&m_model, &AppModel::selectedShelfChanged, this, &QuorvelSidebar::refreshSelection);
    connect(&m_model, &AppModel::searchTextChanged, this, &QuorvelSidebar::refreshSearch);
    connect(&m_model, &AppModel::isWorkingChanged, this, &QuorvelSidebar::refreshButtons);
    connect(&m_model, &AppModel::isSyncingAllChanged, this, &QuorvelSidebar::refreshButtons);

    // These calls give the rows, buttons and colours their first state. After them, the tab chain
    // is set once over every widget.
    refreshRows();
    refreshButtons();
    applyLook();
    fixTabOrder();
}

void QuorvelSidebar::setTheme(const Theme& theme)
{
    m_theme = theme;
    m_font = theme.fontChoice();
    applyLook();
}

// There are two sets of colours. When usesDarkForeground() is true, the set is built from white
// with black for one field. Otherwise it is built from the ink colour and the theme's wash. The
// third and fourth colours are the same in both sets.
SidebarColors QuorvelSidebar::colors(SidebarAppearance appearance, const Theme& theme)
{
    const QColor ink = quorvelInk();
    const QColor white(Qt::white);
    if (appearance.usesDarkForeground()) {
        return SidebarColors { white, withOpacity(white, 0.62), ink, withOpacity(ink, 0.55), withOpacity(white, 0.92),
            withOpacity(QColor(Qt::black), 0.12), withOpacity(white, 0.16), withOpacity(white, 0.08) };
    }
    return SidebarColors { ink, withOpacity(ink, 0.62), ink, withOpacity(ink, 0.55), theme.wash(0.018),
        withOpacity(theme.wash(0.24), 0.75), theme.wash(0.24), theme.wash(0.07) };
}

// Glass gets an invalid colour, which paintEvent() takes as the cue to paint the wash and the
// gradient instead of a solid fill.
QColor QuorvelSidebar::background(SidebarAppearance appearance)
{
    switch (appearance) {
    case SidebarAppearance::snow:
        return QColor(247, 247, 242);
    case SidebarAppearance::fjord:
        return QColor(66, 111, 131);
    case SidebarAppearance::pine:
        return QColor(38, 79, 71);
    case SidebarAppearance::cabin:
        return QColor(203, 93, 82);
    case SidebarAppearance::glass:
        break;
    }
    return QColor();
}

// Order of preference: the search field while it is visible (that is, off Insights), then the
// first visible LIBRARY row, and Sync only when no LIBRARY row is listed.
QWidget* QuorvelSidebar::firstFocusWidget() const
{
    if (m_search->isVisible())
        return m_search->lineEdit();
    return m_libraryRows.isEmpty() ? static_cast<QWidget*>(m_sync) : m_libraryRows.first();
}

QWidget* QuorvelSidebar::lastFocusWidget() const
{
    return m_settings;
}

void QuorvelSidebar::refreshRows()
{
    const LibraryTab tab = m_model.selectedTab();
    const SettingsSnapshot& settings = m_model.settings();
    const bool insights = tab == LibraryTab::insights;

    m_libraryRows.clear();
    for (qsizetype index = 0; index < m_allLibraryRows.size(); ++index) {
        const TabRow& row = tabRows[index];
        const bool present = row.tab == LibraryTab::books ? settings.showBooksSection
            : row.tab == LibraryTab::audio                ? settings.showAudioSection
                                                          : true;
        SidebarNavigationButton* button = m_allLibraryRows.at(index);
        button->setHidden(!present);
        if (present)
            m_libraryRows.append(button);
    }

    m_statusCaption->setVisible(!insights);
    m_statusBox->setVisible(!insights);
    m_statusRows.clear();
    for (qsizetype index = 0; index < m_allStatusRows.size(); ++index) {
        const LibraryShelf shelf = shelfOrder[index].shelf;
        SidebarNavigationButton* button = m_allStatusRows.at(index);
        // STATUS rows are shown only off Insights, and the hidden shelf's row only on Books. For
        // example, Audio shows five of the six rows. On Insights the titles are left as they were.
        const bool present = !insights && (shelf != LibraryShelf::hidden || tab == LibraryTab::books);
        if (!insights)
            button->setTitle(shelf.label(tab));
        button->setHidden(!present);
        if (present)
            m_statusRows.append(button);
    }

    // On Insights the field keeps its place but is invisible, inert and unseen by accessibility.
    m_search->setVisible(!insights);
    m_search->setEnabled(!insights);
    m_search->setPrompt(tab == LibraryTab::audio ? QStringLiteral("Search library & Audible") : QStringLiteral("Search library"));
    // The shown rows may have changed, so the search text and the row selection are brought up to
    // date as well.
    refreshSearch();
    refreshSelection();
}

// Runs once, because the widgets never change. Each call links a widget to the one after it, from
// the search edit and its clear button through every row to Settings.
void QuorvelSidebar::fixTabOrder()
{
    // Hidden rows stay in the chain; focus passes over them.
    QList<QWidget*> chain { m_search->lineEdit(), m_search->clearButton() };
    for (SidebarNavigationButton* row : m_allLibraryRows)
        chain.append(row);
    for (SidebarNavigationButton* row : m_allStatusRows)
        chain.append(row);
    chain.append(m_sync);
    chain.append(m_settings);
    for (qsizetype index = 1; index < chain.size(); ++index)
        QWidget::setTabOrder(chain.at(index - 1), chain.at(index));
}

// Every row is marked, hidden ones included, by comparing its table entry with the model's tab or
// shelf.
void QuorvelSidebar::refreshSelection()
{
    const LibraryTab tab = m_model.selectedTab();
    for (qsizetype index = 0; index < m_allLibraryRows.size(); ++index)
        m_allLibraryRows.at(index)->setSelected(tabRows[index].tab == tab);
    for (qsizetype index = 0; index < m_allStatusRows.size(); ++index)
        m_allStatusRows.at(index)->setSelected(shelfOrder[index].shelf == m_model.selectedShelf());
}

// Acts only when the focus is already on a LIBRARY row, such as after choosing a tab from the
// keyboard. It then gives the focus to the newly selected visible row. Focus anywhere else, the
// search field for instance, is left where it is.
void QuorvelSidebar::keepFocusOnSelectedRow()
{
    QWidget* focus = window()->focusWidget();
    if (std::find(m_allLibraryRows.cbegin(), m_allLibraryRows.cend(), focus) == m_allLibraryRows.cend())
        return;
    for (SidebarNavigationButton* row : std::as_const(m_libraryRows)) {
        if (row->isSelected() && row != focus)
            FocusPlacement::give(row);
    }
}

void QuorvelSidebar::refreshSearch()
{
    m_search->setText(m_model.searchText());
}

void QuorvelSidebar::refreshButtons()
{
    m_sync->setSpinning(m_model.isSyncingAll());
    // While it waits, Sync's focus rests on the selected row, where a key changes nothing.
    FocusHandoff::setEnabled(m_sync, !m_model.isWorking(), selectedRow());
}

// STATUS rows are searched first, so off Insights the selected shelf's row wins. A row must really
// be visible on screen, so before the window is shown this returns null.
SidebarNavigationButton* QuorvelSidebar::selectedRow() const
{
    for (SidebarNavigationButton* row : m_statusRows + m_libraryRows) {
        if (row->isSelected() && row->isVisible())
            return row;
    }
    return nullptr;
}

void QuorvelSidebar::applyLook()
{
    const SidebarAppearance appearance = m_model.settings().sidebarAppearance;
    m_colors = colors(appearance, m_theme);
    // m_headerSymbol is made as a HeaderSymbol in the constructor, which this cast relies on. The
    // update() then repaints it in the new foreground colour.
    static_cast<HeaderSymbol*>(m_headerSymbol)->color = m_colors.foreground;
    m_headerSymbol->update();
    m_headerTitle->setFont(m_font.font(22, QFont::DemiBold));
    QPalette palette = m_headerTitle->palette();
    palette.setColor(QPalette::WindowText, m_colors.foreground);
    m_headerTitle->setPalette(palette);
    m_search->setLook(m_colors, m_font);
    m_libraryCaption->setLook(m_colors, m_font);
    m_statusCaption->setLook(m_colors, m_font);
    for (SidebarNavigationButton* row : m_allLibraryRows + m_allStatusRows)
        row->setLook(m_colors, m_font);
    m_sync->setLook(m_colors, m_font);
    m_settings->setLook(m_colors, m_font);
    update();
}

void QuorvelSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const SidebarAppearance appearance = m_model.settings().sidebarAppearance;
    const QColor solid = background(appearance);
    // A solid appearance fills the panel and stops here. Only glass goes on to the layered fill
    // below.
    if (solid.isValid()) {
        painter.fillRect(rect(), solid);
        return;
    }
    // Glass: the window's light wash as the material, then the gradient over it.
    painter.fillRect(rect(), m_theme.wash(0.012));
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0.0, withOpacity(QColor(Qt::white), 0.10));
    gradient.setColorAt(0.5, withOpacity(m_theme.accent(), 0.035));
    gradient.setColorAt(1.0, withOpacity(QColor(Qt::black), 0.02));
    painter.fillRect(rect(), gradient);
}
