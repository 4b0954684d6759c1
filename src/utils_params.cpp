// utils_params: the command-line parameter store.
#include "utils.h"

#include <string.h>

// ---------------------------------------------------------------------------
// Command-line parameters

uint32_t largc = 0;
char** largv = NULL;

void params_init(uint32_t argc, char** argv) {
	// Only the pointer is kept, so argv must outlive every lookup.
	largc = argc;
	largv = argv;
}

int params_count(void) {
	return (int)largc - 1;
}

const char* params_get(int i) {
	// Parameter 0 is largv[1]; i is not checked and must lie in 0..params_count() - 1.
	return largv[i + 1];
}

int params_find(const char* name) {
	for (uint32_t i = 1; i < largc; ++i) {
		if (strcmp(largv[i], name) == 0) return (int)i - 1;
	}
	return -1;
}
