// error_screen: with -live, a script error that would end the game is shown
// in the game's window, in a font compiled into the engine, until a fixed
// script is saved or the player gives up.
#pragma once

// Whether there is a window to show an error in.
bool error_screen_possible(void);

// Shows the message (an error and its traceback) frame after frame, applying
// the files saved meanwhile. Returns true once a script reload succeeded (the
// caller tries again), false when Escape was pressed or the window closed. A
// reload that fails shows its own error instead.
bool error_screen_run(const char* message);
