#pragma once

#include "localdb/export/MessageExporter.h"

#include <QString>

class ProgressForm;

// An ExportMonitor over a worker's progress form: `status` and "Messages: %1/%2" with the
// percentage, cancelled once the form is.
class FormMonitor : public ExportMonitor {
public:
    FormMonitor(ProgressForm& form, QString status);
    void begin(int total) override;
    bool cancelled() override;
    void progress(int percent, int done, int total) override;

private:
    ProgressForm& m_form;
    const QString m_status;
};
