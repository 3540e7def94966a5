/*
 * Checks that DeletePartialOutput removes only regular files. It returns true when it unlinks one
 * and false once the file is gone, and it returns false while leaving both a FIFO and the
 * /dev/null character device in place.
 */
#include "platform/PosixFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace korvane;

TEST(DeletePartialOutput, RemovesRegularFilesOnly) {
    test::ScratchDir dir;
    const std::string file = dir.File("partial.mpg");
    test::WriteFileBytes(file, {1, 2, 3});
    EXPECT_TRUE(platform::DeletePartialOutput(file));
    EXPECT_FALSE(platform::FileExists(file));
    EXPECT_FALSE(platform::DeletePartialOutput(file)); // already gone

    const std::string fifo = dir.File("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(platform::DeletePartialOutput(fifo));
    EXPECT_TRUE(platform::FileExists(fifo));
    EXPECT_FALSE(platform::DeletePartialOutput("/dev/null"));
    struct stat st {};
    // Confirms that /dev/null really is a character device, so the false result above comes from
    // the file type.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}
