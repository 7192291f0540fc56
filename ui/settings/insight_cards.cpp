/*
 * Builds the insight widgets: a bordered panel, section headers, metric tiles, clickable book
 * cards, pattern rows, a wrapping row of tag chips and an empty state. File-local helpers make
 * labels, symbol images, rounded fills and covers; textLabel chooses between a wrapping QLabel, a
 * one-line QLabel and ClampedText, which lays its text out into a bounded number of lines ending
 * in an ellipsis. The painted widgets read Theme::of on every paint, while badges and accent
 * labels are rebuilt through followTheme callbacks.
 */
#include "insight_cards.h"

#include "adaptive_grid_layout.h"
#include "cover_image.h"
#include "elided_label.h"
#include "focus_ring.h"
#include "layout_text.h"
#include "locale_text.h"
#include "settings_style.h"
#include "symbol_icons.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace InsightColors {

QColor secondary()
{
    return SettingsStyle::secondaryText();
}

QColor accentMark(const Theme& theme)
{
    return theme.readableAccent();
}

}

namespace {

// A plain text in the interface font; one limited to several lines ends in an ellipsis when cut.
QLabel* textLabel(QWidget* parent, const QString& text, qreal size, QFont::Weight weight, const QColor& colour, int maximumLines = 0)
{
    // More than one line goes to ClampedText with the full text, which shortens and marks it
    // itself; otherwise only LayoutText::shownPart is set.
    auto* label = maximumLines > 1 ? new ClampedText(text, maximumLines, parent) : new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(maximumLines > 1 ? text : LayoutText::shownPart(text));
    setQuorvelFont(label, size, weight);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    // Drawn in that colour also inside a card, a button whose children would take its ButtonText.
    label->setForegroundRole(QPalette::WindowText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // 0 lines wraps without limit; 1 keeps a single line whose height is capped below.
    if (maximumLines == 0)
        label->setWordWrap(true);
    if (maximumLines == 1)
        followFontMetrics(label, [](QWidget* line) {
            // One line, whole: some fonts' line spacing is less than their glyphs' height.
            const QFontMetrics metrics = line->fontMetrics();
            line->setMaximumHeight(std::max(metrics.lineSpacing(), metrics.height()));
        });
    return label;
}

QLabel* symbolLabel(QWidget* parent, const QString& name, int size, const QColor& colour, int weight = 600)
{
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcons::pixmap(name, size, colour, 2.0, weight));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

void paintRounded(QPainter& painter, const QRectF& rect, qreal radius, const QColor& fill, std::optional<QColor> border = std::nullopt)
{
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half a pixel so a 1-pixel border lands on pixel centres inside rect.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    painter.fillPath(path, fill);
    if (border) {
        painter.setPen(QPen(*border, 1));
        painter.drawPath(path);
    }
}

QColor withOpacity(QColor colour, double opacity)
{
    // Replaces any alpha the colour had rather than scaling it.
    colour.setAlphaF(float(opacity));
    return colour;
}

CoverImage* cover(QWidget* parent, const Book& book, qreal radius, QSize size)
{
    CoverStyle style;
    style.contentMode = CoverContentMode::fill;
    style.cornerRadius = radius;
    style.clearsLoadedBackground = false;
    style.spineMode = CoverSpineMode::always;
    // Each cover is keyed by "book-" and the book's id.
    auto* image = new CoverImage(book.coverData.value_or(QByteArray()), QStringLiteral("book-") + QString::number(book.id), style, parent);
    image->setFixedSize(size);
    image->setAttribute(Qt::WA_TransparentForMouseEvents);
    return image;
}

}

ClampedText::ClampedText(const QString& text, int lines, QWidget* parent)
    : QLabel(text, parent)
    , m_lines(std::max(lines, 1))
{
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets layouts ask heightForWidth, so the label grows to the lines it will show at its width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int ClampedText::heightForWidth(int width) const
{
    // Height of the lines layoutLines actually makes, so empty text asks for 0.
    return int(layoutLines(width).size()) * fontMetrics().lineSpacing();
}

QSize ClampedText::sizeHint() const
{
    // The natural single-line width plus 1, capped at 200; the minimum below caps it at 40 and one
    // line high.
    const int width = std::min(fontMetrics().horizontalAdvance(LayoutText::shownPart(text())) + 1, 200);
    return { width, heightForWidth(width) };
}

QSize ClampedText::minimumSizeHint() const
{
    return { std::min(fontMetrics().horizontalAdvance(LayoutText::shownPart(text())) + 1, 40), fontMetrics().lineSpacing() };
}

void ClampedText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // textLabel sets foregroundRole to WindowText, so the colour it put there is the one drawn.
    painter.setPen(palette().color(foregroundRole()));
    const int lineSpacing = fontMetrics().lineSpacing();
    int y = 0;
    for (const QString& line : layoutLines(width())) {
        painter.drawText(QRect(0, y, width(), lineSpacing), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineSpacing;
    }
}

QStringList ClampedText::layoutLines(int width) const
{
    QStringList lines;
    const QFontMetrics metrics = fontMetrics();
    QString rest = LayoutText::shownPart(text());
    // True when shownPart kept only the start of the text.
    const bool cut = rest.size() < text().size();
    while (!rest.isEmpty() && lines.size() < m_lines) {
        // The last allowed line takes all that remains, elided at width; a remainder that already
        // fits ends the loop the same way.
        if (lines.size() == m_lines - 1 || metrics.horizontalAdvance(rest) <= width) {
            QString last = metrics.elidedText(rest, Qt::ElideRight, width);
            // Only the shown part was laid out: the rest of the text still ends in an ellipsis.
            if (cut && last == rest)
                last += u'\u2026';
            lines << last;
            break;
        }
        // Break at the last space that fits, else after the most characters that fit.
        qsizetype fits = 0;
        // Binary search for the longest prefix no wider than width: with 10 characters of which 6
        // fit, it tries 5, 8, 6 and 7, leaving fits at 6.
        for (qsizetype low = 1, high = rest.size(); low <= high;) {
            const qsizetype middle = low + (high - low) / 2;
            if (metrics.horizontalAdvance(rest.left(middle)) <= width) {
                fits = middle;
                low = middle + 1;
            } else {
                high = middle - 1;
            }
        }
        // Steps back so the break never splits a surrogate pair.
        if (fits < rest.size() && fits > 0 && rest.at(fits - 1).isHighSurrogate())
            --fits;
        qsizetype end = fits;
        while (end > 0 && !rest.at(end - 1).isSpace())
            --end;
        // No space in the part that fits: break after fits characters, and after at least one, so
        // every pass shortens rest even when one character is wider than width.
        if (end == 0)
            end = std::max<qsizetype>(fits, 1);
        // trimmed() drops the space at the break from both lines.
        lines << rest.left(end).trimmed();
        rest = rest.mid(end).trimmed();
    }
    return lines;
}

InsightSectionHeader::InsightSectionHeader(const QString& title, const std::optional<QString>& detail, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Title kept to one line and aligned to the bottom with the detail; the stretch pushes the
    // detail to the right.
    row->addWidget(textLabel(this, title, 18, QFont::DemiBold, quorvelInk(), 1), 0, Qt::AlignBottom);
    row->addStretch(1);
    if (detail) {
        m_detail = textLabel(this, *detail, 11, QFont::DemiBold, InsightColors::secondary());
        m_detail->setAlignment(Qt::AlignRight | Qt::AlignBottom);
        m_detail->setObjectName(QStringLiteral("sectionDetail"));
        // Stretch 1 with word wrap lets a long detail take the space left and break into
        // right-aligned lines.
        row->addWidget(m_detail, 1, Qt::AlignBottom);
    }
}

InsightPanel::InsightPanel(QWidget* parent)
    : QFrame(parent)
    , m_content(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("insightPanel"));
    m_content->setContentsMargins(20, 20, 20, 20);
    m_content->setSpacing(16);
}

void InsightPanel::paintEvent(QPaintEvent*)
{
    const Theme theme = Theme::of(this);
    QPainter painter(this);
    // Fill of wash 0.018, radius 14, edged at 1 pixel by wash 0.24 at 0.65 opacity.
    paintRounded(painter, rect(), 14, theme.wash(0.018), withOpacity(theme.wash(0.24), 0.65));
}

InsightMetricCard::InsightMetricCard(const QString& title, const QString& value, const QString& systemImage, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_value(value)
    , m_symbol(systemImage)
{
    setMinimumHeight(118);
    // One accessible name carries both texts, since the card is painted and has no child labels.
    setAccessibleName(title + QStringLiteral(": ") + value);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

qreal InsightMetricCard::valueSize() const
{
    // 17 on each side, the same x that paintEvent uses.
    const qreal available = width() - 34;
    // Shrinks from 24 in quarter steps to the first size whose text fits; the last size tried is
    // 18.75, and 18.72, 78 percent of 24, is the fallback, where paintEvent elides the rest. The
    // 0.001 absorbs floating-point error in the bound.
    for (qreal size = 24; size >= 24 * 0.78 - 0.001; size -= 0.25) {
        if (QFontMetricsF(quorvelFont(this, size, QFont::DemiBold)).horizontalAdvance(m_value) <= available)
            return size;
    }
    return 24 * 0.78;
}

void InsightMetricCard::paintEvent(QPaintEvent*)
{
    const Theme theme = Theme::of(this);
    QPainter painter(this);
    paintRounded(painter, rect(), 13, theme.wash(0.19));
    const QFont valueFont = quorvelFont(this, valueSize(), QFont::DemiBold);
    const QFont titleFont = quorvelFont(this, 11, QFont::DemiBold);
    const qreal valueHeight = QFontMetricsF(valueFont).height();
    const qreal titleHeight = QFontMetricsF(titleFont).height();
    // Symbol 16, gap 12, value, gap 12, title, centred as one block; a card shorter than that
    // starts above its top.
    const qreal contentHeight = 16 + 12 + valueHeight + 12 + titleHeight;
    qreal y = (height() - contentHeight) / 2;
    const qreal x = 17;
    const qreal available = width() - 34;
    SymbolIcons::paint(painter, QRectF(x, y, 16, 16), m_symbol, InsightColors::accentMark(theme), 600);
    y += 16 + 12;
    painter.setFont(valueFont);
    painter.setPen(quorvelInk());
    painter.drawText(QRectF(x, y, available, valueHeight), Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetricsF(valueFont).elidedText(m_value, Qt::ElideRight, available));
    y += valueHeight + 12;
    painter.setFont(titleFont);
    painter.setPen(InsightColors::secondary());
    painter.drawText(QRectF(x, y, available, titleHeight), Qt::AlignLeft | Qt::AlignVCenter, m_title);
}

InsightBookCard::InsightBookCard(
    const Book& book, std::function<void()> action, qreal radius, double wash, std::optional<double> borderOpacity, QWidget* parent)
    : QAbstractButton(parent)
    , m_book(book)
    , m_radius(radius)
    , m_wash(wash)
    , m_borderOpacity(borderOpacity)
{
    setAccessibleName(QStringLiteral("View details for ") + LayoutText::shownPart(book.title));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The action moves into the slot; an empty function makes clicking do nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

void InsightBookCard::paintEvent(QPaintEvent*)
{
    const Theme theme = Theme::of(this);
    QPainter painter(this);
    std::optional<QColor> border;
    if (m_borderOpacity)
        border = withOpacity(theme.wash(0.24), *m_borderOpacity);
    // The border is drawn only when an opacity was given.
    paintRounded(painter, rect(), m_radius, theme.wash(m_wash), border);
    if (hasFocus()) {
        // A 2-pixel ring inset by 1 so its stroke stays inside the widget, coloured against the
        // card's own fill.
        painter.setPen(QPen(FocusRing::color(theme.readableAccent(), theme.wash(m_wash)), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), m_radius, m_radius);
    }
}

CurrentReadingInsightCard::CurrentReadingInsightCard(const Book& book, std::function<void()> action, QWidget* parent)
    : InsightBookCard(book, std::move(action), 14, 0.3, std::nullopt, parent)
{
    setObjectName(QStringLiteral("currentReadingCard"));
    setMinimumHeight(172);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(18);
    CoverImage* image = cover(this, book, 6, QSize(90, 136));
    // The shadow belongs to the cover and falls 3 pixels below it.
    auto* shadow = new QGraphicsDropShadowEffect(image);
    shadow->setColor(QColor(0, 0, 0, 31));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 3);
    image->setGraphicsEffect(shadow);
    row->addWidget(image, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    QLabel* mark = textLabel(this, QStringLiteral("NOW READING"), 10, QFont::Bold, quorvelInk(), 1);
    // Made with the ink colour, then recoloured with the accent mark by the theme callback.
    followTheme(mark, [](QWidget* label, const Theme& theme) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, InsightColors::accentMark(theme));
        label->setPalette(palette);
    });
    texts->addWidget(mark);
    texts->addWidget(textLabel(this, book.title, 18, QFont::DemiBold, quorvelInk(), 3));
    texts->addWidget(textLabel(this, book.author, 13, QFont::Medium, InsightColors::secondary(), 2));
    if (book.numberOfPages) {
        auto* pages = new QHBoxLayout;
        pages->setSpacing(5);
        QColor pageInk = quorvelInk();
        // The page row's ink at 0.78 opacity, for both the symbol and the count.
        pageInk.setAlphaF(0.78f);
        pages->addWidget(symbolLabel(this, QStringLiteral("book.pages"), 11, pageInk));
        QLabel* count = textLabel(this, LocaleText::grouped(*book.numberOfPages) + QStringLiteral(" pages"), 11, QFont::DemiBold, pageInk, 1);
        count->setObjectName(QStringLiteral("pageCount"));
        pages->addWidget(count);
        pages->addStretch(1);
        texts->addLayout(pages);
    }
    texts->addStretch(1);
    row->addLayout(texts, 1);
}

RecentReadInsightCard::RecentReadInsightCard(const Book& book, std::function<void()> action, QWidget* parent)
    : InsightBookCard(book, std::move(action), 12, 0.018, 0.6, parent)
{
    setObjectName(QStringLiteral("recentReadCard"));
    setMinimumHeight(108);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(13, 13, 13, 13);
    row->setSpacing(13);
    row->addWidget(cover(this, book, 5, QSize(54, 82)), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    // Stretches above and below centre the title and author vertically beside the cover.
    texts->addStretch(1);
    texts->addWidget(textLabel(this, book.title, 13, QFont::DemiBold, quorvelInk(), 2));
    auto* author = new ElidedLabel(book.author, this);
    setQuorvelFont(author, 11, QFont::Normal);
    author->setTextColor(InsightColors::secondary());
    author->setAttribute(Qt::WA_TransparentForMouseEvents);
    texts->addWidget(author);
    texts->addStretch(1);
    row->addLayout(texts, 1);
}

InsightPatternRow::InsightPatternRow(
    const QString& systemImage, const QString& title, const QString& value, const std::optional<QString>& detail, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(13);
    auto* badge = new QLabel(this);
    badge->setFixedSize(24, 24);
    followTheme(badge, [systemImage](QWidget* label, const Theme& theme) {
        // Drawn at twice the size with device pixel ratio 2, so the 24 by 24 badge stays sharp on
        // high-density screens.
        QPixmap square(QSize(24, 24) * 2);
        square.setDevicePixelRatio(2);
        square.fill(Qt::transparent);
        {
            // The painter ends with this block, before the pixmap is handed to the label.
            QPainter painter(&square);
            paintRounded(painter, QRectF(0, 0, 24, 24), 7, theme.wash(0.12));
            SymbolIcons::paint(painter, QRectF(5, 5, 14, 14), systemImage, InsightColors::accentMark(theme), 600);
        }
        static_cast<QLabel*>(label)->setPixmap(square);
    });
    // Top-aligned so the badge stays by the title when value and detail take more lines.
    row->addWidget(badge, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(textLabel(this, title, 10, QFont::Bold, InsightColors::secondary(), 1));
    QLabel* shown = textLabel(this, value, 14, QFont::DemiBold, quorvelInk(), 2);
    shown->setObjectName(QStringLiteral("patternValue"));
    texts->addWidget(shown);
    if (detail) {
        QLabel* detailText = textLabel(this, *detail, 11, QFont::Normal, InsightColors::secondary(), 2);
        detailText->setObjectName(QStringLiteral("patternDetail"));
        texts->addWidget(detailText);
    }
    row->addLayout(texts, 1);
}

namespace {

// Laid out and drawn from the tag's bounded start, as titles are.
class TagChip final : public ElidedLabel {
public:
    TagChip(const QString& text, QWidget* parent)
        : ElidedLabel(text, parent)
    {
        setObjectName(QStringLiteral("tagChip"));
        // Fixed at 26 high, so the radius height / 2 in paintEvent makes each chip a pill.
        setFixedHeight(26);
        setContentsMargins(9, 0, 9, 0);
        setAlignment(Qt::AlignCenter);
        setQuorvelFont(this, 10, QFont::DemiBold);
    }
    // 92 matches the tag grid's minimum column; the grid, not the text, sets the chip's width.
    QSize sizeHint() const override { return { 92, 26 }; }
    QSize minimumSizeHint() const override { return { 20, 26 }; }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // This painter is gone before the base class paints, as a widget takes one active
            // painter at a time.
            QPainter painter(this);
            paintRounded(painter, rect(), height() / 2.0, Theme::of(this).wash(0.12));
        }
        ElidedLabel::paintEvent(event);
    }
};

}

FlexibleTagRow::FlexibleTagRow(const QList<TagCount>& tags, QWidget* parent)
    : QWidget(parent)
{
    // Columns at least 92 wide with 8 between them both ways; a maximum of 1e9 leaves them
    // uncapped.
    auto* grid = new AdaptiveGridLayout(92, 1e9, 8, 8, this);
    for (const TagCount& tag : tags)
        grid->addWidget(new TagChip(chipText(tag), this));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString FlexibleTagRow::chipText(const TagCount& tag)
{
    // A tag "Fantasy" with count 12 reads "Fantasy · 12".
    return tag.tag + QStringLiteral(" · ") + QString::number(tag.count);
}

int FlexibleTagRow::columns() const
{
    // Must use the same minimum and spacing as the layout: a width of 300 gives floor(308 / 100) =
    // 3 columns.
    return AdaptiveGridLayout::columnCount(width(), 92, 8);
}

InsightEmptyState::InsightEmptyState(const QString& systemImage, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* circle = new QLabel(this);
    circle->setFixedSize(42, 42);
    followTheme(circle, [systemImage](QWidget* label, const Theme& theme) {
        QPixmap disc(QSize(42, 42) * 2);
        disc.setDevicePixelRatio(2);
        disc.fill(Qt::transparent);
        {
            QPainter painter(&disc);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.wash(0.12));
            painter.drawEllipse(QRectF(0, 0, 42, 42));
            // Symbol weight 300, lighter than the 600 of the other badges.
            SymbolIcons::paint(painter, QRectF(10.5, 10.5, 21, 21), systemImage, InsightColors::accentMark(theme), 300);
        }
        static_cast<QLabel*>(label)->setPixmap(disc);
    });
    row->addWidget(circle);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // Title colour taken from the palette once, at construction.
    QLabel* titleLabel = textLabel(this, title, 14, QFont::DemiBold, palette().color(QPalette::WindowText), 1);
    titleLabel->setObjectName(QStringLiteral("emptyTitle"));
    texts->addWidget(titleLabel);
    // The detail wraps without a line limit.
    texts->addWidget(textLabel(this, detail, 12, QFont::Normal, InsightColors::secondary()));
    row->addLayout(texts);
    // The stretch keeps the circle and texts to the left.
    row->addStretch(1);
}
