#pragma once

#include "ui/models/AbsTreeItemModel.h"
#include "ui/views/BubbleViewMgr.h"
#include "ui/window/CommandFamily.h"
#include "core/files/LeftOutFiles.h"
#include "device/link/MobiledeviceSubscribe.h"

#include <QDateTime>
#include <QItemSelection>
#include <QList>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QSet>
#include <QSharedPointer>
#include <QStringList>

#include <functional>

class BackupManifest;
class BackupUndo;
class IOSDevice;
class ItemModelMain;
class ItemModelSms;
class QAction;
class QLabel;
class QMenu;
class QNetworkReply;
class Ui_MainWindow;
struct _AbsDBItemNode;
struct _CountryInfo;
struct _IOSDeviceItemNode;
struct _MsgChat;
struct _MsgMessage;

// The four slots of one command family: the main-menu entry and its three scopes.
#define PARVELLIX_COMMAND_SLOTS(X)                                         \
    void mi##X() { runCommand(CommandFamily::X, CommandScope::Auto); }     \
    void mi##X##Sel() { runCommand(CommandFamily::X, CommandScope::Sel); } \
    void mi##X##Chat() { runCommand(CommandFamily::X, CommandScope::Chat); } \
    void mi##X##All() { runCommand(CommandFamily::X, CommandScope::All); }

// The one top-level window: the source tree, the message list, the conversation view,
// the menus and every command.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // What a command family does with the messages of a scope (Sel, Chat or All).
    using MessageOperation =
        std::function<void(MainWindow& window, const QList<_MsgMessage*>& messages, CommandScope scope)>;
    // What an import does; the name of the local database proposed (empty: its own default).
    using ImportOperation = std::function<void(MainWindow& window, const QString& localDbName)>;
    enum class ImportKind { ITunes, Messaging };

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The operation of each family and import (see MainWindowCommands.cpp, where the
    // work that builds an operation fills its entry). An empty entry leaves its menu
    // entries disabled.
    static MessageOperation& messageOperation(CommandFamily family);
    static ImportOperation& importOperation(ImportKind kind);

    // The messages of the selected list rows, in selection order (rows without a
    // message are skipped).
    QList<_MsgMessage*> selectedMessages() const;
    // Every message of the current source (a conversation's source), read again from its
    // database; empty with a root or nothing current. A read error is thrown.
    QList<_MsgMessage*> curAllMessages();

    // The iPhones that the current source's messages can be transferred to: the connected
    // ones (not saved snapshots), without the source itself.
    QList<_IOSDeviceItemNode*> transferTargets() const;

    // The current node of the source tree and the source it belongs to (a conversation's
    // parent; null for a root or nothing).
    AbsTreeItemModel::_ItemNode* currentTreeNode() const;
    _AbsDBItemNode* currentSourceNode() const;

    // Shows `messages` sorted by the list header's order in the list and the view; `chat`
    // null shows a whole source ("All").
    void showMessages(QList<_MsgMessage*> messages, _MsgChat* chat);
    // Shows nothing.
    void resetMessagesShow();
    // Expands `node` and selects it once control is back in the event loop (a node
    // removed before then is not selected).
    void iniShowDSNode(const AbsTreeItemModel::_ItemNode* node);
    // Ends the program through its ordinary shutdown (see ProgramExit.h).
    void exitProgram();

    // The operations of the message commands (see MainWindowLocalDb.cpp and
    // MainWindowExport.cpp).
    // Backs the messages up into a local database that the user names, proposing the
    // current source's name followed by "_Backup" and telling what reading the source
    // left out ...
    void backupMessages(const QList<_MsgMessage*>& messages);
    // ... or `dbName`. A name that matches a local database without regard to letter case
    // joins it; a new name gets its node before anything is written. The files that
    // `leftOut` counts (left out of the source before) are told beside the success.
    void backupMessages(QString dbName, const QList<_MsgMessage*>& messages, const LeftOutFiles* leftOut = nullptr);
    // The Del family: Sel deletes `messages` from the current local database, Chat the
    // current conversation's messages, All the current local database with its folder.
    void deleteMessages(const QList<_MsgMessage*>& messages, CommandScope scope);
    // Exports to files, telling what reading the current source left out.
    void exportMessages(const QList<_MsgMessage*>& messages);
    void extractMediaFiles(const QList<_MsgMessage*>& messages);
    void printMMS(QList<_MsgMessage*> messages);
    // Writes `messages` into an iTunes backup that the user chooses (see MainWindowExportBk.cpp).
    void export2ITunesBK(QList<_MsgMessage*> messages);
    // Writes `messages` into a connected iPhone that the user chooses (see MainWindowRestore.cpp).
    void restore2ios(QList<_MsgMessage*> messages);
    // Copy every message of an iTunes backup that the user chooses, or of the Mac's
    // Messages, into the local database `dbName` (a proposed default name when empty).
    void importFromiTunes(QString dbName);
    void importFromMessaging(QString dbName);

public slots:
    void onMainTreeSelected(const QItemSelection& selected, const QItemSelection& deselected);
    void onSMSItemSelected(const QItemSelection& selected, const QItemSelection& deselected);
    void onSMSSortIndicatorChanged(int column, Qt::SortOrder order);
    void searchMessages();
    void searchCotnact();
    void updateMenuActionState();
    void onMainTreeContextMenu();
    void onSMSContextMenu();
    // Advice when no iPhone was found a while after start; nothing once one was, even
    // one unplugged since (its road tells what became of it).
    void androidUsbTips();

protected slots:
    // A plugged-in iPhone's road to a device node (MainWindowDeviceRoad.cpp) and the
    // removal of an unplugged iPhone's node (MainWindowDevices.cpp).
    void iosDeviceConnected(QString devid);
    void iosDeviceDisconnected(QString devid);

    PARVELLIX_COMMAND_SLOTS(Backup)
    PARVELLIX_COMMAND_SLOTS(I2I)
    PARVELLIX_COMMAND_SLOTS(Db2I)
    PARVELLIX_COMMAND_SLOTS(Export2ITunesBK)
    PARVELLIX_COMMAND_SLOTS(ExtractMedia)
    PARVELLIX_COMMAND_SLOTS(Export)
    PARVELLIX_COMMAND_SLOTS(Print)
    PARVELLIX_COMMAND_SLOTS(Del)
    void miImportItunes();
    void miImportToLocalDb();
    void miImportMessaging();
    void miImportMessagingToLocalDb();

protected:
    // Held while a command or a device road runs. Modal forms and boxes run nested event
    // loops in which a device can be unplugged: its node (and the records that the
    // running work points into) is removed only when the outermost hold ends.
    class WorkHold {
    public:
        explicit WorkHold(MainWindow& window);
        ~WorkHold();
        WorkHold(const WorkHold&) = delete;
        WorkHold& operator=(const WorkHold&) = delete;

    private:
        MainWindow& m_window;
    };
    // Held while a road or a transfer uses a device's temporary backup folder: a road
    // announced meanwhile for that device is not started, since it would back up into the
    // same folder; when the device was unplugged and plugged in again, its road runs once
    // the work ends.
    class DeviceWork {
    public:
        DeviceWork(MainWindow& window, const QString& udid);
        ~DeviceWork();
        DeviceWork(const DeviceWork&) = delete;
        DeviceWork& operator=(const DeviceWork&) = delete;

    private:
        MainWindow& m_window;
        QString m_udid;
    };

    // Gathers the messages of `scope` (Auto: picked from the views) and hands them to
    // the family's operation, holding the source's records while it runs. Errors are
    // shown, never passed on.
    void runCommand(CommandFamily family, CommandScope scope);
    void runImport(ImportKind kind, bool toCurrentLocalDb);

    // The iTunes backup roads: the chooser and, for an encrypted backup, the password
    // (null when either is not accepted); then the file tree and the message-file cache
    // (false when the worker did not succeed; a thrown error is shown), into `cacheFolder`
    // (empty: the backup's own); the files the cache could not read go into `leftOut`.
    QSharedPointer<BackupManifest> chooseITunesBackup();
    bool cacheITunesBackup(BackupManifest& backup, const QString& cacheFolder = QString(), LeftOutFiles* leftOut = nullptr);

    // The file dialogs of the export commands: what QFileDialog::getSaveFileName (with
    // `filters` and the chosen one in `selectedFilter`) or getExistingDirectory (with
    // ShowDirsOnly) answers; empty when cancelled. Tests answer them themselves.
    enum class PathDialog { SaveFile, Folder };
    virtual QString askPath(PathDialog dialog, const QString& caption, const QString& start, const QString& filters,
                            QString* selectedFilter);
    // The clock of the time stamps in default names.
    virtual QDateTime currentTime() const;

    // The steps shared by the device roads (see MainWindowRestore.cpp).
    // A device's temporary backup, which its connection or a transfer made, read; when
    // encrypted, unlocked with the device's stored password or else through the password
    // dialog, whose accepted password the device keeps. Null when the dialog is not accepted;
    // throws when the backup cannot be read.
    QSharedPointer<BackupManifest> openDeviceBackup(IOSDevice& device);
    // Merges `messages` into a copy of the cached sms.db of `backup` and writes the copy
    // and their attachment files back into the backup; false when a worker did not
    // succeed, or, after a warning, when the cached sms.db has the iOS 5 layout. `counts`
    // gets the messages merged and those skipped for lack of a conversation. With `undo`,
    // what the write replaces is kept in it first.
    struct BackupMerge {
        int merged = 0;
        int skipped = 0;
        LeftOutFiles leftOut;  // the attachment files that are missing
    };
    bool mergeIntoBackup(BackupManifest& backup, const _CountryInfo& country, const QList<_MsgMessage*>& messages,
                         BackupMerge& counts, BackupUndo* undo = nullptr);
    // Settles what a transfer to `device` that did not finish (a crash, a kill) left in
    // its backup folder, and tells the user so, in a box and in the log: once, since the
    // settling removes what was left. False, after an error box, when it cannot be
    // settled, so that nothing builds on the folder; `found` says whether there was any.
    bool settleUnfinishedTransfer(const IOSDevice& device, bool* found = nullptr);
    // Backs `device` up into its temporary backup under a form: the device sends what
    // changed since the copy there (all of it when there is none). False when the backup
    // was cancelled or failed; the form has told which.
    bool backUpDevice(const QSharedPointer<IOSDevice>& device);

    void initMainMenu();
    void openLocalDatabases();
    void addDeviceSnapshots();
    // Connects the USB device watcher and starts it.
    void startDeviceWatch();
    // The first connected-device node of `udid` (null when none) and its removal.
    _IOSDeviceItemNode* deviceNode(const QString& udid) const;
    void removeDeviceNode(const QString& udid);
    // Asks the web server for a newer version and the advertisement link, at most once a
    // day (see MainWindowUpdate.cpp).
    void startUpdateCheck();
    // The steps of a device's road after the trust loop; see iosDeviceConnected.
    void runDeviceRoad(const QString& devid);

    Ui_MainWindow* ui;
    ItemModelMain* treeModel;
    ItemModelSms* smsModel;
    BubbleViewMgr bubbleViewMgr;
    QNetworkAccessManager checkVersionClient;
    QNetworkAccessManager advLinkClient;
    QLabel* statusLabel;
    _MsgChat* curChat;
    MobiledeviceSubscribe deviceSubscribe;

private slots:
    void onCheckVersionReadyRead(QNetworkReply* reply);
    void onGetAdvLinkRead(QNetworkReply* reply);
    // Empties the list and the view before the records of a removed node are freed.
    void onTreeRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);

private:
    int m_workHolds = 0;             // commands and device roads running
    QStringList m_kickedDuringWork;  // devices unplugged meanwhile, whose nodes go after
    QSet<QString> m_roadUdids;       // devices whose road or transfer runs
    QSet<QString> m_kickedRoads;     // ... and that were unplugged during it
    QSet<QString> m_replugRoads;     // ... and plugged in again: a new road follows
    bool m_phoneFound = false;       // an iPhone arrived since the watch started, even if it left
    // The node whose messages are shown (a source or a conversation), null for none.
    const AbsTreeItemModel::_ItemNode* m_shownNode = nullptr;
    QAction* addCommandAction(QMenu* menu, CommandFamily family, CommandScope scope);
    void deleteSelected(_AbsDBItemNode* source, const QList<_MsgMessage*>& messages);
    void deleteConversation(_AbsDBItemNode* source, const QList<_MsgMessage*>& messages);
    void deleteLocalDb(_AbsDBItemNode* source);
    bool runDeleteWorker(_AbsDBItemNode* source, const QList<_MsgMessage*>& messages);
    static void dropRecords(_AbsDBItemNode* source, const QList<_MsgMessage*>& messages);
    QAction* m_mainActions[kCommandFamilyCount] = {};
    QAction* m_importItunes = nullptr;
    QAction* m_importMessaging = nullptr;
};
