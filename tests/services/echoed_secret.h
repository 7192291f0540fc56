#pragma once

#include "app_log.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

// A secret holding the characters that every encoding writes its own way, and the forms in which
// a server may echo it back, as encoders for addresses, forms, HTML and JSON write them.
namespace EchoedSecret {

inline const QString secret = QString::fromLatin1(R"(k3y&<"+/% z)");

struct Form final {
    const char* encoding;
    QString text;
};

inline const QList<Form> forms {
    { "raw", QString::fromLatin1(R"(k3y&<"+/% z)") },
    { "HTML, named references", QString::fromLatin1(R"(k3y&amp;&lt;&quot;+/% z)") },
    { "HTML, upper-case names", QString::fromLatin1(R"(k3y&AMP;&LT;&QUOT;+/% z)") },
    { "HTML, decimal references", QString::fromLatin1(R"(k3y&#38;&#60;&#34;&#43;&#47;&#37;&#32;z)") },
    { "HTML, hexadecimal references", QString::fromLatin1(R"(k3y&#x26;&#X3c;&#x0022;+&#x2F;% z)") },
    { "percent, upper-case hex", QString::fromLatin1(R"(k3y%26%3C%22%2B%2F%25%20z)") },
    { "percent, lower-case hex", QString::fromLatin1(R"(k3y%26%3c%22%2b%2f%25%20z)") },
    { "percent, slash left raw", QString::fromLatin1(R"(k3y%26%3C%22%2B/%25%20z)") },
    { "form-encoded", QString::fromLatin1(R"(k3y%26%3C%22%2B%2F%25+z)") },
    { "JSON", QString::fromLatin1(R"(k3y&<\"+/% z)") },
    { "JSON, escaped slash", QString::fromLatin1(R"(k3y&<\"+\/% z)") },
    { "JSON, HTML-safe escapes", QString::fromLatin1(R"(k3y\u0026\u003c\"+/% z)") },
    { "JSON, upper-case hex escapes", QString::fromLatin1(R"(k3y\u0026\u003C\u0022\u002B\/\u0025\u0020z)") },
};

// An error text echoing the secret once in each form.
inline QString echoInEveryForm()
{
    QStringList texts;
    for (const Form& form : forms)
        texts.append(form.text);
    return QStringLiteral("Refused: ") + texts.join(QStringLiteral(" | ")) + QStringLiteral(".");
}

// That text as it should be shown, each form replaced by the mark.
inline QString echoRedacted(const QString& mark)
{
    QStringList marks;
    for (qsizetype index = 0; index < forms.size(); ++index)
        marks.append(mark);
    return QStringLiteral("Refused: ") + marks.join(QStringLiteral(" | ")) + QStringLiteral(".");
}

// The encodings whose form appears in the text.
inline QStringList formsIn(const QString& text)
{
    QStringList found;
    for (const Form& form : forms) {
        if (text.contains(form.text))
            found.append(QString::fromLatin1(form.encoding));
    }
    return found;
}

// Everything logged so far.
inline QString loggedText()
{
    AppLog::shared().waitUntilWritten();
    QFile file(AppLog::logPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

}
