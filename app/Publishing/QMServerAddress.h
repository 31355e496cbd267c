#pragma once
// Host and port of the server string the user typed, read the same way for FTP and
// SFTP: "scheme://host[:port][/...]" (the scheme is ignored), "[v6]" or "[v6]:port",
// "host:port" (exactly one ":"), a bare IPv6 address (several ":") or "host". A port
// that is not decimal or lies outside 1-65535 gives the default.

#include <QString>
#include <optional>

struct QMServerAddress {
    QString host;  // without brackets
    int port = 0;

    static QMServerAddress parse(const QString &server, int defaultPort);

    // The host as it goes into a URL: IPv6 addresses in brackets.
    QString urlHost() const;
    // "host:port", IPv6 in brackets, for messages.
    QString display() const;
};

// The server string with the user information ("user:password@") taken out, so
// that a password typed into the server field is never stored or logged with it.
struct QMServerCredentials {
    QString server;                   // as typed, without the user information
    QString user;                     // percent-decoded; empty when none was typed
    std::optional<QString> password;  // percent-decoded; none when none was typed
    bool hadUserInformation = false;

    static QMServerCredentials split(const QString &server);
};
