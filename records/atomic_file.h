#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <functional>

#include <sys/types.h>

// Writes a file whole or not at all: the bytes go to a temporary name in the same folder,
// are flushed to disk and then renamed over the target, so a reader sees either the old
// or the new content. The temporary file is created with the final permission bits
// (less the umask), so a private file is never readable by others, not even for a moment.
namespace AtomicFile {

// Throws QuorvelError when the folder is missing or any step fails; the target is then unchanged.
void write(const QString& path, const QByteArray& data, mode_t mode = 0666);

// Takes bytes in order; throws QuorvelError when they cannot be written.
using Output = std::function<void(const char* data, qsizetype size)>;

// write() of the bytes that produce hands to its output as it makes them, so they are never held
// whole. Whatever produce throws removes the temporary file and passes on; the target is unchanged.
void writeStreamed(const QString& path, const std::function<void(const Output&)>& produce, mode_t mode = 0666);

// Writes the bytes to exactly this name, created or emptied first, and flushes them to disk:
// for a file whose own name is temporary. After a failure nothing is left at that name.
void writeInPlace(const QString& path, const QByteArray& data, mode_t mode = 0666);

// The name write() gives the temporary file beside fileName: "." + fileName + "." + 16 random
// lowercase hex digits + ".tmp".
QString temporaryName(const QString& fileName);

// Matches exactly the temporary names made for the file names that fileNamePattern (a regular
// expression, unanchored) matches whole.
QRegularExpression temporaryNamePattern(const QString& fileNamePattern);

// Writes every byte to the descriptor, going on after short and interrupted writes; false, with
// errno set, when a write fails.
bool writeAll(int fd, const char* data, qsizetype size);

}
