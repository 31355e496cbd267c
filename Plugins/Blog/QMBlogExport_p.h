#pragma once
// What tests need of the blog's export and users do not.

#include <QString>
#include <functional>
#include <cstdint>

namespace QMBlogExportTesting {
// Called with the name of every file the export is about to write.
void setBeforeWrite(std::function<void(const QString &name)> hook);
// The file of that name fails to be written, as a full disk would fail it.
void setFailingName(const QString &name);
// Texts converted to HTML by every export since the process started (benchmarks
// count the conversions per post).
std::uint64_t conversions();
// Time spent writing feeds by every export since the process started, in
// nanoseconds (benchmarks print the feed's share of an export).
std::uint64_t feedNanoseconds();
}  // namespace QMBlogExportTesting
