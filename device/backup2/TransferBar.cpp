#include "device/backup2/TransferBar.h"

#include <algorithm>

void TransferBar::restart()
{
    *this = TransferBar();
}

void TransferBar::beginList(double figure, quint64 total, quint64 runRest)
{
    runBytes += listDone;
    if (lastFigure >= 0 && figure > lastFigure && runBytes > lastRunBytes)
        perByte = (figure - lastFigure) / static_cast<double>(runBytes - lastRunBytes);
    runTotal = total > 0 && total == lastTotal && total > runBytes;
    lastFigure = figure;
    lastRunBytes = runBytes;
    lastTotal = total;
    listFigure = figure;
    listTotal = total;
    listDone = 0;
    rest = runRest;
    // The bar ran ahead of the device: from here the rest of the run fills the rest of the
    // bar, so that it goes on moving instead of waiting for the device to catch up.
    const double start = position();
    if (toBar(start) < shown) {
        from = start;
        base = shown;
    }
}

double TransferBar::at(double figure)
{
    return keep(toBar(figure));
}

double TransferBar::during()
{
    return keep(std::min(toBar(position()), std::max(bytesLimit, toBar(listFigure))));
}

quint64 TransferBar::runSize() const
{
    if (runTotal)
        return listTotal;
    return listTotal > 0 ? runBytes + listTotal : 0;
}

double TransferBar::position() const
{
    // The computer's own bytes take the bar to its end with the last of them.
    if (rest > 0)
        return listFigure + (100 - listFigure) * std::min(1.0, double(listDone) / double(rest));
    if (runTotal)
        return std::min(100.0, 100 * double(runBytes + listDone) / double(listTotal));
    // Of the rest of the run, this list is at most the part its bytes have passed.
    const double share = listTotal > 0 ? std::min(1.0, double(listDone) / double(listTotal)) : 0;
    const double rest = 100 - listFigure;
    if (perByte <= 0)  // the device's step is not known yet: half the rest at most
        return listFigure + rest * share / 2;
    const double moved = listFigure + perByte * double(listDone);
    return std::min(listTotal > 0 ? std::min(moved, listFigure + rest * share) : moved, 100.0);
}

double TransferBar::toBar(double value) const
{
    if (value <= from || from >= 100)
        return std::min(value, base);
    return base + (100 - base) * (value - from) / (100 - from);
}

double TransferBar::keep(double value)
{
    shown = std::max(shown, value);
    return shown;
}
