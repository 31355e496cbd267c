// Old single-file site documents (typedstream or keyed archive), opened as a
// document opens one, alerts answered at once.

#include "FuzzSupport.h"

#include "MyDocument.h"

#include "Platform/AlertPresenter.h"

#include <QFile>

namespace {

// Answers every alert without a button and keeps nothing, over millions of inputs.
class Unanswered : public platform::AlertPresenter {
public:
    int present(const platform::Alert &) override { return -1; }
};

}  // namespace

void qmfuzz::readInput(const QByteArray &bytes)
{
    static const bool quiet = [] {
        platform::AlertPresenter::setCurrent(std::make_shared<Unanswered>());
        return true;
    }();
    (void)quiet;
    const QString path = emptyFolder(QStringLiteral("olddocument")) + QStringLiteral("/Site.qmsite");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return;
    file.close();
    MyDocument document;
    document.setUserInterface(std::make_shared<MyDocumentHeadlessUserInterface>());
    platform::Error error;
    document.readOldDocumentFromPath(path, &error);
}
