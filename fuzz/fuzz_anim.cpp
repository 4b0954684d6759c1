// Animation descriptions: the loader's core, then every animation it
// defines played through its sequences on a running clock.
#include <string.h>

#include <vector>

#include "anim.h"
#include "harness.h"
#include "mml.h"

// The names the description defines, read with the document API.
static std::vector<std::string> _anim_names(const char* text) {
	std::vector<std::string> names;
	MMLObject doc;
	if (!mml_deserialize(&doc, text)) abort();  // anim_parse took it
	for (NodeIdx a = mml_get_first_child(&doc, 0); a; a = mml_get_next(&doc, a))
		names.push_back(mml_getval_str(&doc, a));
	mml_free(&doc);
	return names;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_anim");
	std::string text = fuzz_text(data, size);
	char error[ANIM_ERROR_SIZE];
	if (!anim_parse(text.c_str(), "fuzz.mml", error)) {
		if (error[0] == '\0') abort();
		return 0;
	}
	// Frames chain through "play." targets; instances started far in the
	// past walk the chains and their wrap-around.
	for (const std::string& name : _anim_names(text.c_str())) {
		AnimInstance* inst = anim_new(name.c_str());
		for (float back : {0.0f, 0.37f, 5.0f, 1000.0f}) {
			inst->start = -back;
			(void)anim_frame(inst);
		}
		anim_del(inst);
	}
	anim_close();
	return 0;
}
