#pragma once

#include "core/vcard/ct_info.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QString>

// The picture of a contact card (a vCard attachment) that message views show instead
// of the file: 200 x 90 pixels, the photo at the left and the name, title and
// organisation, birthday, up to four phone numbers, e-mail and postal address at the
// right. Drawing needs a QGuiApplication (fonts).

// The path of a JPEG picture of the first card in the vCard file at `path`, or an
// empty string when none could be made. The picture is kept in this user's private
// folder under the temporary folder (see privateTempDir) under a name made from `path`
// and reused while it exists, so each card file is read and drawn once.
QString vcard_thumbnail(QString path);

// The card picture of `info`, `width` x `height` pixels (the program uses 200 x 90).
QImage printContact(int width, int height, ct_info info);

// Draws `label` in bold italic at (x, y), and `value`, when not empty, in normal style
// to its right: on the label's line, cut off at the column's right edge, when
// `sameLine`; otherwise word-wrapped within the column beginning on the label's line.
// Returns the height taken. `font` is left bold italic when `value` is empty and of
// normal weight and style otherwise.
int drawEntityVal(QPainter& painter, QFont& font, int x, int y, int width, QString label, QString value,
                  bool sameLine);
