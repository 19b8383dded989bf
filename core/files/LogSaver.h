#pragma once

#include <QString>

// The daily log: every Qt message, from any thread, is appended as one line to
// "log-yyyyMMdd.txt" in `folder`. Installing first deletes all but the last `keep`
// files of the folder in name order.
void logsaver_install_msghandler(const QString& folder, int keep);
