#pragma once

#include <QString>

// Replaces every emoji of `text` by what `handler` returns for it. The handler gets
// `context` and the emoji's code point in upper-case hexadecimal without leading zeros
// ("E415", "203C", "1F604"). Two passes: first every single UTF-16 unit that is a
// private-use emoji (U+E000..U+E537) or one of a fixed list of symbols; then every pair
// of a high surrogate D83C or D83D and a low surrogate. A surrogate without its partner
// is copied unchanged. Everything else is copied unchanged; it never fails.
QString emoji_replace(const QString& text, QString (*handler)(void*, QString), void* context);
