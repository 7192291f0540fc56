/*
 * Checks HTMLText::decode and plainText: which entities decode and in what order, how tags, line
 * breaks and whitespace collapse into plain text, and how an optional maximum length cuts the
 * cleaned text in user-perceived characters and appends "...".
 */
#include "html_text.h"

#include <gtest/gtest.h>

#include <optional>

// Only &amp;, &lt;, &gt;, &quot;, &#39; and &nbsp; are decoded. Other named, upper-case or numeric
// forms pass through unchanged.
TEST(HTMLTextTest, DecodesTheSixEntitiesInOrderAndNoOthers)
{
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {"Salt &amp; Stone", "Salt & Stone"},
        {"&lt;b&gt; &quot;q&quot; it&#39;s a&nbsp;b", "<b> \"q\" it's a b"},
        // "&amp;" goes first, so an escaped entity ends up as the character itself.
        {"&amp;lt;", "<"},
        {"&amp;amp;", "&amp;"},
        {"&AMP; &eacute; &#38; &#x27; &apos;", "&AMP; &eacute; &#38; &#x27; &apos;"},
        {"no entities", "no entities"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLText::decode(c.input), c.expected) << c.input.toStdString();
}

// Runs of blank lines collapse to one empty line, CRLF counts as a newline, and runs of blanks and
// tabs become one blank. &nbsp; decodes to a blank that is then trimmed like any other.
TEST(HTMLTextTest, PlainTextKeepsParagraphBreaksAndDropsMarkup)
{
    const struct {
        QString input;
        QString expected;
    } cases[] = {
        {"A<br>B<BR/>C", "A\nB\nC"},
        {"x<br >y< BR\t/>z", "x\ny\nz"},
        // Opening tags become blanks, closing ones line ends; only the leading blank is trimmed.
        {"<p>One</p><p>Two</p>", "One\n Two"},
        {"a</DIV>b</P>c", "a\nb\nc"},
        {"<b>bold</b> and <a href=\"x\">link</a>", "bold and link"},
        {"a\n\n\n\n\nb", "a\n\nb"},
        {"a\r\n\r\n\r\nb", "a\n\nb"},
        {"a \t  b\t\tc", "a b c"},
        // Entities are decoded after the tags are gone, so encoded markup survives as text.
        {"Use &lt;b&gt; for &amp;", "Use <b> for &"},
        {"&nbsp;&nbsp;x&nbsp;", "x"},
        {"  <p> </p>\n<div><br/></div>\t", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLText::plainText(c.input), c.expected) << c.input.toStdString();
}

TEST(HTMLTextTest, PlainTextIsCutAtTheMaximumLengthInUserPerceivedCharacters)
{
    // A letter followed by a combining accent, two code points that form one character.
    const QString accented = QString::fromUtf8("e\u0301");
    // Two regional indicator symbols that together form one flag character.
    const QString flag = QString::fromUtf8("\U0001F1EB\U0001F1F7");
    const struct {
        const char* label;
        QString input;
        std::optional<qint64> maximumLength;
        QString expected;
    } cases[] = {
        {"exactly the limit", QString(500, u'x'), 500, QString(500, u'x')},
        {"one over the limit", QString(501, u'x'), 500, QString(500, u'x') + "..."},
        {"no limit", QString(10'000, u'x'), std::nullopt, QString(10'000, u'x')},
        {"cut after a blank, no trimming", "Hello world", 6, "Hello ..."},
        {"limit counts the cleaned text", "<p>Hello</p>   ", 5, "Hello"},
        {"zero limit", "abc", 0, "..."},
        {"zero limit, empty text", "", 0, ""},
        {"zero limit, only markup", " <p></p> ", 0, ""},
        {"negative limit acts as zero", "abc", -1, "..."},
        {"combining marks count once", accented.repeated(3), 3, accented.repeated(3)},
        {"combining marks stay whole", accented.repeated(3), 2, accented.repeated(2) + "..."},
        {"a flag is one character", flag + flag, 1, flag + "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTMLText::plainText(c.input, c.maximumLength), c.expected) << c.label;
}
