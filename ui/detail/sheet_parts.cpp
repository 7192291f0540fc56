/*
 * Builds the widgets and helpers the title sheets share: a row of pills, styled labels and
 * buttons, a filter of web addresses, and a way to drop decorative children from the accessibility
 * tree. Styling goes through DetailStyle and the theme callbacks, so buttons and sheets take their
 * colours from the accent. Accessibility hiding works by marking widgets with two dynamic
 * properties and installing, once per process, a factory that gives marked parents an interface
 * listing only their unmarked children.
 */
#include "sheet_parts.h"

#include "detail_controls.h"
#include "detail_style.h"
#include "elided_label.h"
#include "focus_ring.h"
#include "symbol_icons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

PillRow::PillRow(QWidget* parent)
    : QWidget(parent)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(6);
    // The trailing stretch packs the pills against the leading edge; pills are always inserted
    // before it.
    m_layout->addStretch(1);
    // A fixed vertical policy keeps the row at its own height rather than growing with the column.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PillRow::setPills(const QStringList& labels)
{
    // Old pills are deleted before the new ones are built, so repeated calls do not accumulate
    // widgets.
    qDeleteAll(m_pills);
    m_pills.clear();
    for (const QString& label : labels) {
        auto* pill = new DetailPill(label, this);
        // Inserting at the current pill count keeps label order ahead of the stretch: three labels
        // land at 0, 1 and 2, with the stretch pushed to 3. An empty list leaves only the stretch.
        m_layout->insertWidget(int(m_pills.size()), pill);
        m_pills.append(pill);
    }
}

namespace SheetParts {

namespace {

// Set on a widget whose decorative children are left out of the accessibility tree, and on
// those children.
constexpr char hasDecorationProperty[] = "quorvelHasDecoration";
constexpr char decorationProperty[] = "quorvelDecoration";

// A widget's accessible children without its decorative ones.
class DecorationSkippingAccessible final : public QAccessibleWidget {
public:
    explicit DecorationSkippingAccessible(QWidget* widget)
        : QAccessibleWidget(widget)
    {
    }

    // Recomputed on every call, so children added or marked later are reflected.
    int childCount() const override { return int(shownChildren().size()); }

    QAccessibleInterface* child(int index) const override
    {
        const QList<QWidget*> shown = shownChildren();
        // An index outside the shown children yields null instead of an interface.
        return index >= 0 && index < shown.size() ? QAccessible::queryAccessibleInterface(shown.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Null, object-less or non-widget children are never among the shown ones.
        if (!child || !child->object() || !child->object()->isWidgetType())
            return -1;
        return int(shownChildren().indexOf(static_cast<QWidget*>(child->object())));
    }

private:
    // Direct widget children in children() order, leaving out separate windows and any child
    // carrying the decoration property; visibility is not checked.
    QList<QWidget*> shownChildren() const
    {
        QList<QWidget*> shown;
        for (QObject* object : widget()->children()) {
            auto* child = qobject_cast<QWidget*>(object);
            if (child && !child->isWindow() && !child->property(decorationProperty).toBool())
                shown.append(child);
        }
        return shown;
    }
};

// Returning null for unmarked objects leaves them to Qt's other factories and default interfaces.
QAccessibleInterface* decorationSkippingFactory(const QString&, QObject* object)
{
    if (object && object->isWidgetType() && object->property(hasDecorationProperty).toBool())
        return new DecorationSkippingAccessible(static_cast<QWidget*>(object));
    return nullptr;
}

}

void hideFromAccessibility(QWidget* decoration)
{
    // The function-local static installs the factory exactly once, on the first call, however many
    // decorations are marked.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(decorationSkippingFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    decoration->setProperty(decorationProperty, true);
    decoration->setFocusPolicy(Qt::NoFocus);
    // The decoration must already have a parent widget; the parent is the one whose interface the
    // factory replaces, which only happens when that interface is created.
    decoration->parentWidget()->setProperty(hasDecorationProperty, true);
}

void prepareSheet(QWidget* sheet)
{
    sheet->setFixedSize(sheetWidth, sheetHeight);
    // The callback gives the sheet a faint accent wash behind it and ink for both window and text
    // foregrounds.
    followTheme(sheet, [](QWidget* widget, const Theme& theme) {
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Window, theme.wash(0.012));
        palette.setColor(QPalette::WindowText, DetailStyle::ink());
        palette.setColor(QPalette::Text, DetailStyle::ink());
        widget->setPalette(palette);
    });
}

namespace {

void styleText(QWidget* label, qreal size, QFont::Weight weight, bool secondary)
{
    // The font is set first, then only the WindowText role is changed, leaving the rest of the
    // label's palette alone.
    DetailStyle::setFont(label, size, weight);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondary ? DetailStyle::secondary() : DetailStyle::ink());
    label->setPalette(palette);
}

}

QLabel* makeText(const QString& text, qreal size, QFont::Weight weight, bool secondary, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Plain text keeps outside strings from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    styleText(label, size, weight, secondary);
    return label;
}

ElidedLabel* makeLine(qreal size, QFont::Weight weight, bool secondary, QWidget* parent)
{
    auto* line = new ElidedLabel(QString(), parent);
    styleText(line, size, weight, secondary);
    QSizePolicy policy = line->sizePolicy();
    // An ignored horizontal policy makes layouts disregard the text's width, so a long line cannot
    // widen the sheet.
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    line->setSizePolicy(policy);
    return line;
}

QPushButton* makeProminentButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    followTheme(button, [](QWidget* widget, const Theme& theme) {
        const QColor tint = theme.readableAccent();
        // Both %1 placeholders take the tint; pressed uses the tint darkened by a factor of 1.15
        // and disabled the tint lightened by a factor of 1.6, with the text always white.
        widget->setStyleSheet(
            u"QPushButton { background: %1; color: white; border: 1px solid %1; border-radius: 6px; padding: 5px 14px; }"
            "QPushButton:pressed { background: %2; }"
            "QPushButton:disabled { background: %3; border-color: %3; color: rgba(255,255,255,0.8); }"_s
                .arg(tint.name(), tint.darker(115).name(), tint.lighter(160).name()));
    });
    DetailStyle::setFont(button, 13, QFont::DemiBold);
    // Outside the fill, which a ring of the accent or of ink would not stand out from.
    FocusRing::attach(button, 6);
    return button;
}

QPushButton* makeBorderedButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    DetailStyle::setFont(button, 13);
    followTheme(button, [](QWidget* widget, const Theme& theme) {
        // White fill with ink text; the border and pressed fill are accent washes of 0.35 and
        // 0.08.
        widget->setStyleSheet(
            u"QPushButton { background: white; color: %1; border: 1px solid %2; border-radius: 6px; padding: 5px 12px; }"
            "QPushButton:pressed { background: %3; }"
            "QPushButton:disabled { color: rgba(46, 38, 38, 0.45); }"_s
                .arg(DetailStyle::ink().name(), theme.wash(0.35).name(), theme.wash(0.08).name()));
    });
    FocusRing::attach(button, 6);
    return button;
}

QIcon symbolIcon(const QString& name, const QColor& color)
{
    return SymbolIcons::icon(name, color);
}

QStringList texts(const QList<ElidedLabel*>& lines)
{
    // An empty list yields an empty list.
    QStringList all;
    for (const ElidedLabel* line : lines)
        all.append(line->text());
    return all;
}

std::optional<QUrl> webAddress(const std::optional<QUrl>& url)
{
    // No address, an invalid one or one without a host is rejected, which also turns away
    // host-less file URLs.
    if (!url || !url->isValid() || url->host().isEmpty())
        return std::nullopt;
    const QString scheme = url->scheme().toLower();
    // The scheme is compared in lower case, so an "HTTPS" address passes while "mailto" or "ftp"
    // do not.
    if (scheme != u"http"_s && scheme != u"https"_s)
        return std::nullopt;
    // An accepted address is returned as given, not normalised.
    return url;
}

}
