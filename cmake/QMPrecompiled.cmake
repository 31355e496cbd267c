# Precompiled headers: the standard library and Qt headers that nearly every file
# includes make up most of what each file parses, so each large target parses them
# once. QM_PRECOMPILED_HEADERS=OFF builds without them, which also shows a file that
# forgets an include.
option(QM_PRECOMPILED_HEADERS "Parse the common headers once per target" ON)

set(QM_PCH_CORE
  <algorithm> <atomic> <functional> <memory> <mutex> <optional> <vector>
  <QByteArray> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QPointer> <QSet>
  <QString> <QStringList> <QUrl> <QVariant> <QVariantList> <QVariantMap>)
set(QM_PCH_TESTS ${QM_PCH_CORE} <QCoreApplication> <gtest/gtest.h> <gmock/gmock.h>)

# qm_precompile(<target> <headers>...): only for targets of several files, as the
# header costs about as much as one of them.
function(qm_precompile target)
  if(NOT QM_PRECOMPILED_HEADERS)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count GREATER_EQUAL 4)
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
