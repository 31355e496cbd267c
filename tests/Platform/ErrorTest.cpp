/*
 * Checks that an errno value becomes a POSIX error with the system's text, led by the path when
 * one is given.
 */
#include "Platform/Error.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace platform;

TEST(Error, PosixErrorCarriesSystemText)
{
    const Error e = Error::fromErrno(ENOENT);
    EXPECT_EQ(e.domain, QStringLiteral("POSIX"));
    EXPECT_EQ(e.code, ENOENT);
    EXPECT_EQ(e.description, QStringLiteral("No such file or directory"));
    EXPECT_EQ(Error::fromErrno(EACCES, QStringLiteral("/x")).description, QStringLiteral("/x: Permission denied"));
}
