#pragma once

#include <QDir>
#include <QString>

// The temporary backup area: "__quorvallent_iosbk_temp" in the default base folder, with
// one named subfolder ("sys") that holds one mobilebackup2 backup folder per UDID.

// The area itself for an empty name, else its subfolder `name`. Nothing is created.
QDir iosbackup_temp_dir(const QString& name);
// Deletes the subfolder `name` of the area with all it holds, and the file
// "__quorvallent_iosbk_temp.path" of the data folder. Failures are ignored.
void iosbackup_clear_temp(const QString& name);

// Whether `udid` may name a device folder of the area: 1 to 64 letters, digits and "-".
// Anything else (empty, "..", a path) would name the area itself or a folder outside it,
// and the workers delete device folders.
bool iosbackup_is_device_name(const QString& udid);
