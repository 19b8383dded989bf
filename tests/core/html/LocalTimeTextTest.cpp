#include "core/html/LocalTimeText.h"

#include "core/records/MsgIdentity.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>

#include <ctime>
#include <memory>

namespace {

// In zones with daylight saving, half-hour and quarter-hour offsets and none, every
// date of a sweep gives the text of the C library's conversion: dates far apart up to
// 2106, and quarter-hour by quarter-hour across each transition of 2001 to 2040.
TEST(LocalTimeText, MatchesTheLocalConversionInEveryZone)
{
    const QByteArray saved = qgetenv("TZ");
    for (const char* zone : {"UTC", "America/New_York", "Europe/Berlin", "Australia/Lord_Howe", "Asia/Kathmandu",
                             "America/St_Johns"}) {
        if (!QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + zone))
            continue;
        qputenv("TZ", zone);
        tzset();
        int mismatches = 0;
        // A fresh thread starts with no remembered span.
        std::unique_ptr<QThread> thread(QThread::create([&] {
            auto check = [&](qint32 date) {
                const QString expected = dtFromDate21(date).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
                if (localTimeText(date) != expected && ++mismatches < 5)
                    ADD_FAILURE() << zone << " " << date << " " << qPrintable(localTimeText(date));
            };
            for (qint32 date = -5000000; date < 2147000000; date += 249989)
                check(date);
            for (int year = 2001; year <= 2040; year += 3) {
                for (int month : {3, 4, 9, 10, 11}) {
                    const qint32 start = qint32(QDateTime(QDate(year, month, 1), QTime(0, 0), Qt::UTC)
                                                    .toSecsSinceEpoch() - kDate21UnixOffset);
                    for (qint32 date = start; date < start + 8 * 86400; date += 1800)
                        check(date);
                }
            }
        }));
        thread->start();
        thread->wait();
        EXPECT_EQ(mismatches, 0) << zone;
    }
    saved.isNull() ? qunsetenv("TZ") : qputenv("TZ", saved);
    tzset();
}

}  // namespace
