// error_screen: with -live, a script error that would end the game is shown
// in the game's window, in a font compiled into the engine, until a fixed
// script is saved or the player gives up. It is a mode, not a loop: while
// it shows, the caller's frames draw it instead of the game.
#pragma once

// Whether there is a window to show an error in.
bool error_screen_possible(void);

// Shows the message (an error and its traceback) from the next drawn frame
// on, or replaces the one showing. False when it cannot be shown.
bool error_screen_show(const char* message);
bool error_screen_showing(void);
// Queues the screen for the frame being built; video_present shows it.
void error_screen_draw(void);
// Puts the layer it borrowed back and frees its textures.
void error_screen_hide(void);
