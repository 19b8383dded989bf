#pragma once

#include <QString>

// This user's private folder under the temporary folder, for pictures made from message
// files (attachment thumbnails, contact card pictures). It is created with mode 0700 and
// made private again when someone widened it. An empty result means it cannot be had:
// there is no temporary folder, or the path is a link, is not a folder or belongs to
// another user, who could otherwise read the pictures or plant files under their names.
QString privateTempDir();
