/*
 * Tests that FileDescriptor closes what it owns once, through scope end, move, release and reset,
 * and that a Pipe carries bytes to its end.
 */
#include "Platform/FileDescriptor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

using namespace velloran;

namespace {

// Asks the kernel about the number itself; only EBADF means closed.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

TEST(FileDescriptor, ClosesWhatItOwnsOnEveryWayOut) {
    int raw = -1;
    {
        FileDescriptor fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = fd.get();
        ASSERT_TRUE(fd);
        ASSERT_TRUE(isOpen(raw));
    }
    // Checked before the next open, which may be given the same number again.
    EXPECT_FALSE(isOpen(raw));

    FileDescriptor first(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    raw = first.get();
    FileDescriptor moved(std::move(first));
    EXPECT_FALSE(first.isOpen());
    EXPECT_EQ(moved.get(), raw);
    FileDescriptor assigned(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int replaced = assigned.get();
    // Assigning over an open descriptor must close the old one, or it would leak.
    assigned = std::move(moved);
    EXPECT_FALSE(isOpen(replaced));
    EXPECT_EQ(assigned.get(), raw);
    EXPECT_TRUE(isOpen(raw));

    int released = assigned.release();
    EXPECT_FALSE(assigned);
    EXPECT_TRUE(isOpen(released));
    assigned.reset(released);
    EXPECT_TRUE(assigned.close());
    EXPECT_FALSE(isOpen(released));
    EXPECT_TRUE(assigned.close());  // nothing left to close
}

TEST(FileDescriptor, PipeCarriesBytesAndEndsWhenTheWriterCloses) {
    Pipe pipe = Pipe::make();
    EXPECT_TRUE(::fcntl(pipe.read.get(), F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(::write(pipe.write.get(), "ab", 2), 2);
    // A reader sees the end only when no write end is open; bytes already written still arrive
    // first.
    pipe.write.reset();
    char buffer[4];
    EXPECT_EQ(::read(pipe.read.get(), buffer, sizeof buffer), 2);
    EXPECT_EQ(::read(pipe.read.get(), buffer, sizeof buffer), 0);
}
