#pragma once
// What the tests of the small page plug-ins (offsite, iFrame, styled text) share:
// counting a plug-in's broadcasts, and writing old positional archives with
// Python's plistlib.

#include "QMPluginProtocol.h"
#include "TestSupport.h"

#include "Platform/NotificationCenter.h"

#include <QObject>
#include <gtest/gtest.h>

namespace simpleplugins {

// Counts the change and invert broadcasts of one plug-in, in the order they come
// ("changed", "invert").
class Broadcasts {
public:
    explicit Broadcasts(const QObject &plugin)
    {
        const QVariant object = QVariant::fromValue(const_cast<QObject *>(&plugin));
        auto &center = platform::NotificationCenter::defaultCenter();
        m_tokens.push_back(center.addObserver(kQMPluginChangedNotification, object,
                                              [this](const platform::Notification &) { seen.append("changed"); }));
        m_tokens.push_back(center.addObserver(kQMPluginChangedInvertNotification, object,
                                              [this](const platform::Notification &) { seen.append("invert"); }));
        m_tokens.push_back(center.addObserver(kQMPluginPageSettingsRequestNotification, object,
                                              [this](const platform::Notification &) { seen.append("settings"); }));
    }
    QStringList take()
    {
        QStringList taken = seen;
        seen.clear();
        return taken;
    }
    QStringList seen;

private:
    std::vector<platform::ObserverToken> m_tokens;
};

// A keyed archive whose root is an object of `className` holding the sequential
// values that the Python expressions in `values` give (in a script where O(x)
// adds an object and answers its UID, and CLS(name, supers) a class).
inline QByteArray oldArchive(const QString &className, const QStringList &superclasses, const QStringList &values,
                             const qmtest::TempDir &dir)
{
    QString script = QStringLiteral(R"PY(
import plistlib, sys
U = plistlib.UID
objects = ["$null"]
def O(value):
    objects.append(value)
    return U(len(objects) - 1)
def CLS(name, supers):
    return O({"$classname": name, "$classes": [name] + supers + ["NSObject"]})
root = {"$class": CLS(sys.argv[2], sys.argv[3].split(",") if sys.argv[3] else [])}
)PY");
    for (qsizetype i = 0; i < values.size(); ++i)
        script += QStringLiteral("root[\"$%1\"] = %2\n").arg(i).arg(values[i]);
    script += QStringLiteral(R"PY(
top = O(root)
data = {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": top}, "$objects": objects}
open(sys.argv[1], "wb").write(plistlib.dumps(data, fmt=plistlib.FMT_BINARY))
)PY");
    const QString path = dir.file(className + QStringLiteral(".archive"));
    const qmtest::ProcessResult result = qmtest::runPython(script, {path, className, superclasses.join(',')});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    return qmtest::readFile(path);
}

}  // namespace simpleplugins
