#include "device/backup2/TransferBar.h"

#include <algorithm>

void TransferBar::restart()
{
    *this = TransferBar();
}

void TransferBar::beginList(double figure, quint64 total)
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
}

double TransferBar::at(double figure)
{
    return keep(figure);
}

double TransferBar::during()
{
    const quint64 done = listDone;
    // Of the rest of the run, this list is at most the part its bytes have passed.
    const double share = listTotal > 0 ? std::min(1.0, double(done) / double(listTotal)) : 0;
    const double rest = 100 - listFigure;
    double moved;
    if (runTotal)
        moved = 100 * double(runBytes + done) / double(listTotal);
    else if (perByte > 0)
        moved = listTotal > 0 ? std::min(listFigure + perByte * double(done), listFigure + rest * share)
                              : listFigure + perByte * double(done);
    else  // the device's step is not known yet: half the rest at most
        moved = listFigure + rest * share / 2;
    return keep(std::max(listFigure, std::min(moved, bytesLimit)));
}

double TransferBar::keep(double value)
{
    shown = std::max(shown, value);
    return shown;
}
