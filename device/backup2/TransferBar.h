#pragma once

#include <QtGlobal>

// The bar of one backup or restore run, in percent. The device gives its own figure with
// each list of files it sends or asks for; between two figures the bytes of the list move
// the bar within the device's step: at the rate the device's last step showed (figure
// gained per byte), or by the bytes of the whole run when the device's total is the run's,
// or, when the computer knows the most the rest of the run sends (the files it holds for
// a restore), by those bytes to the end of the bar.
// Whatever the device says next, the bar never goes below a value it has shown in the run:
// when the device is behind it, the rest of the run fills the rest of the bar.
class TransferBar {
public:
    // A new run: nothing shown, nothing learnt.
    void restart();
    // A list of `total` bytes (0: unknown) begins at the device's `figure`; `runRest`
    // (0: unknown) is the most that the run still moves from here, this list included.
    void beginList(double figure, quint64 total, quint64 runRest = 0);
    // `count` more bytes of the current list have passed.
    void add(quint64 count) { listDone += count; }
    quint64 listBytes() const { return listDone; }
    quint64 listSize() const { return listTotal; }
    // The bytes of the run that have passed, and the most the run holds as far as its
    // lists tell (the device's total of the run, or the bytes before the current list and
    // its size; 0: not known).
    quint64 runDone() const { return runBytes + listDone; }
    quint64 runSize() const;
    // The bar at the device's `figure`, outside the bytes of a list.
    double at(double figure);
    // The bar after the bytes of the current list that have passed.
    double during();

    // The bytes never take the bar past this: its end is the device's word.
    static constexpr double bytesLimit = 99;

private:
    // Where the run stands by the device's figure and the bytes of the current list.
    double position() const;
    // The bar for a position: the positions from `from` on fill the bar from `base` on.
    double toBar(double value) const;
    double keep(double value);

    double shown = 0;
    double from = 0;
    double base = 0;
    // The current list: the device's figure at its start, its size, what has passed, and
    // the bytes of the run before it.
    double listFigure = 0;
    quint64 listTotal = 0;
    quint64 listDone = 0;
    quint64 runBytes = 0;
    quint64 rest = 0;
    // The previous list's figure and the run's bytes at its start; the figure gained per
    // byte between the two last lists (0: not known).
    double lastFigure = -1;
    quint64 lastRunBytes = 0;
    quint64 lastTotal = 0;
    double perByte = 0;
    // The device's size of each list is the whole run's (it repeats it while the run's
    // bytes stay below it).
    bool runTotal = false;
};
