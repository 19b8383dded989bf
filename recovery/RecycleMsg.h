#pragma once

#include "core/records/MsgMessage.h"

#include <QString>

// A retrieved message read back from a recycle database, with the conversation and the
// address it was stored with.
struct RecycleMsg : _MsgMessage {
    QString chatIdentifier;  // may be empty
    QString handleText;      // the address of its sender or recipient
};
