#pragma once

#include <QByteArrayView>
#include <QString>

#include <memory>

// A whole file mapped read-only and private (PROT_READ, MAP_PRIVATE), for reading large files
// without copying them: QByteArray::fromRawData views into it stay valid while it is mapped.
//
// The program replaces the files it maps only by rename, never in place, so a mapping keeps the
// content it was made with. A file truncated in place by another program still ends the process
// with SIGBUS at the first touch of a page beyond its new end: a risk this type cannot remove.
class MappedFile final {
public:
    // The mapping of the file at path, or nothing when it cannot be opened or mapped or is empty.
    static std::unique_ptr<MappedFile> open(const QString& path);

    // Keeps the mapping for the rest of the process, for views that may be anywhere by now: copies
    // of a view keep nothing alive. The kernel drops it at exit, after every thread has ended. A
    // replaced file stays allocated on disk until then.
    static void keepUntilExit(std::unique_ptr<MappedFile> file);

    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    QByteArrayView bytes() const { return { m_data, m_size }; }

private:
    MappedFile(const char* data, qsizetype size)
        : m_data(data)
        , m_size(size)
    {
    }

    const char* m_data;
    qsizetype m_size;
};
