#pragma once

#include <QByteArray>
#include <QString>

// One attachment: a row of the attachment table plus the path of its local copy. A
// plain record; its store (MsgData) owns it. Destroying it leaves the file at localPath
// and its thumbnail on disk.
struct _MsgAttachment {
    qint64 rowid = 0;
    QString guid;
    qint32 created_date = 0;  // set by the reader
    qint32 start_date = 0;
    QString filename;  // the path as stored in the source
    QString uti;
    QString mime_type;
    qint32 transfer_state = 5;
    qint32 is_outgoing = 0;  // set by the reader
    QByteArray user_info;
    QString transfer_name;
    qint64 total_bytes = 0;
    QString localPath;  // the file on the local disk

    // Path of a cached thumbnail, at most 120 pixels on the longer side (smaller images
    // are enlarged), named after the MD5 of localPath with ".thumb" in this user's
    // private thumbnail folder (mode 0700) under the temporary folder. Made from a JPEG
    // or PNG file on first use, decoded at about that size, and reused while the file
    // stays; a picture above 50 megapixels (a PNG above 16) is never decoded and gets no
    // thumbnail, the bubble showing its name instead. The path is returned
    // also when no thumbnail could be made; it is empty only when the private folder
    // cannot be had (someone else owns a folder of that name, or it is a link).
    QString thumbnail() const;
};

// Attachment with the lower rowid first (strict).
bool compareMsgAttachmentAsc(const _MsgAttachment* a, const _MsgAttachment* b);
