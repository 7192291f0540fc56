#pragma once

#include <QString>

#include <sys/types.h>

// The system calls whose order keeps files whole across a crash (a replaced file made durable,
// a backup removed after its manifest), behind one seam so that a test can see their order, make
// one of them fail or end the process after one. Every call answers as the system call does.
class DurabilityCalls {
public:
    virtual ~DurabilityCalls() = default;

    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual int fsync(int fd);
    // Replaces what stands at `to`.
    virtual int rename(const char* from, const char* to);
    // Never replaces anything at `to`; false with the reason when the move failed.
    virtual bool moveWithoutReplacing(const QString& from, const QString& to, QString& reason);
    // 0, or the errno of opening or syncing the folder.
    virtual int syncFolder(const char* folder);
    virtual int unlink(const char* path);

    static DurabilityCalls& current();

    // Puts other calls in place for the life of this object; for tests.
    class Override final {
    public:
        explicit Override(DurabilityCalls& calls);
        ~Override();
        Override(const Override&) = delete;
        Override& operator=(const Override&) = delete;

    private:
        DurabilityCalls* m_previous;
    };
};

// After a rename, the folder that holds the new name is flushed too: without that a power loss
// can bring back the old entry, or no entry at all, after the program already acted on the new one.
namespace FolderSync {

// Flushes the folder's entries to disk. A file system that refuses it (a folder that cannot be
// opened, EINVAL or ENOTSUP on network and FUSE mounts) is left alone; EIO is logged. Never throws:
// the write before it has already succeeded.
void syncFolder(const QString& folder) noexcept;

// The same for the folder that holds path.
void syncFolderOf(const QString& path) noexcept;

}
