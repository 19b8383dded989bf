#pragma once

#include "core/files/AbsDb.h"

#include <QString>

// The recycle database of one message store: the deleted messages and handles that the
// recovery engine rebuilds are kept in it. Constructing it touches no file; the file is
// opened or created only by its own openCheck(), on first use.
class MessageRecycleDb : public AbsDb {
public:
    // `path`: the file of the recycle database ("recycle.db" in the store's folder).
    explicit MessageRecycleDb(QString path);
    ~MessageRecycleDb() override;

    // Not available yet: the recycle schema is built with the recovery engine. Throws
    // std::runtime_error until then; the message stores never call it.
    void openCheck() override;

    const QString& path() const { return m_path; }

private:
    QString m_path;
};
