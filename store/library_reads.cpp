#include "library_store.h"

// Placeholder bodies so the tree links while the reads are written.
QList<Book> LibraryStore::books() { return {}; }
QList<Audiobook> LibraryStore::audiobooks() { return {}; }
QList<TagCount> LibraryStore::tags() { return {}; }
