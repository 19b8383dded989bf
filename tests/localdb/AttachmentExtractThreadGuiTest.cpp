// Extracting attachment files: each existing file once, names confined to the target and
// made unique, file times kept, and a cancel that removes only the folder it made.
#include "core/records/MsgAttachment.h"
#include "core/records/MsgMessage.h"
#include "localdb/AttachmentExtractThread.h"
#include "tests/localdb/WorkerRun.h"
#include "tests/support/MessageBoxRecorder.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QMap>
#include <QTemporaryDir>

TEST(AttachmentExtractThread, CopiesEachFileOnceInsideTheTargetAndACancelKeepsAnEarlierFolder)
{
    QTemporaryDir src, out;
    const QDateTime t1(QDate(2020, 1, 2), QTime(3, 4, 5)), t2(QDate(2021, 6, 7), QTime(8, 9, 10));
    // Two files named IMG_0001.JPG, one named "../../x.jpg", one missing, two whose name
    // takes 300 bytes (more than a file system allows).
    _MsgAttachment atta[6];
    const char* names[] = {"aa/IMG_0001.JPG", "bb/IMG_0001.JPG", "cc/x.jpg", "gone.jpg", "dd/long", "ee/long"};
    for (int i = 0; i < 6; ++i) {
        atta[i].rowid = i + 1;
        atta[i].localPath = src.filePath(names[i]);
        if (i == 3)
            continue;
        QDir().mkpath(QFileInfo(atta[i].localPath).path());
        QFile f(atta[i].localPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(names[i]) && f.flush());
        ASSERT_TRUE(f.setFileTime(i == 1 ? t2 : t1, QFileDevice::FileModificationTime));
    }
    atta[0].filename = "~/Library/SMS/Attachments/aa/IMG_0001.JPG";
    atta[1].transfer_name = "IMG_0001.JPG";
    atta[2].transfer_name = QString::fromUtf8("../../x\u202E.jpg");  // a direction override goes too
    const QString longName = "x" + QString::fromUtf8("\u00E9").repeated(147) + ".jpeg";
    ASSERT_EQ(longName.toUtf8().size(), 300);
    atta[4].transfer_name = atta[5].transfer_name = longName;
    _MsgMessage m1, m2;
    m1.attas = {{"1", &atta[0]}, {"2", &atta[1]}};
    m2.attas = {{"1", &atta[0]}, {"3", &atta[2]}, {"4", &atta[3]}, {"5", &atta[4]}, {"6", &atta[5]}};  // the first shared
    const QString target = out.filePath("attachments(20240305-070809)");

    MessageBoxRecorder boxes;
    for (const bool cancel : {false, true}) {
        ProgressForm form("", nullptr);
        form.rejected = cancel;  // the second run, to the same name, is cancelled at once
        AttachmentExtractThread worker(&form, {&m1, &m2}, target, nullptr);
        if (cancel) {
            worker.start();
            form.waitForThread(worker, true);
        } else {
            EXPECT_EQ(runUnderForm(form, worker), 1);
        }
    }
    ASSERT_EQ(boxes.boxes.size(), 1);
    EXPECT_EQ(boxes.boxes[0].text, "Successfully extacted 5 MMS attachment to " + target
                                       + ". 1 file could not be read and was left out: &quot;gone.jpg&quot; of a "
                                         "message without a conversation; it is missing.");
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QFileInfo(target).fileName()});
    const QString cut = longName.left(1 + 116);  // 233 bytes + ".jpeg": within 255 less 16 for "(n)"
    QMap<QString, QString> copies;  // name -> content and time
    for (const QFileInfo& info : QDir(target).entryInfoList(QDir::Files | QDir::Hidden))
        copies.insert(info.fileName(), fileBytes(info.filePath()) + " " + info.lastModified().toString(Qt::ISODate));
    const QMap<QString, QString> expected{{"IMG_0001.JPG", "aa/IMG_0001.JPG " + t1.toString(Qt::ISODate)},
                                          {"IMG_0001(1).JPG", "bb/IMG_0001.JPG " + t2.toString(Qt::ISODate)},
                                          {"x.jpg", "cc/x.jpg " + t1.toString(Qt::ISODate)},
                                          // cut on a character boundary, keeping the extension and
                                          // room for the number of a second copy
                                          {cut + ".jpeg", "dd/long " + t1.toString(Qt::ISODate)},
                                          {cut + "(1).jpeg", "ee/long " + t1.toString(Qt::ISODate)}};
    EXPECT_EQ(copies, expected);
}
