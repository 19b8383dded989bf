#pragma once

#include <QString>

// The files an import or export could not read and went on without: how many, and why
// the first of them could not be read, for the words beside the operation's success.
class LeftOutFiles {
public:
    // One more file left out; `why` says in the user's words why it could not be read
    // ("it has holes (a sparse file)"), without the file's name.
    void add(const QString& why);
    // The files `more` counts as well; its first reason comes after this one's.
    void add(const LeftOutFiles& more);
    int count() const { return m_count; }
    // " 1 file could not be read and was left out: <why>." (HTML, with a blank before it)
    // or the same for several, naming the first reason; empty when none was left out.
    QString sentence() const;

private:
    int m_count = 0;
    QString m_firstWhy;
};
