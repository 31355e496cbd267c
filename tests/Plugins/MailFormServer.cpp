#include "MailFormServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace mailtest {

MailFormServer::MailFormServer(const QString &root, const QString &pagePath, const QString &mailerPath)
    : m_pagePath(pagePath), m_mailerPath(mailerPath)
{
    m_mails = m_dir.file(QStringLiteral("mails"));
    QDir().mkpath(m_mails);
    QDir().mkpath(m_dir.file(QStringLiteral("sessions")));
    const QString capture = m_dir.file(QStringLiteral("sendmail"));
    // The script writes to a .tmp name and then renames, so mails(), which lists *.eml, can't pick
    // up a half-written mail. The name is the time in nanoseconds, which makes name order the
    // order of sending. arg() fills all the %1 places at once and leaves date's %s%N alone.
    qmtest::writeFile(capture, QStringLiteral("#!/bin/sh\nn=$(date +%s%N)\ncat > \"%1/$n.tmp\" && mv \"%1/$n.tmp\" \"%1/$n.eml\"\n")
                                   .arg(m_mails)
                                   .toUtf8());
    QFile::setPermissions(capture, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_port = qmtest::freeLocalPort();
    m_php.start({QStringLiteral("/usr/bin/php"), QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("sendmail_path=") + capture,
                 QStringLiteral("-d"), QStringLiteral("session.save_path=") + m_dir.file(QStringLiteral("sessions")),
                 QStringLiteral("-d"), QStringLiteral("display_errors=1"), QStringLiteral("-d"), QStringLiteral("error_reporting=-1"),
                 QStringLiteral("-d"), QStringLiteral("file_uploads=1"), QStringLiteral("-S"),
                 QStringLiteral("127.0.0.1:%1").arg(m_port), QStringLiteral("-t"), root},
                m_dir.file(QStringLiteral("php.log")));
    // start() doesn't wait for PHP to listen, so the port is polled until it accepts a connection.
    m_ready = qmtest::waitUntil([this] { return qmtest::canConnect(m_port); });
}

QString MailFormServer::log() const
{
    return QString::fromUtf8(qmtest::readFile(m_dir.file(QStringLiteral("php.log"))));
}

Reply MailFormServer::post(const QList<std::pair<QString, QString>> &fields, const QString &uploadField,
                           const QString &uploadPath)
{
    QStringList args;
    // --form-string sends a value such as "@home" as text, where -F would try to read a file of
    // that name.
    for (const auto &[name, value] : fields)
        args << QStringLiteral("--form-string") << name + QLatin1Char('=') + value;
    if (!uploadPath.isEmpty())
        args << QStringLiteral("-F") << QStringLiteral("%1=@%2;type=text/plain").arg(uploadField, uploadPath);
    return request(m_mailerPath, args);
}

Reply MailFormServer::page()
{
    return request(m_pagePath, {});
}

QList<QByteArray> MailFormServer::mails() const
{
    QList<QByteArray> result;
    for (const QString &name : QDir(m_mails).entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name))
        result.append(qmtest::readFile(m_mails + QLatin1Char('/') + name));
    return result;
}

Reply MailFormServer::request(const QString &path, QStringList args)
{
    const QString body = m_dir.file(QStringLiteral("body"));
    const QString jar = m_dir.file(QStringLiteral("jar"));
    args = QStringList{QStringLiteral("-s"), QStringLiteral("-o"), body, QStringLiteral("-w"), QStringLiteral("%{http_code} %{redirect_url}"),
                       QStringLiteral("-b"), jar, QStringLiteral("-c"), jar, QStringLiteral("--max-time"), QStringLiteral("60")}
        + args + QStringList{QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)};
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    Reply reply;
    // curl gives up after 60 seconds, before this wait of 90 does. A timeout here leaves status 0.
    if (!curl.waitForFinished(90'000))
        return reply;
    const QStringList written = QString::fromUtf8(curl.readAllStandardOutput()).split(QLatin1Char(' '));
    reply.status = written.value(0).toInt();
    reply.location = written.value(1);
    reply.body = QString::fromUtf8(qmtest::readFile(body));
    return reply;
}

QString Mail::header(const QString &name) const
{
    for (const QString &line : headerLines) {
        // The colon is part of the match, so asking for "To" doesn't find "Too: x".
        if (line.startsWith(name + QLatin1Char(':'), Qt::CaseInsensitive))
            return line.mid(name.size() + 1).trimmed();
    }
    return {};
}

Mail parseMail(const QByteArray &bytes)
{
    Mail mail;
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // Without a blank line end is -1; left(-1) then gives the whole text, so all lines count as
    // headers and the body stays empty.
    const qsizetype end = text.indexOf(QStringLiteral("\n\n"));
    for (const QString &line : text.left(end).split(QLatin1Char('\n'))) {
        if ((line.startsWith(QLatin1Char(' ')) || line.startsWith(QLatin1Char('\t'))) && !mail.headerLines.isEmpty())
            mail.headerLines.last() += line;
        else
            mail.headerLines.append(line);
    }
    mail.body = end < 0 ? QString() : text.mid(end + 2);
    return mail;
}

}  // namespace mailtest
