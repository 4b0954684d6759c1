// Particle system descriptions: the loader's core, whose results must stay
// inside their fixed-size fields.
#include <string.h>

#include "harness.h"
#include "particles.h"

static const char PREFIX[] = "gfx/";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_particles");
	std::string text = fuzz_text(data, size);
	static PSystemDesc descs[PARTICLES_MAX_DESCS];
	static ParticleTexPath tex_paths[PARTICLES_MAX_DESCS];
	uint32_t count = 0;
	const char* error = particles_parse(text.c_str(), "fuzz.mml", PREFIX, descs, &count, tex_paths);
	if (error && error[0] == '\0') abort();  // a refusal says why
	if (count > PARTICLES_MAX_DESCS) abort();
	// Descriptions read before a refusal are complete too.
	for (uint32_t i = 0; i < count; ++i) {
		if (strnlen(descs[i].name, sizeof(descs[i].name)) > PARTICLES_NAME_MAX) abort();
		if (strnlen(tex_paths[i], sizeof(tex_paths[i])) > PARTICLES_TEX_PATH_MAX) abort();
		if (strncmp(tex_paths[i], PREFIX, strlen(PREFIX)) != 0) abort();
		if (descs[i].texture != 0) abort();  // parsing loads nothing
	}
	return 0;
}
