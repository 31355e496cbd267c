// Swaps a new generation of a small directory tree into place, again and again,
// until it is killed. Arguments: target path, "exchange" or "renames", first
// generation number. Prints "ready" once it starts.

#include "Platform/Files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <cstdlib>

namespace {

bool writeTree(const QString &dir, long generation)
{
    const QByteArray content = "generation " + QByteArray::number(qint64(generation)) + '\n';
    if (!QDir(dir).mkdir(QStringLiteral("sub")))
        return false;
    for (const char *name : {"one", "two", "sub/three"}) {
        QFile file(dir + QLatin1Char('/') + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s target exchange|renames first-generation\n", argv[0]);
        return 2;
    }
    const QString target = QFile::decodeName(argv[1]);
    const auto method = QByteArray(argv[2]) == "renames" ? platform::DirectorySwap::Method::TwoRenames
                                                         : platform::DirectorySwap::Method::Automatic;
    long generation = std::strtol(argv[3], nullptr, 10);

    std::printf("ready\n");
    std::fflush(stdout);
    for (;; ++generation) {
        platform::DirectorySwap swap(target, method);
        if (const platform::MaybeError error = swap.prepare()) {
            std::fprintf(stderr, "%s\n", qPrintable(error->description));
            return 1;
        }
        if (!writeTree(swap.workingPath(), generation)) {
            std::fprintf(stderr, "couldn't write %s\n", qPrintable(swap.workingPath()));
            return 1;
        }
        if (const platform::MaybeError error = swap.commit()) {
            std::fprintf(stderr, "%s\n", qPrintable(error->description));
            return 1;
        }
    }
}
