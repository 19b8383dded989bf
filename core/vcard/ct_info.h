#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The contact fields that the contact card picture shows, taken from one vCard.
struct ct_info {
    QByteArray photo;  // decoded PHOTO value (image bytes, or whatever the card held)
    QString fn;        // FN
    QString title;     // TITLE
    QString org;       // ORG
    QString bday;      // BDAY
    QString email;     // EMAIL
    QString adr;       // ADR, its fields still separated by ";"
    QStringList tels;  // every TEL, in file order
};
