/*
 * Builds the small widgets of the settings window and two helpers, a default link opener and a
 * symbol pixmap maker. SegmentedControl keeps its buttons in an exclusive QButtonGroup whose ids
 * are the segment indexes, and it forwards idClicked as currentIndexChanged. SettingsSection lays
 * a symbol-and-title heading above an empty vertical layout, which callers fill through content().
 * settingsField moves a given control into a new row beside its title. AccentSwatch paints itself
 * from its kind, fill and selection, and setSelected and setFill repaint it.
 */
#include "settings_widgets.h"

#include "focus_ring.h"
#include "settings_style.h"
#include "symbol_icons.h"
#include "valued_button_accessible.h"

#include <QButtonGroup>
#include <QConicalGradient>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

LinkOpener defaultLinkOpener()
{
    // The lambda returns openUrl's success flag, which fits the bool result of LinkOpener.
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

SegmentedControl::SegmentedControl(const QStringList& titles, const QString& accessibleName, QWidget* parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    setAccessibleName(accessibleName);
    setObjectName(QStringLiteral("segmented"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group->setExclusive(true);
    for (int index = 0; index < titles.size(); ++index) {
        auto* button = new QPushButton(titles[index], this);
        button->setCheckable(true);
        button->setAutoDefault(false);
        button->setAccessibleName(titles[index]);
        button->setAccessibleDescription(accessibleName);
        // Three titles give first, middle and last, and two give first and last. A lone title is
        // marked first because that test runs first.
        button->setProperty("segment", index == 0 ? "first" : index == titles.size() - 1 ? "last" : "middle");
        button->setFocusPolicy(Qt::StrongFocus);
        button->setMinimumHeight(26);
        FocusRing::attach(button, 6);
        // The id is the segment's index, so checkedId and button(index) map straight to positions.
        m_group->addButton(button, index);
        row->addWidget(button, 1);
    }
    // Checking the first segment makes currentIndex report 0 rather than -1. With no titles
    // nothing is checked, and checkedId stays -1.
    if (!titles.isEmpty())
        m_group->button(0)->setChecked(true);
    // idClicked follows clicks, while setChecked does not emit it, which is why setCurrentIndex
    // stays silent.
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::currentIndexChanged);
}

int SegmentedControl::currentIndex() const
{
    return m_group->checkedId();
}

void SegmentedControl::setCurrentIndex(int index)
{
    // An index with no button gives null, so the call does nothing.
    if (QAbstractButton* button = m_group->button(index))
        button->setChecked(true);
}

QAbstractButton* SegmentedControl::button(int index) const
{
    return m_group->button(index);
}

SettingsSection::SettingsSection(const QString& title, const QString& systemImage, QWidget* parent)
    : QFrame(parent)
    , m_title(new QLabel(this))
    , m_content(new QVBoxLayout)
{
    setObjectName(QStringLiteral("settingsCard"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(14);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* symbol = new QLabel(this);
    symbol->setObjectName(QStringLiteral("cardSymbol"));
    symbol->setPixmap(symbolPixmap(systemImage, 16, SettingsStyle::ink()));
    heading->addWidget(symbol);
    m_title->setText(title);
    m_title->setObjectName(QStringLiteral("cardTitle"));
    heading->addWidget(m_title);
    heading->addStretch(1);
    stack->addLayout(heading);
    m_content->setContentsMargins(0, 0, 0, 0);
    m_content->setSpacing(14);
    stack->addLayout(m_content);
}

QWidget* settingsField(const QString& title, QWidget* content, InterfaceFontChoice font)
{
    // The row is returned without a parent, so the caller must place or own it.
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("settingsField"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    auto* label = new QLabel(title, row);
    label->setObjectName(QStringLiteral("fieldTitle"));
    label->setFixedWidth(190);
    // A long title wraps inside its column rather than being cut.
    label->setWordWrap(true);
    label->setFont(SettingsStyle::font(font, 13, QFont::DemiBold));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(label);
    layout->addWidget(content, 1);
    // The content becomes the row's child, so deleting the row deletes the control too.
    content->setParent(row);
    return row;
}

AccentSwatch::AccentSwatch(Kind kind, QColor fill, QWidget* parent)
    : QAbstractButton(parent)
    , m_kind(kind)
    , m_fill(std::move(fill))
{
    ValuedButtonAccessible<AccentSwatch>::install();
    // The size is fixed at sizeHint's 31 by 31.
    setFixedSize(sizeHint());
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Round: the ring, outside the swatch, follows the circle.
    FocusRing::attach(this, sizeHint().width() / 2.0);
}

void AccentSwatch::setSelected(bool selected)
{
    m_selected = selected;
    update();
}

QString AccentSwatch::accessibleValue() const
{
    if (m_kind != Kind::custom)
        return {};
    return m_selected ? QStringLiteral("Selected") : QStringLiteral("Not selected");
}

void AccentSwatch::setFill(const QColor& fill)
{
    m_fill = fill;
    update();
}

void AccentSwatch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 23-wide circle is centred in the 31-wide widget, which leaves 4 on each side. The selected
    // ring, grown by 3, is 29 across, and with its 2-wide pen it reaches radius 15.5, just inside
    // the edge.
    const QRectF circle(QPointF(width() / 2.0 - 11.5, height() / 2.0 - 11.5), QSizeF(23, 23));
    if (m_kind == Kind::custom && !m_selected) {
        // The eight stops fall at 0, 1/7, …, 1. Red sits at both ends so the wheel has no seam at
        // angle 0.
        QConicalGradient wheel(circle.center(), 0);
        const QList<QColor> stops { Qt::red, QColor(255, 165, 0), Qt::yellow, Qt::green, Qt::cyan, Qt::blue,
            QColor(128, 0, 128), Qt::red };
        for (int index = 0; index < stops.size(); ++index)
            wheel.setColorAt(double(index) / (stops.size() - 1), stops[index]);
        painter.setBrush(wheel);
    } else {
        // Presets, and the custom button once it is selected, show their own fill.
        painter.setBrush(m_fill);
    }
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(circle);
    if (m_kind == Kind::custom && m_selected) {
        // The drawn symbol, so the interface font the window previews never reaches it.
        SymbolIcons::paint(painter, QRectF(circle.center() - QPointF(4.5, 4.5), QSizeF(9, 9)),
            QStringLiteral("checkmark"), Qt::white, QFont::Bold);
    }
    if (m_selected) {
        painter.setPen(QPen(SettingsStyle::ink(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(-3, -3, 3, 3));
    } else {
        // An unselected swatch gets only a faint one-pixel outline, alpha 31 of 255, on the
        // circle's edge.
        painter.setPen(QPen(QColor(0, 0, 0, 31), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }
}

QPixmap symbolPixmap(const QString& systemImage, int size, const QColor& colour)
{
    // The 2.0 is the doubled resolution that the header describes.
    return SymbolIcons::pixmap(systemImage, size, colour, 2.0, 600);
}
