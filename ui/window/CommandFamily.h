#pragma once

#include <QString>

// The message commands of the main window. Each family is offered in three scopes (the
// selected rows, the shown conversation, the whole source) plus the main-menu entry that
// picks the scope.
enum class CommandFamily { Backup, I2I, Db2I, Export2ITunesBK, ExtractMedia, Export, Print, Del };
constexpr int kCommandFamilyCount = 8;

// None: nothing to act on. Auto: the main-menu entry, which picks one of the others.
enum class CommandScope { None, Auto, Sel, Chat, All };

// The entry text of a family in a scope (Auto: the main menu), translated; empty where
// the family has no such entry (Export2ITunesBK in the main menu).
QString commandText(CommandFamily family, CommandScope scope);

// The scope of a main-menu command: Sel with rows selected, else None without a current
// node, Chat for a conversation, All for any other node.
CommandScope pickScope(bool rowsSelected, int currentNodeType);
