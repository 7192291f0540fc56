/*
 * Keeps a small text in a file of two equal slots and reads back the newer whole one. slotWith
 * lays out a slot; slotOf checks its magic, length and SHA-256 before trusting it; slotsOf splits
 * the file in halves. write updates the file in place over the older slot, using a sequence one
 * above the highest. It falls back to a whole-file write with sequence 1 whenever the existing
 * file cannot be used.
 */
#include "slotted_record.h"

#include "atomic_file.h"
#include "quorvel_error.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SlottedRecord {
namespace {

// 52 bytes: the magic, the sequence, the text length and the digest, in that order; the text
// begins right after them.
constexpr qint64 slotHeader = 8 + 8 + 4 + 32;
constexpr qint64 magicSize = 8;
// A record that reads as longer is not one of these.
constexpr qint64 longestSlotInUnits = 32;

struct Slot final {
    quint64 sequence = 0;
    QByteArray text;
};

std::optional<Slot> slotOf(const QByteArray& slot, const Form& form)
{
    if (slot.size() < slotHeader || !slot.startsWith(QByteArray(form.magic, magicSize)))
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uchar*>(slot.constData());
    // The length sits after the magic and the sequence, at byte 16; the digest follows at byte 20.
    const qint64 length = qFromBigEndian<quint32>(bytes + 16);
    // A length that would run past the end of the slot marks the slot as broken.
    if (length > slot.size() - slotHeader)
        return std::nullopt;
    QByteArray text = slot.mid(slotHeader, length);
    if (QCryptographicHash::hash(text, QCryptographicHash::Sha256) != slot.mid(20, 32))
        return std::nullopt;
    return Slot { qFromBigEndian<quint64>(bytes + 8), std::move(text) };
}

QByteArray slotWith(quint64 sequence, const QByteArray& text, const Form& form, qint64 slotSize)
{
    QByteArray slot(form.magic, magicSize);
    uchar numbers[12];
    qToBigEndian<quint64>(sequence, numbers);
    qToBigEndian<quint32>(quint32(text.size()), numbers + 8);
    slot.append(reinterpret_cast<const char*>(numbers), sizeof numbers);
    slot.append(QCryptographicHash::hash(text, QCryptographicHash::Sha256));
    slot.append(text);
    // Pads the slot with zeros up to slotSize; callers size the slot so that the header and text
    // fit.
    slot.append(QByteArray(slotSize - slot.size(), '\0'));
    return slot;
}

std::pair<std::optional<Slot>, std::optional<Slot>> slotsOf(const QByteArray& file, const Form& form)
{
    const qint64 slotSize = file.size() / 2;
    return { slotOf(file.left(slotSize), form), slotOf(file.mid(slotSize), form) };
}

bool writeAllAt(int descriptor, const QByteArray& bytes, off_t offset)
{
    qint64 written = 0;
    while (written < bytes.size()) {
        const ssize_t done
            = ::pwrite(descriptor, bytes.constData() + written, size_t(bytes.size() - written), offset + off_t(written));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        written += done;
    }
    return true;
}

}

bool hasForm(const QByteArray& file, const Form& form)
{
    // With a 4096-byte unit, sizes from 8192 to 262144 bytes in steps of 8192 qualify; 12288 does
    // not.
    return file.size() >= 2 * form.slotUnit && file.size() % (2 * form.slotUnit) == 0
        && file.size() <= 2 * longestSlotInUnits * form.slotUnit;
}

std::optional<QByteArray> newestText(const QByteArray& file, const Form& form)
{
    if (!hasForm(file, form))
        return std::nullopt;
    auto [first, second] = slotsOf(file, form);
    // Equal sequences, or a broken first slot, select the second; sequences 5 and 6 give the text
    // of slot 6.
    if (first && (!second || first->sequence > second->sequence))
        return std::move(first->text);
    if (second)
        return std::move(second->text);
    return std::nullopt;
}

void write(const QString& path, const QByteArray& text, const Form& form, bool durable)
{
    // With O_NOFOLLOW, a symbolic link fails to open, which leads to the whole-file rewrite below.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor >= 0) {
        QByteArray bytes;
        struct stat found { };
        if (::fstat(descriptor, &found) == 0 && S_ISREG(found.st_mode)
            && found.st_size <= 2 * longestSlotInUnits * form.slotUnit) {
            bytes.resize(qsizetype(found.st_size));
            // A short or failed read empties the bytes, so hasForm rejects them and the file is
            // rewritten whole.
            if (::pread(descriptor, bytes.data(), size_t(bytes.size()), 0) != ssize_t(bytes.size()))
                bytes.clear();
        }
        const qint64 slotSize = bytes.size() / 2;
        if (hasForm(bytes, form) && text.size() <= slotSize - slotHeader) {
            const auto [first, second] = slotsOf(bytes, form);
            // A broken slot counts as sequence 0, so the new sequence still exceeds that of every
            // whole slot.
            const quint64 firstSequence = first ? first->sequence : 0;
            const quint64 secondSequence = second ? second->sequence : 0;
            // Over the older slot: the newer one stays whole whatever becomes of this write.
            const bool overFirst = !first || (second && firstSequence < secondSequence);
            // With first 7 and second 8, overFirst is true and sequence 9 goes to offset 0. A
            // broken first slot is always the target; equal sequences go over the second slot.
            const bool written
                = writeAllAt(descriptor, slotWith(std::max(firstSequence, secondSequence) + 1, text, form, slotSize),
                      overFirst ? 0 : off_t(slotSize))
                && (!durable || ::fdatasync(descriptor) == 0);
            // errno is saved before close, which may change it.
            const int error = errno;
            ::close(descriptor);
            if (!written)
                throw QuorvelError(
                    QStringLiteral("Could not write “%1”: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
            return;
        }
        ::close(descriptor);
    }
    // Made whole the first time, and when the text outgrows its slots.
    const qint64 slotSize = (slotHeader + text.size() + form.slotUnit - 1) / form.slotUnit * form.slotUnit;
    // The slot size is the header plus the text, rounded up to the unit. With 100 bytes of text
    // and a 4096 unit this gives 4096, so the file is 8192 bytes and its all-zero second slot
    // reads as broken.
    AtomicFile::write(path, slotWith(1, text, form, slotSize) + QByteArray(slotSize, '\0'));
}

}
