// Linked into every test program of a sanitizer build. Mesa unloads its DRI
// driver with the last GL context; LeakSanitizer then reports the blocks the
// driver still holds as "<unknown module>", which no suppression can name.
// Opening the driver once more with RTLD_NODELETE keeps it mapped until
// exit, so tests/lsan.supp matches its blocks by name and leak checking
// stays on for everything the engine allocates, window tests included, in
// the test programs and in the programs they start.
#include <dlfcn.h>
#include <stdlib.h>

#include <string>

__attribute__((constructor)) static void _keep_gl_driver(void) {
	// The rasteriser's worker threads, starting or ending while LeakSanitizer
	// stops the world at exit, now and then crash its tracer ("Tracer caught
	// signal 11"): rasterise on the calling thread instead.
	setenv("LP_NUM_THREADS", "0", 0);
	const char* dirs = getenv("LIBGL_DRIVERS_PATH");
	std::string dir = dirs && *dirs ? std::string(dirs).substr(0, std::string(dirs).find(':'))
	                                : std::string(PRENNET_DRI_DIR);
	// Xvfb offers no DRI device, so GLX runs Mesa's software rasteriser.
	std::string driver = dir + "/swrast_dri.so";
	if (!dlopen(driver.c_str(), RTLD_LAZY | RTLD_GLOBAL | RTLD_NODELETE)) return;
	// Programs the tests start (the engine's executable) cannot do this
	// themselves; a preloaded library is never unloaded either.
	setenv("LD_PRELOAD", driver.c_str(), 0);
}
