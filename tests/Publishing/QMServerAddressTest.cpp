/*
 * Pins down how QMServerAddress::parse splits typed text into a host and a port, falling back to
 * the port passed as second argument. An address with several colons counts as all host unless
 * brackets set it apart, and urlHost() puts the brackets back.
 */
#include "QMServerAddress.h"

#include <gtest/gtest.h>

TEST(QMServerAddress, ReadsEveryFormTheUserMayType)
{
    struct Case {
        const char *typed;
        const char *host;
        int port;
    };
    // 65536 is one past the largest TCP port, so it falls back to 21, as do 0, "abc" and the
    // signed "+21".
    const Case cases[] = {
        {"ftp.example.org", "ftp.example.org", 21},
        {"ftp.example.org:2121", "ftp.example.org", 2121},
        {"ftp.example.org:", "ftp.example.org", 21},
        {"ftp.example.org:abc", "ftp.example.org", 21},
        {"ftp.example.org:0", "ftp.example.org", 21},
        {"ftp.example.org:65536", "ftp.example.org", 21},
        {"ftp.example.org:+21", "ftp.example.org", 21},
        {"ftp://ftp.example.org:2222/some/path", "ftp.example.org", 2222},
        {"sftp://user@host.example.org", "host.example.org", 21},
        {"[::1]:2121", "::1", 2121},
        {"[::1]", "::1", 21},
        {"fe80::1", "fe80::1", 21},
        {"  padded.example.org  ", "padded.example.org", 21},
    };
    for (const Case &c : cases) {
        const QMServerAddress a = QMServerAddress::parse(QString::fromUtf8(c.typed), 21);
        EXPECT_EQ(a.host, QString::fromUtf8(c.host)) << c.typed;
        EXPECT_EQ(a.port, c.port) << c.typed;
    }
    EXPECT_EQ(QMServerAddress::parse(QStringLiteral("host"), 22).port, 22);
    EXPECT_EQ(QMServerAddress::parse(QStringLiteral("[::1]:22"), 22).urlHost(), QStringLiteral("[::1]"));
}
