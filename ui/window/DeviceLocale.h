#pragma once

#include <QString>

// The lower-case country part of a device's locale ("en_GB" gives "gb"; a language alone
// gives the country Qt's locale data picks for it). A locale whose normalised name has no
// country part (an empty or unknown text falls back to "C") gives an empty code.
QString countryCodeOfLocale(const QString& locale);
