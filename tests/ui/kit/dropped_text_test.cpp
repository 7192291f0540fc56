/*
 * Drops mime data onto a one-line QuorvelTextField through the window, as a drag from another
 * program arrives, and checks what lands after the existing "kept ". A local file is inserted as
 * its path, with percent escapes decoded, even when the same address is also offered as text.
 * Links and plain text go in as they are.
 */
#include "text_field_chrome.h"

#include "drag_drops.h"
#include "fault_deadline.h"

#include <QMimeData>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// A drag onto a one-line field and the text it inserts.
struct LineDrop {
    const char* name;
    std::function<QMimeData*()> make;
    QString taken;
};

// Lets gtest print a failing case by its name.
void PrintTo(const LineDrop& drop, std::ostream* out)
{
    *out << drop.name;
}

// Parameterized over the drop cases defined below.
class LineFieldDrop : public ::testing::TestWithParam<LineDrop> { };

// Sent to the window as the platform hands on a drag from another program.
TEST_P(LineFieldDrop, InsertsFilesAsTheirPathsAndOtherTextAsItIs)
{
    QWidget window;
    window.resize(360, 80);
    auto* field = new QuorvelTextField(34, &window);
    field->setGeometry(20, 20, 320, 34);
    field->setText(u"kept "_s);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, faultDeadlineMs));

    // Each case makes a fresh QMimeData; the test owns it while dragAndDrop uses it.
    const std::unique_ptr<QMimeData> data(GetParam().make());
    // Aims 10 pixels in from the field's right end, halfway down, so the drop lands after the
    // existing text.
    const QPoint at = field->mapTo(&window, QPoint(field->width() - 10, field->height() / 2));
    EXPECT_TRUE(dragAndDrop(window.windowHandle(), at, data.get()));
    EXPECT_EQ(field->text(), u"kept "_s + GetParam().taken);
}

INSTANTIATE_TEST_SUITE_P(Drops, LineFieldDrop,
    ::testing::Values(
        LineDrop { "File",
            [] {
                auto* data = new QMimeData;
                data->setUrls({ QUrl::fromLocalFile(u"/home/reader/Backups"_s) });
                return data;
            },
            u"/home/reader/Backups"_s },
        // As every drag between X programs offers it: the file's address as text too.
        LineDrop { "FileWithItsAddress",
            [] {
                auto* data = new QMimeData;
                // The URL's %20 must come out as a space in the path, and the path wins over the
                // offered text.
                data->setUrls({ QUrl(u"file:///home/reader/Old%20Backups"_s) });
                data->setText(u"file:///home/reader/Old%20Backups"_s);
                return data;
            },
            u"/home/reader/Old Backups"_s },
        LineDrop { "Link",
            [] {
                auto* data = new QMimeData;
                data->setUrls({ QUrl(u"https://example.org/book"_s) });
                data->setText(u"https://example.org/book"_s);
                return data;
            },
            u"https://example.org/book"_s },
        LineDrop { "Text",
            [] {
                auto* data = new QMimeData;
                data->setText(u"Piranesi"_s);
                return data;
            },
            u"Piranesi"_s }),
    [](const ::testing::TestParamInfo<LineDrop>& info) { return std::string(info.param.name); });

}
