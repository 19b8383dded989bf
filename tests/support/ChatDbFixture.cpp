#include "tests/support/ChatDbFixture.h"

namespace testfixture {

namespace {

SmsDbLayout macLayout(const ChatDbFixture::Layout& layout)
{
    SmsDbLayout l;
    l.cloudKit = layout.cloudKit;
    l.newerColumns = layout.itemType;
    l.syncTables = false;
    l.functionTriggers = false;
    return l;
}

}  // namespace

ChatDbFixture::ChatDbFixture(const QString& path, const Layout& layout) : SmsDbFixture(path, macLayout(layout))
{
    if (layout.wal)
        exec(QStringLiteral("PRAGMA journal_mode=WAL"));
}

QString ChatDbFixture::chatDbPath(const QDir& messagesFolder)
{
    return messagesFolder.absoluteFilePath(QStringLiteral("chat.db"));
}

}  // namespace testfixture
