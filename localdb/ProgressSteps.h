#pragma once

#include <QString>

class ProgressForm;

// Reports a worker's position to its ProgressForm as "<label>: i/n" with the percentage,
// but only when the shown percentage changes, so that a long run does not flood the
// GUI thread with queued updates.
class ProgressSteps {
public:
    // `label` is the text before the count ("Messages", "SMS").
    ProgressSteps(ProgressForm& form, QString label, int total);

    // Reports position `done` (counted from 1) when its percentage differs from the last
    // one reported.
    void step(int done);

private:
    ProgressForm& m_form;
    const QString m_label;
    const int m_total;
    int m_lastPercent = -1;
};
