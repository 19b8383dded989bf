#pragma once

#include <QByteArray>
#include <QString>

// The contact found for one phone number in the contacts cache. Every field is empty
// when no contact matched.
class _IOSContactPhoneInfo {
public:
    QString first;
    QString middle;
    QString last;
    QByteArray photo;  // the image bytes of the contact's thumbnail; empty when none

    // First name as stored, then the trimmed middle and last names when not empty, one
    // space before each; the whole trimmed at both ends. Empty for an empty record.
    QString displayName() const;
};
