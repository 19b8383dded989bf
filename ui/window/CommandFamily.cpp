#include "ui/window/CommandFamily.h"

#include "ui/models/TreeNodes.h"

#include <QCoreApplication>

namespace {

struct Texts {
    const char* main;
    const char* all;
    const char* chat;
    const char* sel;
};

// Indexed by CommandFamily.
const Texts kTexts[kCommandFamilyCount] = {
    {"Backup Messages to Local Database", "Backup Messages to Local Database",
     "Backup Messages with this contact to Local Database", "Backup selected Messages to Local Database"},
    {"Transfer iPhone Messages to other iPhone", "Transfer iPhone Messages to other iPhone",
     "Transfer Messages with this contact to other iPhone", "Transfer selected Messages to other iPhone"},
    {"Transfer Messages from Database to iPhone", "Transfer Messages from Database to iPhone",
     "Transfer Messages with this contact to iPhone", "Transfer selected Messages to iPhone"},
    {"", "Export Messages to iTunes Backup", "Export Messages with this contact to iTunes Backup",
     "Export selected Messages to iTunes Backup"},
    {"Extract MMS attachment", "Extract MMS attachment", "Extract attachment from MMS with this contact",
     "Extract attachment from selected Messages"},
    {"Export Messages to File", "Export Messages to File", "Export Messages with this contact to File",
     "Export selected Messages to File"},
    {"Print Messages", "Print Messages", "Print Messages with this contact", "Print selected Messages"},
    {"Delete Messages", "Delete this Database", "Delete Messages with this contact", "Delete selected Messages"},
};

}  // namespace

QString commandText(CommandFamily family, CommandScope scope)
{
    const Texts& texts = kTexts[int(family)];
    const char* text = nullptr;
    switch (scope) {
    case CommandScope::Auto: text = texts.main; break;
    case CommandScope::All: text = texts.all; break;
    case CommandScope::Chat: text = texts.chat; break;
    case CommandScope::Sel: text = texts.sel; break;
    case CommandScope::None: return QString();
    }
    return *text ? QCoreApplication::translate("MainWindow", text) : QString();
}

CommandScope pickScope(bool rowsSelected, int currentNodeType)
{
    if (rowsSelected)
        return CommandScope::Sel;
    if (currentNodeType == 0)
        return CommandScope::None;
    return currentNodeType == ITEMNODE_CHAT ? CommandScope::Chat : CommandScope::All;
}
