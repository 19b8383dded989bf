#include "recovery/MessageRecycleDb.h"

#include <stdexcept>

MessageRecycleDb::MessageRecycleDb(QString path) : m_path(std::move(path)) {}

// The AbsDb base closes the connection if one was ever opened; nothing is written here.
MessageRecycleDb::~MessageRecycleDb() = default;

void MessageRecycleDb::openCheck()
{
    if (isOpen())
        return;
    throw std::runtime_error(QStringLiteral("recycle database %1 is not available.").arg(m_path).toStdString());
}
