/*
 * Splits server text into host and port, and separately lifts login details out of it, by plain
 * text scanning, so half-typed input still yields a result instead of an error. Parsing cuts a
 * text with a scheme down to its authority, then hands it to one helper that tells the bracketed,
 * single-colon and other forms apart. The formatting methods put back the brackets that parsing
 * removed. Splitting keeps scheme, port and path in the server text it returns, so that text can
 * still be parsed afterwards.
 */
#include "QMServerAddress.h"

#include <QUrl>

namespace {

int portOrDefault(const QString &text, int defaultPort)
{
    // Five digits reach at most 99999, so toInt() cannot overflow and the range check below
    // settles the rest. The digit test also turns down "+21", which toInt() alone would accept.
    if (text.isEmpty() || text.size() > 5)
        return defaultPort;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return defaultPort;
    }
    const int port = text.toInt();
    return port >= 1 && port <= 65535 ? port : defaultPort;
}

// "[v6]", "[v6]:port", "host:port", a bare IPv6 address or "host".
QMServerAddress parseAuthority(const QString &text, int defaultPort)
{
    QMServerAddress address;
    address.port = defaultPort;
    if (text.startsWith(QLatin1Char('['))) {
        const qsizetype close = text.indexOf(QLatin1Char(']'));
        if (close < 0) {
            address.host = text.mid(1);
            return address;
        }
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':')))
            address.port = portOrDefault(rest.mid(1), defaultPort);
        return address;
    }
    // Only a single colon can set off a port: "example.com:2121" gives port 2121, while "fe80::1"
    // has two and stays whole as the host.
    const qsizetype colons = text.count(QLatin1Char(':'));
    if (colons == 1) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        address.host = text.left(colon);
        address.port = portOrDefault(text.mid(colon + 1), defaultPort);
    } else {
        address.host = text;  // a name, or an IPv6 address without a port
    }
    return address;
}

}  // namespace

QMServerAddress QMServerAddress::parse(const QString &server, int defaultPort)
{
    QString text = server.trimmed();
    const qsizetype scheme = text.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        text = text.mid(scheme + 3);
        // The authority ends at the first "/", "?" or "#"; credentials are dropped.
        qsizetype end = text.size();
        for (QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
            const qsizetype at = text.indexOf(stop);
            if (at >= 0 && at < end)
                end = at;
        }
        text = text.left(end);
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            text = text.mid(at + 1);
    }
    return parseAuthority(text, defaultPort);
}

QString QMServerAddress::urlHost() const
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

QString QMServerAddress::display() const
{
    return urlHost() + QLatin1Char(':') + QString::number(port);
}

QMServerCredentials QMServerCredentials::split(const QString &server)
{
    QMServerCredentials result;
    result.server = server;
    // The authority starts after "scheme://" (or at the start) and ends at the
    // first "/", "?" or "#"; a host never holds "@", so everything up to the last
    // "@" in it is user information.
    const qsizetype scheme = server.indexOf(QLatin1String("://"));
    const qsizetype start = scheme > 0 ? scheme + 3 : 0;
    qsizetype end = server.size();
    for (QChar stop : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')}) {
        const qsizetype at = server.indexOf(stop, start);
        if (at >= 0 && at < end)
            end = at;
    }
    if (end <= start)
        return result;
    const qsizetype at = server.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start)
        return result;
    const QString info = server.mid(start, at - start);
    // The split comes before the decoding, so an encoded colon (%3A) in the user name is not taken
    // for the separator.
    const qsizetype colon = info.indexOf(QLatin1Char(':'));
    auto decode = [](const QString &text) { return QUrl::fromPercentEncoding(text.toUtf8()); };
    result.user = decode(colon < 0 ? info : info.left(colon));
    if (colon >= 0)
        result.password = decode(info.mid(colon + 1));
    result.server = server.left(start) + server.mid(at + 1);
    result.hadUserInformation = true;
    return result;
}
