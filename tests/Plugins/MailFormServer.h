#pragma once
// PHP's own web server (php -S) on 127.0.0.1 over an exported contact form, with
// sendmail_path pointing at a script that keeps every mail as a file, and a small
// client (curl) that posts as a browser does and keeps the session cookie. Errors
// are displayed, so a warning would show in a reply and break its redirect.

#include "TestServers.h"
#include "TestSupport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

namespace mailtest {

struct Reply {
    int status = 0;
    QString location;
    QString body;
};

class MailFormServer {
public:
    // Serves `root`; the page and the mailer are URL paths below it ("/contact.php").
    MailFormServer(const QString &root, const QString &pagePath, const QString &mailerPath);

    bool isReady() const { return m_ready; }
    QString log() const;

    // Posts the fields (multipart, values taken literally) and, when given, a file
    // as `uploadField`.
    Reply post(const QList<std::pair<QString, QString>> &fields, const QString &uploadField = {},
               const QString &uploadPath = {});
    Reply page();
    // The mails sent so far, oldest first.
    QList<QByteArray> mails() const;

private:
    Reply request(const QString &path, QStringList args);

    qmtest::TempDir m_dir;
    QString m_pagePath;
    QString m_mailerPath;
    QString m_mails;
    int m_port = 0;
    bool m_ready = false;
    qmtest::ChildProcess m_php;
};

// A mail's header lines (folded lines joined) and its body, line ends made "\n".
struct Mail {
    QStringList headerLines;
    QString body;
    // The value of the first header line of that name; empty when none.
    QString header(const QString &name) const;
};

Mail parseMail(const QByteArray &bytes);

}  // namespace mailtest
