#include "slotted_record.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr SlottedRecord::Form form { "QVTEST\x01\n", 256 };

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Each write goes over the older slot, so a write cut off anywhere in its slot leaves the one
// before it; a text longer than its slots makes the file anew, larger.
TEST(SlottedRecordTest, AWriteCutOffLeavesTheRecordBeforeIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("record");

    SlottedRecord::write(path, "first", form, true);
    SlottedRecord::write(path, "second", form, true);
    SlottedRecord::write(path, "third", form, false);
    QByteArray bytes = readAll(path);
    ASSERT_TRUE(SlottedRecord::hasForm(bytes, form));
    EXPECT_EQ(bytes.size(), 2 * form.slotUnit);
    EXPECT_EQ(SlottedRecord::newestText(bytes, form), QByteArray("third"));

    // "third" went over "first", in the first slot: a byte of it lost leaves "second".
    const qsizetype third = bytes.indexOf("third");
    ASSERT_GE(third, 0);
    ASSERT_LT(third, form.slotUnit);
    bytes[third] = 'T';
    ASSERT_NO_FATAL_FAILURE(writeAll(path, bytes));
    EXPECT_EQ(SlottedRecord::newestText(readAll(path), form), QByteArray("second"));
    // The next write goes over the slot that is not whole.
    SlottedRecord::write(path, "fourth", form, true);
    EXPECT_EQ(SlottedRecord::newestText(readAll(path), form), QByteArray("fourth"));
    SlottedRecord::write(path, "fifth", form, true);
    EXPECT_EQ(SlottedRecord::newestText(readAll(path), form), QByteArray("fifth"));

    const QByteArray longer(3 * form.slotUnit, 'x');
    SlottedRecord::write(path, longer, form, true);
    EXPECT_EQ(readAll(path).size(), 2 * 4 * form.slotUnit);
    EXPECT_EQ(SlottedRecord::newestText(readAll(path), form), longer);
}

// A file of another form, or one whose slots are both damaged, holds no record; the next write
// makes it anew.
TEST(SlottedRecordTest, AFileOfAnotherFormHoldsNone)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("record");
    ASSERT_NO_FATAL_FAILURE(writeAll(path, R"({"written": "whole"})"));
    EXPECT_FALSE(SlottedRecord::hasForm(readAll(path), form));
    EXPECT_EQ(SlottedRecord::newestText(readAll(path), form), std::nullopt);
    EXPECT_EQ(SlottedRecord::newestText(QByteArray(2 * form.slotUnit, '\0'), form), std::nullopt);
    EXPECT_EQ(SlottedRecord::newestText(QByteArray(2 * form.slotUnit, 'Q'), form), std::nullopt);

    SlottedRecord::write(path, "anew", form, true);
    EXPECT_EQ(SlottedRecord::newestText(readAll(path), form), QByteArray("anew"));
}

}
