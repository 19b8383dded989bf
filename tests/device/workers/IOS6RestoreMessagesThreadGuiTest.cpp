#include "device/workers/IOS6RestoreMessagesThread.h"

#include "core/records/MsgAttachment.h"
#include "core/records/MsgChat.h"
#include "core/records/MsgMessage.h"
#include "core/widgets/ProgressForm.h"
#include "stores/IOS6MessageDb.h"
#include "tests/support/SmsDbFixture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using testfixture::SmsDbFixture;
using testfixture::SmsDbLayout;

// What goes back into the backup: the copy, empty journals over any stale ones, and the
// attachment files whose names stay inside the media folders; a missing one is counted.
TEST(IOS6RestoreMessagesThread, ReturnsTheCopyEmptyJournalsAndConfinedAttachments)
{
    QTemporaryDir dir;
    const QDir cache(dir.filePath("cache"));
    SmsDbFixture(SmsDbFixture::smsDbPath(cache), SmsDbLayout::device()).close();
    _CountryInfo country;
    IOS6MessageDb target(cache, country, false);

    _MsgChat chat;
    chat.guid = "SMS;-;+15550001";
    _MsgMessage message;
    message.guid = "G1";
    message.chat = &chat;
    _MsgAttachment escaping, image, missing;
    QFile(dir.filePath("photo")).open(QIODevice::WriteOnly);
    escaping.filename = "~/Library/SMS/../../../Preferences/x.plist";
    image.filename = QString::fromUtf8("~/Library/SMS/Attachments/ab/A2/caf\xc3\xa9.jpg");
    missing.filename = "~/Library/SMS/Attachments/cd/A3/gone.jpg";
    escaping.localPath = image.localPath = dir.filePath("photo");
    missing.localPath = dir.filePath("gone");
    int rowid = 0;
    for (_MsgAttachment* attachment : {&escaping, &image, &missing}) {
        attachment->rowid = ++rowid;
        attachment->guid = QString("A%1").arg(rowid);
        message.attas.insert(QString::number(rowid), attachment);
    }
    const QList<_MsgMessage*> chosen{&message};

    ProgressForm form(QString(), nullptr);
    IOS6RestoreMessagesThread thread(country, chosen, &target, form, nullptr);
    thread.start();
    ASSERT_EQ(form.exec(), 1);
    form.waitForThread(thread, true);

    QStringList items;
    for (const auto& item : thread.items)
        items << QString("%1 %2 %3%4").arg(item.domain, item.path).arg(item.overwrite).arg(item.secondKey);
    EXPECT_EQ(items, QStringList({"HomeDomain Library/SMS/sms.db 11", "HomeDomain Library/SMS/sms.db-wal 11",
                                  "HomeDomain Library/SMS/sms.db-journal 11", "HomeDomain Library/SMS/sms.db-shm 11",
                                  QString::fromUtf8("MediaDomain Library/SMS/Attachments/ab/A2/cafe\xcc\x81.jpg 01")}));
    ASSERT_EQ(thread.items.size(), 5);
    EXPECT_EQ(SmsDbFixture(thread.items[0].localFile).scalar("select count(*) from message"), 1);
    EXPECT_EQ(QFileInfo(thread.items[1].localFile).size(), 0);
    EXPECT_EQ(thread.validCount, 1);
    // The missing file is told, by its attachment's name.
    EXPECT_EQ(thread.leftOut.count(), 1);
    EXPECT_TRUE(thread.leftOut.sentence().startsWith(" 1 file could not be read and was left out: &quot;gone.jpg&quot; of "))
        << thread.leftOut.sentence().toStdString();
}
