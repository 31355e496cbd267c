#pragma once
// WebDAV servers on 127.0.0.1 for the online-disk tests (suites named "...Servers").

#include "TestServers.h"

namespace qmtest {

// Apache httpd with mod_dav from a minimal configuration of our own, run in the
// foreground (-X) under a temporary folder. root() is the disk ("/disk/" on the
// server), reached with member()/password() over Basic authentication. Below
// root(), "readonly/" refuses every write (403). Run as root, the server works as
// www-data, who owns the folder.
class WebDAVTestServer : public LocalTestServer {
public:
    // `limitRequestBody` > 0: bodies over that many bytes get 413.
    explicit WebDAVTestServer(qint64 limitRequestBody = 0);

    QString member() const { return QStringLiteral("member"); }
    QString password() const { return QStringLiteral("pässwörd-1"); }
    QString diskURL() const { return QStringLiteral("http://127.0.0.1:%1/disk").arg(m_port); }
    // Files a test put below root() itself become the server's (when run as root).
    void adoptFiles();
    // Every request so far, as "METHOD /escaped/path status".
    QStringList requests() const;
    // Stops the server at once (SIGKILL by its pid), as a crash looks to clients.
    void kill();
};

// A scripted stand-in (tests/support/webdav_test_responder.py). As a responder it
// serves the quota properties (none when `available` < 0) and answers every PUT
// with `putStatus`; as a proxy in front of `upstreamPort` it holds back the body
// of a PUT after `stallAfter` bytes, writes markerPath() and waits for the server
// to go away.
class ScriptedDAVServer : public LocalTestServer {
public:
    struct Options {
        bool proxy = false;
        qint64 available = -1;
        qint64 used = 0;
        int putStatus = 507;
        int upstreamPort = 0;
        qint64 stallAfter = 0;
    };
    explicit ScriptedDAVServer(Options options);
    QString diskURL() const { return QStringLiteral("http://127.0.0.1:%1/disk").arg(m_port); }
    QString markerPath() const { return m_dir.file(QStringLiteral("stalled")); }
};

}  // namespace qmtest
