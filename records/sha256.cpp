/*
 * Computes SHA-256 digests with OpenSSL, either in one call for bytes in memory or incrementally
 * over a file read in 1 MiB chunks, and writes them as lowercase hexadecimal. Both paths share one
 * fetched algorithm and check that the digest is exactly 32 bytes before it is turned into text.
 * Any OpenSSL failure throws the same QuorvelError.
 */
#include "sha256.h"

#include "quorvel_error.h"

#include <QByteArray>
#include <QFile>

#include <openssl/evp.h>

#include <memory>
#include <new>

namespace {

constexpr qsizetype chunkSize = qsizetype(1) << 20;
constexpr int digestSize = 32;

// Fetched once: an implicit fetch on every initialisation costs more than hashing a short text.
// Shared by every thread and kept until the process ends.
const EVP_MD* algorithm()
{
    static const EVP_MD* const fetched = [] {
        const EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        // If the explicit fetch fails, the built-in SHA-256 is used instead, so every caller gets
        // a usable algorithm.
        return md ? md : EVP_sha256();
    }();
    return fetched;
}

QString hexText(const unsigned char* digest)
{
    // fromRawData wraps the 32 digest bytes without copying them, and toHex then builds a new
    // 64-character array, so the result owns its data.
    return QString::fromLatin1(QByteArray::fromRawData(reinterpret_cast<const char*>(digest), digestSize).toHex());
}

[[noreturn]] void digestFailed()
{
    throw QuorvelError(QStringLiteral("Could not compute a SHA-256 digest."));
}

struct ContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}

QString Sha256::hex(QByteArrayView bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), size_t(bytes.size()), digest, &length, algorithm(), nullptr) != 1
        || length != digestSize)
        digestFailed();
    return hexText(digest);
}

QString Sha256::hexOfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw QuorvelError(QStringLiteral("Could not read “%1”: %2.").arg(path, file.errorString()));

    const std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
    if (!context)
        throw std::bad_alloc();
    if (EVP_DigestInit_ex(context.get(), algorithm(), nullptr) != 1)
        digestFailed();
    // Uninitialized skips zero-filling, and only the first length bytes of each read are hashed.
    QByteArray buffer(chunkSize, Qt::Uninitialized);
    for (;;) {
        const qint64 length = file.read(buffer.data(), buffer.size());
        if (length < 0)
            throw QuorvelError(QStringLiteral("Could not read “%1”: %2.").arg(path, file.errorString()));
        if (length == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.constData(), size_t(length)) != 1)
            digestFailed();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1 || length != digestSize)
        digestFailed();
    return hexText(digest);
}
