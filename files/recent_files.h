#pragma once
// The recent-files list: at most four picture paths, oldest first. Each
// entry keeps the index it was added under, and an index whose entry was
// dropped is never used again, so the menu built from the list keeps its
// items' indexes for the whole run.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <map>

class RecentFileList {
public:
    static constexpr int16_t kMaxEntries = 4;

    // A path already listed (compared exactly) stays where it is;
    // otherwise it goes at the bottom, and a fifth pushes the oldest out.
    // True when the entries changed.
    bool add(const QString& path);

    // The path listed under an index; empty when none is.
    QString path(int16_t index) const;
    // Oldest first.
    QStringList paths() const;
    const std::map<int16_t, QString>& entries() const { return entries_; }
    // The separator above the entries shows from the first add on.
    bool separatorShown() const { return separatorShown_; }

    int16_t MruFirst = 0;  // index of the oldest entry shown
    int16_t MruLast = 0;  // index of the newest entry shown

private:
    std::map<int16_t, QString> entries_;
    bool separatorShown_ = false;
};
