#include "ui/window/MenuRules.h"

#include "ui/models/TreeNodes.h"

bool mainMenuEnabled(CommandFamily family, int sourceType, int targetCount)
{
    const bool iphone = sourceType == ITEMNODE_IPHONE;
    const bool local = sourceType == ITEMNODE_LOCALDB;
    switch (family) {
    case CommandFamily::Backup: return iphone;
    case CommandFamily::I2I: return iphone && targetCount > 0;
    case CommandFamily::Db2I: return local && targetCount > 0;
    case CommandFamily::ExtractMedia:
    case CommandFamily::Export:
    case CommandFamily::Print: return iphone || local;
    case CommandFamily::Del: return local;
    case CommandFamily::Export2ITunesBK: return false;  // no main-menu entry
    }
    return false;
}

QList<CommandFamily> contextFamilies(ContextMenuKind kind, int sourceType, int targetCount)
{
    using F = CommandFamily;
    if (sourceType == ITEMNODE_IPHONE) {
        QList<F> families{F::Backup};
        if (kind == ContextMenuKind::List || targetCount > 0)
            families << F::I2I;
        return families << F::ExtractMedia << F::Export << F::Print;
    }
    if (sourceType == ITEMNODE_LOCALDB)
        return {F::Export2ITunesBK, F::Db2I, F::ExtractMedia, F::Export, F::Print, F::Del};
    return {};
}
