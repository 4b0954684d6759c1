// Effect descriptions: the loader's core, then every table it built walked
// by the indices it stored; mfx_close releases all of it either way.
#include <string.h>

#include "harness.h"
#include "mfx.h"

static void _check_tables(void) {
	for (uint32_t i = 0; i < snd_defs.size; ++i) {
		const SndDef* def = &DARRAY_DATA(&snd_defs, SndDef)[i];
		if (strnlen(def->path, sizeof(def->path)) > MFX_PATH_MAX) abort();
		if (def->loaded) abort();  // parsing loads no sound
	}
	uint32_t subs = 0;
	for (uint32_t i = 0; i < meta_effects.size; ++i) {
		const MetaEffect* meta = &DARRAY_DATA(&meta_effects, MetaEffect)[i];
		if (meta->first + meta->count > sub_effects.size) abort();
		for (uint32_t s = meta->first; s < meta->first + meta->count; ++s) {
			const SubEffect* sub = &DARRAY_DATA(&sub_effects, SubEffect)[s];
			if (sub->kind != MFX_SUB_SOUND && sub->kind != MFX_SUB_PARTICLES) abort();
			subs += (uint32_t)strlen(sub->target) > 0;
		}
	}
	volatile uint32_t sink = subs;
	(void)sink;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_mfx");
	std::string text = fuzz_text(data, size);
	const char* error = mfx_parse(text.c_str(), "fuzz.mml");
	if (error && error[0] == '\0') abort();  // a refusal says why
	if (!error) _check_tables();
	mfx_close();
	return 0;
}
