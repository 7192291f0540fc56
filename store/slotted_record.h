#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A small record rewritten in place after each commit of the library. The file holds two slots of
// equal size, each: the record's magic (8 bytes), a sequence number (8), the text's length (4), the
// SHA-256 of the text (32), the text, zeros. A write goes over the older slot with one data sync,
// so a write cut off leaves the newer one whole.
namespace SlottedRecord {

struct Form final {
    // Eight bytes.
    const char* magic;
    // A slot is a whole number of these.
    qint64 slotUnit;
};

// Whether the file's bytes have the form: two slots of equal size, each a whole number of units.
bool hasForm(const QByteArray& file, const Form& form);

// The text of the newer whole slot; nothing when the file has not the form or no slot is whole.
std::optional<QByteArray> newestText(const QByteArray& file, const Form& form);

// Writes the text over the older slot, synced when durable; the file is written whole (through a
// temporary file) when it is missing, of another form, or the text outgrew its slots. Throws
// QuorvelError when the record could not be written.
void write(const QString& path, const QByteArray& text, const Form& form, bool durable);

}
