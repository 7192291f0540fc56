#include "mapped_file.h"

#include <QFile>

#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<MappedFile> MappedFile::open(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status {};
    void* data = MAP_FAILED;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        data = ::mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping holds the file; the descriptor is not needed any more.
    ::close(fd);
    if (data == MAP_FAILED)
        return nullptr;
    return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const char*>(data), qsizetype(status.st_size)));
}

void MappedFile::keepUntilExit(std::unique_ptr<MappedFile> file)
{
    if (!file)
        return;
    // Never destroyed, so no exit-time destructor can unmap under a thread still reading.
    static std::mutex* const lock = new std::mutex;
    static auto* const kept = new std::vector<std::unique_ptr<MappedFile>>;
    std::lock_guard guard(*lock);
    kept->push_back(std::move(file));
}

MappedFile::~MappedFile()
{
    ::munmap(const_cast<char*>(m_data), static_cast<size_t>(m_size));
}
