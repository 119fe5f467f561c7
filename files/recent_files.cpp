#include "recent_files.h"

bool RecentFileList::add(const QString& path)
{
    separatorShown_ = true;
    for (const auto& [index, listed] : entries_)
        if (listed == path)
            return false;
    const int16_t n = ++MruLast;
    entries_[n] = path;
    if (n > kMaxEntries) {
        entries_.erase(MruFirst);
        ++MruFirst;
    } else {
        MruFirst = 1;
    }
    return true;
}

QString RecentFileList::path(int16_t index) const
{
    const auto it = entries_.find(index);
    return it == entries_.end() ? QString() : it->second;
}

QStringList RecentFileList::paths() const
{
    QStringList oldestFirst;
    for (const auto& [index, path] : entries_)
        oldestFirst << path;
    return oldestFirst;
}
