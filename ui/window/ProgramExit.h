#pragma once

#include <functional>

// Ending the program on its own request through the ordinary shutdown: the windows close,
// the event loop ends, and every destructor of main's stack runs.
//
// request() closes every top-level window, ends open message boxes and dialogs as if
// closed by the user, and cancels every cancellable progress form (its worker sees the
// form's `rejected` flag and unwinds; the command that runs the form waits for it as
// usual). A form that cannot be cancelled runs to its end. Once no modal window is left,
// the event loop is told to quit. main asks requested() before starting anything more,
// so a request during start-up ends the program as well.
namespace ProgramExit {

void request();
bool requested();
// Makes Quit (Ctrl+Q) work while a job runs under its progress form: the form's cancel
// question, and on Yes request(). A form that cannot be cancelled lets its job end
// first, without a question.
void watchQuitKey();

// For headless tests: while set, the hook is called in place of quitting the event loop.
// An empty function restores the quit.
using Hook = std::function<void()>;
void setHook(Hook hook);
// Forgets an earlier request (tests run many windows in one process).
void resetForTest();

}  // namespace ProgramExit
