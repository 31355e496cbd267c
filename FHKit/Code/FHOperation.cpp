/*
 * Provides the descriptions, messages, images and state text of operations, plus two concrete
 * kinds of operation. FHOperation guards its texts, image, errors and warnings with m_mutex, and
 * its getters hand out copies. FHFakeOperation does no work: main() marks it as executing and it
 * stays so until finish() or cancel(), with atomics deciding which call makes the transition.
 * FHDelegateOperation copies its target, action and arguments under a separate mutex, then looks
 * the method up by name, converts the arguments and invokes it directly.
 */
#include "FHOperation.h"

#include "Platform/Bundle.h"
#include "Platform/Log.h"

#include <QImageReader>
#include <QMetaMethod>
#include <QPainter>
#include <csignal>

namespace {

// A missing resource and an unreadable file both end in a warning and a null image, which callers
// receive unchanged.
QImage loadFrameworkImage(const QString &name, const QString &type)
{
    const QString path = platform::Bundle::framework().pathForResource(name, type);
    QImage image;
    if (!path.isEmpty())
        image = QImageReader(path).read();
    if (image.isNull())
        platform::warning(QStringLiteral("could not read the framework image %1.%2").arg(name, type));
    return image;
}

const QImage &defaultImage()
{
    // Loaded once, on the first call, and kept for the life of the process. A failed load is kept
    // too, so the warning is not repeated and later callers also get a null image.
    static const QImage image = loadFrameworkImage(QStringLiteral("quillmere4"), QStringLiteral("icns"));
    return image;
}

// The values index the array in statusIconImage, so the order here and the order there must change
// together.
enum class StatusIcon { Error, Warning, Ok, InProgress };

// The first request loads all four icons, whichever one was asked for.
const QImage &statusIconImage(StatusIcon which)
{
    // Read on first request and shared by every operation.
    static const QImage icons[] = {
        loadFrameworkImage(QStringLiteral("zi_activity_error"), QStringLiteral("png")),
        loadFrameworkImage(QStringLiteral("zi_activity_warning"), QStringLiteral("png")),
        loadFrameworkImage(QStringLiteral("zi_activity_ok"), QStringLiteral("png")),
        loadFrameworkImage(QStringLiteral("zi_activity_inprogress"), QStringLiteral("png")),
    };
    return icons[static_cast<int>(which)];
}

QString describeObject(const QObject *object)
{
    return QStringLiteral("<%1: 0x%2>")
        .arg(QString::fromLatin1(object->metaObject()->className()))
        .arg(reinterpret_cast<quintptr>(object), 0, 16);
}

void stopInDebugger()
{
    // Raised only under a debugger, because an unhandled SIGTRAP ends the process by default.
    if (platform::debuggerAttached())
        std::raise(SIGTRAP);
}

}  // namespace

// ---- FHOperation ----------------------------------------------------------------

FHOperation::FHOperation() = default;

FHOperation::FHOperation(const QString &localizedDescription) : m_localizedDescription(localizedDescription) {}

FHOperationPtr FHOperation::descriptiveOperationWithLocalizedDescription(const QString &localizedDescription)
{
    return std::make_shared<FHOperation>(localizedDescription);
}

QString FHOperation::localizedDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_localizedDescription;
}

void FHOperation::setLocalizedDescription(const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_localizedDescription = text;
}

platform::AttributedString FHOperation::localizedDetailedDescription() const
{
    std::lock_guard lock(m_mutex);
    return m_localizedDetailedDescription;
}

void FHOperation::setLocalizedDetailedDescription(const platform::AttributedString &text)
{
    std::lock_guard lock(m_mutex);
    m_localizedDetailedDescription = text;
}

// The lock covers just the look at the member and is released before defaultImage(), so a
// first-time file read does not hold up other users of the mutex.
QImage FHOperation::imageDescription() const
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_imageDescription.isNull())
            return m_imageDescription;
    }
    return defaultImage();
}

void FHOperation::setImageDescription(const QImage &image)
{
    std::lock_guard lock(m_mutex);
    m_imageDescription = image;
}

QStringList FHOperation::errors() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}

void FHOperation::addErrorString(const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_errors.append(text);
}

QStringList FHOperation::warnings() const
{
    std::lock_guard lock(m_mutex);
    return m_warnings;
}

void FHOperation::setWarnings(const QStringList &warnings)
{
    std::lock_guard lock(m_mutex);
    m_warnings = warnings;
}

void FHOperation::addWarningString(const QString &text)
{
    std::lock_guard lock(m_mutex);
    m_warnings.append(text);
}

QString FHOperation::localisedState() const
{
    return localisedStateForActivity(*this);
}

// The order of the tests sets the precedence. A cancelled operation reads "Cancelled" even when it
// has also finished with errors, and errors or warnings count only once it has finished: one that
// is still executing with an error reads "In Progress".
QString FHOperation::localisedStateFor(bool cancelled, bool finished, bool executing, bool ready, bool hasErrors,
                                       bool hasWarnings)
{
    if (cancelled)
        return QStringLiteral("Cancelled");
    if (finished && hasErrors)
        return QStringLiteral("Error");
    if (finished && hasWarnings)
        return QStringLiteral("Warning");
    if (finished)
        return QStringLiteral("Finished");
    if (executing)
        return QStringLiteral("In Progress");
    if (ready)
        return QStringLiteral("Ready");
    return QStringLiteral("Waiting");
}

// Unlike the state text, errors and warnings show here as soon as they are added, even while the
// operation runs. Errors outrank warnings, and a cancelled operation without either gets the error
// icon. One that has not started and has no messages gets a null image.
QImage FHOperation::statusIcon() const
{
    bool hasErrors;
    bool hasWarnings;
    {
        // Both flags are read under one lock so that they belong to the same moment; the state
        // queries below run after it is released.
        std::lock_guard lock(m_mutex);
        hasErrors = !m_errors.isEmpty();
        hasWarnings = !m_warnings.isEmpty();
    }
    if (hasErrors)
        return statusIconImage(StatusIcon::Error);
    if (hasWarnings)
        return statusIconImage(StatusIcon::Warning);
    if (isCancelled())
        return statusIconImage(StatusIcon::Error);
    if (isFinished())
        return statusIconImage(StatusIcon::Ok);
    if (isExecuting())
        return statusIconImage(StatusIcon::InProgress);
    return {};
}

QImage FHOperation::CGImageDescription() const
{
    return bitmapForImage(imageDescription());
}

// Always aims for a square of kImageBitmapSize. A null image becomes a fully transparent square;
// any other image is stretched to fill it without keeping its proportions, and its transparent
// parts come out black.
QImage FHOperation::bitmapForImage(const QImage &image)
{
    if (image.isNull()) {
        QImage clear(kImageBitmapSize, kImageBitmapSize, QImage::Format_ARGB32_Premultiplied);
        clear.fill(Qt::transparent);
        return clear;
    }
    QImage bitmap(kImageBitmapSize, kImageBitmapSize, QImage::Format_RGB32);
    // A null bitmap means that the pixel buffer could not be allocated; the source image is then
    // returned at its own size.
    if (bitmap.isNull())
        return image;
    bitmap.fill(Qt::black);
    QPainter painter(&bitmap);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(0, 0, kImageBitmapSize, kImageBitmapSize), image);
    return bitmap;
}

QString FHOperation::description() const
{
    // Passing both texts to one arg() call replaces them in a single pass, so a "%2" inside the
    // description is not taken for a placeholder.
    return QStringLiteral("[%1 (%2)]").arg(localizedDescription(), localisedState());
}

// ---- FHFakeOperation ------------------------------------------------------------

FHFakeOperation::FHFakeOperation() = default;

FHFakeOperation::FHFakeOperation(const QString &localizedDescription) : FHOperation(localizedDescription) {}

FHFakeOperationPtr FHFakeOperation::fakeOperationWithLocalizedDescription(const QString &localizedDescription)
{
    return std::make_shared<FHFakeOperation>(localizedDescription);
}

// Runs main() on the calling thread and returns with the operation still executing, as nothing
// here finishes it.
void FHFakeOperation::start()
{
    main();
}

void FHFakeOperation::main()
{
    int expected = NotStarted;
    // Only the first call gets past this. A second start finds Executing, and a start after
    // finish() or cancel() finds Finished, so neither sends notifications.
    if (!m_claimed.compare_exchange_strong(expected, Executing))
        return;
    willChangeValueForKey(kIsExecutingKey);
    expected = NotStarted;
    // Exchanged rather than stored, because finish() or cancel() may have run on another thread
    // since the claim. If m_state is already Finished, the exchange fails and the operation is not
    // set back to Executing.
    m_state.compare_exchange_strong(expected, Executing);
    didChangeValueForKey(kIsExecutingKey);
}

// May be called before start: the claim then goes straight from NotStarted to Finished, and a
// later main() does nothing.
void FHFakeOperation::finish()
{
    // The exchange lets a single caller through, so repeated or simultaneous calls notify
    // observers once. It also stops a finish() that comes after cancel().
    if (m_claimed.exchange(Finished) == Finished)
        return;
    // Both keys are announced before the store and closed after it, in reverse order, because the
    // one change of m_state affects both.
    willChangeValueForKey(kIsFinishedKey);
    willChangeValueForKey(kIsExecutingKey);
    m_state.store(Finished);
    didChangeValueForKey(kIsExecutingKey);
    didChangeValueForKey(kIsFinishedKey);
}

void FHFakeOperation::cancel()
{
    // Makes repeated calls harmless to the error list: "Cancelled" is added by the first one only.
    if (m_cancelRequested.exchange(true))
        return;
    addErrorString(QStringLiteral("Cancelled"));
    // Both atomics are Finished before the base class's cancel runs, so whatever it triggers finds
    // the final state, and a later main() or finish() returns early.
    m_claimed.store(Finished);
    m_state.store(Finished);
    FHOperation::cancel();
}

// ---- FHDelegateOperation --------------------------------------------------------

FHDelegateOperation::FHDelegateOperation(QObject *delegate, const QByteArray &action, const QVariant &firstArgument,
                                         const QVariant &secondArgument)
{
    setDelegate(delegate, action, firstArgument, secondArgument);
}

FHDelegateOperationPtr FHDelegateOperation::operationWithDelegate(QObject *delegate, const QByteArray &action,
                                                                  const QVariant &firstArgument,
                                                                  const QVariant &secondArgument)
{
    return std::make_shared<FHDelegateOperation>(delegate, action, firstArgument, secondArgument);
}

QObject *FHDelegateOperation::delegate() const
{
    std::lock_guard lock(m_delegateMutex);
    return m_delegate.data();
}

QByteArray FHDelegateOperation::action() const
{
    std::lock_guard lock(m_delegateMutex);
    return m_action;
}

QVariantList FHDelegateOperation::actionArguments() const
{
    std::lock_guard lock(m_delegateMutex);
    return m_actionArguments;
}

void FHDelegateOperation::setDelegate(QObject *delegate, const QByteArray &action)
{
    // Invalid arguments are dropped by the longer overload, so this form also clears those set
    // earlier.
    setDelegate(delegate, action, QVariant(), QVariant());
}

void FHDelegateOperation::setDelegate(QObject *delegate, const QByteArray &action, const QVariant &firstArgument,
                                      const QVariant &secondArgument)
{
    QVariantList arguments;
    // The list ends at the first invalid argument: (3, invalid) gives one argument, while
    // (invalid, 3) gives none.
    if (firstArgument.isValid()) {
        arguments.append(firstArgument);
        if (secondArgument.isValid())
            arguments.append(secondArgument);
    }
    // All three members change under one lock, so main() cannot pair a new action with an old
    // delegate or old arguments.
    std::lock_guard lock(m_delegateMutex);
    m_delegate = delegate;
    m_action = action;
    m_actionArguments = arguments;
}

void FHDelegateOperation::setActionArguments(const QVariantList &arguments)
{
    std::lock_guard lock(m_delegateMutex);
    m_actionArguments = arguments;
}

namespace {

// The delegate's method for `action`: by full signature when it has parentheses,
// else the first method of that name that takes at least `argumentCount` arguments,
// preferring one that takes exactly that many.
QMetaMethod findAction(const QMetaObject *meta, const QByteArray &action, qsizetype argumentCount)
{
    // An unknown signature gives index -1, for which method() returns an invalid QMetaMethod. The
    // argument count is not checked on this path.
    if (action.contains('('))
        return meta->method(meta->indexOfMethod(QMetaObject::normalizedSignature(action.constData()).constData()));
    QMetaMethod wider;
    // Starts at 0, so inherited methods are searched too, base classes' first. With one argument
    // and overloads taking zero, two and one parameters in that order, the first is skipped, the
    // second is remembered and the third is returned.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.name() != action || method.parameterCount() < argumentCount)
            continue;
        if (method.parameterCount() == argumentCount)
            return method;
        if (!wider.isValid())
            wider = method;
    }
    return wider;
}

}  // namespace

// Works on local copies, so the mutex is free during the call and the delegate's method may itself
// use the setters.
void FHDelegateOperation::main()
{
    QPointer<QObject> delegate;
    QByteArray action;
    QVariantList arguments;
    {
        std::lock_guard lock(m_delegateMutex);
        delegate = m_delegate;
        action = m_action;
        arguments = m_actionArguments;
    }
    // The QPointer is null when no delegate was set or when it has since been destroyed; either
    // way the operation ends without a message.
    if (!delegate || action.isEmpty())
        return;

    const QMetaMethod method = findAction(delegate->metaObject(), action, arguments.size());
    // The limit of 10 matches the generic array below, which has one slot for each argument passed
    // to invoke().
    if (!method.isValid() || method.parameterCount() > 10) {
        platform::log(QStringLiteral("FHDelegateOperation's delegate %1 doesn't respond to selector %2")
                          .arg(describeObject(delegate), QString::fromUtf8(action)));
        stopInDebugger();
        return;
    }
    // A return value is only reported: the call still goes ahead and the result is discarded.
    if (method.returnMetaType().id() != QMetaType::Void) {
        platform::log(QStringLiteral("FHDelegateOperation's delegate %1 action %2 returns non-void type (type encoding of `%3')")
                          .arg(describeObject(delegate), QString::fromUtf8(action),
                               QString::fromLatin1(method.typeName())));
        stopInDebugger();
    }

    // Each parameter gets its argument converted to the parameter's type; parameters
    // past the arguments get their type's default value.
    std::vector<QVariant> values;
    values.reserve(method.parameterCount());
    // Runs over the parameters, not the arguments, so surplus arguments are ignored. Arguments (5)
    // for a method taking (int, QString) give 5 and an empty string.
    for (int i = 0; i < method.parameterCount(); ++i) {
        const QMetaType type = method.parameterMetaType(i);
        if (type.id() == QMetaType::QVariant) {
            values.push_back(i < arguments.size() ? arguments.at(i) : QVariant());
            continue;
        }
        QVariant value = i < arguments.size() ? arguments.at(i) : QVariant(type);
        // A failed conversion does not stop the call; the parameter gets its type's default value
        // after a warning.
        if (value.metaType() != type && !value.convert(type)) {
            platform::warning(QStringLiteral("FHDelegateOperation's delegate %1 action %2: argument %3 is not a %4")
                                  .arg(describeObject(delegate), QString::fromUtf8(action))
                                  .arg(i + 1)
                                  .arg(QString::fromLatin1(type.name())));
            value = QVariant(type);
        }
        values.push_back(value);
    }
    QGenericArgument generic[10];
    // The generic arguments only point into values, so values must be complete before this loop
    // and must not change until invoke() returns. Slots past the parameter count stay empty, which
    // invoke() takes as no argument.
    for (int i = 0; i < method.parameterCount() && i < 10; ++i) {
        const QMetaType type = method.parameterMetaType(i);
        // A QVariant parameter needs the address of the variant itself, any other type the address
        // of the data inside it.
        generic[i] = type.id() == QMetaType::QVariant ? QGenericArgument("QVariant", &values[i])
                                                      : QGenericArgument(type.name(), values[i].constData());
    }
    // A direct connection runs the method on the thread that called main() and returns when it is
    // done, which keeps values alive long enough.
    method.invoke(delegate.data(), Qt::DirectConnection, generic[0], generic[1], generic[2], generic[3], generic[4],
                  generic[5], generic[6], generic[7], generic[8], generic[9]);
}

// ---- FHOperationViewingSupport --------------------------------------------------

QString FHOperationViewingSupport::localizedDescription(const platform::Operation &operation)
{
    // Operations that are not FHOperations carry no localized text, so their general description
    // stands in.
    if (const auto *fhOperation = dynamic_cast<const FHOperation *>(&operation))
        return fhOperation->localizedDescription();
    return operation.description();
}
