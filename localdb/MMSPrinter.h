#pragma once

#include <QList>
#include <QObject>
#include <QString>

struct _MsgMessage;

// Prints messages as chat bubbles through a modal print preview ("Print Messages") on an
// A4 portrait printer. GUI thread only.
class MMSPrinter : public QObject {
    Q_OBJECT
public:
    explicit MMSPrinter(QObject* parent);

    // Runs the preview of printDocument(messages); returns when it closes.
    void printMMS(const QList<_MsgMessage*>& messages);

    // The document printed: the bubbles of `messages`, oldest first, made by the shared
    // message HTML builder (its style sheet from the resource tree).
    static QString printDocument(QList<_MsgMessage*> messages);
};
