#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Comparisons of library text as people expect them in lists and search fields, following the
// user's current locale.
namespace LocalizedText {

// The order a file browser uses: case-insensitive, runs of digits compared by their value
// ("Book 2" before "Book 10"). Negative, zero or positive like a three-way comparison.
int standardCompare(QStringView left, QStringView right);

inline bool standardLess(QStringView left, QStringView right)
{
    return standardCompare(left, right) < 0;
}

// A key whose byte order is the order of standardCompare, for sorting many texts: each text is
// worked out once instead of at every comparison.
QByteArray standardSortKey(QStringView text);

// The text with case and diacritics folded away, for search: "Émile" and "emile" fold alike.
QString folded(QStringView text);

// Whether the query occurs in the text, ignoring case and diacritics. An empty query occurs in
// every text. Both sides are folded here; callers that search many texts fold the query once and
// use containsFolded.
bool standardContains(QStringView text, QStringView query);
bool containsFolded(QStringView text, const QString& foldedQuery);

}
