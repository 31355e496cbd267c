// Reads one file or folder through one of the program's readers, as a document,
// theme or plug-in from someone else would be read:
//   qm-child-read-hostile <reader> <path>
// Readers:
//   plist       a property list file, XML or binary
//   archive     a keyed archive file, unarchived as styled text is
//   styledtext  a ".as" styled-text file read as QMStyledText
//   container   a sandwich folder thawed from its path
//   xhtml       a ".as" styled-text file converted to XHTML (attachments written to a scratch folder)
//   typedstream an old unkeyed archive, unarchived as an old document's outer list is
//   olddocument an old single-file site document opened as a document; a page it
//               reports and leaves out counts as refused
// Exits 0 when the reader accepted the input, and 1 printing one line
// "error: <what failed>" on standard output when it refused it; 2 for a wrong call.
// A sandwich read that left entries out counts as refused: the next save would
// drop them.
//
// Address space (2 GiB) and CPU time (60 s) are limited so that runaway work ends
// the process instead of the machine. Those limits are far above what a sound
// reader needs for a small input; reaching one shows as a signal or an abort, never
// as the error line.

#include "FHHTML.h"
#include "FHVavaruvo.h"
#include "MyDocument.h"
#include "QMStyledText.h"

#include "Platform/AlertPresenter.h"
#include "Platform/AttributedString.h"
#include "Platform/Error.h"
#include "Platform/Files.h"
#include "Platform/PropertyList.h"
#include "Platform/TypedStream.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <optional>
#include <sys/resource.h>

namespace {

constexpr rlim_t kAddressSpace = rlim_t(2) << 30;
constexpr rlim_t kCPUSeconds = 60;

// What went wrong, or none when the reader accepted the input.
using Outcome = std::optional<QString>;

void limit(int resource, rlim_t value)
{
    const struct rlimit bound = {value, value};
    if (::setrlimit(resource, &bound) != 0) {
        std::perror("setrlimit");
        std::exit(2);
    }
}

QString describe(const platform::Error &error, const QString &fallback)
{
    return error.description.isEmpty() ? fallback : error.description;
}

Outcome readPropertyList(const QString &path)
{
    platform::MaybeError error;
    if (!platform::plist::readFile(path, &error))
        return error ? error->description : QStringLiteral("%1 is not a property list").arg(path);
    return std::nullopt;
}

Outcome readArchive(const QString &path)
{
    platform::MaybeError error;
    const std::optional<QByteArray> bytes = platform::readFile(path, &error);
    if (!bytes)
        return error ? error->description : QStringLiteral("cannot read %1").arg(path);
    QString why;
    if (!platform::AttributedString::unarchive(*bytes, &why))
        return why.isEmpty() ? QStringLiteral("%1 is not an archived styled text").arg(path) : why;
    return std::nullopt;
}

// The styled string of a ".as" file; throws platform::Exception when there is none.
platform::AttributedString thawStyledString(const QString &path)
{
    platform::Error error;
    const QMStyledTextPtr text = QMStyledText::thawFromPath(path, &error);
    if (!text)
        throw platform::Exception(QStringLiteral("ThawError"),
                                  describe(error, QStringLiteral("%1 is not a styled-text file").arg(path)));
    return text->attributedString();
}

Outcome readStyledText(const QString &path)
{
    thawStyledString(path);
    return std::nullopt;
}

Outcome convertToXHTML(const QString &path)
{
    const platform::AttributedString string = thawStyledString(path);
    QTemporaryDir files;
    if (!files.isValid())
        return QStringLiteral("cannot make a scratch folder: %1").arg(files.errorString());
    FHHTML().exportAttributedString(string, files.path(), QStringLiteral("image"));
    return std::nullopt;
}

Outcome readContainer(const QString &path)
{
    platform::Error error;
    FHVavaruvoSkippedEntries skipped;
    if (!FHVavaruvo::thawFromPath(path, &error, &skipped))
        return describe(error, QStringLiteral("%1 is not a readable sandwich").arg(path));
    if (!skipped.isEmpty())
        return QStringLiteral("%1 entries left out, the first %2: %3")
            .arg(skipped.size())
            .arg(skipped.first().path, skipped.first().reason);
    return std::nullopt;
}

Outcome readTypedStream(const QString &path)
{
    platform::MaybeError error;
    const std::optional<QByteArray> bytes = platform::readFile(path, &error);
    if (!bytes)
        return error ? error->description : QStringLiteral("cannot read %1").arg(path);
    QStringList allowed = platform::AttributedString::archiveClasses();
    allowed << QStringLiteral("NSSet") << QStringLiteral("NSMutableSet") << QStringLiteral("NSURL") << QStringLiteral("NSDate");
    platform::TypedStream::unarchiveObjectWithData(*bytes, allowed);
    return std::nullopt;
}

Outcome openOldDocument(const QString &path)
{
    // Alerts are answered at once and kept: an error report means something was left out.
    auto alerts = std::make_shared<platform::ScriptedAlertPresenter>();
    platform::AlertPresenter::setCurrent(alerts);
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    platform::Error error;
    if (!document.readOldDocumentFromPath(path, &error))
        return describe(error, QStringLiteral("%1 is not an old site document").arg(path));
    for (const platform::Alert &alert : alerts->shown())
        if (alert.title == QLatin1String("Error loading document contents"))
            return QStringLiteral("left out: %1").arg(alert.message);
    return std::nullopt;
}

const std::pair<const char *, Outcome (*)(const QString &)> kReaders[] = {
    {"plist", readPropertyList},   {"archive", readArchive},          {"styledtext", readStyledText},
    {"container", readContainer},  {"xhtml", convertToXHTML},         {"typedstream", readTypedStream},
    {"olddocument", openOldDocument},
};

int refuse(QString why)
{
    why.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::printf("error: %s\n", qPrintable(why));
    return 1;
}

int run(Outcome (*reader)(const QString &), const QString &path)
{
    try {
        if (const Outcome failure = reader(path))
            return refuse(*failure);
        return 0;
    } catch (const platform::Exception &e) {
        return refuse(QStringLiteral("%1: %2").arg(e.name(), e.reason()));
    }
    // Anything else (std::bad_alloc from the limits included) escapes and aborts.
}

}  // namespace

int main(int argc, char **argv)
{
    Outcome (*reader)(const QString &) = nullptr;
    if (argc == 3) {
        for (const auto &[name, function] : kReaders)
            if (qstrcmp(argv[1], name) == 0)
                reader = function;
    }
    if (!reader) {
        std::fprintf(stderr, "usage: %s plist|archive|styledtext|container|xhtml|typedstream|olddocument <path>\n", argv[0]);
        return 2;
    }
    limit(RLIMIT_AS, kAddressSpace);
    limit(RLIMIT_CPU, kCPUSeconds);

    // Settings, caches (the sandwich loading cache) and temporary files go to a
    // private folder, never to the user's own.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/qm-read-hostile-XXXXXX"));
    if (!home.isValid()) {
        std::fprintf(stderr, "cannot make a private folder: %s\n", qPrintable(home.errorString()));
        return 2;
    }
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
        const QString dir = home.path() + QLatin1Char('/') + QString::fromLatin1(var);
        QDir().mkpath(dir);
        qputenv(var, QFile::encodeName(dir));
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillmere"));
    const int status = run(reader, QFile::decodeName(argv[2]));
    std::fflush(stdout);
    return status;
}
