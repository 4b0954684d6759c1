// Language files: the parser behind loc_select, with its table of entries.
#include <string.h>

#include "harness.h"
#include "localization.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
	TrackedBalance balance("fuzz_loc");
	std::string text = fuzz_text(data, size);
	MMLObject mml;
	Dict dict;
	if (loc_parse(text.c_str(), &mml, &dict) != LOC_OK) return 0;
	// Every entry of the root is found, the first of equal names winning.
	for (NodeIdx n = mml_get_first_child(&mml, mml_root(&mml)); n; n = mml_get_next(&mml, n)) {
		const char* value = (const char*)dict_get(&dict, mml_get_name(&mml, n));
		if (!value) abort();
		(void)strlen(value);
	}
	dict_free(&dict);
	mml_free(&mml);
	return 0;
}
