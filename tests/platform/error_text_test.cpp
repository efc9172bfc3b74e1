/*
 * Checks that platform::error_text gives the C library's message for an errno code, including its
 * text for an unknown code, and that last_error reads errno.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/platform.h"

namespace {

TEST(ErrorText, IsTheSystemMessageForTheCode) {
    EXPECT_EQ(platform::error_text(ENOENT), "No such file or directory");
    EXPECT_EQ(platform::error_text(EIO), "Input/output error");
    EXPECT_EQ(platform::error_text(987654), "Unknown error 987654");
}

TEST(LastError, IsErrno) {
    errno = EACCES;
    EXPECT_EQ(platform::last_error(), EACCES);
}

}  // namespace
