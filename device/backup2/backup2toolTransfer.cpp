// File contents between the computer and the device: "DLMessageDownloadFiles" and
// "DLMessageUploadFiles".
//
// Every unit on the raw stream is a frame: a 4-byte big-endian length and that many
// bytes. A name frame holds a path in UTF-8; a coded frame a code byte and its payload:
//   0x0C data, 0x00 end of file, 0x06 local error (we cannot deliver the file),
//   0x0B remote error (the device's text; after data it ends the file).
// A length of 0 ends a list.
#include "device/backup2/backup2tool.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <stdexcept>

namespace {

const char codeData = 0x0C;
const char codeEnd = 0x00;
const char codeLocalError = 0x06;
const char codeRemoteError = 0x0B;

// Content bytes per sent data frame, and per piece of a received frame's body.
const int sendChunk = 32768;
const quint32 receiveChunk = 65536;
// What is kept of a device's error text.
const quint32 maxRemoteText = 4096;

std::function<void()> g_listEndStep = [] {};

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

[[noreturn]] void failOutside(const QString& devicePath)
{
    fail(QString("backup2tool::recvFilesThrow: the device named a file outside its backup folder: %1")
             .arg(devicePath.toHtmlEscaped()));
}

// Whether the device asks for the backup's index at `path`, which `substitute` (a file in
// the device's folder, when not empty) stands in for.
bool isManifestDb(const QString& substitute, const QString& path)
{
    return !substitute.isEmpty() && path.section('/', -1).compare("Manifest.db", Qt::CaseInsensitive) == 0;
}

QByteArray header(quint32 length)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(length, bytes.data());
    return bytes;
}

}  // namespace

void detail::setListEndStepForTest(std::function<void()> step)
{
    g_listEndStep = step ? std::move(step) : [] {};
}

bool backup2tool::sendFrame(mobilebackup2_client_t client, const QByteArray& body, int& result)
{
    const QByteArray length = header(static_cast<quint32>(body.size()));
    uint32_t sent = 0;
    result = mobilebackup2_send_raw(client, length.constData(), 4, &sent);
    if (result != MOBILEBACKUP2_E_SUCCESS || sent != 4)
        return false;
    uint32_t done = 0;
    while (done < static_cast<uint32_t>(body.size())) {
        sent = 0;
        result = mobilebackup2_send_raw(client, body.constData() + done, body.size() - done, &sent);
        if (result != MOBILEBACKUP2_E_SUCCESS)
            return false;
        done += sent;
    }
    return true;
}

bool backup2tool::receiveWhole(mobilebackup2_client_t client, char* buffer, quint32 length)
{
    quint32 done = 0;
    int empty = 0;
    while (done < length) {
        uint32_t count = 0;
        mobilebackup2_receive_raw(client, buffer + done, length - done, &count);
        if (count == 0) {
            if (++empty > maxEmptyReceives)
                return false;
            continue;
        }
        done += count;
    }
    return true;
}

void backup2tool::sendFilesThrow(mobilebackup2_client_t client, PlistCFType message)
{
    PlistCFType errors;
    const PlistCFType paths = message.at(1);
    // The device's names of backup files are hashes: the user is told how many files and
    // bytes there are instead.
    quint64 total = 0;
    int files = 0;
    for (int i = 0; i < paths.array_size(); ++i) {
        const QString path = paths.at(i).CFStringQString();
        QString local;
        DeviceFolder::Entry entry;
        files += !path.isEmpty();
        if (localFileOf(path, local) && folder.info(local, entry) && entry.type == 1)
            total += static_cast<quint64>(entry.size);
    }
    // What a restore sends is the computer's own: its bytes move the bar to the end.
    quint64 rest = 0;
    if (restoring) {
        if (toSendInRun < 0)
            toSendInRun = static_cast<qint64>(bytesToSend());
        const quint64 left = static_cast<quint64>(toSendInRun) > sentInRun ? toSendInRun - sentInRun : 0;
        rest = std::max(total, left);
    }
    beginTransfer(total, files, rest);
    for (int i = 0; i < paths.array_size(); ++i) {
        if (stopAtSafePoint())
            return;
        const QString path = paths.at(i).CFStringQString();
        if (path.isEmpty())
            continue;
        ++fileSent;
        showTransfer();
        sendFileThrow(client, path, errors);
    }
    sentInRun += bar.listBytes();
    if (bar.listBytes() != transferShown)  // every byte of the list is sent
        showTransfer();
    // The end of the list may be the device's signal to apply what it received.
    if (stopAtSafePoint())
        return;
    // From here on a restore may change the device whether or not its word comes back;
    // a connection already cut (the device was removed meanwhile) sends nothing more.
    unsettled = restoring && !connections->isInterrupted();
    int ignored;
    sendFrame(client, QByteArray(), ignored);
    // Once the device has the list's end, a cancel lets its word in, however soon after
    // the end it comes: the status below is no part of what the device applies.
    setListEnded(true);
    g_listEndStep();
    if (errors.ref())
        sendStatus(client, -13, "Multi status", errors, nullptr);
    else
        sendStatus(client, 0, QString(), PlistCFType::createCFDictionary(), nullptr);
}

void backup2tool::sendFileThrow(mobilebackup2_client_t client, const QString& path, PlistCFType& errors)
{
    QString error;
    int result = 0;
    const auto log = [&](const char* what) {
        qDebug("backup2tool::sendFileThrow%s, %s, return %d. %s", what, path.toUtf8().constData(), result,
               error.toUtf8().constData());
    };
    if (!sendFrame(client, path.toUtf8(), result)) {
        log("");
        fail(QString(attachAdvice)
             + QString("backup2tool::sendFileThrow: send path(%1) failed. return %2.").arg(path.toHtmlEscaped()).arg(result));
    }

    // Only files inside the device's folder are ever read: a path that leads elsewhere,
    // or names a folder or a link, is answered as missing.
    const bool substitute = isManifestDb(manifestDbSubstitute, path);
    QString local;
    QFile file;
    QString openError;
    if (localFileOf(path, local) && folder.openToRead(local, file, openError) == QFile::OpenError) {
        error = openError;
        result = QFile::OpenError;
        log("(can not open)");
        fail(QString("backup2tool::sendFileThrow: can not open %1. %2")
                 .arg(QFileInfo(local).fileName().toHtmlEscaped(), error));
    }
    const QString fileName = QFileInfo(substitute ? local : path).fileName();
    if (!file.isOpen()) {
        lastFileError = QString("%1 not exists.").arg(fileName);
        if (!errors.ref())
            errors = PlistCFType::createCFDictionary();
        PlistCFType entry = PlistCFType::createCFDictionary();
        entry.put("DLFileErrorString", PlistCFType::createCFString(error));
        entry.put("DLFileErrorCode", PlistCFType::createCFNumberInt64(-6));
        errors.put(path, entry);
        if (!sendFrame(client, QByteArray(1, codeLocalError) + error.toUtf8(), result)) {
            log("(send error string failed)");
            fail(QString(attachAdvice) + QString("backup2tool::sendFileThrow: send error string failed. return %1.").arg(result));
        }
        return;
    }

    if (file.size() > 0) {
        QByteArray buffer(sendChunk + 1, '\0');
        buffer[0] = codeData;
        while (!file.atEnd()) {
            if (isCancel())
                return;
            const qint64 count = file.read(buffer.data() + 1, sendChunk);
            if (count <= 0) {
                error = file.errorString();
                result = file.error();
                log("(can not read)");
                fail(QString("backup2tool::sendFileThrow: can not read %1. %2").arg(fileName.toHtmlEscaped(), error));
            }
            if (!sendFrame(client, QByteArray::fromRawData(buffer.constData(), static_cast<int>(count) + 1), result)) {
                log("(send buf failed)");
                fail(QString(attachAdvice) + QString("backup2tool::sendFileThrow: send buf failed. return %1.").arg(result));
            }
            noteTransferred(static_cast<quint64>(count));
        }
    }
    if (!sendFrame(client, QByteArray(1, codeEnd), result)) {
        log("(send status failed)");
        fail(QString(attachAdvice) + QString("backup2tool::sendFileThrow: send status failed. return %1.").arg(result));
    }
}

bool backup2tool::localFileOf(const QString& path, QString& local) const
{
    if (isManifestDb(manifestDbSubstitute, path)) {
        local = manifestDbSubstitute;
        return true;
    }
    return folder.relativeOf(path, true, local);
}

QString backup2tool::sizeText(quint64 size)
{
    if (size < 1000)
        return QString::asprintf("%d Bytes", static_cast<int>(size));
    if (size < 1000000)
        return QString::asprintf("%0.1f KB", size / 1000.0);
    if (size < 1000000000)
        return QString::asprintf("%0.1f MB", size / 1000000.0);
    if (size < 1000000000000ULL)
        return QString::asprintf("%0.1f GB", size / 1000000000.0);
    return QString::asprintf("%0.1f TB", size / static_cast<double>(1e12f));
}

void backup2tool::recvFilesThrow(mobilebackup2_client_t client, PlistCFType message)
{
    QString error;
    const quint64 total = static_cast<quint64>(message.at(3).CFNumberInt64(0));
    beginTransfer(total, 0);
    emit update(bar.at(m_progress), "", tr("Receiving files (size: %1)...").arg(sizeText(total)));
    for (;;) {
        if (stopAtSafePoint())
            return;
        const QString deviceName = recvFileNameThrow(client);
        if (deviceName.isEmpty())
            break;
        const QString backupName = recvFileNameThrow(client);
        if (backupName.isEmpty())
            break;
        QString local;
        if (!folder.relativeOf(backupName, false, local))
            failOutside(backupName);
        writer().recvFileBegin(folder, local, deviceName);
        recvFileThrow(client, deviceName, local, error);
    }
    sendStatus(client, 0, error, PlistCFType::createCFDictionary(),
               "Error attaching to device. Please Keep your iPhone connected and active. backup2tool::recvFilesThrow, "
               "Could not send status response, error %1");
}

void backup2tool::beginTransfer(quint64 total, int files, quint64 runRest)
{
    transferShown = 0;
    filesToSend += files;
    bar.beginList(m_progress, total, runRest);
}

quint64 backup2tool::bytesToSend() const
{
    quint64 bytes = 0;
    QStringList folders{QString()};
    // Bounded: a folder the device filled with millions of entries is counted in part.
    for (int listed = 0; !folders.isEmpty() && listed < maxCountedEntries;) {
        const QString at = folders.takeLast();
        QList<DeviceFolder::Entry> entries;
        folder.list(at, entries);
        listed += entries.size();
        for (const DeviceFolder::Entry& entry : entries) {
            const QString path = at.isEmpty() ? entry.name : at + '/' + entry.name;
            if (entry.type == 2)
                folders << path;
            else if (!(at.isEmpty() && isManifestDb(manifestDbSubstitute, entry.name)))
                bytes += static_cast<quint64>(std::max<qint64>(entry.size, 0));
        }
    }
    return bytes;
}

void backup2tool::noteTransferred(quint64 count)
{
    bar.add(count);
    if (bar.listBytes() - transferShown >= progressStep)
        showTransfer();
}

void backup2tool::showTransfer()
{
    transferShown = bar.listBytes();
    // The run's bytes, which never go back; a device that understated the size is still
    // shown what has passed.
    const bool sized = bar.runSize() >= bar.runDone() && bar.runSize() > 0;
    const QString done = sizeText(bar.runDone()), total = sizeText(bar.runSize());
    QString text;
    if (filesToSend > 0)
        text = sized ? tr("Sending file %1 of %2 to device (%3 of %4)...").arg(fileSent).arg(filesToSend).arg(done, total)
                     : tr("Sending file %1 of %2 to device (%3)...").arg(fileSent).arg(filesToSend).arg(done);
    else
        text = sized ? tr("Receiving files (%1 of %2)...").arg(done, total) : tr("Receiving files (%1)...").arg(done);
    emit update(bar.during(), "", text);
}

QString backup2tool::recvFileNameThrow(mobilebackup2_client_t client)
{
    char length[4];
    if (!receiveWhole(client, length, 4))
        fail(QString(attachAdvice) + "backup2tool::recvFileNamesThrow: the device sent no file name.");
    const quint32 size = qFromBigEndian<quint32>(length);
    if (size == 0)
        return QString();
    if (size > maxNameLength)
        fail(QString("backup2tool::recvFileNamesThrow: too large filename length (%1)!").arg(size));
    QByteArray name(static_cast<int>(size), '\0');
    if (!receiveWhole(client, name.data(), size))
        fail(QString(attachAdvice) + "backup2tool::recvFileNamesThrow: could not read filename.");
    return QString::fromUtf8(name);
}

int backup2tool::recvFileThrow(mobilebackup2_client_t client, const QString& deviceName, const QString& backupName,
                               QString& error)
{
    // Written beside its place and put there once whole: a file left unfinished (a
    // failure, a cancel) is removed with `file`, and what was there stays as it was.
    DeviceFolder::Upload file;
    int status = writer().recvFileOpenWrite(folder, backupName, file, error);
    quint64 bytes = 0;
    bool dataSeen = false;
    QByteArray buffer;
    for (;;) {
        if (isCancel())
            return 0;
        char length[4];
        quint32 size = 0;
        if (receiveWhole(client, length, 4))
            size = qFromBigEndian<quint32>(length);
        char code = 0;
        if (size == 0 || !receiveWhole(client, &code, 1))
            fail(QString(attachAdvice) + "backup2tool::recvFileThrow: recv null data.");

        // The body passes through a bounded buffer, whatever length the frame claims;
        // only a remote error's text is kept, and only its start.
        QByteArray remoteText;
        for (quint32 left = size - 1; left > 0;) {
            const quint32 piece = qMin(left, receiveChunk);
            buffer.resize(static_cast<int>(piece));
            if (!receiveWhole(client, buffer.data(), piece))
                fail(QString(attachAdvice) + "backup2tool::recvFileThrow: could not read file data.");
            left -= piece;
            if (code == codeData) {
                bytes += piece;
                noteTransferred(piece);
                if (file.isOpen() && status == 0 && file.write(buffer) != piece) {
                    status = file.error();
                    error = file.errorString();
                }
            } else if (code == codeRemoteError && static_cast<quint32>(remoteText.size()) < maxRemoteText) {
                remoteText += buffer.left(static_cast<int>(maxRemoteText) - remoteText.size());
            }
        }

        if (code == codeData) {
            dataSeen = true;
        } else if (code == codeRemoteError) {
            if (!dataSeen) {
                error = QString::fromUtf8(remoteText);
                fail(QString("Please restart your iPhone to try again. backup2tool::recvFileThrow: remote error. %1")
                         .arg(error.toHtmlEscaped()));
            }
            break;
        } else if (code == codeEnd) {
            break;
        } else {
            fail(QString("backup2tool::recvFileThrow: invalid code %1.").arg(static_cast<int>(static_cast<qint8>(code))));
        }
    }
    // A full disk often shows only when the buffered bytes are written out.
    if (file.isOpen() && status == 0 && !file.flush()) {
        status = file.error();
        error = file.errorString();
    }
    if (status == 0)
        status = file.finish(error);
    file.close();
    writer().recvFileEnd(folder, backupName, bytes);
    if (status == DeviceFolder::Refused)
        failOutside(udid + '/' + backupName);
    if (status != 0)
        fail(QString("backup2tool::recvFileThrow: Write %1 failed. %2")
                 .arg(folder.displayPath(backupName).toHtmlEscaped(), error.toHtmlEscaped()));
    return 0;
}
