#pragma once

// A main window whose members the tests reach, and a data folder of a test's own.

#include "core/files/DataFolder.h"
#include "core/records/MsgMessage.h"
#include "core/widgets/MyTreeView.h"
#include "tests/support/SmsDbFixture.h"
#include "ui/models/ItemModelMain.h"
#include "ui/models/ItemModelSms.h"
#include "ui/window/MainWindow.h"
#include "ui/window/Ui_MainWindow.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

class TestWindow : public MainWindow {
public:
    using MainWindow::miPrint;
    using MainWindow::smsModel;
    using MainWindow::treeModel;
    using MainWindow::ui;
    using MainWindow::bubbleViewMgr;
    using MainWindow::curChat;
    void setCurrent(const AbsTreeItemModel::_ItemNode* node)
    {
        ui->treeViewDS->setCurrentIndex(treeModel->indexOfItemNode(node));
    }
};

// A fresh data folder under a home of its own.
struct Home {
    QTemporaryDir dir;
    Home()
    {
        qputenv("HOME", dir.path().toUtf8());
        detail::resetDataSaveDirForTest();
    }
    QDir data(const QString& sub) const
    {
        QDir folder(g_dataSaveDir().filePath(sub));
        folder.mkpath(".");
        return folder;
    }
    // A database folder with conversations named by `chats`, dated in that order. A
    // conversation of one message has its name as text, else "name 1", "name 2", ...
    void fill(const QDir& folder, const QStringList& chats, int messagesEach = 1) const
    {
        SmsDbFixture f(SmsDbFixture::smsDbPath(folder), SmsDbLayout::local());
        int date = 1000;
        for (const QString& name : chats) {
            const long long h = f.addHandle(name);
            const long long chat = f.addChat(name, {h}, {{"_last", date + messagesEach}});
            for (int i = 0; i < messagesEach; ++i)
                f.addMessage(chat, h, messagesEach == 1 ? name : QStringLiteral("%1 %2").arg(name).arg(i + 1), ++date);
        }
    }
    void junk(const QDir& folder) const
    {
        QDir().mkpath(QFileInfo(SmsDbFixture::smsDbPath(folder)).absolutePath());
        QFile file(SmsDbFixture::smsDbPath(folder));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(3000, 'x'));
    }
};

// The texts of `messages`, in their order.
inline QStringList messageTexts(const QList<_MsgMessage*>& messages)
{
    QStringList texts;
    for (const _MsgMessage* message : messages)
        texts << QString(message->text);
    return texts;
}

inline QStringList childTexts(const AbsTreeItemModel::_ItemNode* node)
{
    QStringList texts;
    for (const AbsTreeItemModel::_ItemNode* child : node->children)
        texts << child->text;
    return texts;
}

