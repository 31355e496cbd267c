// Parses generated photo libraries of 5,000 and 50,000 images (each record with
// ten keys the album ignores) with the album's streaming reader and, as the
// anchor, with libplist's whole-tree parse (platform::plist::read) of the same
// file, and prints the time and the peak memory each adds. Then it times the
// render cache's flush of "cache.plist" at 2,000 and 20,000 entries. Each
// measurement runs in a child process of its own, so no allocator keeps another
// one's memory.
//
//   album_library_bench [images...]

#include "QMPhotoCache.h"
#include "iPhotoLibraryParse.h"
#include "Platform/PropertyList.h"

#include "PeakMemory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Takes the number from the VmRSS line: "VmRSS:   12345 kB" gives 12345. When the file can't be
// read or has no such line the result is 0, and the added peak printed by parse is then the whole
// peak.
long currentMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

QString writeLibrary(const QString &path, int images)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        std::exit(3);
    QByteArray out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>Application Version</key><string>5.0.4 (263)</string>\n\t<key>List of Albums</key>\n\t<array>\n";
    // 5,000 images make 50 albums of 100. Below 100 images the division gives 0, which is raised
    // to one album.
    const int albums = std::max(1, images / 100);
    for (int a = 0; a < albums; ++a) {
        out += "\t\t<dict>\n\t\t\t<key>AlbumId</key><integer>" + QByteArray::number(a + 1)
               + "</integer>\n\t\t\t<key>AlbumName</key><string>Album " + QByteArray::number(a + 1)
               + "</string>\n\t\t\t<key>KeyList</key>\n\t\t\t<array>\n";
        // Deals the images out in turn: with 50 albums the first gets keys 1, 51, 101 and so on,
        // and no image is in two albums.
        for (int i = a; i < images; i += albums)
            out += "\t\t\t\t<string>" + QByteArray::number(i + 1) + "</string>\n";
        out += "\t\t\t</array>\n\t\t</dict>\n";
    }
    out += "\t</array>\n\t<key>Master Image List</key>\n\t<dict>\n";
    file.write(out);
    for (int i = 0; i < images; ++i) {
        const QByteArray n = QByteArray::number(i + 1);
        // The buffer is replaced for each record and written at once, so the parent never holds
        // the whole library. The children are forked from this process and start with its memory.
        out = "\t\t<key>" + n + "</key>\n\t\t<dict>\n"
              "\t\t\t<key>MediaType</key><string>Image</string>\n"
              "\t\t\t<key>Caption</key><string>Photo " + n + "</string>\n"
              "\t\t\t<key>Comment</key><string>A comment on photo " + n + "</string>\n"
              "\t\t\t<key>ImagePath</key><string>/home/user/Pictures/iPhoto Library/2006/05/01/IMG_" + n + ".JPG</string>\n"
              "\t\t\t<key>ThumbPath</key><string>/home/user/Pictures/iPhoto Library/2006/05/01/Thumbs/" + n + ".jpg</string>\n"
              "\t\t\t<key>Aspect Ratio</key><real>1.333333</real>\n"
              "\t\t\t<key>DateAsTimerInterval</key><real>168091234.000000</real>\n"
              "\t\t\t<key>ModDateAsTimerInterval</key><real>168091299.000000</real>\n"
              "\t\t\t<key>MetaModDateAsTimerInterval</key><real>168091301.000000</real>\n"
              "\t\t\t<key>Rating</key><integer>3</integer>\n"
              "\t\t\t<key>Roll</key><integer>" + QByteArray::number(i / 50) + "</integer>\n"
              "\t\t\t<key>GUID</key><string>" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + "</string>\n"
              "\t\t\t<key>Keywords</key><array><string>1</string><string>4</string></array>\n"
              "\t\t\t<key>Flagged</key><false/>\n"
              "\t\t\t<key>ImageType</key><string>JPEG</string>\n"
              "\t\t</dict>\n";
        file.write(out);
    }
    file.write("\t</dict>\n</dict>\n</plist>\n");
    return path;
}

// Runs `body` in a child; it prints its own line.
void measure(const std::function<void()> &body)
{
    // Text still buffered here would be copied into the child by fork and printed twice, which
    // shows when the output goes to a pipe or file.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        body();
        std::fflush(stdout);
        // The child must end here. If it returned, it would carry on with main's loops and delete
        // the temporary folder the parent still uses. _exit also skips the exit handlers inherited
        // from the parent and doesn't flush stdio, hence the flush before it.
        _exit(0);
    }
    int status = 0;
    // Waiting keeps the measurements one after another, so they don't compete for cores or memory.
    waitpid(child, &status, 0);
}

// Prints the peak as growth over the memory the child had at the start, which takes out what it
// inherited from the parent. The body returns whether the result was complete, and a false one
// marks the line FAILED.
void parse(const char *what, int images, const std::function<bool()> &body)
{
    measure([&] {
        // Reset before the starting level is read, so that a peak inherited or reached earlier is
        // not counted as the body's.
        resetPeakMemory();
        const long before = currentMemoryKiB();
        QElapsedTimer timer;
        timer.start();
        const bool ok = body();
        // Read before the line is formatted. What the body keeps in local variables has been
        // released by now, so freeing it is part of the time, while the peak still shows it.
        const qint64 ms = timer.elapsed();
        std::printf("%-9s %6d images  %8.3f s  added peak %8ld KiB%s\n", what, images, double(ms) / 1000.0,
                    peakMemoryKiB() - before, ok ? "" : "  FAILED");
    });
}

}  // namespace

int main(int argc, char **argv)
{
    QTemporaryDir work(QDir::tempPath() + QStringLiteral("/album-bench-XXXXXX"));
    if (!work.isValid())
        return 2;
    QCoreApplication app(argc, argv);
    QList<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes << std::atoi(argv[i]);
    if (sizes.isEmpty())
        sizes = {5000, 50000};

    for (int images : sizes) {
        const QString path = writeLibrary(work.filePath(QStringLiteral("AlbumData-%1.xml").arg(images)), images);
        std::printf("library of %d images: %lld bytes\n", images, QFileInfo(path).size());
        parse("reader", images, [&] {
            QString error;
            const iPhotoLibraryParsePtr library = parseiPhotoLibrary(path, &error);
            // A parse that stops early or drops records gives another count and fails, so a fast
            // but incomplete run is not taken for a good one.
            return library && library->masterImages && library->masterImages->size() == images;
        });
        parse("libplist", images, [&] {
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return false;
            // The file's whole text is in memory beside the tree, so the added peak of this line
            // includes both.
            const std::optional<QVariant> tree = platform::plist::read(file.readAll());
            return tree && tree->toMap().value(QStringLiteral("Master Image List")).toMap().size() == images;
        });
    }

    // These sizes are fixed; the command line changes only the library sizes.
    for (int entries : {2000, 20000}) {
        const QString root = work.filePath(QStringLiteral("cache-%1").arg(entries));
        // Names the cache's folder and is passed to setID below. Both must be the same string for
        // the cache to find the stored file.
        const QString identifier = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        // Opening a file for writing does not create its folders, so this comes first.
        QDir().mkpath(root + QLatin1Char('/') + identifier);
        QVariantMap map;
        for (int i = 0; i < entries; ++i)
            map.insert(QStringLiteral("/home/user/Pictures/IMG_%1.JPG-640.00-426.67").arg(i),
                       QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
        QFile stored(root + QLatin1Char('/') + identifier + QStringLiteral("/cache.plist"));
        if (!stored.open(QIODevice::WriteOnly))
            return 3;
        stored.write(platform::plist::write(map, platform::plist::Format::Binary));
        // Closed before the fork, so the whole list is on file when the child opens it and no
        // unwritten buffer is carried into the child.
        stored.close();
        measure([&] {
            QMPhotoCache cache(root);
            // The setup comes before the timer, so the printed time is that of flush alone.
            cache.setID(identifier);
            QElapsedTimer timer;
            timer.start();
            cache.flush();
            std::printf("flush     %6d entries %8.3f s\n", entries, double(timer.nsecsElapsed()) / 1e9);
        });
    }
    return 0;
}
