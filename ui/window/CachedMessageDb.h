#pragma once

#include "core/country/CountryInfo.h"
#include "stores/AbsMessageDb.h"

#include <QDir>
#include <QSharedPointer>

// The reader of the sms.db that a cache folder holds under
// "file-relay/var/mobile/Library/SMS": the iOS 5 reader for that layout, else the iOS 6
// one without schema upgrade. Nothing is opened yet; a type test that fails throws.
// `fromDevice`: the cache of a phone's temporary backup, else of a backup the user chose;
// the errors of a damaged file say which.
QSharedPointer<AbsMessageDb> openCachedMessageDb(const QDir& cacheFolder, const _CountryInfo& country,
                                                 bool fromDevice);
