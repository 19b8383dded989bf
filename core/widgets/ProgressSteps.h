#pragma once

#include <QString>

class ProgressForm;

// Tells a worker's ProgressForm how much of its work is done: of `total` items, those
// finished (an item counts once its work is over, never before it begins), and within a
// large item its bytes. The bar shows the whole percentage and stays below 100 until
// finish(). An update goes out only when the percentage or the item's own text changes,
// so that a long run does not flood the GUI thread with queued updates.
class ProgressSteps {
public:
    // With a `label` ("SMS", "Messages") the text counts the items done: "SMS: 2/3".
    ProgressSteps(ProgressForm& form, QString label, int total);

    // Item `n` (counted from 1) begins: the n-1 before it are done. A `text` (such as the
    // item's name) is shown in place of the count.
    void step(int n, const QString& text = QString());
    // `done` of the current item's `size` bytes are finished.
    void bytes(qint64 done, qint64 size);
    // Every item is done.
    void finish();

private:
    void tell(double done);

    ProgressForm& m_form;
    const QString m_label;
    const int m_total;
    int m_item = 0;
    bool m_finished = false;
    QString m_text;
    int m_lastPercent = -1;
    QString m_lastText;
};
