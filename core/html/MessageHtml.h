#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

struct _MsgAttachment;
struct _MsgMessage;

// How MessageHtml draws (see below).
struct MessageHtmlOptions {
    // Prefix of the resource files as seen from the page: empty when the page's base
    // URL is resourceBaseUrl(), else the relative folder (with its trailing "/") into
    // which copyResources() wrote them.
    QString resourcePath;
    // The style sheet that pageBegin links, a file of the resource folder: "style.css"
    // (bubbles) or "print.css" (plain black on white, for printing).
    QString styleSheet = QStringLiteral("style.css");
    // Whether a bubble shows the sender's photo.
    bool photos = true;
    // When set, each attachment links to what it returns (an empty text: no link),
    // for example the relative path of its exported copy.
    std::function<QString(const _MsgAttachment&)> attachmentHref;
};

// The HTML of messages drawn as chat bubbles, shared by the conversation view, the HTML
// exporters and the printer, so that a message looks the same everywhere and is escaped
// in one place.
//
// Every text that comes from a message (body, subject, sender, attachment names) is
// HTML-escaped, with its line breaks written "<br/>"; nothing from a message ever becomes
// markup. Pictures that belong to a message (an image attachment's thumbnail, a contact
// photo) are re-encoded and embedded as data: URLs, so a page needs no access to the
// disk. The only files a page refers to are the style sheet and the pictures of the
// resource folder ":/bubble" (see resourceFiles()), by a path relative to the page:
//
//   Conversation view:   view->setHtml(MessageHtml::page(list, title), MessageHtml::resourceBaseUrl());
//   Standalone file:     MessageHtml::copyResources(folder + "/bubble");
//                        MessageHtml::Options o; o.resourcePath = "bubble/";
//                        file.write(MessageHtml::page(list, title, o).toUtf8());
//
// One message is one element
//   <div class="msg sent|received[ recovered]"><a name="sms_<rowid>"></a>
//     [<img class="photo" .../>]<div class="bubble"><div class="head">sender, time</div>
//     [<div class="subject">] <div class="text"> [<div class="attas">] </div></div>
// where "recovered" marks a message read back from a recycle database (drawn in red),
// and the photo is left out when Options::photos is false.
class MessageHtml {
public:
    using Options = MessageHtmlOptions;

    // "qrc:/bubble/": the base URL that lets a page with an empty resourcePath find the
    // style sheet and pictures in the resource tree.
    static QUrl resourceBaseUrl();
    // The file names of the resource folder (the style sheet "style.css" and the pictures).
    static QStringList resourceFiles();
    // Copies the resource files into `folder` (created when missing), replacing older
    // copies. False when one could not be written.
    static bool copyResources(const QString& folder);
    // The text of a file of the resource folder, such as "print.css"; empty when missing.
    static QString resourceText(const QString& name);

    // `text` HTML-escaped (& < > " and ') with every line break (CR LF, CR, LF, U+2028,
    // U+2029) written "<br/>".
    static QString escape(const QString& text);

    // The start of a page up to and including "<body>": UTF-8, the escaped title, and
    // the style sheet linked as resourcePath + styleSheet.
    static QString pageBegin(const QString& title, const Options& options = Options());
    // "</body></html>".
    static QString pageEnd();
    // The bubble of one message (see above).
    static QString bubble(const _MsgMessage& message, const Options& options = Options());
    // A whole page: pageBegin, the bubbles of `messages` in list order, pageEnd.
    static QString page(const QList<_MsgMessage*>& messages, const QString& title,
                        const Options& options = Options());

    // The name that names the message's sender in its bubble: "Me" for a sent message,
    // else the handle's contact name or address, "Unknown" without a handle.
    static QString senderName(const _MsgMessage& message);
    // The text that a message shows: its text without attachment marks, or the sentence
    // of a system message.
    static QString bodyText(const _MsgMessage& message);
    // The name shown for an attachment: the name it was sent under, else the file name of
    // its path, else of its local copy.
    static QString attachmentName(const _MsgAttachment& atta);
    // Whether the bubble shows the attachment as a picture (its thumbnail) when its file
    // is there: an image type, or without a type a JPEG or PNG name.
    static bool isPicture(const _MsgAttachment& atta);
    // The shown time of a stored date: local time, "yyyy-MM-dd hh:mm:ss".
    static QString timeText(qint32 date21);
};
