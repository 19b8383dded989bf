#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The device library is linked, not loaded: these only keep a path and report success.

// Keeps `uwpiTunesPath` and returns 1; `error` and `list` are left alone.
int mobiledevice_loader_ini(QString& error, const QString& uwpiTunesPath, const QStringList& list);
// The path last given to mobiledevice_loader_ini.
QString mobiledevice_loader_ini_uwpiTunesPath();
// `name` in the resource folder of the maker's device helper; `environment` is unused.
QString mobiledevice_exe32_path(const QString& name, QProcessEnvironment& environment);
// Initialises the loader; returns its result, or 0 (after a warning) when it failed.
int mobiledevice_init();
