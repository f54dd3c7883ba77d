#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

#include "storage/Confine.h"

// The files of the system: database files read by OPEN and written by SAVE. Nothing here
// prints or ends the run; a file that cannot be opened, read or written is told by the result.

// Which file an open descriptor is, whatever the name it was opened by.
struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// Where a file written under a name goes, found as ReplacementFile (and open(2) with O_CREAT)
// find it: through every symbolic link, a dangling one to the name it leads to, and beneath the
// root under confinement. Two names give the same place when they are one file, or, for a file
// not made yet, the same name in the same directory.
struct FilePlace {
    // False when the name leads nowhere a file could be (a loop of links, out of the root).
    bool found = false;
    bool exists = false;
    // The file; for one not made yet, its directory.
    FileId id;
    // The file's type and permissions, when it exists.
    mode_t mode = 0;
    // The file is one of the kernel's (see kernelFile).
    bool kernel = false;
    // The name in its directory of a file not made yet.
    std::string name;
};
FilePlace placeOf(const std::string& path, const confine::Root* root = nullptr);
bool samePlace(const FilePlace& a, const FilePlace& b);

// Whether an open file is of the kernel's own file systems (/proc, /sys): their regular files
// are windows onto a process or the kernel (a process's memory), not data to keep.
bool kernelFile(int fd);

// A regular file opened for reading, as a stream buffer. Anything else (a FIFO, a device, a
// directory, a socket) and a name holding a NUL byte are not opened, and opening never waits.
class InputFile : public std::streambuf {
  public:
    // Found beneath `root` when one is given and set (storage/Confine.h).
    explicit InputFile(const std::string& path, const confine::Root* root = nullptr);
    ~InputFile() override;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Whether the file was opened; one that was not reads as empty.
    bool isOpen() const { return fd_ >= 0; }
    // The file itself, taken from the open descriptor.
    FileId id() const { return id_; }

  protected:
    // The next piece of the file; the end of it, or a read error, ends the reading alike.
    int_type underflow() override;

  private:
    int fd_ = -1;
    FileId id_;
    std::unique_ptr<char[]> buffer_;
};

// A file written to replace the file a path names, whole or not at all, the way SAVE needs:
// - through symbolic links, the file they lead to is replaced and the links stay;
// - an existing file keeps its permission bits, and its owner and group where the process
//   may set them; a file the user may not write is refused;
// - the new content is written to a file with no name (O_TMPFILE) in the target's directory,
//   or where the file system cannot make one (and always in the WebAssembly build), to a
//   temporary file named ".dbms-save-..." beside it, locked while it is in use; such files
//   left by a run that was killed are removed by the next replacement in that directory;
// - commit flushes the content to the disk, puts the file in place with a rename, and then
//   flushes the directory.
// A file with several hard links is replaced under the one name only; its other names keep
// the old content. Under confinement (a `root` that is set, storage/Confine.h) the target is
// found beneath the root.
class ReplacementFile {
  public:
    explicit ReplacementFile(const std::string& path, const confine::Root* root = nullptr);
    // Without a successful commit, the new content is thrown away and the old file stays.
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Whether the temporary file to write was made; writeLine and commit fail when it was not.
    bool isOpen() const { return fd_ >= 0; }
    // Writes the text and a newline; false once a write has failed.
    bool writeLine(std::string_view text);
    // Writes the text as it is; false once a write has failed.
    bool writeText(std::string_view text);
    // Puts the new content in place of the old file; false when it could not, and the old
    // file (if any) is then left as it was, unless only the directory's flush failed.
    bool commit();

  private:
    // The constructor's work under confinement (see Confine.h): the target found beneath the
    // root, its links followed there only.
    void openConfined(const std::string& path, const confine::Root& root);
    // Takes the permissions and owner of the file being replaced; false when it is no regular
    // file this process may write (`name` found from the directory `at`).
    bool keepOld(const struct stat& info, int at, const char* name);
    // Clears what killed runs left in the directory and makes the temporary file to write.
    void startWriting();
    bool openTemporary();
    bool drain();
    bool writeAll(const char* data, std::size_t size);
    int linkAnonymous(const std::string& name) const;
    // The steps of commit: the replaced file's owner and mode given to the new one, then the
    // new one put in place of the target, from a file without a name or from a named one.
    bool keepOwnerAndMode() const;
    bool putAnonymousInPlace();
    bool putNamedInPlace();

    int directory_ = -1;
    int fd_ = -1;
    bool anonymous_ = false;
    bool exists_ = false;
    bool failed_ = false;
    mode_t mode_ = 0;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    std::string name_;       // the target's name within its directory
    std::string temporary_;  // the temporary file's name, while it has one
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    char smallBuffer_[4096];
};

// The temporary files of ReplacementFile begin with this.
inline constexpr std::string_view temporaryPrefix = ".dbms-save-";
