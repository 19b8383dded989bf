#pragma once

#include <QString>

// The program's one style sheet, applied to the main window, every dialog and every
// message box. Read from the resource ":style.css" (Latin-1) on the first call that can
// read it and kept for the rest of the run; empty while the resource cannot be read.
// GUI thread only.
QString getStyleSheet();
