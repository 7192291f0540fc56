#pragma once

#include <QByteArrayView>
#include <QString>

// SHA-256 digests through OpenSSL's libcrypto (hardware-assisted where the processor has it),
// written as 64 lowercase hexadecimal digits, two per byte in order.
namespace Sha256 {

QString hex(QByteArrayView bytes);

// The digest of the file's bytes, read in chunks, never whole. Throws QuorvelError
// ("Could not read …") when the file cannot be opened or read.
QString hexOfFile(const QString& path);

}
