/*
 * Tests SecretRedaction::redacted, which replaces each occurrence of a secret in text with a mark,
 * whether the secret appears raw or escaped for URLs, HTML or JSON. The shared EchoedSecret table
 * supplies the secret and its echoed forms. Near misses and blank secrets check that nothing else
 * in the text is touched.
 */
#include "secret_redaction.h"

#include "echoed_secret.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

using namespace Qt::StringLiterals;

namespace {

const QString mark = u"[hidden]"_s;

// As standard text, so that a failure shows it.
std::string redacted(const QString& text, const QString& secret = EchoedSecret::secret)
{
    // A std::string result lets gtest print the redacted text when an expectation fails.
    return SecretRedaction::redacted(text, secret, mark).toStdString();
}

struct Echo final {
    const char* encoding;
    QString text;
};

}

TEST(SecretRedactionTest, ReplacesEachEchoedFormWhole)
{
    // The table's forms are the ones real encoders write.
    const QString secret = EchoedSecret::secret;
    const auto form = [](const char* encoding) {
        for (const EchoedSecret::Form& entry : EchoedSecret::forms) {
            if (qstrcmp(entry.encoding, encoding) == 0)
                return entry.text;
        }
        return QString();
    };
    // These assertions tie the table to Qt's own percent, HTML and JSON encoders. The JSON encoder
    // wraps a one-element array in brackets and quotes, so those are added around the table's
    // form.
    ASSERT_EQ(QString::fromLatin1(QUrl::toPercentEncoding(secret)), form("percent, upper-case hex"));
    ASSERT_EQ(secret.toHtmlEscaped(), form("HTML, named references"));
    ASSERT_EQ(QString::fromUtf8(QJsonDocument(QJsonArray { secret }).toJson(QJsonDocument::Compact)),
        u"[\""_s + form("JSON") + u"\"]"_s);

    for (const EchoedSecret::Form& echoed : EchoedSecret::forms) {
        SCOPED_TRACE(echoed.encoding);
        // Each form must be replaced in the middle of a query string, twice back to back, and
        // standing alone.
        EXPECT_EQ(redacted(u"key="_s + echoed.text + u"&shelf=read"_s), "key=[hidden]&shelf=read");
        EXPECT_EQ(redacted(echoed.text + echoed.text), "[hidden][hidden]");
        EXPECT_EQ(redacted(echoed.text), "[hidden]");
    }
    EXPECT_EQ(redacted(EchoedSecret::echoInEveryForm()), EchoedSecret::echoRedacted(mark).toStdString());
}

TEST(SecretRedactionTest, ReplacesCharactersBeyondASCIIAndTrailingEscapesWhole)
{
    struct Case final {
        const char* encoding;
        QString secret;
        QString echo;
    };
    const QString wide = u"p\u00e4\U0001F4DAs"_s;
    const Case cases[] {
        { "raw beyond ASCII", wide, wide },
        { "percent-encoded UTF-8", wide, u"p%C3%A4%F0%9F%93%9As"_s },
        { "percent-encoded UTF-8, lower-case hex", wide, u"p%c3%a4%f0%9f%93%9as"_s },
        { "JSON escapes with a surrogate pair", wide, QString::fromLatin1(R"(p\u00e4\ud83d\uDCDAs)") },
        { "HTML references beyond ASCII", wide, u"p&#228;&#x1F4DA;s"_s },
        // A last character whose raw form is also the start of its escape.
        { "HTML, ampersand last", u"tok&"_s, u"tok&amp;"_s },
        { "JSON, backslash last", u"tok\\"_s, u"tok\\\\"_s },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.encoding);
        // The angle brackets around each echo show that nothing is left on either side, such as a
        // stray amp; after a final ampersand.
        EXPECT_EQ(redacted(u"<"_s + entry.echo + u">"_s, entry.secret), "<[hidden]>");
    }
}

TEST(SecretRedactionTest, LeavesTextThatOnlyResemblesTheSecret)
{
    // Each text differs from a real echo by a single change and must come back unchanged.
    const Echo texts[] {
        { "last character differs", u"k3y&<\"+/% y"_s },
        { "other letter case", u"K3Y&<\"+/% Z"_s },
        { "cut short", u"k3y&<\"+/% "_s },
        { "percent form cut inside an escape", u"k3y%26%3C%22%2B%2F%2"_s },
        { "broken escape", u"k3y%2G%3C%22%2B%2F%25%20z"_s },
        { "JSON escape of another character", QString::fromLatin1(R"(k3y\u0027\u003c\"+/% z)") },
        { "ends inside escapes", u"k3y&<\"+/% &#%\\"_s },
    };
    for (const Echo& text : texts) {
        SCOPED_TRACE(text.encoding);
        EXPECT_EQ(redacted(text.text), text.text.toStdString());
    }
}

TEST(SecretRedactionTest, ABlankSecretRedactsNothing)
{
    const QString text = u"a b+c%20d&#32;e\t\n"_s + QString::fromLatin1(R"(f\u0020g\th)");
    // Empty or white-space-only secrets leave both this text and a null string untouched, even
    // though the text holds spaces, tabs and their encoded forms.
    for (const QString& secret : { u""_s, u" "_s, u" \t\n"_s }) {
        SCOPED_TRACE(("\"" + secret + "\"").toStdString());
        EXPECT_EQ(redacted(text, secret), text.toStdString());
        EXPECT_EQ(redacted(QString(), secret), "");
    }
}
