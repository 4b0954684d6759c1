// tumo: the game entry. Starts the script host on the game's main script.
#include <stdio.h>

#include "gamefs.h"
#include "ml_states.h"
#include "platform.h"
#include "replay.h"
#include "sorvo.h"
#include "utils.h"

static const char MAIN_SCRIPT[] = "tumo_scripts/main.lua";
static const char MAIN_COMPILED[] = "tumo_scripts/main.lc";

// Started outside a game folder, the engine would only report the loader's
// error and run an empty main loop: say where it looked and how to start.
static void _require_main_script(void) {
	if (gamefs_exists_game(MAIN_SCRIPT) || gamefs_exists_game(MAIN_COMPILED)) return;
	const char* where = gamefs_origin();
	const char* format =
	    "No main script: neither %s nor %s in %s. Start a game from its folder "
	    "(cd mygame && prennet) or name the folder (prennet mygame)";
	LOG_ERROR(format, MAIN_SCRIPT, MAIN_COMPILED, where);
}

// The main script's status: 1 when it failed to compile or raised.
static int main_status;

void prennet_start(int argc, char** argv) {
	_require_main_script();
	// Before the host: the random generator is seeded as its module opens.
	replay_start(argc, argv);
	sorvo_init();
	int script_argc;
	char** script_argv;
	replay_arguments(&script_argc, &script_argv);
	sorvo_params(script_argc, script_argv);
	main_status = sorvo_run_ex(MAIN_SCRIPT);
	sorvo_states_postinit();
	sorvo_states_start();
}

bool prennet_step(void) { return sorvo_states_step(); }

int prennet_finish(void) {
	sorvo_states_end();
	sorvo_states_close();
	sorvo_close();
	if (!replay_close() && main_status == 0) main_status = 1;
	return main_status;
}

int prennet_main(int argc, char** argv) {
	prennet_start(argc, argv);
	platform_run(prennet_step);
	return prennet_finish();
}
