/*
 * A non-modal, fixed-size settings dialog. A segmented picker chooses one of five tabs, and
 * buildTab replaces the single card below it with that tab's controls, built from m_drafts. Each
 * showing reloads the drafts from the model. restyle reapplies font, palette, theme and style
 * sheet from the drafts, and widgets registered through styleWidget keep their own size and
 * weight. Save hands the drafts to saveSettings with a callback that hides the window and with
 * m_moveStop. The footer swaps the last-published line for the move status and Cancel Move while
 * the model reports a move.
 */
#include "quorvel_settings_view.h"

#include "app_directories.h"
#include "app_model.h"
#include "bundle_info.h"
#include "custom_color_panel_presenter.h"
#include "date_parser.h"
#include "focus_handoff.h"
#include "focus_placement.h"
#include "input_guard.h"
#include "focus_ring.h"
#include "layout_text.h"
#include "locale_text.h"
#include "return_key.h"
#include "settings_style.h"
#include "theme.h"

#include <QAction>
#include <QColorDialog>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// segment is the picker's short label, title the card's heading and symbol the card's icon name.
struct TabInfo {
    QuorvelSettingsView::Tab tab;
    QString segment;
    QString title;
    QString symbol;
};

// The entries must stay in the order of Tab's values: the code indexes this list with int(tab) and
// picker index, and maps a picker index back through tabs()[index].tab.
const QList<TabInfo>& tabs()
{
    static const QList<TabInfo> all {
        { QuorvelSettingsView::Tab::appearance, QStringLiteral("Appearance"), QStringLiteral("Appearance"), QStringLiteral("paintpalette") },
        { QuorvelSettingsView::Tab::libraries, QStringLiteral("Libraries"), QStringLiteral("Libraries & Syncing"), QStringLiteral("books.vertical") },
        { QuorvelSettingsView::Tab::goodreads, QStringLiteral("Goodreads"), QStringLiteral("Goodreads"), QStringLiteral("arrow.triangle.2.circlepath") },
        { QuorvelSettingsView::Tab::publishing, QStringLiteral("Publishing"), QStringLiteral("Publishing"), QStringLiteral("square.and.arrow.up") },
        { QuorvelSettingsView::Tab::data, QStringLiteral("Data"), QStringLiteral("Data & Backups"), QStringLiteral("externaldrive") },
    };
    return all;
}

// A status of the footer, beside its buttons: as wide as its text when there is room, else
// wrapped onto at most two lines, the second ending in "…" when even they are too short; the
// whole text stays the label's (and its tool tip's when cut).
class FooterStatus final : public QLabel {
public:
    using QLabel::QLabel;

    bool hasHeightForWidth() const override { return true; }
    // Lines shown times line spacing, so an empty text or a zero width gives a height of 0.
    int heightForWidth(int width) const override
    {
        return int(shownLines(width).size()) * fontMetrics().lineSpacing();
    }
    QSize sizeHint() const override
    {
        // The whole shown part fits on one line at this width; the extra pixel keeps it from
        // wrapping.
        const int width = fontMetrics().horizontalAdvance(LayoutText::shownPart(text())) + 1;
        return { width, heightForWidth(width) };
    }
    QSize minimumSizeHint() const override
    {
        // About twelve average characters on one line, so the footer can squeeze the status and
        // make it wrap.
        return { fontMetrics().averageCharWidth() * 12, fontMetrics().lineSpacing() };
    }

protected:
    bool event(QEvent* event) override
    {
        // The full text shows as a tool tip only when the lines are cut; otherwise any tip is
        // hidden. Returning true in both cases keeps QLabel's own tool tip handling out.
        if (event->type() == QEvent::ToolTip) {
            bool cut = false;
            shownLines(contentsRect().width(), &cut);
            if (cut)
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
            else
                QToolTip::hideText();
            return true;
        }
        return QLabel::event(event);
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(foregroundRole()));
        const QRect box = contentsRect();
        const QStringList lines = shownLines(box.width());
        const int lineHeight = fontMetrics().lineSpacing();
        // The lines are centred vertically in the contents rectangle.
        int top = box.top() + (box.height() - int(lines.size()) * lineHeight) / 2;
        for (const QString& line : lines) {
            painter.drawText(QRect(box.left(), top, box.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
            top += lineHeight;
        }
    }

private:
    static constexpr int maxLines = 2;

    QStringList shownLines(int width, bool* cut = nullptr) const
    {
        const QString shown = LayoutText::shownPart(text());
        if (shown.isEmpty() || width <= 0)
            return {};
        QTextLayout layout(shown, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        QStringList lines;
        layout.beginLayout();
        qsizetype lastStart = 0;
        qsizetype end = 0;
        // Stops after two lines even with text left; end marks where the last laid line stopped.
        while (lines.size() < maxLines) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            lastStart = line.textStart();
            end = line.textStart() + line.textLength();
            lines << shown.mid(lastStart, line.textLength()).trimmed();
        }
        layout.endLayout();
        // More than the lines hold: the last one runs on to its edge and ends in "…".
        const bool more = !lines.isEmpty() && (end < shown.size() || shown.size() < text().size());
        if (more)
            lines.last() = fontMetrics().elidedText(shown.mid(lastStart), Qt::ElideRight, width);
        if (cut)
            *cut = more;
        return lines;
    }
};

// A 1-pixel horizontal line named divider, which the style sheet fills.
QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setObjectName(QStringLiteral("divider"));
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    return line;
}

}

QuorvelSettingsView::QuorvelSettingsView(AppModel& model, LinkOpener opener, QWidget* parent)
    : QDialog(parent)
    , m_model(&model)
    , m_opener(std::move(opener))
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Quorvel Settings"));
    setFixedSize(820, 620);
    setModal(false);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(24, 19, 24, 19);
    header->setSpacing(3);
    header->addWidget(styled(new QLabel(QStringLiteral("Quorvel Settings"), this), 21, QFont::DemiBold));
    header->addWidget(
        styled(new QLabel(QStringLiteral("Appearance, syncing, publishing, and local data."), this), 13, QFont::Normal, FontRole::secondary));
    root->addLayout(header);
    root->addWidget(divider(this));

    QStringList segments;
    for (const TabInfo& info : tabs())
        segments << info.segment;
    // Segments are built in tabs() order, so button index and tab value agree.
    m_tabPicker = new SegmentedControl(segments, QStringLiteral("Settings section"), this);
    m_tabPicker->setMaximumWidth(520);
    for (int index = 0; index < segments.size(); ++index)
        styled(m_tabPicker->button(index), 13, QFont::Medium);
    auto* picker = new QHBoxLayout;
    picker->setContentsMargins(24, 16, 24, 14);
    picker->addStretch(1);
    picker->addWidget(m_tabPicker, 10);
    picker->addStretch(1);
    root->addLayout(picker);
    connect(m_tabPicker, &SegmentedControl::currentIndexChanged, this, [this](int index) { selectTab(tabs()[index].tab); });

    // Holds only the current tab's card; buildTab takes the old one out and adds the new.
    m_cardHolder = new QVBoxLayout;
    m_cardHolder->setContentsMargins(24, 0, 24, 0);
    root->addLayout(m_cardHolder);
    // The stretch below the card keeps the footer at the bottom of the fixed-size window.
    root->addStretch(1);
    root->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(18, 15, 18, 15);
    // A row's own spacing: it would take the root's 0 and put Cancel and Save edge to edge.
    footer->setSpacing(style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this));
    // Shows when the site was last published, from the model's settings.
    m_status = styled(new QLabel(this), 11, QFont::Normal, FontRole::secondary);
    m_status->setObjectName(QStringLiteral("lastUpdated"));
    m_status->setTextFormat(Qt::PlainText);
    footer->addWidget(m_status);
    // While Save's move watches another machine's owner record, which takes minutes, the footer
    // says so and offers to stop it.
    // The other machine's name can make it long.
    m_moveStatus = styled(new FooterStatus(this), 11, QFont::Normal, FontRole::secondary);
    m_moveStatus->setObjectName(QStringLiteral("moveStatus"));
    m_moveStatus->setTextFormat(Qt::PlainText);
    m_moveStatus->setVisible(false);
    footer->addWidget(m_moveStatus);
    // Shown by updateLastUpdated only while a move status is present.
    m_cancelMove = button(QStringLiteral("Cancel Move"));
    m_cancelMove->setObjectName(QStringLiteral("cancelMove"));
    m_cancelMove->setVisible(false);
    connect(m_cancelMove, &QPushButton::clicked, this, &QuorvelSettingsView::stopMove);
    footer->addWidget(m_cancelMove);
    // Kept apart from Cancel and Save, however long the text beside it.
    footer->addSpacing(20);
    footer->addStretch(1);
    QPushButton* cancel = button(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    // The desktop's Close Window key closes as Cancel does.
    auto* closeWindow = new QAction(this);
    closeWindow->setShortcuts(QKeySequence::Close);
    connect(closeWindow, &QAction::triggered, this, &QDialog::reject);
    addAction(closeWindow);
    m_save = button(QStringLiteral("Save"));
    m_save->setObjectName(QStringLiteral("save"));
    // Save is the dialog's default button, the one QDialog presses on Return when the key is not
    // handled first.
    m_save->setAutoDefault(true);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &QuorvelSettingsView::save);
    footer->addWidget(m_save);
    root->addLayout(footer);

    // The tabs follow the model in place (see the tab builders); only the footer is the frame's.
    connect(&model, &AppModel::settingsChanged, this, &QuorvelSettingsView::updateLastUpdated);
    // A change in the move status refreshes the footer too.
    connect(&model, &AppModel::libraryMoveStatusChanged, this, &QuorvelSettingsView::updateLastUpdated);

    // Footer text first, then the card, then styles, so restyle also reaches the new card's
    // widgets.
    updateLastUpdated();
    buildTab();
    restyle();
}

QuorvelSettingsView::~QuorvelSettingsView() = default;

// The font comes from the interface font draft. The role property picks a colour rule in the style
// sheet, whose role rules name only QLabel. The plain role sets no property. The entry lets
// restyle give the widget back its size and weight when the font draft changes.
void QuorvelSettingsView::styleWidget(QWidget* widget, qreal size, QFont::Weight weight, FontRole role)
{
    widget->setFont(SettingsStyle::font(m_drafts.interfaceFont, size, weight));
    switch (role) {
    case FontRole::secondary:
        widget->setProperty("role", QStringLiteral("secondary"));
        break;
    case FontRole::ink:
        widget->setProperty("role", QStringLiteral("ink"));
        break;
    case FontRole::accent:
        widget->setProperty("role", QStringLiteral("accent"));
        break;
    case FontRole::plain:
        break;
    }
    // buildTab drops entries whose widget is gone or has left the dialog.
    m_styled.append({ widget, size, weight });
}

QLabel* QuorvelSettingsView::note(const QString& text, qreal size, QFont::Weight weight)
{
    auto* label = styled(new QLabel(text), size, weight, FontRole::secondary);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* QuorvelSettingsView::button(const QString& text)
{
    auto* pushButton = new QPushButton(text);
    // Without auto-default, a focused button does not take over as default from Save.
    pushButton->setAutoDefault(false);
    pushButton->setAccessibleName(text);
    FocusRing::attach(pushButton, 6);
    return pushButton;
}

QPushButton* QuorvelSettingsView::idleButton(const QString& text)
{
    QPushButton* pushButton = button(text);
    // Disabled while the model works and updated on each isWorkingChanged. If the button had the
    // focus, FocusHandoff gets the selected tab's segment. The connection's context is the button,
    // so it ends when the button is deleted.
    pushButton->setEnabled(!(m_model && m_model->isWorking()));
    if (m_model) {
        connect(m_model, &AppModel::isWorkingChanged, pushButton, [this, pushButton] {
            FocusHandoff::setEnabled(
                pushButton, !(m_model && m_model->isWorking()), m_tabPicker->button(int(m_selectedTab)));
        });
    }
    return pushButton;
}

QPushButton* QuorvelSettingsView::link(const QString& text, const QUrl& url)
{
    QString shown = text;
    // A doubled ampersand shows a literal "&" instead of marking a mnemonic; the accessible name
    // keeps the original text.
    auto* pushButton = button(shown.replace(QLatin1Char('&'), QStringLiteral("&&")));
    pushButton->setAccessibleName(text);
    pushButton->setProperty("link", true);
    pushButton->setFlat(true);
    pushButton->setCursor(Qt::PointingHandCursor);
    // The URL sits in the "url" property, and the click reads it at click time, so setLinkTarget
    // can point the link elsewhere later.
    setLinkTarget(pushButton, url);
    connect(pushButton, &QPushButton::clicked, this, [this, pushButton] {
        if (m_opener)
            m_opener(pushButton->property("url").toUrl());
    });
    return pushButton;
}

void QuorvelSettingsView::setLinkTarget(QPushButton* link, const QUrl& url)
{
    link->setProperty("url", url);
    link->setToolTip(url.toString());
}

QUrl QuorvelSettingsView::helpPage(const QString& fragment)
{
    QUrl url(QString::fromUtf8(BundleInfo::helpPage));
    // The fragment is appended after "#" to the build's help page.
    url.setFragment(fragment);
    return url;
}

void QuorvelSettingsView::load()
{
    if (!m_model)
        return;
    // The drafts are replaced from the saved settings, dropping unsaved edits. The picker returns
    // to the current tab, and the card is rebuilt from the fresh drafts.
    m_drafts.load(m_model->settings());
    m_tabPicker->setCurrentIndex(int(m_selectedTab));
    buildTab();
    restyle();
}

void QuorvelSettingsView::selectTab(Tab tab)
{
    // Another tab's controls take the place of this one's.
    if (tab != m_selectedTab)
        InputGuard::noteScreenChange();
    m_selectedTab = tab;
    m_tabPicker->setCurrentIndex(int(tab));
    buildTab();
    restyle();
}

void QuorvelSettingsView::showEvent(QShowEvent* event)
{
    // Loading before the base show event has the fresh drafts and card in place before the window
    // appears.
    load();
    QDialog::showEvent(event);
    // Each opening starts on the selected tab's segment, where Space only picks the tab shown;
    // the dialog would otherwise give the focus to Save.
    FocusPlacement::give(m_tabPicker->button(int(m_selectedTab)));
}

void QuorvelSettingsView::hideEvent(QHideEvent* event)
{
    // The pending accent save is not cancelled; only the colour panel lets go.
    CustomColorPanelPresenter& presenter = CustomColorPanelPresenter::shared();
    // A QPointer, so hiding is skipped if the panel is already gone.
    QPointer<QColorDialog> panel = presenter.panel();
    presenter.detach();
    if (panel)
        panel->hide();
    // A move still watching would keep the library's store busy for minutes behind a closed window.
    stopMove();
    QDialog::hideEvent(event);
}

void QuorvelSettingsView::keyPressEvent(QKeyEvent* event)
{
    if (!ReturnKey::pressFocusedButton(this, event))
        QDialog::keyPressEvent(event);
}

QString QuorvelSettingsView::lastUpdatedText() const
{
    // With no model, or a publishLastRun that DateParser cannot read, the footer says nothing has
    // been published.
    const std::optional<QDateTime> date = m_model ? DateParser::date(m_model->settings().publishLastRun) : std::nullopt;
    if (!date)
        return QStringLiteral("Not published from Quorvel yet");
    // yMMMd is the locale's medium date. jmm gives hours and minutes in the locale's preferred 12-
    // or 24-hour form.
    return QStringLiteral("Last update: ") + LocaleText::dateBySkeleton(*date, "yMMMd") + QStringLiteral(", ")
        + LocaleText::dateBySkeleton(*date, "jmm");
}

void QuorvelSettingsView::updateLastUpdated()
{
    m_status->setText(lastUpdatedText());
    const QString moveStatus = m_model ? m_model->libraryMoveStatus() : QString();
    m_moveStatus->setText(moveStatus);
    const bool waiting = !moveStatus.isEmpty();
    // Gone from under the focus, Cancel Move hands it to Save, which started the move.
    if (!waiting && m_cancelMove->hasFocus())
        m_save->setFocus(FocusPlacement::reason);
    // Only one of the last-published line and the move status shows at a time.
    m_status->setVisible(!waiting);
    m_moveStatus->setVisible(waiting);
    m_cancelMove->setVisible(waiting);
}

QColor QuorvelSettingsView::windowTint() const
{
    return SettingsStyle::readableAccent(selectedAccentColor());
}

void QuorvelSettingsView::buildTab()
{
    if (m_card) {
        // The old card may hold the control whose handler got here: it leaves the window at
        // once and is deleted after that handler has returned.
        m_cardHolder->removeWidget(m_card);
        m_retired.retire(m_card);
    }
    // Forget the widgets that went with the old card.
    m_styled.removeIf([this](const StyledWidget& styledWidget) {
        // Keeps only entries whose widget still exists and is still inside this dialog.
        return styledWidget.widget.isNull() || !isAncestorOf(styledWidget.widget);
    });

    const TabInfo& info = tabs()[int(m_selectedTab)];
    auto* card = new SettingsSection(info.title, info.symbol, this);
    styled(card->titleLabel(), 14, QFont::DemiBold, FontRole::ink);
    QWidget* content = nullptr;
    // Each builder returns the content widget for its tab, which goes into the new card.
    switch (m_selectedTab) {
    case Tab::appearance:
        content = appearanceSettings();
        break;
    case Tab::libraries:
        content = librariesSettings();
        break;
    case Tab::goodreads:
        content = goodreadsSettings();
        break;
    case Tab::publishing:
        content = publishingSettings();
        break;
    case Tab::data:
        content = dataSettings();
        break;
    }
    card->content()->addWidget(content);
    // The rows' titles follow the font draft with the window's other texts.
    for (QLabel* title : card->findChildren<QLabel*>(QStringLiteral("fieldTitle")))
        styled(title, 13, QFont::DemiBold);
    m_card = card;
    m_cardHolder->addWidget(card);
    card->setVisible(true);
    // The picker, the card's controls, then the footer, in reading order.
    QWidget* previous = m_tabPicker->button(tabs().size() - 1);
    for (QWidget* widget : card->findChildren<QWidget*>()) {
        // A pop-up list (the font picker's) is a window of its own.
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->window() == this) {
            setTabOrder(previous, widget);
            previous = widget;
        }
    }
    setTabOrder(previous, m_cancelMove);
    setTabOrder(m_cancelMove, findChild<QPushButton*>(QStringLiteral("cancel")));
    setTabOrder(findChild<QPushButton*>(QStringLiteral("cancel")), m_save);
    for (QPushButton* pushButton : card->findChildren<QPushButton*>())
        pushButton->setAutoDefault(false);
}

void QuorvelSettingsView::restyle()
{
    using namespace SettingsStyle;
    const QColor accent = selectedAccentColor();
    const QColor tint = windowTint();
    // Text on the tint is ink when the tint's luminance is above 0.6, otherwise white.
    const QColor tintText = luminance(tint) > 0.6 ? ink() : QColor(Qt::white);
    // The window's style sheet keeps its font from reaching the widgets inside, so each widget
    // without a size of its own takes the default font here.
    const QFont defaultFont = SettingsStyle::font(m_drafts.interfaceFont, 14, QFont::Normal);
    // Widgets that styleWidget registered keep their own sizes; every other widget of this window
    // gets the 14-pixel default.
    QSet<const QWidget*> sized;
    for (const StyledWidget& styledWidget : std::as_const(m_styled))
        sized.insert(styledWidget.widget);
    for (QWidget* widget : findChildren<QWidget*>()) {
        // A pop-up list (the font picker's) is a window of its own with its own fonts.
        if (widget->window() == this && !sized.contains(widget))
            widget->setFont(defaultFont);
    }
    // The window's own theme: the kit's pieces inside (text fields, symbols) read the drafts.
    Theme::apply(this, Theme(CustomAccentColor(accent), m_drafts.interfaceFont));
    setFont(defaultFont);
    for (const StyledWidget& styledWidget : std::as_const(m_styled)) {
        if (styledWidget.widget)
            styledWidget.widget->setFont(SettingsStyle::font(m_drafts.interfaceFont, styledWidget.size, styledWidget.weight));
    }
    // Highlight takes the tint, and Window takes the same faint accent wash as the dialog's
    // background.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, tint);
    tinted.setColor(QPalette::Window, wash(accent, 0.012));
    setPalette(tinted);

    // Arguments in order: %1 window wash, %2 card and folder wash, %3 card border, %4 secondary
    // text, %5 ink, %6 tint, %7 field and segment border, %8 text on tint, %9 divider. The segment
    // property's first and last values round the picker's outer corners.
    const QString sheet = QStringLiteral(R"(
QDialog#settings { background: %1; }
QFrame#divider { background: %9; border: none; }
QFrame#settingsCard { background: %2; border: 1px solid %3; border-radius: 12px; }
QLabel { background: transparent; }
QLabel[role="secondary"] { color: %4; }
QLabel[role="ink"] { color: %5; }
QLabel[role="accent"] { color: %6; }
QLabel#libraryFolder { background: %2; border: 1px solid %7; border-radius: 9px; padding: 0px 8px; min-height: 32px; max-height: 32px; }
QPushButton#save { background: %6; color: %8; border: none; border-radius: 6px; padding: 5px 18px; font-weight: 600; }
QPushButton[link="true"] { border: none; background: transparent; color: %6; text-align: left; padding: 0px; }
QPushButton[link="true"]:focus { text-decoration: underline; }
QPushButton[segment] { background: white; border: 1px solid %7; padding: 4px 12px; margin: 0px; }
QPushButton[segment="first"] { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }
QPushButton[segment="last"] { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }
QPushButton[segment]:checked { background: %6; color: %8; border-color: %6; }
QPushButton[segment]:focus { border: 2px solid %5; }
)")
                              .arg(css(wash(accent, 0.012)), css(wash(accent, 0.018)), css(wash(accent, 0.24), 0.65),
                                  css(secondaryText()), css(ink()), css(tint), css(wash(accent, 0.24)), css(tintText),
                                  css(QColor(0, 0, 0, 28)));
    setStyleSheet(sheet);
    // The rows are laid out for the new font before anything reads or paints them.
    layout()->activate();
    // Emitted only after the layout has been activated for the new font.
    emit restyled();
}

void QuorvelSettingsView::scheduleAccentSave()
{
    if (!m_model)
        return;
    // The accent draft is scheduled for saving apart from Save, and restyle shows the new accent
    // at once.
    m_accentSaver.schedule(*m_model, m_drafts.accentColor, m_drafts.usesCustomAccentColor, CustomAccentColor(m_drafts.customAccentColor));
    restyle();
}

void QuorvelSettingsView::showAccentDrafts()
{
    if (!m_card)
        return;
    // The custom swatch shows the custom colour draft and is selected while it is in use. A preset
    // swatch is selected only when no custom colour is in use and its accentChoice matches the
    // draft's raw value.
    for (AccentSwatch* swatch : m_card->findChildren<AccentSwatch*>()) {
        if (swatch->kind() == AccentSwatch::Kind::custom) {
            swatch->setFill(m_drafts.customAccentColor);
            swatch->setSelected(m_drafts.usesCustomAccentColor);
        } else {
            swatch->setSelected(!m_drafts.usesCustomAccentColor
                && swatch->property("accentChoice").toString() == m_drafts.accentColor.rawValue());
        }
    }
}

void QuorvelSettingsView::showCustomColorPanel()
{
    // The colour callback may come after the dialog is deleted; the QPointer turns it into
    // nothing.
    QPointer<QuorvelSettingsView> view(this);
    CustomColorPanelPresenter::shared().show(m_drafts.customAccentColor, [view](const QColor& color) {
        if (!view)
            return;
        // Picking a colour also switches the drafts to the custom accent.
        view->m_drafts.customAccentColor = color;
        view->m_drafts.usesCustomAccentColor = true;
        view->scheduleAccentSave();
        view->showAccentDrafts();
    });
}

void QuorvelSettingsView::save()
{
    QPointer<QuorvelSettingsView> view(this);
    // The hide callback checks the QPointer, so it is harmless if the dialog is gone. m_moveStop
    // lets Cancel Move or hiding the window stop a move that Save started.
    saveSettings(
        m_model, m_drafts,
        [view] {
            if (view)
                view->hide();
        },
        m_moveStop);
}

void QuorvelSettingsView::stopMove()
{
    m_moveStop.cancel();
    // A new token replaces the cancelled one, so the next Save is not handed a token that is
    // already cancelled.
    m_moveStop = CancellationToken();
}

void QuorvelSettingsView::openLogs()
{
    const QString path = AppDirectories::supportDirectory() + QStringLiteral("/quorvel.log");
    // A missing log is created empty, so the opener has a file to show. A failed create is
    // ignored, and the opener is still called.
    if (!QFile::exists(path)) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    if (m_opener)
        m_opener(QUrl::fromLocalFile(path));
}
