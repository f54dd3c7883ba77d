#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/Shell.h"
#include "storage/Confine.h"
#include "storage/Files.h"

namespace {

namespace fs = std::filesystem;

// A root with a folder, files beside and outside it, and links that stay in or lead out.
class ConfineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep apart tests that run at the same time. Leftovers
        // under the same name are removed first, as create_symlink fails where a name exists.
        base = fs::temp_directory_path() /
               ("dbms-confine-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(base);
        fs::create_directories(base / "root" / "sub");
        fs::create_directories(base / "outside");
        std::ofstream(base / "outside" / "secret.txt") << "secret\n";
        std::ofstream(base / "root" / "sub" / "inner.txt") << "inner\n";
        std::ofstream(base / "root" / "top.txt") << "top\n";
        // A relative target starts from the folder that holds the link, so this one climbs from
        // root to base and goes down into outside.
        fs::create_symlink("../outside/secret.txt", base / "root" / "out.txt");
        // The file it leads to lies inside the root, but the target is an absolute name, and that
        // alone gets it refused.
        fs::create_symlink(base / "root" / "top.txt", base / "root" / "absolute.txt");
        fs::create_symlink("sub/inner.txt", base / "root" / "in.txt");
        // Seen from sub, up leads to the root itself, which is allowed, and upup to base, one step
        // too far.
        fs::create_symlink("..", base / "root" / "sub" / "up");
        fs::create_symlink("../..", base / "root" / "sub" / "upup");
        fs::create_symlink("loop", base / "root" / "loop");
        root = ::open((base / "root").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(root, 0);
    }
    void TearDown() override {
        ::close(root);
        fs::remove_all(base);
    }

    // What reading `path` beneath the root gives: its first line, or "refused" (EACCES) or
    // "missing" (ENOENT) or "loop" (ELOOP).
    std::string read(const std::string& path, confine::Resolver resolver) const {
        const int fd = confine::openBeneath(root, path, O_RDONLY | O_CLOEXEC, 0, resolver);
        if (fd < 0) {
            return errno == EACCES   ? "refused"
                   : errno == ENOENT ? "missing"
                   : errno == ELOOP  ? "loop"
                                     : "error";
        }
        char text[64] = {};
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        // A failed read gives -1, which must not be turned into a huge unsigned length.
        std::string line(text, got > 0 ? static_cast<std::size_t>(got) : 0);
        return line.substr(0, line.find('\n'));
    }

    fs::path base;
    int root = -1;
};

TEST_F(ConfineTest, ReadsBeneathTheRootOnlyByEitherResolver) {
    // Steps up are fine while the walk stays inside: sub/../top.txt comes back to the root and
    // reads top, while sub/../../outside/secret.txt goes above it and is refused, though the file
    // exists.
    const struct {
        const char* path;
        const char* result;
    } cases[] = {
        {"top.txt", "top"},
        {"sub/inner.txt", "inner"},
        {"sub/../top.txt", "top"},
        {"./sub/./inner.txt", "inner"},
        {"in.txt", "inner"},
        {"sub/up/top.txt", "top"},
        {"nothing.txt", "missing"},
        {"../outside/secret.txt", "refused"},
        {"sub/../../outside/secret.txt", "refused"},
        {"out.txt", "refused"},
        {"absolute.txt", "refused"},
        {"sub/upup/outside/secret.txt", "refused"},
        {"loop", "loop"},
    };
    const std::string absolute = (base / "root" / "top.txt").string();
    for (const auto resolver : {confine::Resolver::kernel, confine::Resolver::steps}) {
        const char* how = resolver == confine::Resolver::kernel ? "kernel" : "steps";
        for (const auto& c : cases) {
            EXPECT_EQ(read(c.path, resolver), c.result) << c.path << " by " << how;
        }
        EXPECT_EQ(read(absolute, resolver), "refused") << how;
    }
}

// The kernel gives up on a name with ".." (EAGAIN) when any rename on the machine happens
// while it looks the name up; a rename in a directory of no concern to the run must not make
// its files fail to open.
TEST_F(ConfineTest, OpensNamesWithDotDotWhileFilesAreRenamedElsewhere) {
    const fs::path busy = base / "busy";
    fs::create_directories(busy);
    std::ofstream(busy / "a") << "a\n";
    std::atomic<bool> done{false};
    std::thread renaming([&] {
        const std::string a = (busy / "a").string();
        const std::string b = (busy / "b").string();
        while (!done.load()) {
            ::rename(a.c_str(), b.c_str());
            ::rename(b.c_str(), a.c_str());
        }
    });
    const char* const paths[] = {"sub/../top.txt", "sub/up/top.txt", "./sub/../sub/inner.txt"};
    const char* const results[] = {"top", "top", "inner"};
    std::size_t failures = 0;
    for (int round = 0; round < 1000; ++round) {
        for (std::size_t i = 0; i < std::size(paths); ++i) {
            if (read(paths[i], confine::Resolver::kernel) != results[i]) {
                ++failures;
            }
        }
    }
    done.store(true);
    renaming.join();
    EXPECT_EQ(failures, 0u);
}

TEST_F(ConfineTest, PlacesAWrittenFileWhereItsLinksLeadBeneathTheRoot) {
    int directory = -1;
    std::string name;
    // On success directory is an open descriptor that the caller closes, and name is the last part
    // of the path once links are followed: in.txt leads to inner.txt in sub.
    ASSERT_TRUE(confine::placeBeneath(root, "in.txt", directory, name));
    EXPECT_EQ(name, "inner.txt");
    struct stat placed {};
    struct stat sub {};
    ASSERT_EQ(::fstat(directory, &placed), 0);
    ASSERT_EQ(::stat((base / "root" / "sub").c_str(), &sub), 0);
    // Equal inode numbers within one tree show that the descriptor stands for root/sub.
    EXPECT_EQ(placed.st_ino, sub.st_ino);
    ::close(directory);
    // The file need not exist yet, since this is how a new one gets its place.
    ASSERT_TRUE(confine::placeBeneath(root, "new.txt", directory, name));
    EXPECT_EQ(name, "new.txt");
    ::close(directory);
    for (const char* leaving : {"out.txt", "absolute.txt", "../x.txt", "sub/upup/x.txt"}) {
        EXPECT_FALSE(confine::placeBeneath(root, leaving, directory, name)) << leaving;
        EXPECT_EQ(errno, EACCES) << leaving;
    }
    EXPECT_FALSE(confine::placeBeneath(root, (base / "root" / "x").string(), directory, name));
}

// A ".." after a component that does not exist, or is not a directory, fails as the kernel's
// own lookup fails: for OPEN (which opens the name) and SAVE (which places a file under it)
// alike, by either resolver and without a root.
TEST_F(ConfineTest, DotDotAfterWhatIsNoDirectoryFailsForOpenAndSaveAlike) {
    const struct {
        const char* path;
        int error;  // 0 when the name is found
    } cases[] = {
        {"sub/../top.txt", 0},
        {"nothing/../top.txt", ENOENT},
        {"nothing/../sub/inner.txt", ENOENT},
        {"sub/nothing/../../top.txt", ENOENT},
        {"top.txt/../top.txt", ENOTDIR},
        {"sub/inner.txt/../inner.txt", ENOTDIR},
    };
    for (const auto& c : cases) {
        const std::string errorName = c.error == 0 ? "found" : std::strerror(c.error);
        const auto outcome = [](bool found) {
            return found ? std::string("found") : std::string(std::strerror(errno));
        };
        for (const auto resolver : {confine::Resolver::kernel, confine::Resolver::steps}) {
            const int fd = confine::openBeneath(root, c.path, O_RDONLY | O_CLOEXEC, 0, resolver);
            EXPECT_EQ(outcome(fd >= 0), errorName)
                << "OPEN " << c.path
                << (resolver == confine::Resolver::kernel ? " by kernel" : " by steps");
            if (fd >= 0) {
                ::close(fd);
            }
        }
        const std::string unconfined = (base / "root" / c.path).string();
        const int fd = ::open(unconfined.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(outcome(fd >= 0), errorName) << "OPEN " << c.path << " without a root";
        if (fd >= 0) {
            ::close(fd);
        }
        for (const char* written : {"", "new.txt"}) {
            // The name itself, and a new file beside it.
            std::string path = c.path;
            if (*written != '\0') {
                path.replace(path.rfind('/') + 1, std::string::npos, written);
            }
            int directory = -1;
            std::string name;
            const bool placed = confine::placeBeneath(root, path, directory, name);
            EXPECT_EQ(outcome(placed), errorName) << "SAVE " << path;
            if (placed) {
                ::close(directory);
            }
            const confine::Root none;
            EXPECT_EQ(placeOf((base / "root" / path).string(), &none).found, c.error == 0)
                << "SAVE " << path << " without a root";
        }
    }
}

// The root is the run's own: a confined session and an unconfined one live side by side, and
// each finds the files by its own rule; a copy of a root confines alike.
TEST_F(ConfineTest, EachSessionHasItsOwnRoot) {
    std::ostringstream confinedOut;
    std::ostringstream plainOut;
    Session confined({.quiet = true}, confinedOut);
    Session plain({.quiet = true}, plainOut);
    ASSERT_TRUE(confined.engine().files().set((base / "root").string()));
    EXPECT_TRUE(confined.engine().files().active());
    EXPECT_FALSE(plain.engine().files().active());
    std::ofstream(base / "root" / "made.txt") << "CREATE TABLE Made ( a INTEGER ) ;\n";
    // OPEN is given the name without .txt, so this stands for the file made.txt written above.
    const std::string made = (base / "root" / "made").string();
    // The absolute name is refused beneath the root, and read as it is without one.
    confined.runLine("OPEN " + made + " ;");
    plain.runLine("OPEN " + made + " ;");
    EXPECT_EQ(confined.engine().findRelation("Made"), nullptr);
    EXPECT_NE(plain.engine().findRelation("Made"), nullptr);
    confined.runLine("OPEN made ;");
    EXPECT_NE(confined.engine().findRelation("Made"), nullptr);
    const confine::Root copy = confined.engine().files();
    // The expected path goes through canonical because the temporary directory may itself be
    // reached by a link.
    EXPECT_EQ(copy.resolvedPath("sub/inner.txt"),
              fs::canonical(base / "root").string() + "/sub/inner.txt");
    EXPECT_EQ(copy.resolvedPath("out.txt"), "");
}

}  // namespace
