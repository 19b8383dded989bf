#pragma once

#include "core/country/CountryInfo.h"
#include "stores/AbsMessageDb.h"

#include <QDir>
#include <QSharedPointer>

// The reader of the sms.db that a cache folder holds under
// "file-relay/var/mobile/Library/SMS": the iOS 5 reader for that layout, else the iOS 6
// one without schema upgrade. Nothing is opened yet; a type test that fails throws.
QSharedPointer<AbsMessageDb> openCachedMessageDb(const QDir& cacheFolder, const _CountryInfo& country);
