// sys_gfx_sdl: the window, textures and the layered renderer, and the
// process entry.
#include "utils.h"
#include "memory.h"
#include "async.h"
#include "http.h"

// ---------------------------------------------------------------------------
// Process entry. Compiled only into the executable (see CMakeLists.txt).

#ifdef PRENNET_ENTRY

int prennet_main(int argc, char** argv);

int main(int argc, char** argv) {
	// The log takes its critical section from the scheduler, so it starts first.
	_async_init();
	log_init("prennet.log", LOG_LEVEL_INFO);

	int result = prennet_main(argc, argv);

	log_close();
	_http_check_close();
	_async_close();

	// The log is closed: the report goes to standard error.
	MemStats stats;
	mem_stats(&stats);
	LOG_INFO("Memory usage stats:");
	LOG_INFO(" Total allocations: %u", stats.n_allocations);
	LOG_INFO(" Peak dynamic memory usage: %zuB", (size_t)stats.peak_bytes_allocated);
	if (stats.bytes_allocated != 0) {
		LOG_INFO(" Bytes still allocted: %zu", (size_t)stats.bytes_allocated);
		LOG_INFO(" Dumping allocations info to memory.txt");
		mem_dump("memory.txt");
	}
	return result;
}

#endif
