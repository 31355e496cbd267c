#include "Platform/AttributedString.h"

#include <algorithm>

namespace platform {

AttributedString::AttributedString(const QString &string, const QVariantMap &attributes) : m_string(string)
{
    if (!m_string.isEmpty())
        m_runs.append(Run{0, m_string.size(), attributes});
}

qsizetype AttributedString::runIndexAt(qsizetype index) const
{
    if (index < 0 || index >= m_string.size())
        return -1;
    const auto it = std::upper_bound(m_runs.cbegin(), m_runs.cend(), index,
                                     [](qsizetype at, const Run &run) { return at < run.location; });
    return qsizetype(it - m_runs.cbegin()) - 1;
}

namespace {

// Runs that meet merge when their attributes are equal, except attachment runs:
// two equal attachments side by side stay two.
bool mergesWith(const AttributedString::Run &previous, const AttributedString::Run &next)
{
    return previous.attributes == next.attributes && !next.attributes.contains(kAttachmentAttributeName);
}

// Appends a run, merged into the last one where they may merge; empty runs are dropped.
void appendRun(QList<AttributedString::Run> &runs, AttributedString::Run run)
{
    if (run.length <= 0)
        return;
    if (!runs.isEmpty() && mergesWith(runs.last(), run))
        runs.last().length += run.length;
    else
        runs.append(std::move(run));
}

}  // namespace

void AttributedString::changeAttributes(qsizetype location, qsizetype length,
                                        const std::function<void(QVariantMap &)> &change)
{
    location = qBound(qsizetype(0), location, m_string.size());
    length = qBound(qsizetype(0), length, m_string.size() - location);
    if (length == 0)
        return;
    const qsizetype end = location + length;
    // Only the runs inside the range and their two neighbours are looked at: styling
    // the end of a growing text costs the same however long it is, and an edit
    // further in moves the later runs along as memory instead of rebuilding them.
    const qsizetype first = runIndexAt(location);
    const qsizetype last = runIndexAt(end - 1);
    const qsizetype from = qMax(first - 1, qsizetype(0));
    const qsizetype to = qMin(last + 1, m_runs.size() - 1);
    QList<Run> pieces;
    pieces.reserve(to - from + 3);
    auto add = [&](Run run) { appendRun(pieces, std::move(run)); };
    for (qsizetype i = from; i <= to; ++i) {
        const Run &run = m_runs.at(i);
        const qsizetype runEnd = run.location + run.length;
        if (runEnd <= location || run.location >= end) {
            add(run);
            continue;
        }
        if (run.location < location)
            add(Run{run.location, location - run.location, run.attributes});
        Run inside{qMax(run.location, location), qMin(runEnd, end) - qMax(run.location, location), run.attributes};
        change(inside.attributes);
        add(std::move(inside));
        if (runEnd > end)
            add(Run{end, runEnd - end, run.attributes});
    }
    // Put the pieces in place of runs [from, to].
    const qsizetype replaced = to - from + 1;
    const qsizetype common = qMin(replaced, pieces.size());
    for (qsizetype i = 0; i < common; ++i)
        m_runs[from + i] = std::move(pieces[i]);
    if (pieces.size() < replaced)
        m_runs.remove(from + common, replaced - common);
    for (qsizetype i = common; i < pieces.size(); ++i)
        m_runs.insert(from + i, std::move(pieces[i]));
}

void AttributedString::setAttributes(const QVariantMap &attributes, qsizetype location, qsizetype length)
{
    changeAttributes(location, length, [&](QVariantMap &map) { map = attributes; });
}

void AttributedString::addAttribute(const QString &name, const QVariant &value, qsizetype location, qsizetype length)
{
    changeAttributes(location, length, [&](QVariantMap &map) { map.insert(name, value); });
}

void AttributedString::removeAttribute(const QString &name, qsizetype location, qsizetype length)
{
    changeAttributes(location, length, [&](QVariantMap &map) { map.remove(name); });
}

QVariantMap AttributedString::attributesAtIndex(qsizetype index) const
{
    const qsizetype run = runIndexAt(index);
    return run < 0 ? QVariantMap() : m_runs.at(run).attributes;
}

QVariant AttributedString::attribute(const QString &name, qsizetype index) const
{
    const qsizetype run = runIndexAt(index);
    return run < 0 ? QVariant() : m_runs.at(run).attributes.value(name);
}

void AttributedString::append(const AttributedString &other)
{
    // Both sides are normalised already: only the runs that meet may merge, so
    // building a text run by run stays linear. (No exact reserve: it would defeat
    // the list's geometric growth and copy every run on every append.)
    const qsizetype offset = m_string.size();
    m_string.append(other.m_string);
    for (Run run : other.m_runs) {
        if (run.length <= 0)
            continue;
        run.location += offset;
        if (run.location == offset && !m_runs.isEmpty() && mergesWith(m_runs.last(), run))
            m_runs.last().length += run.length;
        else
            m_runs.append(std::move(run));
    }
}

void AttributedString::append(const QString &string, const QVariantMap &attributes)
{
    append(AttributedString(string, attributes));
}

AttributedString AttributedString::attributedSubstring(qsizetype location, qsizetype length) const
{
    location = qBound(qsizetype(0), location, m_string.size());
    length = qBound(qsizetype(0), length, m_string.size() - location);
    AttributedString result;
    result.m_string = m_string.mid(location, length);
    const qsizetype end = location + length;
    for (const Run &run : m_runs) {
        const qsizetype from = qMax(run.location, location);
        const qsizetype to = qMin(run.location + run.length, end);
        if (from < to)
            result.m_runs.append(Run{from - location, to - from, run.attributes});
    }
    return result;
}

void AttributedString::normalise()
{
    QList<Run> merged;
    merged.reserve(m_runs.size());
    for (Run &run : m_runs)
        appendRun(merged, std::move(run));
    m_runs = std::move(merged);
}

}  // namespace platform
