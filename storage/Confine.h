#pragma once

#include <sys/types.h>

#include <string>

// Confinement of the files a run names (dbms --confine DIR): once a root directory is set, the
// files of OPEN and SAVE and the dump are found beneath it only. A name is then read from the
// root (not from the working directory); an absolute name, a ".." that leaves the root and a
// symbolic link that leads out of it (or is absolute) are refused as if the file could not be
// opened, with errno EACCES. Links that stay beneath the root are followed. Without a root,
// names are used as they are.
namespace confine {

// How a name is resolved beneath the root: by the kernel (openat2 with RESOLVE_BENEATH, which
// hands a name over to the steps below when it has no openat2 or keeps answering EAGAIN, as it
// does for ".." while files are renamed anywhere on the machine), or one component at a time from
// the root's descriptor, never following a link the name does not lead through beneath the root
// (for kernels without openat2, and checked by tests).
enum class Resolver { kernel, steps };

// The root of one run's files, owned by the run (its Session, through the engine) and handed
// to what opens the files. A default Root confines nothing: names are used as they are.
class Root {
  public:
    Root() = default;
    ~Root();
    // A copy holds a descriptor of its own on the same directory.
    Root(const Root& other);
    Root& operator=(const Root& other);
    Root(Root&& other) noexcept;
    Root& operator=(Root&& other) noexcept;

    // Makes `directory` the root; false (with errno set) when it is not a directory that can
    // be opened. Set at start, before anything is read or written.
    bool set(const std::string& directory);
    // Whether a root is set.
    bool active() const { return fd_ >= 0; }
    // The directory that names are found beneath: the root's real path, or "." without one.
    std::string directory() const { return active() ? path_ : std::string("."); }

    // Opens `path` with open(2)'s `flags` and `mode`: beneath the root when one is set, as it
    // is otherwise. Gives the descriptor, or -1 with errno set.
    int openFile(const std::string& path, int flags, mode_t mode = 0) const;

    // Where a file written under `path` goes: the directory that holds it, opened (O_RDONLY |
    // O_DIRECTORY), and its name there. Links are followed, the last one too, so `name` is the
    // file itself or a name that does not exist yet. Without a root, `directory` is -1 and the
    // caller uses `path` itself. False (errno set) when the name leaves the root.
    bool place(const std::string& path, int& directory, std::string& name) const;

    // For a file opened by name by other code (the dump): its path through the root's real
    // path, with every link resolved beneath the root; "" (errno set) when the name leaves the
    // root. Without a root, `path` itself.
    std::string resolvedPath(const std::string& path) const;

  private:
    int fd_ = -1;
    std::string path_;  // its real path, for resolvedPath
};

// The same as openFile and place, beneath a given directory descriptor, by a chosen resolver.
int openBeneath(int root, const std::string& path, int flags, mode_t mode, Resolver resolver);
bool placeBeneath(int root, const std::string& path, int& directory, std::string& name);

}  // namespace confine
