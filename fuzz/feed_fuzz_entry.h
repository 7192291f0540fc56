#pragma once

#include <QByteArray>

namespace FuzzEntries {

// Parses the bytes as a downloaded Goodreads shelf feed, as the sync does, and reads the results.
void goodreadsFeed(const QByteArray& bytes);

}
