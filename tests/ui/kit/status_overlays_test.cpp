/*
 * Tests for the status overlay widgets, the elided label, the symbol icon set and the window title
 * helper. Most tests build a widget, check its accessible text, fonts and layout geometry, then
 * grab it to an image. The image is saved through testOutputPath for a person to look at, and its
 * pixels are checked against theme colours with nearColor or the closestTo helper below. Because
 * only pixels and geometry are compared, a change to padding, font size or colour in those widgets
 * shows up here.
 */
#include "elided_label.h"
#include "spinner.h"
#include "status_overlays.h"
#include "symbol_icons.h"
#include "theme.h"

#include "cover_fixtures.h"

#include <QAccessible>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPropertyAnimation>
#include <QTextDocumentFragment>

#include <gtest/gtest.h>

namespace {

// The pixel of the region closest to the colour.
QColor closestTo(const QImage& image, const QRect& region, const QColor& target)
{
    // An empty region skips both loops, so the default invalid QColor is returned; on a tie the
    // first pixel in row-major order is kept.
    QColor best;
    int bestDistance = INT_MAX;
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The distance is the sum of absolute RGB differences and ignores alpha; for example,
            // pixel (10,20,5) against target (0,0,0) scores 35.
            const int distance = std::abs(pixel.red() - target.red()) + std::abs(pixel.green() - target.green())
                + std::abs(pixel.blue() - target.blue());
            if (distance < bestDistance) {
                bestDistance = distance;
                best = pixel;
            }
        }
    }
    return best;
}

}

// Grab samples: ink text on the accent capsule, whatever the accent.
TEST(ToastViewTest, InkTextOnTheAccent)
{
    // Running both accent choices checks that the text stays ink-coloured whatever the accent is.
    const std::pair<const char*, AccentColorChoice> cases[] = { { "snow", AccentColorChoice::snow },
        { "fjord", AccentColorChoice::fjord } };
    for (const auto& [name, choice] : cases) {
        SCOPED_TRACE(name);
        QWidget window;
        window.resize(420, 120);
        window.setStyleSheet(QStringLiteral("background: #808080"));
        const Theme theme = Theme::forChoice(choice);
        Theme::apply(&window, theme);
        ToastView toast(QStringLiteral("Synced 12 books"), &window);
        toast.move(20, 20);
        window.show();
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&toast);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::StaticText);
        EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Synced 12 books"));
        EXPECT_EQ(toast.font().pixelSize(), 13);
        EXPECT_EQ(toast.font().weight(), QFont::DemiBold);
        const QRect capsule = toast.capsuleRect();
        EXPECT_EQ(capsule.height(), toast.fontMetrics().height() + 20);
        EXPECT_EQ(capsule.width(), toast.fontMetrics().horizontalAdvance(toast.message()) + 32);

        const QImage shot = toast.grab().toImage();
        shot.save(testOutputPath(QStringLiteral("toast-%1.png").arg(QString::fromLatin1(name))));
        // A point half the capsule height in from the left and 3 px down stays inside the fill
        // even if the ends are fully rounded.
        EXPECT_TRUE(nearColor(shot.pixelColor(capsule.left() + capsule.height() / 2, capsule.top() + 3), theme.accent(), 3));
        EXPECT_TRUE(nearColor(closestTo(shot, capsule.adjusted(16, 8, -16, -8), quorvelInk()), quorvelInk(), 10));
        // Below the capsule, the shadow darkens the backdrop a little.
        EXPECT_LT(shot.pixelColor(capsule.center().x(), capsule.bottom() + 4).alpha(), 255);
        // The pixel 4 px below the capsule must be partly transparent: fully opaque or fully clear
        // would mean there is no soft shadow.
        EXPECT_GT(shot.pixelColor(capsule.center().x(), capsule.bottom() + 4).alpha(), 0);
    }
}

// The fade follows the slide's eased progress; a half-faded toast is half as opaque, in one layer.
TEST(ToastViewTest, FadesInAndOutAlongItsSlide)
{
    QWidget window;
    window.resize(420, 200);
    Theme::apply(&window, Theme::forChoice(AccentColorChoice::fjord));
    ToastView toast(QStringLiteral("Book added"), &window);
    window.show();
    const QRect capsule = toast.capsuleRect();
    // This point sits in the accent fill near the left end and is reused for each alpha and colour
    // sample.
    const QPoint inside(capsule.left() + capsule.height() / 2, capsule.center().y() - 6);
    const QColor accent = Theme::forChoice(AccentColorChoice::fjord).accent();
    // Before any fade the fill is fully opaque.
    EXPECT_EQ(toast.grab().toImage().pixelColor(inside).alpha(), 255);

    for (const bool entering : { true, false }) {
        SCOPED_TRACE(entering ? "entering" : "leaving");
        QPropertyAnimation slide(&toast, "pos");
        slide.setDuration(200);
        slide.setEasingCurve(QEasingCurve::OutCubic);
        slide.setStartValue(QPoint(0, entering ? 200 : 100));
        slide.setEndValue(QPoint(0, entering ? 100 : 200));
        // fadeAlong ties the toast's opacity to this slide, starting at 0 when entering and at 1
        // when leaving.
        toast.fadeAlong(&slide, entering);
        EXPECT_DOUBLE_EQ(toast.opacity(), entering ? 0.0 : 1.0);
        slide.start();
        // Pausing and then setting the time drives the animation to exact points without an event
        // loop.
        slide.pause();
        slide.setCurrentTime(100);
        // At 100 ms of 200 the progress is 0.5, and OutCubic gives 1 - 0.5^3 = 0.875, so the
        // expected opacity is 0.875 when entering and 0.125 when leaving.
        const qreal eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(0.5);
        EXPECT_NEAR(toast.opacity(), entering ? eased : 1 - eased, 1e-6);
        // The slide animates "pos", so the toast's y must match the animation's current value.
        EXPECT_EQ(toast.y(), slide.currentValue().toPoint().y());

        const QImage half = toast.grab().toImage();
        half.save(testOutputPath(
            QStringLiteral("toast-fade-%1.png").arg(entering ? QStringLiteral("in") : QStringLiteral("out"))));
        const QColor pixel = half.pixelColor(inside);
        // If the capsule and shadow were faded as separate layers, their alphas would compound and
        // miss the opacity by more than 0.02.
        EXPECT_NEAR(pixel.alphaF(), toast.opacity(), 0.02);
        // Unpremultiplied, the colour is the accent's own: nothing shows through from the shadow.
        EXPECT_TRUE(nearColor(QColor(pixel.red(), pixel.green(), pixel.blue()), accent, 4));

        slide.setCurrentTime(200);
        // At the full 200 ms the fade lands exactly on its end value.
        EXPECT_DOUBLE_EQ(toast.opacity(), entering ? 1.0 : 0.0);
    }
}

TEST(WorkingOverlayTest, LabelOrWorking)
{
    // With no label the overlay shows "Working" and an ellipsis, and clearing a label later falls
    // back to defaultLabel.
    WorkingOverlay empty;
    EXPECT_EQ(empty.shownLabel(), QString::fromUtf8("Working\u2026"));
    WorkingOverlay backup(QStringLiteral("Backing up library"));
    EXPECT_EQ(backup.shownLabel(), QStringLiteral("Backing up library"));
    backup.setLabel(QString());
    EXPECT_EQ(backup.shownLabel(), WorkingOverlay::defaultLabel());

    // Grab sample; the card holds the spinner above the label, 22/18 px of inset.
    empty.show();
    const QImage shot = empty.grab().toImage();
    shot.save(testOutputPath(QStringLiteral("working-overlay.png")));
    const QRect card = empty.cardRect();
    auto* label = empty.findChild<QLabel*>();
    auto* spinner = empty.findChild<Spinner*>();
    ASSERT_TRUE(label && spinner);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The spinner sits 18 px below the card's top edge.
    EXPECT_EQ(spinner->geometry().top(), card.top() + 18);
    // bottom() + 1 is the first row under the spinner, so this is a 10 px gap: a spinner ending at
    // y=50 puts the label at 61.
    EXPECT_EQ(label->geometry().top(), spinner->geometry().bottom() + 1 + 10);
    // The label must not be squeezed narrower than its size hint.
    EXPECT_GE(label->geometry().width(), label->sizeHint().width());
    EXPECT_EQ(label->geometry().bottom(), card.bottom() - 18);
    // Spinner spokes are drawn on the light card.
    const QRect spokes = spinner->geometry();
    // A lightness under 150 shows the spokes are dark on the light card.
    EXPECT_LT(closestTo(shot, spokes, quorvelInk()).lightness(), 150);
}

TEST(EmptyLibraryViewTest, LinesAndPlainText)
{
    // The markup is kept as given; because every label is plain text, the tags show literally
    // instead of rendering bold.
    EmptyLibraryView view(QStringLiteral("No <b>titles</b> found"), QStringLiteral("books.vertical"));
    EXPECT_EQ(view.label(), QStringLiteral("No <b>titles</b> found"));
    const QList<QLabel*> labels = view.findChildren<QLabel*>();
    // The test relies on findChildren order: the icon label, then the 14 px message, then the 13
    // px hint.
    ASSERT_EQ(labels.size(), 3);
    for (QLabel* label : labels)
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(labels.at(2)->text(), QStringLiteral("Adjust the search or filter."));
    EXPECT_EQ(labels.at(1)->font().pixelSize(), 14);
    EXPECT_EQ(labels.at(2)->font().pixelSize(), 13);
    // 70 px top and bottom margins centre the content vertically.
    EXPECT_EQ(view.layout()->contentsMargins().top(), 70);
    EXPECT_EQ(view.layout()->contentsMargins().bottom(), 70);
    EXPECT_FALSE(labels.at(0)->pixmap().isNull());
}

TEST(ElidedLabelTest, ElidesPlainTextAndKeepsTheWhole)
{
    const QString title = QStringLiteral("<i>The Extraordinarily Long Title of a Book That Goes On</i>");
    // Wrapping the title in <i> shows whether markup is treated as text.
    ElidedLabel label(title);
    label.resize(120, 20);
    label.show();
    EXPECT_TRUE(label.isElided());
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    // The shown text still starts with the literal tag and ends with U+2026, so eliding cuts plain
    // text.
    EXPECT_TRUE(label.shownText().startsWith(QStringLiteral("<i>")));
    EXPECT_EQ(label.accessibleName(), title);
    // The tool tip holds the full title, escaped so that turning it from HTML back into plain text
    // gives the tags back unchanged.
    EXPECT_EQ(QTextDocumentFragment::fromHtml(label.toolTip()).toPlainText(), title) << "the tool tip reads as plain text";
    label.resize(2000, 20);
    // At 2000 px nothing is cut, so the tool tip is cleared and the shown text is the whole title.
    EXPECT_FALSE(label.isElided());
    EXPECT_EQ(label.shownText(), title);
    EXPECT_TRUE(label.toolTip().isEmpty());
}

// Every symbol name the screens use has a drawing, and it draws.
TEST(SymbolIconsTest, EveryNameDraws)
{
    const char* names[] = { "arrow.right.circle", "arrow.triangle.2.circlepath", "book.closed", "book.pages",
        "book.pages.fill", "books.vertical", "calendar", "calendar.badge.clock", "chart.bar.xaxis", "checkmark",
        "checkmark.circle", "checkmark.circle.fill", "exclamationmark.triangle", "exclamationmark.triangle.fill",
        "externaldrive", "eye", "eye.slash", "folder.fill", "gearshape", "headphones", "magnifyingglass",
        "paintpalette", "person.crop.circle", "plus", "ruler", "sparkles", "square.and.arrow.up",
        "square.grid.2x2", "star", "star.fill", "star.leadinghalf.filled", "xmark", "xmark.circle",
        "xmark.circle.fill" };
    const QColor red(220, 0, 0);
    // A sheet of every drawing for a person to look at.
    QImage sheet(8 * 40, (std::size(names) + 7) / 8 * 40, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        for (std::size_t index = 0; index < std::size(names); ++index)
            SymbolIcons::paint(painter, QRectF(index % 8 * 40 + 6, index / 8 * 40 + 6, 28, 28),
                QString::fromLatin1(names[index]), quorvelInk());
    }
    sheet.save(testOutputPath(QStringLiteral("symbols.png")));
    for (const char* name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SymbolIcons::contains(QString::fromLatin1(name)));
        const QImage image = SymbolIcons::pixmap(QString::fromLatin1(name), 24, red).toImage();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += image.pixelColor(x, y).alpha() > 128 ? 1 : 0;
        EXPECT_GT(inked, 12);
        // More than 12 inked pixels shows something was drawn; fewer than 432 (three quarters of
        // 576) shows the symbol is not a filled block.
        EXPECT_LT(inked, 24 * 24 * 3 / 4);
        // Some pixel must be close to red, showing the requested colour is used.
        EXPECT_TRUE(nearColor(closestTo(image, image.rect(), red), red, 2));
    }
    // A filled symbol is heavier than its outline.
    const auto coverage = [](const char* name) {
        const QImage image = SymbolIcons::pixmap(QString::fromLatin1(name), 24, Qt::black).toImage();
        int sum = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                sum += image.pixelColor(x, y).alpha();
        return sum;
    };
    EXPECT_GT(coverage("star.fill"), coverage("star.leadinghalf.filled"));
    EXPECT_GT(coverage("star.leadinghalf.filled"), coverage("star"));
    EXPECT_FALSE(SymbolIcons::contains(QStringLiteral("no.such.symbol")));
    // An unknown name still returns a pixmap, but its centre is transparent.
    EXPECT_TRUE(SymbolIcons::pixmap(QStringLiteral("no.such.symbol"), 16, red).toImage().pixelColor(8, 8).alpha() == 0);
}

TEST(WindowTitleHiderTest, NamesTheMainWindow)
{
    QWidget window;
    window.setWindowFlags(Qt::Window);
    auto* child = new QWidget(&window);
    // configure is given a child, yet it is the child's top-level window that receives the object
    // name and title.
    WindowTitleHider::configure(child);
    EXPECT_EQ(window.objectName(), QStringLiteral("main"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvel"));
    // The window may either gain the title hint or keep its plain Window flags.
    EXPECT_TRUE(window.windowFlags() & Qt::WindowTitleHint || window.windowFlags() == Qt::Window);
}
