// tumo: the game entry. Starts the script host on the game's main script.
#include "sorvo.h"

int prennet_main(int argc, char** argv) {
	sorvo_init();
	sorvo_params(argc, argv);
	int result = sorvo_states_run("tumo_scripts/main.lua");
	sorvo_close();
	return result;
}
