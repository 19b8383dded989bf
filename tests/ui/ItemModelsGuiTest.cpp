#include "device/IOSDevice.h"
#include "stores/AbsMessageDb.h"
#include "ui/models/ItemModelMain.h"
#include "ui/models/ItemModelSms.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QBrush>
#include <QTreeView>
#include <QWeakPointer>

namespace {

// A store that reads nothing; the test fills the node's records itself.
class NullDb : public AbsMessageDb {
public:
    void openCheck() override {}
    void chats(MsgData&) override {}
    void messages(MsgData&, qint64) override {}
};

_MsgChat* addChat(MsgData& data, qint64 rowid, const QString& name, qint32 last)
{
    auto* chat = new _MsgChat;
    chat->rowid = rowid;
    chat->chat_identifier = name;
    chat->display_name = name;
    chat->_last = last;
    return data.p()->chats[rowid] = chat;
}

_IOSDeviceItemNode* addDevice(ItemModelMain& model, const QString& name)
{
    QSharedPointer<IOSDevice> device(new IOSDevice);
    device->DeviceName = name;
    return model.addIOSDevice(QSharedPointer<AbsMessageDb>(new NullDb), device, true);
}

TEST(ItemModelMainTest, StaysConsistentWhileSourcesComeAndGo)
{
    ItemModelMain model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QTreeView view;
    view.setModel(&model);

    _IOSDeviceItemNode* first = addDevice(model, "first");
    _IOSDeviceItemNode* second = addDevice(model, "second");
    model.addLocalDb(QSharedPointer<AbsMessageDb>(new NullDb), "A");
    addChat(second->msgData, 1, "old", 100);
    addChat(second->msgData, 2, "new", 300);
    addChat(second->msgData, 3, "middle", 200);
    model.listChats(second);
    model.listChats(second);  // listing again replaces, never doubles
    view.expandAll();
    ASSERT_EQ(model.rowCount(model.indexOfItemNode(second)), 3);
    EXPECT_EQ(second->children.at(0)->text, "new");
    EXPECT_EQ(second->children.at(2)->text, "old");
    EXPECT_EQ(model.rootDevice()->deviceCount(ITEMNODE_IPHONE), 2);

    // The earlier device goes while the later one's conversations are shown: every
    // index of the later one moves up a row.
    const QPersistentModelIndex chatIndex = model.indexOfItemNode(second->children.at(1));
    model.removeNode(first);
    EXPECT_EQ(model.indexOfItemNode(second).row(), 0);
    EXPECT_EQ(model.parent(model.indexOfItemNode(second->children.at(1))).row(), 0);
    EXPECT_EQ(chatIndex.parent().row(), 0);
    EXPECT_EQ(model.rootDevice()->deviceCount(ITEMNODE_IPHONE), 1);
}

TEST(ItemModelMainTest, RemovingASourceReleasesItsStoreAndRecoveredChatsAreRed)
{
    ItemModelMain model;
    QSharedPointer<AbsMessageDb> db(new NullDb);
    QWeakPointer<AbsMessageDb> weak = db;
    _AbsDBItemNode* node = model.addLocalDb(db, "A");
    db.reset();
    addChat(node->msgData, -1947483647, "recovered", 2);
    addChat(node->msgData, -1947483646, "live", 1);
    model.listChats(node);
    const auto color = [&](int row) {
        return model.data(model.indexOfItemNode(node->children.at(row)), Qt::ForegroundRole);
    };
    EXPECT_EQ(color(0).value<QBrush>().color(), QColor(Qt::red));
    EXPECT_FALSE(color(1).isValid());

    model.removeNode(node);
    EXPECT_TRUE(weak.isNull());
}

TEST(ItemModelSmsTest, LoadsAListAndMarksRecoveredMessages)
{
    ItemModelSms model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    _MsgMessage live, recovered;
    recovered.recycled = 1;
    model.loadSMS({&live, &recovered});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.indexOfPos(1).internalPointer(), &recovered);
    EXPECT_FALSE(model.indexOfPos(2).isValid());
    EXPECT_FALSE(model.indexOfPos(-1).isValid());
    EXPECT_EQ(model.data(model.index(1, ItemModelSms::ColContact), Qt::ForegroundRole).value<QBrush>().color(),
              QColor(Qt::red));
    EXPECT_FALSE(model.data(model.index(0, ItemModelSms::ColContact), Qt::ForegroundRole).isValid());
}

}  // namespace
