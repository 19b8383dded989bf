#pragma once

#include "ui/window/CommandFamily.h"

#include <QList>

// Which command families the menus offer, as pure functions of the source's node type
// (a conversation counts as its parent; 0 without a current node) and the number of
// transfer targets: connected iPhones other than the source (saved snapshots are none).

// Whether the main-menu entry of `family` is enabled.
bool mainMenuEnabled(CommandFamily family, int sourceType, int targetCount);

// The families that a context menu offers, in menu order: the tree's (All and Chat
// forms) or the message list's (Sel forms).
enum class ContextMenuKind { Tree, List };
QList<CommandFamily> contextFamilies(ContextMenuKind kind, int sourceType, int targetCount);
