/*
 * Builds the help page as a column of at most 680 wide. The column holds a header with the accent
 * symbol and version, text sections, a shortcut list and a footer of flat link buttons. The
 * buttons pass their URL to the LinkOpener. Build values come in through BuildValues, so the
 * version line and links need not come from BundleInfo. The symbol is redrawn in the model's
 * accent each time its settings change.
 */
#include "quorvel_help_view.h"

#include "app_model.h"
#include "bundle_info.h"
#include "focus_ring.h"
#include "return_key.h"
#include "settings_style.h"
#include "symbol_icons.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace {

// Plain text format keeps any text from being read as rich text. secondary recolours only
// WindowText with SettingsStyle's secondary text colour. selectable adds mouse selection.
QLabel* label(const QString& text, int size, QFont::Weight weight, bool secondary, bool selectable = false)
{
    auto* shown = new QLabel(text);
    shown->setTextFormat(Qt::PlainText);
    shown->setWordWrap(true);
    QFont font = shown->font();
    font.setPixelSize(size);
    font.setWeight(weight);
    shown->setFont(font);
    if (secondary) {
        QPalette palette = shown->palette();
        palette.setColor(QPalette::WindowText, SettingsStyle::secondaryText());
        shown->setPalette(palette);
    }
    if (selectable)
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return shown;
}

// A 14-pixel demibold heading over a 13-pixel secondary, selectable body, 7 apart. The body is
// named helpBody so it can be found by object name.
QWidget* textSection(const QString& heading, const QString& body)
{
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);
    column->addWidget(label(heading, 14, QFont::DemiBold, false));
    QLabel* text = label(body, 13, QFont::Normal, true, true);
    text->setObjectName(QStringLiteral("helpBody"));
    column->addWidget(text);
    return holder;
}

}

// Converts BundleInfo's UTF-8 strings. The aggregate's order has to match the struct's fields:
// short version, build number, help page, feedback address.
QuorvelHelpView::BuildValues QuorvelHelpView::BuildValues::ofThisBuild()
{
    return { QString::fromUtf8(BundleInfo::shortVersion), QString::fromUtf8(BundleInfo::buildNumber),
        QString::fromUtf8(BundleInfo::helpPage), QString::fromUtf8(BundleInfo::feedbackAddress) };
}

QString QuorvelHelpView::versionDescription(const QString& shortVersion, const QString& buildNumber)
{
    // An empty value reads "Unknown": ("2.1", "") gives "Version 2.1 (Unknown)".
    auto shown = [](const QString& value) { return value.isEmpty() ? QStringLiteral("Unknown") : value; };
    return QStringLiteral("Version ") + shown(shortVersion) + QStringLiteral(" (") + shown(buildNumber) + QStringLiteral(")");
}

std::optional<QUrl> QuorvelHelpView::feedbackURL(const QString& address)
{
    // An empty or whitespace-only address gives no URL, and the footer then leaves out the
    // feedback link.
    if (address.trimmed().isEmpty())
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    // DecodedMode takes the address literally rather than as percent-encoded text.
    url.setPath(address, QUrl::DecodedMode);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Quorvel Feedback"));
    url.setQuery(query);
    // An address that QUrl rejects also gives no URL.
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> feedbackURL()
{
    return QuorvelHelpView::feedbackURL(QString::fromUtf8(BundleInfo::feedbackAddress));
}

QuorvelHelpView::QuorvelHelpView(AppModel& model, LinkOpener opener, BuildValues values, QWidget* parent)
    : QScrollArea(parent)
    , m_model(&model)
    , m_opener(std::move(opener))
{
    setObjectName(QStringLiteral("quorvel-help"));
    setWindowTitle(QStringLiteral("Quorvel Help"));
    // This matches minimumSizeHint, 580 by 540.
    setMinimumSize(580, 540);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // A resizable widget makes the page follow the viewport's width, so the labels wrap instead of
    // running off to the right.
    setWidgetResizable(true);
    setBackgroundRole(QPalette::Window);
    // No Tab stop (it could show no focus), but it holds the focus when the window opens, so
    // Page Up/Down and the arrows scroll at once; keys the links leave unhandled reach it too.
    setFocusPolicy(Qt::ClickFocus);

    auto* page = new QWidget;
    auto* pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(0, 0, 0, 0);
    auto* column = new QWidget(page);
    column->setObjectName(QStringLiteral("helpColumn"));
    column->setMaximumWidth(680);
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Width beyond the column's stays empty at the right.
    pageRow->addWidget(column, 1);
    pageRow->addStretch(0);
    auto* blocks = new QVBoxLayout(column);
    blocks->setContentsMargins(32, 32, 32, 32);
    blocks->setSpacing(22);

    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    // Filled by updateSymbol with a 38-pixel pixmap centred in this 54-square label.
    m_symbol = new QLabel;
    m_symbol->setFixedSize(54, 54);
    m_symbol->setAlignment(Qt::AlignCenter);
    header->addWidget(m_symbol);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(label(QStringLiteral("Quorvel Help"), 27, QFont::DemiBold, false));
    QLabel* version = label(versionDescription(values.shortVersion, values.buildNumber), 13, QFont::Normal, true);
    version->setObjectName(QStringLiteral("version"));
    titles->addWidget(version);
    header->addLayout(titles, 1);
    blocks->addLayout(header);

    blocks->addWidget(textSection(QStringLiteral("Browse your library"),
        QStringLiteral("Choose Books, Insights, or Audio in the sidebar. Use the status choices to narrow the library, Search to find "
                       "titles and details, and View to choose the current section, shelf, and sort order.")));
    blocks->addWidget(textSection(QStringLiteral("Add and update titles"),
        QStringLiteral("Add Book searches the book catalog and also supports manual entry. Add Audiobook searches Audible and also "
                       "supports manual entry. Open any cover to update its status, rating, and notes.")));
    blocks->addWidget(textSection(QStringLiteral("Sync"),
        QStringLiteral("Sync updates configured Goodreads and Audible information and then refreshes publishing. Quorvel remains the "
                       "source of truth: imports add missing information and advance status conservatively, but never replace your "
                       "existing ratings or notes.")));
    blocks->addWidget(textSection(QStringLiteral("Insights"),
        QStringLiteral("Insights summarizes current reading, yearly progress, reading rhythm, ratings, authors, tags, and recent finishes.")));
    blocks->addWidget(textSection(QStringLiteral("Settings and local data"),
        QStringLiteral("Settings controls appearance, Goodreads, Audible, publishing, backups, and the library location. Quorvel keeps "
                       "its database and artwork locally. You may choose an accessible folder, including a folder managed by iCloud "
                       "Drive, Dropbox, or another cloud service.")));

    auto* shortcuts = new QVBoxLayout;
    shortcuts->setSpacing(7);
    shortcuts->addWidget(label(QStringLiteral("Useful shortcuts"), 14, QFont::DemiBold, false));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(6);
    const QList<QPair<QString, QString>> keys { { QStringLiteral("Ctrl-R"), QStringLiteral("Sync") },
        { QStringLiteral("Shift-Ctrl-B"), QStringLiteral("Back up the Quorvel database") },
        { QStringLiteral("Ctrl-?"), QStringLiteral("Quorvel Help") } };
    for (const auto& [combination, description] : keys) {
        auto* row = new QHBoxLayout;
        row->setSpacing(14);
        QLabel* key = label(combination, 13, QFont::Normal, true, true);
        key->setObjectName(QStringLiteral("shortcutKey"));
        // The key column uses the system's fixed-width font at 13 pixels. The fixed width of 165
        // lines the descriptions up in one column, and no wrap keeps a combination on one line.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(13);
        key->setFont(mono);
        key->setFixedWidth(165);
        key->setWordWrap(false);
        row->addWidget(key);
        QLabel* text = label(description, 13, QFont::Normal, true, true);
        text->setObjectName(QStringLiteral("shortcutDescription"));
        row->addWidget(text, 1);
        rows->addLayout(row);
    }
    shortcuts->addLayout(rows);
    blocks->addLayout(shortcuts);

    auto* line = new QFrame;
    line->setFixedHeight(1);
    // A 1-pixel rule drawn by its style sheet background, black at alpha 28.
    line->setStyleSheet(QStringLiteral("background: rgba(0, 0, 0, 28); border: none;"));
    blocks->addWidget(line);

    auto* footer = new QHBoxLayout;
    // Each link is a flat, borderless push button in the palette's link colour, underlined when
    // focused, with a focus ring. Clicking passes its captured URL to m_opener, and nothing
    // happens when no opener is set.
    auto link = [this](const QString& text, const QUrl& url) {
        auto* button = new QPushButton(text);
        button->setFlat(true);
        button->setAutoDefault(false);
        button->setAccessibleName(text);
        button->setCursor(Qt::PointingHandCursor);
        QFont font = button->font();
        font.setPixelSize(12);
        button->setFont(font);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: palette(link); padding: 0px; }"
                                             "QPushButton:focus { text-decoration: underline; }"));
        FocusRing::attach(button, 3);
        connect(button, &QPushButton::clicked, this, [this, url] {
            if (m_opener)
                m_opener(url);
        });
        return button;
    };
    footer->addWidget(link(QStringLiteral("Open Complete Help"), QUrl(values.helpPage)));
    footer->addStretch(1);
    // The feedback link is added only when the address forms a URL.
    if (const std::optional<QUrl> feedback = feedbackURL(values.feedbackAddress))
        footer->addWidget(link(QStringLiteral("Send Feedback…"), *feedback));
    blocks->addLayout(footer);
    // The trailing stretch keeps the blocks at the top when the page is taller than they are.
    blocks->addStretch(1);

    setWidget(page);
    // The symbol is drawn once now and then redrawn on each settingsChanged, so an accent change
    // shows while the window is open.
    connect(&model, &AppModel::settingsChanged, this, &QuorvelHelpView::updateSymbol);
    updateSymbol();
}

void QuorvelHelpView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Takes the focus only when nothing in the window holds it, so focus already placed elsewhere
    // is kept.
    if (!window()->focusWidget())
        setFocus(Qt::OtherFocusReason);
}

void QuorvelHelpView::keyPressEvent(QKeyEvent* event)
{
    // Keys that ReturnKey does not handle go on to the scroll area's own scrolling.
    if (!ReturnKey::pressFocusedButton(this, event))
        QScrollArea::keyPressEvent(event);
}

void QuorvelHelpView::updateSymbol()
{
    // m_model is a QPointer, so once the model is gone the symbol keeps its last pixmap.
    if (!m_model)
        return;
    m_symbol->setPixmap(SymbolIcons::pixmap(QStringLiteral("book.pages.fill"), 38, m_model->accentColor(), 2.0, 300));
    // Records the accent drawn, readable on the label as its "accent" property.
    m_symbol->setProperty("accent", m_model->accentColor());
}
